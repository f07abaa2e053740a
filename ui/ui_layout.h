// The designed geometry of a window, as both toolkits' mirrors place it: which
// controls take input, how far a caption may run, how small its face may get, and
// where a control goes when its box outgrows the design. The mirrors only turn it
// into widgets.
#pragma once

#include "ui/ui_controls.h"

#include <vector>

namespace ui {

// Space kept between a caption sized to its text and the control after it, and
// what a control on the caption's row may stand below the caption's top, in
// 96-DPI units.
inline constexpr int TextGap = 2;
inline constexpr int RowSlack = 6;
// A word-wrapped label holds one line of window text per 17 units of height.
inline constexpr int LabelLineHeight = 17;
// Captions shrink at most to this share of the window's face, in per cent.
inline constexpr int MinFontPercent = 70;

// Edits, buttons, check and combo boxes and lists: what a run blocks.
bool TakesInput(TControlKind Kind);

// The width in 96-DPI units a caption may take: its box, or for a text sized to
// itself, up to the next control on its row (Controls: the whole window's), or the
// edge of its parent of ClientWidth.
int RoomFor(const TControl& Control, const std::vector<TControl*>& Controls, int ClientWidth);

// A box in pixels within its parent.
struct TPlacedBox {
    int X = 0;
    int Y = 0;
    int W = 0;
    int H = 0;
};

// How much a parent of a designed length outgrew it, in pixels; never less than
// nothing, as the window never shrinks below its design.
int Growth(int Actual, int Designed);

// The designed Box moved or stretched by the parent's growth: anchored right or
// bottom it moves, anchored on both sides it stretches.
TPlacedBox Anchored(TAnchors Anchors, TPlacedBox Box, int Dx, int Dy);

} // namespace ui
