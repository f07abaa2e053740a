// Models of the controls a locker window shows. The window classes keep their
// state here; the GTK view only mirrors it onto real widgets and writes back
// what the user typed, ticked or picked.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace locker {

enum class TControlKind {
    ckLabel,
    ckImage,
    ckEdit,
    ckButton,
    ckCheckBox,
    ckGroupBox,
    ckComboBox,
    ckListView,
    ckProgressBar,
};

using TAnchors = uint8_t;
inline constexpr TAnchors akLeft = 1;
inline constexpr TAnchors akTop = 2;
inline constexpr TAnchors akRight = 4;
inline constexpr TAnchors akBottom = 8;

enum class TAlignment { taLeftJustify, taRightJustify };

// A decoded image owned by the toolkit; the window only holds references.
class TPicture {
public:
    TPicture() = default;
    TPicture(const TPicture&) = delete;
    TPicture& operator=(const TPicture&) = delete;
    virtual ~TPicture() = default;
};
using TPictureRef = std::shared_ptr<const TPicture>;

struct TListColumn {
    std::string Caption;
    int Width = 0;
    TAlignment Alignment = TAlignment::taLeftJustify;
};

// One row of a virtual list view, filled on request.
struct TListItem {
    int64_t Index = 0;
    std::string Caption;
    std::vector<std::string> SubItems;
};

class TControl {
public:
    TControl() = default;
    TControl(const TControl&) = delete;
    TControl& operator=(const TControl&) = delete;
    // Edits may hold passphrases: their text never outlives the control.
    ~TControl();

    // Replaces the text, wiping the old one first.
    void SetText(std::string_view Value);

    std::string Name;
    TControlKind Kind = TControlKind::ckLabel;
    TControl* Parent = nullptr; // nullptr: the window itself

    // Designed bounds in 96-DPI units within the parent.
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    bool AutoSize = false; // sized to its text
    TAnchors Anchors = akLeft | akTop;
    int TabOrder = -1; // -1: takes no keyboard focus

    std::string Text; // caption of labels, buttons and boxes; text of edits
    std::string Hint; // placeholder of edits, tooltip of other controls
    bool ShowHint = false;
    bool Enabled = true;
    bool Visible = true;

    bool FontBold = false;
    int FontHeight = 0; // character height in pixels; 0: the window's
    TAlignment Alignment = TAlignment::taLeftJustify;

    char PasswordChar = 0;
    bool ReadOnly = false;
    bool Checked = false;

    std::vector<std::string> Items; // combo box choices
    int ItemIndex = -1;

    int Min = 0;
    int Max = 100;
    int Position = 0;

    std::vector<TListColumn> Columns;
    int64_t RowCount = 0;
    uint64_t RowsVersion = 0; // bumped when every row must be built again

    TPictureRef Picture;
    bool Stretch = true;
    bool Proportional = true;
    bool Center = false;
};

} // namespace locker
