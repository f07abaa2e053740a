#include "ui/ui_secret.h"

#include "crypto/oru_crypto.h"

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

TSecretText::~TSecretText() {
    oru::WipeString(FValue);
}

void TSecretText::Assign(std::string_view Value) {
    if (FValue == Value) {
        return;
    }
    std::string Fresh(Value);
    oru::WipeString(FValue);
    FValue = std::move(Fresh);
}

} // namespace ui
