// Models of the controls a window shows, for every window of both programs.
// The window classes keep their state here; a toolkit's mirror only shows it
// on real widgets and writes back what the user typed, ticked or picked.
#pragma once

#include "ui/ui_secret.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ui {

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

enum class TAlignment { taLeftJustify, taRightJustify, taCenter };

// A box in 96-DPI units within the parent; each view scales it to the screen.
struct TBounds {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    bool operator==(const TBounds&) const = default;
};

// What a text tells by its colour; each toolkit's mirror picks the colour.
enum class TTextTone { ttNormal, ttError, ttSuccess };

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

// Fills the two column texts of row Index of a virtual list view.
using TRowTexts = std::function<void(int64_t Index, std::string& Caption, std::string& SubItem)>;

class TControl {
public:
    TControl() = default;
    TControl(const TControl&) = delete;
    TControl& operator=(const TControl&) = delete;

    std::string Name;
    TControlKind Kind = TControlKind::ckLabel;
    TControl* Parent = nullptr; // nullptr: the window itself

    TBounds Bounds;
    bool AutoSize = false; // sized to its text
    TAnchors Anchors = akLeft | akTop;
    int TabOrder = -1; // -1: takes no keyboard focus

    // Caption of labels, buttons and boxes; text of edits, which may hold a
    // passphrase: every text it held is wiped.
    TSecretText Text;
    std::string Hint; // placeholder of edits, tooltip of other controls
    // What a screen reader calls the control; empty: its caption, or an
    // edit's hint.
    std::string AccessibleName;
    bool ShowHint = false;
    bool Enabled = true;
    bool Visible = true;

    bool FontBold = false;
    int FontHeight = 0; // character height in pixels; 0: the window's
    TAlignment Alignment = TAlignment::taLeftJustify;
    // A label whose text wraps within its box, one line per 17 units of
    // height, and ends in "..." (the tooltip shows all of it) when longer.
    bool WordWrap = false;
    TTextTone Tone = TTextTone::ttNormal;

    char PasswordChar = 0;
    // Shown, not typed: a text longer than the box shows its end.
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

// Value * Dpi / 96, rounded to the nearest whole number (halves away from
// zero), as the layouts are designed at 96 DPI.
int Scale(int Value, int Dpi);

} // namespace ui
