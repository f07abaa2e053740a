// Locks or unlocks as the programs do, under the same stop-on-signal guard,
// and holds still inside the run so that a test can signal or kill it there:
// after the first block of file data it writes "busy" on stdout and waits for
// one byte on stdin, then for the stop the test's signal asks for.
//   qvel_run_child lock STUB SOURCE OUTPUT
//   qvel_run_child unlock LOCKED DEST
#include "platform/plat_stop.h"
#include "sfx/vel_build.h"
#include "sfx/vel_sfx.h"

#include <cstdio>
#include <exception>
#include <string>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv) {
    const std::string Mode = argc > 1 ? argv[1] : "";
    if (!((Mode == "lock" && argc == 5) || (Mode == "unlock" && argc == 4))) {
        std::fputs("usage: qvel_run_child lock STUB SOURCE OUTPUT | unlock LOCKED DEST\n", stderr);
        return 64;
    }
    bool Held = false;
    const vel::TVelProgress Progress = [&Held](int64_t Done, int64_t) {
        if (Held || Done == 0) {
            return;
        }
        Held = true;
        char Byte = 0;
        if (write(1, "busy\n", 5) != 5 || read(0, &Byte, 1) < 0) {
            std::perror("qvel_run_child");
        }
        // The test resumes the run only after signalling it, but the signal
        // may be handled on another of the run's threads a moment later: the
        // run goes on once the stop is seen, as a real signal mid-run would be.
        while (!plat::StopRequested()) {
            std::this_thread::yield();
        }
    };
    const vel::TVelKeys Keys = vel::KeysFromKeyFile(vel::TBytes(64, 0x5A));
    try {
        const plat::TStopOnSignals Stop;
        if (Mode == "lock") {
            vel::BuildLockedProgram({.StubPath = argv[2],
                                     .Source = argv[3],
                                     .OutputPath = argv[4],
                                     .Cipher = "aes-256-gcm",
                                     .Iterations = 100000,
                                     .Progress = Progress},
                                    Keys);
        } else {
            vel::ExtractPayload(argv[2], argv[3], Keys, false, Progress);
        }
    } catch (const std::exception& E) {
        std::fprintf(stderr, "%s\n", E.what());
        return 1;
    }
    return 0;
}
