// Locks a source and writes the plaintext its frames carry, joined, for an
// outside reader to check: entry_stream_dump SOURCE OUT plain|zlib [WORKERS]
#include "core/vel_core.h"
#include "core/vel_workers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

// Locks into memory, then opens the sealed result with a key derived again from the header it just
// wrote, and copies the plaintext out block by block. Exit code 2 means bad arguments, 1 an
// exception. Argc is tested first, so Argv[3] is read only when it was given.
int main(int Argc, char** Argv) {
    if ((Argc != 4 && Argc != 5) ||
        (std::strcmp(Argv[3], "plain") != 0 && std::strcmp(Argv[3], "zlib") != 0)) {
        std::fprintf(stderr, "usage: entry_stream_dump SOURCE OUT plain|zlib [WORKERS]\n");
        return 2;
    }
    // Set before the lock starts; text that is no number becomes 0 through atoi, which leaves the
    // count to the CPU affinity.
    if (Argc == 5) {
        vel::SetWorkerCount(std::atoi(Argv[4]));
    }
    try {
        const vel::TVelKeys Keys = vel::KeysFromKeyFile(oru::TBytes(64, 0x42));
        plat::TMemoryStream Payload;
        vel::LockToStream(Argv[1], Payload, Keys, "aes-256-gcm", 100000, {},
                          std::strcmp(Argv[3], "zlib") == 0);

        // The header is read from the front of the stream just written.
        Payload.SetPosition(0);
        const oru::TBytes HeaderBytes = vel::ReadHeaderBytes(Payload);
        const vel::THeader Header = vel::DecodeHeader(HeaderBytes);
        const oru::TSecretBytes Key = vel::DeriveKey(Keys, Header, HeaderBytes);
        vel::TSealReader Reader(Payload, vel::CipherName(Header.CipherIdx), Key, HeaderBytes,
                                Header.Prefix, Header.Chunk);
        vel::TSealInStream In(Reader);
        plat::TFileStream Out(Argv[2], plat::TFileMode::fmCreate);
        uint8_t Buf[65536];
        // N is the number of bytes in Buf, so a short last block is written at its own length; 0
        // ends the copy.
        for (int32_t N; (N = In.Read(Buf, sizeof Buf)) > 0;) {
            Out.WriteBuffer(Buf, N);
        }
        Out.Close();
    } catch (const std::exception& E) {
        std::fprintf(stderr, "%s\n", E.what());
        return 1;
    }
    return 0;
}
