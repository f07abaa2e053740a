// The console's parts that are the same on every system.
#include "platform/plat_console.h"

#include "crypto/oru_crypto.h"
#include "platform/plat_console_line.h"

#include <cstring>
#include <stdexcept>

namespace plat {

namespace console {

// Wipes the whole buffer, not just FLen bytes, since a byte may have been stored at End without a
// Grow.
TLineBuffer::~TLineBuffer() {
    oru::WipeFill(FBytes.data(), FBytes.size(), 0);
}

void TLineBuffer::Clear() {
    oru::WipeFill(FBytes.data(), FLen, 0);
    FLen = 0;
}

bool TLineBuffer::HasLine() const {
    return std::memchr(FBytes.data(), '\n', FLen) != nullptr;
}

// For "abc\r\n" the newline is at 4 and the result is the 3 bytes "abc"; without a newline a final
// "\r" stays. The returned copy is not wiped by the buffer.
std::string TLineBuffer::Line() const {
    const char* Begin = FBytes.data();
    const auto* Nl = static_cast<const char*>(std::memchr(Begin, '\n', FLen));
    size_t Len = Nl ? static_cast<size_t>(Nl - Begin) : FLen;
    if (Nl && Len > 0 && Begin[Len - 1] == '\r') {
        --Len;
    }
    return std::string(Begin, Len);
}

std::string ReadLineBytes(const std::string& Where, const std::function<bool(char&)>& ReadByte) {
    TLineBuffer Buf;
    while (!Buf.HasLine()) {
        // The buffer holds MaxLine + 1 bytes, so a line of 65536 bytes still fits with its "\n".
        // HasLine is tested first, so a full buffer ending in "\n" is accepted.
        if (Buf.Room() == 0) {
            throw std::runtime_error("The line on " + Where + " is too long");
        }
        // One byte at a time: nothing past the line is taken from the input,
        // which may hold the next person's line.
        if (!ReadByte(*Buf.End())) {
            // Input that ends after some bytes still gives a line; a lone "\n" gives an empty one.
            if (Buf.Size() == 0) {
                throw std::runtime_error("Nothing to read on " + Where);
            }
            break;
        }
        Buf.Grow(1);
    }
    return Buf.Line();
}

} // namespace console

TProgressLine::TProgressLine() : FEnabled(StderrIsTerminal()) {}

TProgressLine::~TProgressLine() {
    Clear();
}

bool TProgressLine::Due() const {
    return FEnabled &&
           (!FShown || std::chrono::steady_clock::now() - FLast >= std::chrono::milliseconds(100));
}

// Does not check the interval itself; callers ask Due first.
void TProgressLine::Show(std::string_view Text) {
    if (!FEnabled) {
        return;
    }
    console::ShowProgress(Text, FWidth);
    FShown = true;
    FLast = std::chrono::steady_clock::now();
}

void TProgressLine::Clear() {
    // Makes a repeated Clear, such as the destructor's, write nothing.
    if (FShown) {
        console::ClearProgress(FWidth);
        FShown = false;
    }
}

} // namespace plat
