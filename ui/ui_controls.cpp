/*
 * Scales 96-DPI lengths through a 64-bit product: 25 at 144 DPI gives 38.
 */
#include "ui/ui_controls.h"

namespace ui {

int Scale(int Value, int Dpi) {
    const int64_t Product = static_cast<int64_t>(Value) * Dpi;
    return static_cast<int>((Product + (Product >= 0 ? 48 : -48)) / 96);
}

} // namespace ui
