// Memory for secrets (passphrases, key-file bytes, derived keys): pages of
// their own, left out of core dumps and kept out of swap where the system
// allows, every block zeroed when it is given back. And the guard each
// program sets up at start, so that a crash writes no secret to disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace oru {

// A block of Size bytes in secret memory; raises std::bad_alloc when the
// system has no memory left.
void* SecretAlloc(size_t Size);
// Zeroes the block and takes it back; Size is the size it was asked with.
void SecretFree(void* Block, size_t Size) noexcept;
// Zeroes every block of secret memory, in use or not, without taking a lock:
// for a crash, when nothing is to run afterwards.
void WipeAllSecrets() noexcept;

// Run first in main. Linux: the process becomes undumpable and its core size
// limit 0. Windows: a crash wipes the secret memory and ends the process
// before any crash reporter can write a dump of it. LeaveDumpable keeps
// dumping as it was, for the tests that read a core file.
void KeepSecretsOffDisk(bool LeaveDumpable = false);

template <class T>
class TSecretAllocator {
public:
    using value_type = T;
    TSecretAllocator() noexcept = default;
    template <class U>
    TSecretAllocator(const TSecretAllocator<U>&) noexcept {}
    T* allocate(size_t N) { return static_cast<T*>(SecretAlloc(N * sizeof(T))); }
    void deallocate(T* P, size_t N) noexcept { SecretFree(P, N * sizeof(T)); }
    friend bool operator==(const TSecretAllocator&, const TSecretAllocator&) { return true; }
};

using TSecretBytes = std::vector<uint8_t, TSecretAllocator<uint8_t>>;

// Text that is a secret. Unlike std::string it never keeps a short text
// inside the object itself (on the stack or in the ordinary heap): every
// character is in secret memory.
class TSecretString {
public:
    TSecretString() = default;
    TSecretString(std::string_view Value) { Assign(Value); }
    TSecretString(const char* Value) : TSecretString(std::string_view(Value)) {}
    TSecretString(const std::string& Value) : TSecretString(std::string_view(Value)) {}
    TSecretString(const TSecretString& Other) : TSecretString(Other.View()) {}
    TSecretString(TSecretString&& Other) noexcept = default;
    TSecretString& operator=(const TSecretString& Other);
    TSecretString& operator=(TSecretString&& Other) noexcept = default;
    TSecretString& operator=(std::string_view Value);
    TSecretString& operator=(const char* Value) { return *this = std::string_view(Value); }

    void Assign(std::string_view Value);
    void Clear() noexcept { TChars().swap(FChars); }

    std::string_view View() const noexcept {
        return FChars.empty() ? std::string_view() : std::string_view(FChars.data(), size());
    }
    operator std::string_view() const noexcept { return View(); }
    const char* data() const noexcept { return FChars.empty() ? "" : FChars.data(); }
    const char* c_str() const noexcept { return data(); }
    size_t size() const noexcept { return FChars.empty() ? 0 : FChars.size() - 1; }
    bool empty() const noexcept { return size() == 0; }
    TSecretString& operator+=(std::string_view More);
    char& operator[](size_t I) { return FChars[I]; }

    friend bool operator==(const TSecretString& A, const TSecretString& B) {
        return A.View() == B.View();
    }
    friend bool operator==(const TSecretString& A, std::string_view B) { return A.View() == B; }
    friend bool operator==(const TSecretString& A, const char* B) {
        return A.View() == std::string_view(B);
    }

private:
    // The characters and a terminating 0; empty for the empty text.
    using TChars = std::vector<char, TSecretAllocator<char>>;
    TChars FChars;
};

} // namespace oru
