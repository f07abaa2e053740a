#include "ui/ui_path.h"

#include <algorithm>
#include <cstdlib>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace ui {

namespace {

std::string HomeFolder() {
#ifdef _WIN32
    const char* Home = std::getenv("USERPROFILE");
    std::string Folder = Home != nullptr ? Home : "";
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
