// The two programs' command lines with dumping left on, for the test that
// reads what a crash would write of them:
//   qvel_dump_probe stub LOCKED ARGS...   as the locked program LOCKED
//   qvel_dump_probe lock ARGS...          as quorvel
#include "crypto/oru_secret.h"
#include "locker/lock_cli.h"
#include "stub/stub_cli.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    oru::KeepSecretsOffDisk(true);
    const std::string Mode = argc > 1 ? argv[1] : "";
    std::vector<const char*> Args = {"qvel"};
    if (Mode == "stub" && argc > 2) {
        Args.insert(Args.end(), argv + 3, argv + argc);
        const stub::TOwnProgram Own{argv[2], argv[2]};
        return stub::RunCommandLine(static_cast<int>(Args.size()), Args.data(), Own).value_or(64);
    }
    if (Mode == "lock") {
        Args[0] = "quorvel";
        Args.insert(Args.end(), argv + 2, argv + argc);
        return locker::RunCommandLine(static_cast<int>(Args.size()), Args.data()).value_or(64);
    }
    std::fputs("usage: qvel_dump_probe stub LOCKED ARGS... | lock ARGS...\n", stderr);
    return 64;
}
