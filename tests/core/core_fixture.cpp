// Writes files for the independent readers in tests/interop:
//   core_fixture seal OUT PLAIN CIPHER MODE VERSION ITERATIONS SALT1 SALT2 PREFIX SECRET1 SECRET2
//     seals the bytes of PLAIN behind a header built from the fields (byte
//     values in hex) and prints the key that DeriveKey gave, in hex. MODE 0
//     takes the passphrases SECRET1 and SECRET2; MODE 1 takes the key file
//     bytes SECRET1 in hex.
//   core_fixture deflate IN OUT    compresses IN into OUT with the zlib stream
//   core_fixture inflate IN OUT    inflates IN into OUT
//   core_fixture lock SOURCE OUT WORKERS
//     locks SOURCE into OUT, compressed, on WORKERS workers, with the
//     passphrases "first person" and "second person" at 100000 iterations
//   core_fixture people-vector
//     prints the header bytes and the key of the worked people vector of
//     docs/format.md, each in hex on a line
//   core_fixture people-lock SOURCE OUT K NAME=PASSPHRASE...
//     locks SOURCE into OUT, compressed, for any K of the people, in row order
//   core_fixture people-open PAYLOAD DEST ROW=PASSPHRASE...
//     unlocks the bare payload PAYLOAD into DEST with the rows (from 1) given
#include "core/vel_core.h"
#include "core/vel_workers.h"
#include "platform/plat_zlib.h"
#include "tests/support/hex.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

using qvel_test::Hex;
using vel::TBytes;

TBytes ReadAll(const std::string& Path) {
    plat::TFileStream F(Path, plat::TFileMode::fmOpenRead);
    TBytes B(static_cast<size_t>(F.Size()));
    F.ReadBuffer(B.data(), static_cast<int32_t>(B.size()));
    return B;
}

void Seal(char** Argv) {
    const std::string Out = Argv[0];
    const TBytes Plain = ReadAll(Argv[1]);
    const std::string Cipher = Argv[2];
    vel::THeader H;
    H.Mode = static_cast<uint8_t>(std::stoul(Argv[3]));
    const unsigned long Version = std::stoul(Argv[4]);
    H.Iterations = static_cast<uint32_t>(std::stoul(Argv[5]));
    H.CipherIdx = vel::CipherIndex(Cipher);
    H.Chunk = vel::DefaultChunk;
    H.Flags = 0;
    H.Salt1 = Hex(Argv[6]);
    H.Salt2 = Hex(Argv[7]);
    H.Prefix = Hex(Argv[8]);
    TBytes HeaderBytes = vel::EncodeHeader(H);
    if (Version == 1) {
        HeaderBytes.pop_back();
        HeaderBytes[4] = 1;
    }
    // As the unlock side does: the key comes from the header as decoded.
    const vel::THeader Decoded = vel::DecodeHeader(HeaderBytes);
    const vel::TVelKeys Keys = H.Mode == vel::lmKeyFile
                                   ? vel::KeysFromKeyFile(Hex(Argv[9]))
                                   : vel::KeysFromPassphrases(Argv[9], Argv[10]);
    const oru::TSecretBytes Key = vel::DeriveKey(Keys, Decoded, HeaderBytes);

    plat::TFileStream F(Out, plat::TFileMode::fmCreate);
    F.WriteBuffer(HeaderBytes.data(), static_cast<int32_t>(HeaderBytes.size()));
    {
        vel::TSealWriter W(F, vel::CipherName(Decoded.CipherIdx), Key, HeaderBytes, Decoded.Prefix,
                           static_cast<int32_t>(Decoded.Chunk));
        // Uneven pieces, as a compressor hands them on.
        size_t At = 0;
        for (size_t Piece = 1; At < Plain.size(); Piece = Piece * 3 + 1) {
            const size_t N = std::min(Piece % 70000 + 1, Plain.size() - At);
            W.Write(Plain.data() + At, static_cast<int32_t>(N));
            At += N;
        }
        W.Finish();
    }
    F.Close();
    for (const uint8_t B : Key) {
        std::printf("%02x", B);
    }
    std::printf("\n");
}

void Deflate(char** Argv) {
    const TBytes In = ReadAll(Argv[0]);
    plat::TFileStream F(Argv[1], plat::TFileMode::fmCreate);
    plat::TZCompressionStream Z(F);
    for (size_t At = 0; At < In.size(); At += 1000) {
        Z.WriteBuffer(In.data() + At, static_cast<int32_t>(std::min<size_t>(1000, In.size() - At)));
    }
    Z.Finish();
    F.Close();
}

void Inflate(char** Argv) {
    plat::TFileStream In(Argv[0], plat::TFileMode::fmOpenRead);
    plat::TZDecompressionStream Z(In);
    plat::TFileStream F(Argv[1], plat::TFileMode::fmCreate);
    uint8_t Buf[3000];
    for (int32_t N; (N = Z.Read(Buf, sizeof Buf)) > 0;) {
        F.WriteBuffer(Buf, N);
    }
    F.Close();
}

void Lock(char** Argv) {
    vel::SetWorkerCount(std::atoi(Argv[2]));
    plat::TFileStream Out(Argv[1], plat::TFileMode::fmCreate);
    vel::LockToStream(Argv[0], Out, vel::KeysFromPassphrases("first person", "second person"),
                      "aes-256-gcm", 100000, {}, true);
    Out.Close();
}

void PrintHex(oru::TKeyView Bytes) {
    for (const uint8_t B : Bytes) {
        std::printf("%02x", B);
    }
    std::printf("\n");
}

void PeopleVector() {
    vel::THeader H;
    H.CipherIdx = 0;
    H.Iterations = 100000;
    H.Chunk = vel::DefaultChunk;
    H.Flags = vel::FlagCompressed | vel::FlagEntryTimes;
    H.Salt1 = qvel_test::ByteRange(0x00, 16);
    H.Salt2 = qvel_test::ByteRange(0x10, 16);
    H.Prefix = qvel_test::ByteRange(0x20, 4);
    vel::TVelKeys Keys =
        vel::KeysFromPeople({"alice passphrase", "bob passphrase", "carol passphrase"});
    Keys.Needed = 2;
    Keys.Names = {"Alice", "Bob", "Carol"};
    vel::TPeopleDraws Draws;
    const TBytes M = qvel_test::ByteRange(0x30, 32);
    const TBytes A = qvel_test::ByteRange(0xD0, 32);
    Draws.Secret.assign(M.begin(), M.end());
    Draws.Coefficients.assign(A.begin(), A.end());
    Draws.Salts = {qvel_test::ByteRange(0x70, 16), qvel_test::ByteRange(0x80, 16),
                   qvel_test::ByteRange(0x90, 16)};
    TBytes HeaderBytes;
    const oru::TSecretBytes Key = vel::LockPeople(Keys, H, HeaderBytes, Draws);
    PrintHex(HeaderBytes);
    PrintHex(Key);
}

// NAME=VALUE, split at the first "=".
std::pair<std::string, std::string> Pair(const std::string& Arg) {
    const size_t At = Arg.find('=');
    return {Arg.substr(0, At), At == std::string::npos ? "" : Arg.substr(At + 1)};
}

void PeopleLock(int Argc, char** Argv) {
    std::vector<std::string> Passes;
    std::vector<std::string> Names;
    for (int I = 3; I < Argc; ++I) {
        auto [Name, Pass] = Pair(Argv[I]);
        Names.push_back(Name);
        Passes.push_back(Pass);
    }
    vel::TVelKeys Keys = vel::KeysFromPeople({Passes.begin(), Passes.end()});
    Keys.Needed = static_cast<uint8_t>(std::stoul(Argv[2]));
    Keys.Names = Names;
    plat::TFileStream Out(Argv[1], plat::TFileMode::fmCreate);
    vel::LockToStream(Argv[0], Out, std::move(Keys), "aes-256-gcm", 100000, {}, true);
    Out.Close();
}

void PeopleOpen(int Argc, char** Argv) {
    std::vector<std::string> Passes(vel::MaxPeople);
    size_t Rows = 0;
    for (int I = 2; I < Argc; ++I) {
        auto [Row, Pass] = Pair(Argv[I]);
        const size_t R = std::stoul(Row);
        Passes.at(R - 1) = Pass;
        Rows = std::max(Rows, R);
    }
    Passes.resize(Rows);
    plat::TFileStream Src(Argv[0], plat::TFileMode::fmOpenRead);
    vel::UnlockToFolder(Src, Argv[1], vel::KeysFromPeople({Passes.begin(), Passes.end()}), false,
                        {});
}

} // namespace

int main(int Argc, char** Argv) {
    try {
        const std::string Cmd = Argc > 1 ? Argv[1] : "";
        if (Cmd == "seal" && Argc == 13) {
            Seal(Argv + 2);
        } else if (Cmd == "deflate" && Argc == 4) {
            Deflate(Argv + 2);
        } else if (Cmd == "inflate" && Argc == 4) {
            Inflate(Argv + 2);
        } else if (Cmd == "lock" && Argc == 5) {
            Lock(Argv + 2);
        } else if (Cmd == "people-vector" && Argc == 2) {
            PeopleVector();
        } else if (Cmd == "people-lock" && Argc >= 7) {
            PeopleLock(Argc - 2, Argv + 2);
        } else if (Cmd == "people-open" && Argc >= 6) {
            PeopleOpen(Argc - 2, Argv + 2);
        } else {
            std::fprintf(stderr, "usage: see the top of core_fixture.cpp\n");
            return 2;
        }
    } catch (const std::exception& E) {
        std::fprintf(stderr, "core_fixture: %s\n", E.what());
        return 1;
    }
    return 0;
}
