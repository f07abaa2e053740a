// A GtkTreeModel of a virtual list: it holds only its row count and builds the
// texts of a row when the tree view asks for them, so a listing of thousands
// of items costs nothing per row until the row is shown.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <string>

namespace locker {

inline constexpr int FilesColumnName = 0;
inline constexpr int FilesColumnSize = 1;

// Fills the two column texts of row Index.
using TRowTexts = std::function<void(int64_t Index, std::string& Name, std::string& Size)>;

// A new model (one reference, owned by the caller) of RowCount rows.
GtkTreeModel* NewFilesModel(int64_t RowCount, TRowTexts Texts);

} // namespace locker
