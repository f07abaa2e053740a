// The unlock window as its form's screen, on either toolkit: the program's own
// file, opened once, and the window services every view shares (ui_window.h).
// A toolkit's view adds the window itself, its pictures and the shell.
#pragma once

#include "stub/stub_form.h"
#include "stub/stub_own_file.h"
#include "ui/ui_window.h"

#include <string>
#include <utility>

namespace stub {

class TStubScreen : public ui::TWindowScreen<IStubScreen> {
public:
    // The file is opened through OpenPath, and ExePath is the path the user
    // knows it by.
    TStubScreen(std::string ExePath, const std::string& OpenPath)
        : FExePath(std::move(ExePath)), FOwnFile(OpenPath, FExePath) {}

    std::string OwnPath() override { return FExePath; }
    plat::TStream& OwnFile() override { return FOwnFile.Stream(); }

protected:
    const std::string FExePath;
    vel::TOwnFile FOwnFile;
};

} // namespace stub
