// The locked-program container: finding a payload, peeking its mode, building a
// locked program from the stub and extracting it again.
#include "sfx/vel_sfx.h"

#include "platform/plat_res.h"
#include "platform/plat_stop.h"
#include "sfx/vel_build.h"
#include "sfx/vel_icon.h"
#include "sfx/vel_image_end.h"
#include "tests/sfx/sfx_test_util.h"
#include "tests/support/file_contents.h"

#include <csignal>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace sfxtest;
using qvel_test::TextTree;

namespace {

const std::string Probe = QVEL_PROBE;
const std::string Reader = QVEL_RES_READER;
// A build with 99999 iterations is refused as out of range in a case further down, so lowering
// this by even one makes the builds here fail.
constexpr int32_t Iter = 100000;

// A file of Size bytes whose last 16 are L and Magic.
Bytes WithTrailer(size_t Size, uint64_t L, const std::string& Magic = "QVELSFX1") {
    // The length goes 16 bytes before the end and the magic into the last 8. Size must be at least
    // 16, or the subtraction wraps around. With Size 300 and L 100 the length sits at 284, the
    // magic at 292, and the payload it describes begins at 300 - 16 - 100 = 184.
    Bytes B(Size, 0x11);
    Put64(B, Size - 16, L);
    std::copy(Magic.begin(), Magic.end(), B.end() - 8);
    return B;
}

// Building and extracting must use the same pair. The wrong-key check in the icon test keeps the
// first phrase and changes only the second.
vel::TVelKeys Passphrases() {
    return vel::KeysFromPassphrases("first person", "second person");
}

// A small tree: nested folders, an empty folder, an empty file, a file larger
// than one chunk.
std::string MakeSource(const TScratch& T) {
    // The folder's own name matters: extraction recreates it, so the tests look for the result
    // under dest/Data. The file sizes matter too, since the round trip expects their sum as the
    // progress total.
    const std::string Src = T / "Data";
    fs::create_directories(Src + "/sub/deeper");
    fs::create_directories(Src + "/empty");
    WriteText(Src + "/a.txt", "hello\n");
    WriteFile(Src + "/sub/zero", {});
    Bytes Big(200000);
    // The bytes vary with their position (byte 0 is 0, byte 1 is 187), so blocks that were
    // swapped, repeated or dropped would show when the trees are compared.
    for (size_t i = 0; i < Big.size(); ++i)
        Big[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    WriteFile(Src + "/sub/deeper/big.bin", Big);
    return Src;
}

// With the default empty Icon the stub's bytes go into the output unchanged, which the round trip
// relies on when it compares the front of the file with the stub.
void Build(const std::string& Stub, const std::string& Src, const std::string& Out,
           const vel::TVelKeys& Keys, const std::string& Cipher = "aes-256-gcm",
           int32_t Iterations = Iter, const std::string& Icon = "",
           const vel::TVelProgress& Progress = {}) {
    // Designated initializers have to follow the order in which the struct declares its members,
    // so a new option must go in at its declared place.
    vel::BuildLockedProgram({.StubPath = Stub,
                             .Source = Src,
                             .OutputPath = Out,
                             .Cipher = Cipher,
                             .Iterations = Iterations,
                             .IconFile = Icon,
                             .Progress = Progress},
                            Keys);
}

} // namespace

// A payload must be at least 51 bytes long and must fit in front of the 16-byte trailer; the cases
// sit on both sides of each limit.
TEST(SfxFind, TrailerEdgeCases) {
    TScratch T;
    struct TCase {
        const char* What;
        Bytes File;
        bool Found;
        int64_t Offset;
    };
    // The offset is size - 16 - L. For 67 bytes and L 51 that is 0, the smallest file that is
    // accepted; 66 bytes with L 51 would begin at -1. The length with its top bit set is negative
    // as a signed number, although its low part, 64, would pass alone.
    std::vector<TCase> Cases = {
        {"67 bytes, L 51: nothing but payload and trailer", WithTrailer(67, 51), true, 0},
        {"66 bytes, L 50", WithTrailer(66, 50), false, 0},
        {"66 bytes, L 51", WithTrailer(66, 51), false, 0},
        {"L 50", WithTrailer(300, 50), false, 0},
        {"L = size - 16", WithTrailer(300, 284), true, 0},
        {"L = size - 15", WithTrailer(300, 285), false, 0},
        {"top bit of L set", WithTrailer(300, 0x8000000000000040ull), false, 0},
        {"L 100", WithTrailer(300, 100), true, 184},
    };
    const std::string Magic = "QVELSFX1";
    // Adds one case for each byte of the magic. Size and length are those of the case found at
    // 184, so the changed byte is the only reason for a refusal.
    for (size_t i = 0; i < Magic.size(); ++i) {
        std::string M = Magic;
        M[i] = static_cast<char>(M[i] ^ (i == 7 ? 0x01 : 0x20)); // letter case, or '1' to '0'
        Cases.push_back({"one changed magic byte", WithTrailer(300, 100, M), false, 0});
    }
    for (const auto& C : Cases) {
        WriteFile(T / "f", C.File);
        const vel::TPayloadLocation L = vel::FindPayload(T / "f");
        EXPECT_EQ(L.Found, C.Found) << C.What;
        EXPECT_EQ(L.Offset, C.Offset) << C.What;
        // A location that was not found must report zero for both offset and length, not leftovers
        // from the trailer it rejected.
        EXPECT_EQ(L.Len, C.Found ? static_cast<int64_t>(C.File.size()) - 16 - C.Offset : 0)
            << C.What;
    }
    // A missing file is an error of its own and must not read as a file without a payload.
    EXPECT_THROW(vel::FindPayload(T / "missing"), plat::EFileError);
}

TEST(SfxMode, HeaderMagicAndModeByte) {
    TScratch T;
    struct TCase {
        std::string Head;
        std::optional<vel::TVelMode> Mode;
        const char* Message;
    };
    // The explicit length 6 is needed because the string constructor would otherwise stop at the
    // zero mode byte of the first case. The last case has a valid mode, so only its magic can
    // cause the refusal.
    const TCase Cases[] = {
        {std::string("QVEL\x02\x00", 6), vel::lmPassphrases, nullptr},
        {std::string("QVEL\x02\x01", 6), vel::lmKeyFile, nullptr},
        {std::string("QVEL\x09\x01", 6), vel::lmKeyFile, nullptr}, // the version is not looked at
        {std::string("QVEL\x03\x02", 6), vel::lmPeople, nullptr},
        {std::string("QVEL\x02\x03", 6), std::nullopt, "Damaged header (mode)"},
        {std::string("QVEX\x02\x02", 6), std::nullopt, "This is not a qvel file"},
    };
    for (const auto& C : Cases) {
        // The ten digits put the header at offset 10, the value passed below. That shows the mode
        // is read relative to the offset, not from the start of the file.
        WriteText(T / "f", "0123456789" + C.Head + "tail");
        if (C.Mode) {
            EXPECT_EQ(vel::ReadPayloadMode(T / "f", 10), *C.Mode) << C.Head;
            continue;
        }
        try {
            vel::ReadPayloadMode(T / "f", 10);
            ADD_FAILURE() << C.Message;
        } catch (const vel::EVelError& E) {
            EXPECT_STREQ(E.what(), C.Message);
        }
    }
    // Here the file ends after the version byte, so the mode byte is absent. That has to surface
    // as a read error, not as some default mode.
    WriteText(T / "f", "0123456789QVEL\x02");
    EXPECT_THROW(vel::ReadPayloadMode(T / "f", 10), plat::EReadError);
}

TEST(SfxBuild, RefusalsComeBeforeAnyFileIsMade) {
    TScratch T;
    const std::string Src = MakeSource(T);
    const std::string Stub = CopyTo(Probe, T / "stub");
    Bytes Loaded = ReadFile(Probe);
    // The length 60 fills all of these 76 bytes but the trailer, so once they are appended the
    // payload begins exactly where the probe ends.
    const Bytes Trailer = WithTrailer(76, 60);
    Loaded.insert(Loaded.end(), Trailer.begin(), Trailer.end());
    WriteFile(T / "loaded", Loaded);
    fs::create_hard_link(Stub, T / "hardlink");
    fs::create_symlink(Stub, T / "symlink");
    // Taken after the setup is complete, so a later difference can only come from a build.
    const auto Names = T.Names();

    struct TCase {
        std::string Stub;
        std::string Out;
        std::string Message;
    };
    // The stub and the output name one file through a dot-dot path, a hard link or a symbolic
    // link. Comparing path texts would miss these, and writing such an output would destroy the
    // stub.
    const TCase Cases[] = {
        {Stub, Stub, "The output file must not be the stub itself"},
        {Stub, T / "Data/../stub", "The output file must not be the stub itself"},
        {T / "./Data/.././stub", Stub, "The output file must not be the stub itself"},
        {Stub, T / "hardlink", "The output file must not be the stub itself"},
        {T / "symlink", Stub, "The output file must not be the stub itself"},
        {"no/such/../stub", T / "out", "The stub program was not found: no/such/../stub"},
        {T.Path(), T / "out", "The stub program was not found: " + T.Path()}, // a folder
        {T / "loaded", T / "out", "The stub already carries a payload"},
    };
    for (const auto& C : Cases) {
        try {
            Build(C.Stub, Src, C.Out, Passphrases());
            ADD_FAILURE() << C.Message << " was not raised";
        } catch (const vel::EVelError& E) {
            EXPECT_EQ(E.what(), C.Message);
        }
        EXPECT_EQ(T.Names(), Names) << C.Message;
        EXPECT_EQ(ReadFile(Stub), ReadFile(Probe));
    }
}

TEST(SfxBuild, LockedProgramRoundTripsAFolder) {
    struct TCase {
        const char* Cipher;
        bool KeyFile;
    };
    // The two ciphers are spelled in different letter case and both must be accepted. Each is
    // paired with another kind of key, so both mode bytes are covered.
    for (const TCase C : {TCase{"aes-256-gcm", false}, TCase{"CHACHA20-POLY1305", true}}) {
        TScratch T;
        const std::string Src = MakeSource(T);
        const vel::TVelKeys Keys =
            C.KeyFile ? vel::KeysFromKeyFile(Bytes(64, 0x42)) : Passphrases();
        std::vector<std::pair<int64_t, int64_t>> Calls;
        bool NamedEarly = false;
        Build(Probe, Src, T / "locked.exe", Keys, C.Cipher, Iter, "",
              [&](int64_t Done, int64_t Total) {
                  Calls.emplace_back(Done, Total);
                  // The flag gathers over all calls. While the build runs, the folder may list
                  // nothing but the source, so even a temporary name beside it would set the flag.
                  NamedEarly |= T.Names() != std::vector<std::string>{"Data"};
              });
        ASSERT_FALSE(Calls.empty());
        EXPECT_FALSE(NamedEarly) << "the output has no name, not even a hidden one, until whole";
        // The total counts file contents only: 6 bytes of a.txt, none of zero and 200000 of
        // big.bin. The last call must report all of it as done.
        EXPECT_EQ(Calls.back(), std::make_pair(int64_t{200006}, int64_t{200006}));

        const Bytes Stub = ReadFile(Probe), Out = ReadFile(T / "locked.exe");
        const vel::TPayloadLocation L = vel::FindPayload(T / "locked.exe");
        ASSERT_TRUE(L.Found);
        EXPECT_EQ(L.Offset, static_cast<int64_t>(Stub.size()));
        EXPECT_EQ(Bytes(Out.begin(), Out.begin() + L.Offset), Stub);
        EXPECT_EQ(vel::ReadPayloadMode(T / "locked.exe", L.Offset),
                  C.KeyFile ? vel::lmKeyFile : vel::lmPassphrases);
        struct stat St {};
        ASSERT_EQ(::stat((T / "locked.exe").c_str(), &St), 0);
        // The mask can only be read by setting another one, so it is put back at once. With a mask
        // of 022 the expected mode is 0777 & ~022 = 0755.
        const mode_t Mask = ::umask(022);
        ::umask(Mask);
        EXPECT_EQ(St.st_mode & 0777, 0777 & ~Mask);
        EXPECT_EQ(T.Names(), (std::vector<std::string>{"Data", "locked.exe"}));

        fs::create_directory(T / "dest");
        vel::ExtractPayload(T / "locked.exe", T / "dest", Keys, false, {});
        EXPECT_EQ(TextTree(T / "dest/Data"), TextTree(Src));
        // The payload behind the program must not keep the system from loading and running it.
        EXPECT_EQ(RunProgram({T / "locked.exe"}, T).Exit, 0);
    }
}

TEST(SfxBuild, IconIsReplacedBeforeThePayload) {
    TScratch T;
    const std::string Src = MakeSource(T);
    const std::string Ico = T / "three.ico";
    WriteFile(Ico, MakeIco(3, 0x33));
    const std::string Out = T / "locked.exe";
    Build(Probe, Src, Out, Passphrases(), "aes-256-gcm", Iter, Ico);

    // The same replacement on a plain copy gives exactly the stub part.
    const std::string Ref = CopyTo(Probe, T / "reference");
    // This only works as a reference because replacing an icon gives the same bytes each time for
    // the same stub and icon file.
    vel::ReplaceIcon(Ref, Ico);
    const Bytes Stub = ReadFile(Ref), Locked = ReadFile(Out);
    const vel::TPayloadLocation L = vel::FindPayload(Out);
    ASSERT_TRUE(L.Found);
    EXPECT_EQ(L.Offset, static_cast<int64_t>(Stub.size()));
    // What follows the stub part is the payload and 16 bytes of trailer, so the payload's length
    // is the rest less 16.
    EXPECT_EQ(L.Len, static_cast<int64_t>(Locked.size() - Stub.size()) - 16);
    EXPECT_EQ(Bytes(Locked.begin(), Locked.begin() + L.Offset), Stub);
    EXPECT_EQ(Text(Bytes(Locked.begin() + L.Offset, Locked.begin() + L.Offset + 4)), "QVEL");

    const TRun Self = RunProgram({Out}, T);
    EXPECT_EQ(Self.Exit, 0) << Self.Err;
    EXPECT_NE(Self.Out.find("14 MAINICON 0 48 "), std::string::npos) << Self.Out;
    EXPECT_NE(Self.Out.find("self MAINICON 48\n"), std::string::npos) << Self.Out;
    EXPECT_TRUE(ReadelfLists(Out, ".qvelres", T));
    // objcopy rewrites its input when it is given no second file. The scratch output keeps the
    // locked program intact for the extraction below.
    const TRun Dump = RunProgram(
        {"objcopy", "--dump-section", ".qvelres=" + (T / "dump"), Out, T / "scratch"}, T);
    ASSERT_EQ(Dump.Exit, 0) << Dump.Err;
    const TRun Check = RunProgram({Python(), Reader, "check-icon", T / "dump", Ico}, T);
    EXPECT_EQ(Check.Exit, 0) << Check.Out << Check.Err;
    EXPECT_EQ(Check.Out, "ok\n");

    fs::create_directory(T / "dest");
    vel::ExtractPayload(Out, T / "dest", Passphrases(), false, {});
    EXPECT_EQ(TextTree(T / "dest/Data"), TextTree(Src));
    EXPECT_THROW(vel::ExtractPayload(Out, T / "dest2",
                                     vel::KeysFromPassphrases("first person", "someone else"),
                                     false, {}),
                 vel::EVelWrongKey);
}

TEST(SfxBuild, FailureAfterTheOutputWasStartedLeavesNoFile) {
    struct TCase {
        const char* What;
        std::string Cipher;
        int32_t Iterations;
        std::string Icon;
        bool ScriptStub;
        bool MissingSource;
        std::function<void(const std::exception&)> Check;
    };
    const auto Message = [](std::string M) {
        // The message is captured by value because the returned check outlives the call that made
        // it; a reference would dangle.
        return [M](const std::exception& E) { EXPECT_EQ(E.what(), M); };
    };
    // The last case has no check of its own because its message contains the source path, which is
    // known only once the loop has made its folder.
    const TCase Cases[] = {
        {"unknown cipher", "rot13", Iter, "", false, false, Message("Unknown cipher: rot13")},
        {"iterations", "aes-256-gcm", 99999, "", false, false,
         Message("Iteration count out of range")},
        {"icon the writer refuses (neither an ELF nor a PE stub)", "aes-256-gcm", Iter, "good.ico",
         true, false, Message("The stub is neither a Linux nor a Windows program")},
        {"icon file refused", "aes-256-gcm", Iter, "bad.ico", false, false,
         Message("That is not an .ico file.")},
        {"vanished source", "aes-256-gcm", Iter, "", false, true, nullptr},
    };

    for (const bool Existing : {false, true}) {
        for (const auto& C : Cases) {
            TScratch T;
            const std::string Src = MakeSource(T);
            WriteFile(T / "good.ico", MakeIco(2));
            WriteFile(T / "bad.ico", Bytes(40, 0));
            WriteText(T / "script", "#!/bin/sh\nexit 0\n");
            if (C.MissingSource)
                fs::remove_all(Src);
            const std::string Out = T / "locked.exe";
            if (Existing)
                WriteText(Out, "the user's own file");
            // The snapshot follows the removal of the source and the writing of the old output, so
            // the comparison after the build sees only what the build did.
            const auto Names = T.Names();
            try {
                Build(C.ScriptStub ? T / "script" : Probe, Src, Out, Passphrases(), C.Cipher,
                      C.Iterations, C.Icon.empty() ? "" : T / C.Icon);
                ADD_FAILURE() << C.What << " built";
            } catch (const std::exception& E) {
                if (C.Check) {
                    C.Check(E);
                } else {
                    EXPECT_EQ(E.what(), "Nothing to encrypt: " + Src);
                }
            }
            // Nothing new in the folder; a file that was there is untouched.
            EXPECT_EQ(T.Names(), Names) << C.What;
            if (Existing) {
                EXPECT_EQ(Text(ReadFile(Out)), "the user's own file") << C.What;
            }
        }
    }
}

TEST(SfxBuild, StopLeavesAnOldFileAsItWas) {
    TScratch T;
    const std::string Src = MakeSource(T);
    WriteText(T / "locked.exe", "the user's own file");
    // Declared outside the try block so that it lives through the whole build, during which the
    // callback asks for the stop.
    const plat::TStopOnSignals Run;
    try {
        Build(Probe, Src, T / "locked.exe", Passphrases(), "aes-256-gcm", Iter, "",
              [](int64_t, int64_t) { plat::RequestStop(); });
        ADD_FAILURE() << "built";
    } catch (const vel::EVelStopped& E) {
        EXPECT_STREQ(E.what(), "Stopped.");
    }
    // The old file keeps its name and its text, so the output may take that name only after a
    // complete build.
    EXPECT_EQ(T.Names(), (std::vector<std::string>{"Data", "locked.exe"}));
    EXPECT_EQ(Text(ReadFile(T / "locked.exe")), "the user's own file");
}

// A run killed part-way, or stopped by a signal, leaves nothing in its output
// folder: no file under its name, no hidden one. A signal that stops the run
// then ends the program as it asked.
TEST(SfxSignals, KilledOrStoppedRunsLeaveNothingBehind) {
    for (const bool Lock : {true, false}) {
        for (const int Signal : {SIGKILL, SIGTERM, SIGINT, SIGHUP}) {
            TScratch T;
            // The output gets a folder of its own, apart from the source and the locked input, so
            // that "nothing left" can be checked as an empty folder.
            fs::create_directory(T / "out");
            std::vector<std::string> Argv = {QVEL_RUN_CHILD};
            if (Lock) {
                Argv.insert(Argv.end(), {"lock", Probe, MakeSource(T), T / "out/locked.exe"});
            } else {
                fs::create_directory(T / "src");
                Bytes Big(300000);
                for (size_t I = 0; I < Big.size(); ++I)
                    Big[I] = static_cast<uint8_t>((I * 2654435761u) >> 11);
                WriteFile(T / "src/big.bin", Big);
                // The command line passes no key to the child, so this one has to match the key
                // the child unlocks with.
                Build(Probe, T / "src/big.bin", T / "locked.exe",
                      vel::KeysFromKeyFile(Bytes(64, 0x5A)));
                Argv.insert(Argv.end(), {"unlock", T / "locked.exe", T / "out"});
            }
            const std::string What = std::string(Lock ? "lock " : "unlock ") + strsignal(Signal);
            TPausedChild Child(Argv);
            ASSERT_TRUE(Child.WaitBusy()) << What;
            ::kill(Child.Pid(), Signal);
            // A stopped process dies of SIGKILL at once, but the other three signals stay pending
            // until it is continued. Without the resume the wait below would not end.
            if (Signal != SIGKILL)
                Child.Resume();
            const int Status = Child.Wait();
            // The child must be ended by the signal itself. Cleaning up and then leaving with an
            // ordinary exit code would fail here.
            EXPECT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == Signal) << What << " " << Status;
            EXPECT_TRUE(fs::is_empty(T / "out")) << What;
        }
    }
}

TEST(SfxExtract, FileWithoutPayloadIsRefused) {
    TScratch T;
    try {
        vel::ExtractPayload(Probe, T / "dest", Passphrases(), false, {});
        ADD_FAILURE() << "extracted";
    } catch (const vel::EVelError& E) {
        EXPECT_STREQ(E.what(), "There is no qvel payload in this file");
    }
}

TEST(SfxFind, CutShortIsIncompleteAndTheBareStubIsEmpty) {
    TScratch T;
    const std::string Src = MakeSource(T);
    Build(Probe, Src, T / "locked.exe", Passphrases());
    const Bytes Stub = ReadFile(Probe), Locked = ReadFile(T / "locked.exe");
    {
        plat::TFileStream F(Probe, plat::TFileMode::fmOpenRead);
        // The cut cases depend on this: the end computed from the program's own headers equals the
        // bare stub's size, so missing or extra bytes can be noticed without a trailer.
        EXPECT_EQ(vel::ImageEnd(F), static_cast<int64_t>(Stub.size()))
            << "the program ends with its section table or its resources";
    }
    const vel::TPayloadLocation Bare = vel::FindPayload(Probe);
    EXPECT_FALSE(Bare.Found);
    EXPECT_FALSE(Bare.Incomplete);

    const size_t S = Stub.size(), End = Locked.size();
    struct TCase {
        const char* Where;
        size_t Len;
    };
    // The first six cuts keep the whole stub and leave bytes behind it without a complete trailer.
    // The last ends 100 bytes before the stub does. All must be reported as incomplete, not as a
    // file without a payload.
    for (const TCase C :
         {TCase{"one byte of payload", S + 1}, TCase{"inside the header", S + 30},
          TCase{"inside the payload", S + (End - S) / 2},
          TCase{"the payload without a trailer", End - 16}, TCase{"inside the trailer", End - 5},
          TCase{"one byte short", End - 1}, TCase{"inside the stub", S - 100}}) {
        const std::string Cut = T / "cut.exe";
        WriteFile(Cut, Bytes(Locked.begin(), Locked.begin() + static_cast<ptrdiff_t>(C.Len)));
        const vel::TPayloadLocation L = vel::FindPayload(Cut);
        EXPECT_FALSE(L.Found) << C.Where;
        EXPECT_TRUE(L.Incomplete) << C.Where;
        try {
            vel::ExtractPayload(Cut, T / "dest", Passphrases(), false, {});
            ADD_FAILURE() << C.Where << ": extracted";
        } catch (const vel::EVelDamaged& E) {
            EXPECT_STREQ(E.what(), vel::IncompleteText) << C.Where;
        }
    }
    // A file that is no program at all is not called a cut one.
    WriteFile(T / "plain", Bytes(4096, 0x11));
    // The filler has neither a trailer nor program headers, so there is no expected end to measure
    // it against.
    EXPECT_FALSE(vel::FindPayload(T / "plain").Incomplete);
}
