/*
 * Works out designed geometry without touching a widget: RoomFor measures in 96-DPI units, Growth
 * and Anchored in pixels.
 */
#include "ui/ui_layout.h"

#include <algorithm>

namespace ui {

bool TakesInput(TControlKind Kind) {
    switch (Kind) {
    case TControlKind::ckEdit:
    case TControlKind::ckButton:
    case TControlKind::ckCheckBox:
    case TControlKind::ckComboBox:
    case TControlKind::ckListView:
        return true;
    default:
        return false;
    }
}

int RoomFor(const TControl& C, const std::vector<TControl*>& Controls, int ClientWidth) {
    const TBounds& B = C.Bounds;
    if (!C.AutoSize) {
        return B.Width;
    }
    int Right = C.Parent != nullptr ? C.Parent->Bounds.Width : ClientWidth;
    for (const TControl* O : Controls) {
        const TBounds& OB = O->Bounds;
        // Only fixed-size siblings that start to the right and overlap the caption's row limit it.
        // A caption at Left 10 with such a neighbour at 110 gets 110 - 2 - 10 = 98 units.
        if (O == &C || O->Parent != C.Parent || O->AutoSize || OB.Left <= B.Left ||
            OB.Top >= B.Top + B.Height + RowSlack || OB.Top + OB.Height <= B.Top) {
            continue;
        }
        Right = std::min(Right, OB.Left - TextGap);
    }
    return Right - B.Left;
}

int Growth(int Actual, int Designed) {
    return std::max(0, Actual - Designed);
}

// With Dx 30, a box anchored right only moves by 30, one anchored left and right widens by 30, and
// one without akRight keeps its X and W.
TPlacedBox Anchored(TAnchors Anchors, TPlacedBox Box, int Dx, int Dy) {
    if ((Anchors & akRight) != 0) {
        ((Anchors & akLeft) != 0 ? Box.W : Box.X) += Dx;
    }
    if ((Anchors & akBottom) != 0) {
        ((Anchors & akTop) != 0 ? Box.H : Box.Y) += Dy;
    }
    return Box;
}

} // namespace ui
