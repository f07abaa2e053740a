/*
 * Serves a flat, two-column GtkTreeModel whose rows exist only as numbers. NewListModel stores the
 * row count, a random stamp and the text callback in TListData, and the interface functions answer
 * a tree view from those. Moving to a row goes through SetRow, which writes the row number into
 * the iterator; GetValue later turns that number into text through the callback. Count and
 * callback stay as first set, so a changed listing needs a new model.
 */
#include "ui/gtk/ui_list_model.h"

#include <climits>
#include <new>

namespace {

struct TListData {
    gint Rows = 0;
    gint Stamp = 0;
    ui::TRowTexts Texts;
    // The row built last: a tree view asks for both columns of a row in turn.
    gint CachedRow = -1;
    std::string CachedCaption;
    std::string CachedSubItem;
};

} // namespace

extern "C" {

// GObject allocates this struct as raw memory, so the C++ members live behind Data, made in the
// instance init and deleted in Finalize. Parent has to stay first for the casts to work.
struct QvelListModel {
    GObject Parent;
    TListData* Data;
};

struct QvelListModelClass {
    GObjectClass ParentClass;
};

static void qvel_list_model_tree_init(GtkTreeModelIface* Iface);

G_DEFINE_TYPE_WITH_CODE(QvelListModel, qvel_list_model, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(GTK_TYPE_TREE_MODEL, qvel_list_model_tree_init))

} // extern "C"

namespace {

TListData& DataOf(GtkTreeModel* Model) {
    return *reinterpret_cast<QvelListModel*>(Model)->Data;
}

gint RowOf(GtkTreeIter* Iter) {
    return static_cast<gint>(GPOINTER_TO_INT(Iter->user_data));
}

// Points Iter at Row, or clears its stamp and returns FALSE outside 0 to Rows - 1. With 3 rows,
// stepping on from row 2 asks for row 3, which ends the walk.
gboolean SetRow(GtkTreeModel* Model, GtkTreeIter* Iter, gint Row) {
    const TListData& D = DataOf(Model);
    if (Row < 0 || Row >= D.Rows) {
        Iter->stamp = 0;
        return FALSE;
    }
    Iter->stamp = D.Stamp;
    Iter->user_data = GINT_TO_POINTER(Row);
    Iter->user_data2 = nullptr;
    Iter->user_data3 = nullptr;
    return TRUE;
}

GtkTreeModelFlags GetFlags(GtkTreeModel*) {
    // An iterator is just a row number and the row count is fixed by NewListModel, so iterators
    // stay valid for the model's life.
    return static_cast<GtkTreeModelFlags>(GTK_TREE_MODEL_LIST_ONLY | GTK_TREE_MODEL_ITERS_PERSIST);
}

gint GetNColumns(GtkTreeModel*) {
    return 2;
}

GType GetColumnType(GtkTreeModel*, gint) {
    return G_TYPE_STRING;
}

gboolean GetIter(GtkTreeModel* Model, GtkTreeIter* Iter, GtkTreePath* Path) {
    if (gtk_tree_path_get_depth(Path) != 1) {
        return FALSE;
    }
    return SetRow(Model, Iter, gtk_tree_path_get_indices(Path)[0]);
}

GtkTreePath* GetPath(GtkTreeModel*, GtkTreeIter* Iter) {
    return gtk_tree_path_new_from_indices(RowOf(Iter), -1);
}

void GetValue(GtkTreeModel* Model, GtkTreeIter* Iter, gint Column, GValue* Value) {
    TListData& D = DataOf(Model);
    g_value_init(Value, G_TYPE_STRING);
    const gint Row = RowOf(Iter);
    if (Row < 0 || Row >= D.Rows) {
        // Value is already initialised here, so the caller gets a string value holding null.
        return;
    }
    // Both strings are cleared first because the callback may leave one unset, and the previous
    // row's text would then show.
    if (D.CachedRow != Row) {
        D.CachedCaption.clear();
        D.CachedSubItem.clear();
        D.Texts(Row, D.CachedCaption, D.CachedSubItem);
        D.CachedRow = Row;
    }
    g_value_set_string(
        Value, (Column == ui::ListColumnCaption ? D.CachedCaption : D.CachedSubItem).c_str());
}

gboolean IterNext(GtkTreeModel* Model, GtkTreeIter* Iter) {
    return SetRow(Model, Iter, RowOf(Iter) + 1);
}

gboolean IterPrevious(GtkTreeModel* Model, GtkTreeIter* Iter) {
    return SetRow(Model, Iter, RowOf(Iter) - 1);
}

// A null Parent stands for the invisible root, the only node that has children in a flat list.
gboolean IterChildren(GtkTreeModel* Model, GtkTreeIter* Iter, GtkTreeIter* Parent) {
    return Parent == nullptr ? SetRow(Model, Iter, 0) : FALSE;
}

gboolean IterHasChild(GtkTreeModel*, GtkTreeIter*) {
    return FALSE;
}

gint IterNChildren(GtkTreeModel* Model, GtkTreeIter* Iter) {
    return Iter == nullptr ? DataOf(Model).Rows : 0;
}

gboolean IterNthChild(GtkTreeModel* Model, GtkTreeIter* Iter, GtkTreeIter* Parent, gint N) {
    return Parent == nullptr ? SetRow(Model, Iter, N) : FALSE;
}

gboolean IterParent(GtkTreeModel*, GtkTreeIter* Iter, GtkTreeIter*) {
    Iter->stamp = 0;
    return FALSE;
}

void Finalize(GObject* Object) {
    // Deleting Data also destroys the callback with whatever it captured; the parent class's
    // finalize still has to run afterwards.
    delete reinterpret_cast<QvelListModel*>(Object)->Data;
    G_OBJECT_CLASS(qvel_list_model_parent_class)->finalize(Object);
}

} // namespace

extern "C" {

static void qvel_list_model_class_init(QvelListModelClass* Class) {
    G_OBJECT_CLASS(Class)->finalize = Finalize;
}

static void qvel_list_model_init(QvelListModel* Self) {
    Self->Data = new TListData;
}

static void qvel_list_model_tree_init(GtkTreeModelIface* Iface) {
    Iface->get_flags = GetFlags;
    Iface->get_n_columns = GetNColumns;
    Iface->get_column_type = GetColumnType;
    Iface->get_iter = GetIter;
    Iface->get_path = GetPath;
    Iface->get_value = GetValue;
    Iface->iter_next = IterNext;
    Iface->iter_previous = IterPrevious;
    Iface->iter_children = IterChildren;
    Iface->iter_has_child = IterHasChild;
    Iface->iter_n_children = IterNChildren;
    Iface->iter_nth_child = IterNthChild;
    Iface->iter_parent = IterParent;
}

} // extern "C"

namespace ui {

GtkTreeModel* NewListModel(int64_t RowCount, TRowTexts Texts) {
    auto* Model = static_cast<QvelListModel*>(g_object_new(qvel_list_model_get_type(), nullptr));
    TListData& D = *Model->Data;
    // A tree view counts its rows in a gint.
    D.Rows = static_cast<gint>(RowCount < 0 ? 0 : (RowCount > INT_MAX ? INT_MAX : RowCount));
    // The range starts at 1 because stamp 0 marks an iterator that points at no row.
    D.Stamp = g_random_int_range(1, INT_MAX);
    D.Texts = std::move(Texts);
    return GTK_TREE_MODEL(Model);
}

} // namespace ui
