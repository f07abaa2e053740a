// What both systems' consoles share inside the platform layer: a line buffer
// for answers that may be secrets, a line read a byte at a time, and the
// system's half of the progress line.
#pragma once

#include "crypto/oru_secret.h"
#include "platform/plat_console.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace plat::console {

// A buffer for a line that may be a secret: one allocation, wiped when it goes.
class TLineBuffer {
public:
    TLineBuffer() : FBytes(MaxLine + 1) {}
    TLineBuffer(const TLineBuffer&) = delete;
    TLineBuffer& operator=(const TLineBuffer&) = delete;
    ~TLineBuffer();

    char* End() { return FBytes.data() + FLen; }
    size_t Room() const { return FBytes.size() - FLen; }
    size_t Size() const { return FLen; }
    void Grow(size_t N) { FLen += N; }
    void Clear();
    bool HasLine() const;
    // The text before the first "\n" (and the "\r" before it), or all of it.
    std::string Line() const;

private:
    // A passphrase being typed or read is a secret already.
    std::vector<char, oru::TSecretAllocator<char>> FBytes;
    size_t FLen = 0;
};

// One line from ReadByte, which gives one byte and true, or false at the end
// of the input (and raises when it cannot read); Where names the input in
// messages. Reads nothing past the line.
std::string ReadLineBytes(const std::string& Where, const std::function<bool(char&)>& ReadByte);

// The system's half of TProgressLine: Text written over the line shown
// before, whose width Width keeps, and the line cleared.
void ShowProgress(std::string_view Text, size_t& Width);
void ClearProgress(size_t& Width);

} // namespace plat::console
