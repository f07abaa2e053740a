// Text that may be a secret: a passphrase typed into an edit, or a copy of
// one. Every value it stops holding is wiped first, whether it is replaced,
// cleared or goes with its holder, so that no passphrase is left in freed
// memory. Both windows, the re-enter dialog and the lock run hold text this
// way.
#pragma once

#include <string>
#include <string_view>

namespace ui {

class TSecretText {
public:
    TSecretText() = default;
    TSecretText(std::string_view Value) : FValue(Value) {}
    TSecretText(const std::string& Value) : FValue(Value) {}
    TSecretText(const char* Value) : FValue(Value) {}
    TSecretText(const TSecretText& Other) : FValue(Other.FValue) {}
    TSecretText& operator=(const TSecretText& Other);
    TSecretText& operator=(std::string_view Value);
    TSecretText& operator=(const char* Value) { return *this = std::string_view(Value); }
    TSecretText& operator=(const std::string& Value) { return *this = std::string_view(Value); }
    ~TSecretText();

    // Replaces the text; the old one is wiped before its memory goes back,
    // whatever the lengths.
    void Assign(std::string_view Value);
    void Clear() { Assign({}); }

    const std::string& Str() const { return FValue; }
    operator const std::string&() const { return FValue; }
    operator std::string_view() const { return FValue; }
    const char* c_str() const { return FValue.c_str(); }
    bool empty() const { return FValue.empty(); }
    size_t size() const { return FValue.size(); }

    friend bool operator==(const TSecretText& A, std::string_view B) { return A.FValue == B; }
    friend bool operator==(const TSecretText& A, const TSecretText& B) {
        return A.FValue == B.FValue;
    }
    friend bool operator==(const TSecretText& A, const char* B) { return A.FValue == B; }
    friend bool operator==(const TSecretText& A, const std::string& B) { return A.FValue == B; }

private:
    std::string FValue;
};

} // namespace ui
