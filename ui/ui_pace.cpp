/*
 * Allows one pass per gap; refused calls leave the mark unmoved.
 */
#include "ui/ui_pace.h"

namespace ui {

bool TProgressPace::Due(TClock::time_point Now) {
    if (FLast && Now - *FLast < FGap) {
        return false;
    }
    FLast = Now;
    return true;
}

} // namespace ui
