// Makes the locked programs the terminal tests open, as the locker's run
// does but with the tests' iteration count and given passphrases:
//   qvel_make_locked STUB SOURCE OUTPUT pass PASS1 PASS2 [CIPHER]
//   qvel_make_locked STUB SOURCE OUTPUT key KEYFILE [CIPHER]
//   qvel_make_locked STUB SOURCE OUTPUT people NEEDED NAME PASS NAME PASS...
#include "sfx/vel_build.h"
#include "sfx/vel_sfx.h"

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr char Usage[] = "usage: qvel_make_locked STUB SOURCE OUTPUT pass PASS1 PASS2 [CIPHER]\n"
                         "       qvel_make_locked STUB SOURCE OUTPUT key KEYFILE [CIPHER]\n"
                         "       qvel_make_locked STUB SOURCE OUTPUT people NEEDED NAME PASS "
                         "NAME PASS...\n";

// Any NEEDED of the people named, each with the passphrase after the name.
vel::TVelKeys PeopleKeys(int Count, char** Args) {
    std::vector<std::string_view> Passes;
    std::vector<std::string> Names;
    for (int I = 1; I + 1 < Count; I += 2) {
        Names.emplace_back(Args[I]);
        Passes.emplace_back(Args[I + 1]);
    }
    vel::TVelKeys Keys = vel::KeysFromPeople(Passes);
    Keys.Needed = static_cast<uint8_t>(std::stoi(Args[0]));
    Keys.Names = std::move(Names);
    return Keys;
}

} // namespace

int main(int argc, char** argv) {
    const std::string Mode = argc > 4 ? argv[4] : "";
    const bool People = Mode == "people";
    const int Need = Mode == "pass" ? 7 : 6;
    const bool Fits = People
                          ? argc >= 10 && argc % 2 == 0
                          : (Mode == "pass" || Mode == "key") && argc >= Need && argc <= Need + 1;
    if (!Fits) {
        std::fputs(Usage, stderr);
        return 64;
    }
    try {
        const vel::TVelKeys Keys = People ? PeopleKeys(argc - 5, argv + 5)
                                   : Mode == "pass"
                                       ? vel::KeysFromPassphrases(argv[5], argv[6])
                                       : vel::KeysFromKeyFile(vel::LoadKeyFile(argv[5]));
        vel::BuildLockedProgram({.StubPath = argv[1],
                                 .Source = argv[2],
                                 .OutputPath = argv[3],
                                 .Cipher = !People && argc > Need ? argv[Need] : "aes-256-gcm",
                                 .Iterations = 100000},
                                Keys);
        return 0;
    } catch (const std::exception& E) {
        std::fprintf(stderr, "qvel_make_locked: %s\n", E.what());
        return 1;
    }
}
