// Makes the locked programs the terminal tests open, as the locker's run
// does but with the tests' iteration count and given passphrases:
//   qvel_make_locked STUB SOURCE OUTPUT pass PASS1 PASS2 [CIPHER]
//   qvel_make_locked STUB SOURCE OUTPUT key KEYFILE [CIPHER]
#include "sfx/vel_build.h"
#include "sfx/vel_sfx.h"

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    const std::string Mode = argc > 4 ? argv[4] : "";
    const int Need = Mode == "pass" ? 7 : 6;
    if ((Mode != "pass" && Mode != "key") || argc < Need || argc > Need + 1) {
        std::fputs("usage: qvel_make_locked STUB SOURCE OUTPUT pass PASS1 PASS2 [CIPHER]\n"
                   "       qvel_make_locked STUB SOURCE OUTPUT key KEYFILE [CIPHER]\n",
                   stderr);
        return 64;
    }
    try {
        const vel::TVelKeys Keys = Mode == "pass" ? vel::KeysFromPassphrases(argv[5], argv[6])
                                                  : vel::KeysFromKeyFile(vel::LoadKeyFile(argv[5]));
        vel::BuildLockedProgram({.StubPath = argv[1],
                                 .Source = argv[2],
                                 .OutputPath = argv[3],
                                 .Cipher = argc > Need ? argv[Need] : "aes-256-gcm",
                                 .Iterations = 100000},
                                Keys);
        return 0;
    } catch (const std::exception& E) {
        std::fprintf(stderr, "qvel_make_locked: %s\n", E.what());
        return 1;
    }
}
