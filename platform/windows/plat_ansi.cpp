// The system's ANSI code page, whichever the user's language gives.
#include "platform/plat_text.h"

#include "platform/windows/plat_win.h"

namespace plat {

std::string AnsiCodePageText(const std::string& Utf8) {
    const std::wstring Wide = win::Wide(SanitizeUtf8(Utf8));
    if (Wide.empty())
        return {};
    const UINT CodePage = GetACP();
    const int Size = static_cast<int>(Wide.size());
    // A character the code page lacks becomes "?", never a look-alike
    // ("u" for "\u00FC"); UTF-8 as the code page holds every character and
    // takes neither setting.
    const bool Lossy = CodePage != CP_UTF8;
    const DWORD Flags = Lossy ? WC_NO_BEST_FIT_CHARS : 0;
    const char* Default = Lossy ? "?" : nullptr;
    const int N =
        WideCharToMultiByte(CodePage, Flags, Wide.data(), Size, nullptr, 0, Default, nullptr);
    std::string Out(static_cast<size_t>(N > 0 ? N : 0), '\0');
    WideCharToMultiByte(CodePage, Flags, Wide.data(), Size, Out.data(), N, Default, nullptr);
    return Out;
}

} // namespace plat
