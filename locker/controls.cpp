/*
 * Wipes a control's text before the string is replaced or freed; setting equal text changes
 * nothing.
 */
#include "locker/controls.h"

#include "crypto/oru_crypto.h"

namespace locker {

TControl::~TControl() {
    oru::WipeString(Text);
}

void TControl::SetText(std::string_view Value) {
    if (Value == Text) {
        return;
    }
    oru::WipeString(Text);
    Text.assign(Value);
}

} // namespace locker
