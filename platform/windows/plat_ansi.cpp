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
    // Code pages of several bytes a character (UTF-8 among them) take no
    // default character.
    const bool Single = CodePage != CP_UTF8;
    const int N = WideCharToMultiByte(CodePage, 0, Wide.data(), Size, nullptr, 0,
                                      Single ? "?" : nullptr, nullptr);
    std::string Out(static_cast<size_t>(N > 0 ? N : 0), '\0');
    WideCharToMultiByte(CodePage, 0, Wide.data(), Size, Out.data(), N, Single ? "?" : nullptr,
                        nullptr);
    return Out;
}

} // namespace plat
