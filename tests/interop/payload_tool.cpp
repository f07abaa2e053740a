// Locks a tree into a payload file, or opens a payload into a folder, with fixed
// keys: built for Linux and for Windows, it lets each system open what the other
// made.
//   payload_tool lock SOURCE PAYLOAD passphrase|keyfile
//   payload_tool unlock PAYLOAD FOLDER passphrase|keyfile
#include "core/vel_core.h"
#include "platform/plat_stream.h"

#include <cstdio>
#include <exception>
#include <string>

namespace {

vel::TVelKeys KeysFor(const std::string& Mode) {
    if (Mode == "keyfile") {
        oru::TBytes KeyFile(64);
        for (size_t I = 0; I < KeyFile.size(); ++I)
            KeyFile[I] = static_cast<uint8_t>(I * 37 + 11);
        return vel::KeysFromKeyFile(KeyFile);
    }
    return vel::KeysFromPassphrases("first p\xc3\xa4ss", "second pass");
}

} // namespace

int main(int Argc, char** Argv) {
    if (Argc != 5 || (std::string(Argv[4]) != "passphrase" && std::string(Argv[4]) != "keyfile")) {
        std::fprintf(stderr, "usage: payload_tool lock|unlock FROM TO passphrase|keyfile\n");
        return 2;
    }
    const std::string Verb = Argv[1];
    try {
        const vel::TVelKeys Keys = KeysFor(Argv[4]);
        if (Verb == "lock") {
            plat::TFileStream Out(Argv[3], plat::TFileMode::fmCreateExclusive);
            vel::LockToStream(Argv[2], Out, Keys, "aes-256-gcm", 100000, {}, true);
            Out.Close();
        } else if (Verb == "unlock") {
            plat::TFileStream In(Argv[2], plat::TFileMode::fmOpenRead);
            vel::UnlockToFolder(In, Argv[3], Keys, false, {});
        } else {
            std::fprintf(stderr, "payload_tool: unknown verb %s\n", Argv[1]);
            return 2;
        }
    } catch (const std::exception& E) {
        std::fprintf(stderr, "payload_tool: %s\n", E.what());
        return 1;
    }
    return 0;
}
