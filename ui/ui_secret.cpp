/*
 * Both assignments go through Assign, which rewrites the secret only when the text differs.
 */
#include "ui/ui_secret.h"

namespace ui {

TSecretText& TSecretText::operator=(const TSecretText& Other) {
    if (this != &Other) {
        Assign(Other.FValue);
    }
    return *this;
}

TSecretText& TSecretText::operator=(std::string_view Value) {
    Assign(Value);
    return *this;
}

void TSecretText::Assign(std::string_view Value) {
    // Assigning its own View() ends here too.
    if (FValue == Value) {
        return;
    }
    FValue.Assign(Value);
}

} // namespace ui
