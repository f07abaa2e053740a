#include "ui/ui_path.h"

#include <algorithm>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace ui {

namespace {

std::string HomeFolder() {
#ifdef _WIN32
    // Read as UTF-16: the narrow environment is in the ANSI code page.
    const wchar_t* Home = _wgetenv(L"USERPROFILE");
    if (Home == nullptr) {
        return {};
    }
    const std::wstring Wide = Home;
    std::string Folder(static_cast<size_t>(WideCharToMultiByte(CP_UTF8, 0, Wide.data(),
                                                               static_cast<int>(Wide.size()),
                                                               nullptr, 0, nullptr, nullptr)),
                       '\0');
    WideCharToMultiByte(CP_UTF8, 0, Wide.data(), static_cast<int>(Wide.size()), Folder.data(),
                        static_cast<int>(Folder.size()), nullptr, nullptr);
    std::replace(Folder.begin(), Folder.end(), '\\', '/');
    return Folder;
#else
    if (const char* Home = std::getenv("HOME"); Home != nullptr && *Home != 0) {
        return Home;
    }
    const passwd* Account = getpwuid(getuid());
    return Account != nullptr && Account->pw_dir != nullptr ? Account->pw_dir : "";
#endif
}

// "~" and "~/..." read as the home folder.
std::string WithHome(const std::string& Typed) {
    if (Typed.empty() || Typed[0] != '~' || (Typed.size() > 1 && Typed[1] != '/')) {
        return Typed;
    }
    std::string Home = HomeFolder();
    if (Home.empty()) {
        return Typed;
    }
    // "~/" under a home of "/" must not become "//".
    while (Home.size() > 1 && Home.back() == '/') {
        Home.pop_back();
    }
    if (Typed.size() == 1) {
        return Home;
    }
    return (Home == "/" ? std::string() : Home) + Typed.substr(1);
}

} // namespace

std::string ExpandHome(const std::string& Typed) {
#ifdef _WIN32
    // Typed with "\" separators, kept as the core keeps paths: "/" on every
    // system.
    std::string Path = Typed;
    std::replace(Path.begin(), Path.end(), '\\', '/');
    return WithHome(Path);
#else
    return WithHome(Typed);
#endif
}

} // namespace ui
