// A GtkTreeModel of a virtual list: it holds only its row count and builds the
// texts of a row when the tree view asks for them, so a listing of thousands
// of items costs nothing per row until the row is shown.
#pragma once

#include "ui/ui_controls.h"

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <string>

namespace ui {

inline constexpr int ListColumnCaption = 0;
inline constexpr int ListColumnSubItem = 1;

// A new model (one reference, owned by the caller) of RowCount rows.
GtkTreeModel* NewListModel(int64_t RowCount, TRowTexts Texts);

} // namespace ui
