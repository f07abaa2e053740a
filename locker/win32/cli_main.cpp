// quorvel-cli.exe: the locker's command line as a console program, for cmd,
// PowerShell and scripts; the window is quorvel.exe beside it.
#include "cli/cli_args.h"
#include "locker/lock_cli.h"
#include "platform/windows/plat_win.h"
#include "stub/stub_cli.h"

#include <string>
#include <vector>

int wmain() {
    const std::vector<std::string> Args = plat::win::CommandLineArgs();
    std::vector<const char*> Argv;
    for (const std::string& Arg : Args) {
        Argv.push_back(Arg.c_str());
    }
    if (const std::optional<int> Done =
            locker::RunCommandLine(static_cast<int>(Argv.size()), Argv.data())) {
        return *Done;
    }
    if (stub::AsksToOpen(static_cast<int>(Argv.size()), Argv.data()) &&
        !stub::FileToOpen(static_cast<int>(Argv.size()), Argv.data()).empty()) {
        // "--open FILE" alone: the console has no window, so it asks there.
        Argv.push_back("--terminal");
        return locker::RunCommandLine(static_cast<int>(Argv.size()), Argv.data()).value_or(1);
    }
    // What opens the window on Linux has nothing to do here.
    return cli::ReportUsage(
        "quorvel", cli::ProgramName(Argv.empty() ? nullptr : Argv[0], "quorvel-cli.exe"),
        cli::EUsage(
            "nothing to lock: give --lock SOURCE --output FILE (the window is quorvel.exe)"));
}
