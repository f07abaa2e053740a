#include "ui/ui_path.h"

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
    return Home != nullptr ? Home : "";
#else
    if (const char* Home = std::getenv("HOME"); Home != nullptr && *Home != 0) {
        return Home;
    }
    const passwd* Account = getpwuid(getuid());
    return Account != nullptr && Account->pw_dir != nullptr ? Account->pw_dir : "";
#endif
}

} // namespace

std::string ExpandHome(const std::string& Typed) {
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

} // namespace ui
