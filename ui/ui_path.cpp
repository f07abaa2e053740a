#include "ui/ui_path.h"

#include "platform/plat_path.h"

namespace ui {

namespace {

// "~" and "~/..." read as the home folder.
std::string WithHome(const std::string& Typed) {
    if (Typed.empty() || Typed[0] != '~' || (Typed.size() > 1 && Typed[1] != '/')) {
        return Typed;
    }
    std::string Home = plat::HomeFolder();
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
    return WithHome(plat::TypedPath(Typed));
}

} // namespace ui
