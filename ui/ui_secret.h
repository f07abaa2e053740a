// Text that may be a secret: a passphrase typed into an edit, or a copy of
// one. It is kept in secret memory (oru_secret.h): out of core dumps, and
// every value it stops holding is wiped, whether it is replaced, cleared or
// goes with its holder, so that no passphrase is left in freed memory. Both
// windows, the re-enter dialog and the lock run hold text this way.
#pragma once

#include "crypto/oru_secret.h"

#include <string>
#include <string_view>

namespace ui {

class TSecretText {
public:
    TSecretText() = default;
    TSecretText(std::string_view Value) : FValue(Value) {}
    TSecretText(const std::string& Value) : FValue(std::string_view(Value)) {}
    TSecretText(const char* Value) : FValue(Value) {}
    TSecretText(const TSecretText& Other) : FValue(Other.FValue) {}
    TSecretText& operator=(const TSecretText& Other);
    TSecretText& operator=(std::string_view Value);
    TSecretText& operator=(const char* Value) { return *this = std::string_view(Value); }
    TSecretText& operator=(const std::string& Value) { return *this = std::string_view(Value); }

    // Replaces the text; the old one is wiped before its memory goes back,
    // whatever the lengths.
    void Assign(std::string_view Value);
    void Clear() { Assign({}); }

    std::string_view View() const { return FValue.View(); }
    // A copy in ordinary memory: for text that is no secret (a label, a path).
    std::string Str() const { return std::string(FValue.View()); }
    operator std::string_view() const { return FValue.View(); }
    const char* c_str() const { return FValue.c_str(); }
    bool empty() const { return FValue.empty(); }
    size_t size() const { return FValue.size(); }

    friend bool operator==(const TSecretText& A, std::string_view B) { return A.View() == B; }
    friend bool operator==(const TSecretText& A, const TSecretText& B) {
        return A.FValue == B.FValue;
    }
    friend bool operator==(const TSecretText& A, const char* B) {
        return A.View() == std::string_view(B);
    }
    friend bool operator==(const TSecretText& A, const std::string& B) { return A.View() == B; }

private:
    oru::TSecretString FValue;
};

} // namespace ui
