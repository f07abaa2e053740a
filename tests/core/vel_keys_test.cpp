/*
 * Checks that the key derived from passphrases or a keyfile depends on exactly the inputs it
 * should, and that keyfiles are created, loaded and refused by size, path and existing name. The
 * derivation tests start from a complete set of inputs, change one of them, derive again and
 * compare with the unchanged result. Keys and header errors are compared as message text, so a
 * reworded message fails here. The keyfile tests work on real files in a temporary folder.
 */
#include "core/vel_core.h"
#include "core/vel_workers.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_dir.h"

#include "platform/plat_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace {

using qvel_test::FileBytes;
using qvel_test::PutFile;
using qvel_test::TTempDir;
using vel::EVelError;
using vel::TBytes;
using vel::THeader;
using vel::TVelKeys;

constexpr const char* NotAKeyFile = "That does not look like a qvel keyfile";
constexpr const char* Exists = "That keyfile already exists - choose a new name";

TBytes Pattern(size_t N, uint8_t Seed = 0) {
    TBytes B(N);
    for (size_t I = 0; I < N; ++I) {
        B[I] = static_cast<uint8_t>(I * 29 + Seed);
    }
    return B;
}

oru::TSecretBytes Secret(const TBytes& B) {
    return oru::TSecretBytes(B.begin(), B.end());
}

TBytes Plain(const oru::TSecretBytes& B) {
    return TBytes(B.begin(), B.end());
}

// The two salts get different seeds, so a derivation that mixed them up would not go unnoticed.
// 100000 is the lowest iteration count that LockToStream accepts.
THeader TestHeader(uint8_t Mode) {
    THeader H;
    H.Mode = Mode;
    H.Iterations = 100000;
    H.Chunk = 65536;
    H.Flags = vel::FlagCompressed;
    H.Salt1 = Pattern(16, 1);
    H.Salt2 = Pattern(16, 2);
    H.Prefix = {9, 8, 7, 6};
    return H;
}

// Header and HeaderBytes are both inputs of the derivation and are held apart: a change to one
// after the input is built does not reach the other. The tests rely on this to alter the record
// without the bytes, and the bytes without the record.
struct TInput {
    TVelKeys Keys;
    THeader Header;
    TBytes HeaderBytes;
};

TInput PassInput() {
    TInput In{vel::KeysFromPassphrases("correct horse", "battery staple"),
              TestHeader(vel::lmPassphrases),
              {}};
    // Encoded last, from the finished record, so that an unchanged input is consistent in itself.
    In.HeaderBytes = vel::EncodeHeader(In.Header);
    return In;
}

TInput KeyFileInput() {
    TInput In{vel::KeysFromKeyFile(Pattern(64, 5)), TestHeader(vel::lmKeyFile), {}};
    In.HeaderBytes = vel::EncodeHeader(In.Header);
    return In;
}

TBytes Derive(const TInput& In) {
    const oru::TSecretBytes Key = vel::DeriveKey(In.Keys, In.Header, In.HeaderBytes);
    return TBytes(Key.begin(), Key.end());
}

// Returns the message of a std::runtime_error, or a fixed text when F returns normally, so a
// missing error shows up as a failed comparison. An exception of another type passes through and
// fails the test.
std::string ErrorOf(const std::function<void()>& F) {
    try {
        F();
    } catch (const std::runtime_error& E) {
        return E.what();
    }
    return "(no error)";
}

TEST(VelKeys, AsciiBytesOfLabelsAndOtherText) {
    EXPECT_EQ(vel::AsciiBytes(vel::MasterLabel),
              TBytes(vel::MasterLabel.begin(), vel::MasterLabel.end()));
    // The comparison above takes both sides from the label itself and would pass after an edit to
    // it; the lengths catch one that makes a label longer or shorter.
    EXPECT_EQ(vel::AsciiBytes(vel::MasterLabel).size(), 11u);
    EXPECT_EQ(vel::AsciiBytes(vel::KeyFileLabel).size(), 12u);
    // A character outside ASCII becomes one question mark, however many UTF-8 bytes it has: three
    // for the first, two for the second. The literal is split because the b would otherwise be
    // read as another hex digit of the escape before it.
    EXPECT_EQ(vel::AsciiBytes("a\xE2\x82\xAC"
                              "b\xC3\xA9"),
              (TBytes{'a', '?', 'b', '?'}));
}

// Every input that the key must depend on, changed one at a time.
TEST(VelKeys, PassphraseKeyDependsOnEveryInput) {
    const TBytes Base = Derive(PassInput());
    ASSERT_EQ(Base.size(), 32u);
    EXPECT_EQ(Derive(PassInput()), Base) << "the same inputs must give the same key";

    struct TCase {
        const char* Name;
        std::function<void(TInput&)> Change;
    };
    // The header byte cases change the encoded bytes alone, the salt and iteration cases the
    // record alone. Byte 51 is the last of the 52 in the header, and byte 49 lies in the prefix at
    // 47 to 50.
    const TCase Cases[] = {
        {"header byte 0", [](TInput& In) { In.HeaderBytes[0] ^= 1; }},
        {"header byte 51", [](TInput& In) { In.HeaderBytes[51] ^= 1; }},
        {"header byte 49 (prefix)", [](TInput& In) { In.HeaderBytes[49] ^= 1; }},
        {"first passphrase", [](TInput& In) { In.Keys.Pass1 += "!"; }},
        {"second passphrase", [](TInput& In) { In.Keys.Pass2[0] = 'B'; }},
        {"passphrases swapped", [](TInput& In) { std::swap(In.Keys.Pass1, In.Keys.Pass2); }},
        {"first salt", [](TInput& In) { In.Header.Salt1[15] ^= 1; }},
        {"second salt", [](TInput& In) { In.Header.Salt2[0] ^= 1; }},
        {"iterations", [](TInput& In) { In.Header.Iterations += 1; }},
    };
    for (const TCase& C : Cases) {
        TInput In = PassInput();
        C.Change(In);
        EXPECT_NE(Derive(In), Base) << C.Name;
    }
}

// The two stretchings run side by side when there are cores for it; the key
// and the errors are those of one run after the other.
TEST(VelKeys, SideBySideStretchingGivesTheSameKey) {
    vel::SetWorkerCount(1);
    const TBytes One = Derive(PassInput());
    TInput Zero = PassInput();
    Zero.Header.Iterations = 0;
    const std::string OneError = ErrorOf([&] { Derive(Zero); });
    vel::SetWorkerCount(4);
    const TBytes Two = Derive(PassInput());
    const std::string TwoError = ErrorOf([&] { Derive(Zero); });
    vel::SetWorkerCount(0);
    EXPECT_EQ(Two, One);
    EXPECT_EQ(TwoError, OneError);
    // Without this, two runs that both failed to throw would count as equal errors.
    EXPECT_NE(OneError, "(no error)");
}

TEST(VelKeys, KeyFileKeyDependsOnlyOnTheFileAndTheHeaderBytes) {
    const TBytes Base = Derive(KeyFileInput());
    ASSERT_EQ(Base.size(), 32u);

    struct TCase {
        const char* Name;
        std::function<void(TInput&)> Change;
        bool Differs;
    };
    // With a keyfile, the passphrases and the record's salts and iteration count do not enter the
    // key; even a count of 0, an error with passphrases, is accepted. Byte 20 is part of the first
    // salt as encoded, and there it does count.
    const TCase Cases[] = {
        {"passphrases set", [](TInput& In) { In.Keys.Pass1 = In.Keys.Pass2 = "x"; }, false},
        {"salts in the record", [](TInput& In) { In.Header.Salt1[0] ^= 1; }, false},
        {"iterations in the record", [](TInput& In) { In.Header.Iterations = 0; }, false},
        {"salt inside the header bytes", [](TInput& In) { In.HeaderBytes[20] ^= 1; }, true},
        {"last key-file byte", [](TInput& In) { In.Keys.KeyFile.back() ^= 1; }, true},
    };
    for (const TCase& C : Cases) {
        TInput In = KeyFileInput();
        C.Change(In);
        EXPECT_EQ(Derive(In) != Base, C.Differs) << C.Name;
    }

    // Longer than the HMAC block: it is hashed first, yet every byte counts.
    TInput Long = KeyFileInput();
    // 1048576 bytes is the largest keyfile that LoadKeyFile takes, and the byte changed below is
    // its last.
    Long.Keys.KeyFile = Secret(Pattern(1048576, 3));
    const TBytes LongKey = Derive(Long);
    Long.Keys.KeyFile[1048575] ^= 1;
    EXPECT_NE(Derive(Long), LongKey);
}

TEST(VelKeys, KeyFileLengthAndPrimitiveErrors) {
    TInput In = KeyFileInput();
    In.Keys.KeyFile = Secret(Pattern(32));
    EXPECT_EQ(Derive(In).size(), 32u);
    In.Keys.KeyFile = Secret(Pattern(31));
    EXPECT_EQ(ErrorOf([&] { Derive(In); }), "The keyfile is too short");
    In.Keys.KeyFile.clear();
    EXPECT_EQ(ErrorOf([&] { Derive(In); }), "The keyfile is too short");

    TInput P = PassInput();
    P.Header.Iterations = 0;
    EXPECT_EQ(ErrorOf([&] { Derive(P); }), "Invalid iteration count");
    // This is 2 to the power of 31, one more than a signed 32-bit integer holds.
    P.Header.Iterations = 0x80000000u;
    EXPECT_EQ(ErrorOf([&] { Derive(P); }), "Invalid iteration count");
}

// The sizes stand on both sides of each limit: 31 and 32, 1048576 and 1048577. A file that is too
// short gets the general message here, while DeriveKey has its own for short bytes handed to it
// directly.
TEST(VelKeyFile, SizesAcceptedAndRefused) {
    TTempDir Dir;
    struct {
        size_t Size;
        bool Loads;
    } const Cases[] = {{0, false}, {31, false},     {32, true},
                       {64, true}, {1048576, true}, {1048577, false}};
    for (const auto& C : Cases) {
        const std::string Path = Dir / std::string("k").append(std::to_string(C.Size));
        const TBytes Content = Pattern(C.Size, 77);
        PutFile(Path, Content);
        if (C.Loads) {
            EXPECT_EQ(Plain(vel::LoadKeyFile(Path)), Content) << C.Size;
        } else {
            EXPECT_EQ(ErrorOf([&] { vel::LoadKeyFile(Path); }), NotAKeyFile) << C.Size;
        }
    }
}

TEST(VelKeyFile, WhatIsNoFileSaysWhatItIs) {
    TTempDir Dir;
    PutFile(Dir / "good.qkey", Pattern(64));
    const struct {
        std::string Path;
        std::string Problem;
    } Cases[] = {
        {Dir / "good.qkey", ""},
        {Dir / "missing.qkey", "No such file: " + plat::ShownPath(Dir / "missing.qkey")},
        {Dir / "missing/k.qkey", "No such file: " + plat::ShownPath(Dir / "missing/k.qkey")},
        {Dir.Path(), "That is a folder, not a keyfile: " + plat::ShownPath(Dir.Path())},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(vel::KeyFilePathProblem(C.Path), C.Problem) << C.Path;
        // An empty problem means the path can be loaded. For the others, loading must fail with
        // the very text that the path check gave.
        if (!C.Problem.empty()) {
            EXPECT_EQ(ErrorOf([&] { vel::LoadKeyFile(C.Path); }), C.Problem);
        }
    }
}

TEST(VelKeyFile, CreatesSixtyFourPrivateRandomBytes) {
    TTempDir Dir;
    const std::string A = Dir / "a.qkey";
    const std::string B = Dir / "b.qkey";
    vel::CreateKeyFile(A);
    vel::CreateKeyFile(B);
    const TBytes KA = FileBytes(A);
    EXPECT_EQ(KA.size(), 64u);
    EXPECT_EQ(FileBytes(B).size(), 64u);
    EXPECT_NE(KA, FileBytes(B));
    EXPECT_EQ(Plain(vel::LoadKeyFile(A)), KA);

    const std::string NoFolder = Dir / "none/c.qkey";
    // Caught by hand rather than through ErrorOf, so that the exception's type is checked as well
    // as its text.
    try {
        vel::CreateKeyFile(NoFolder);
        FAIL() << "created a file in a missing folder";
    } catch (const plat::EFileError& E) {
        EXPECT_EQ(std::string(E.what()), plat::ShownPath(NoFolder) + ": No such file or directory");
    }
}

// Whatever holds the name stays exactly as it was.
TEST(VelKeyFile, AnExistingNameIsNeverTouched) {
    TTempDir Dir;
    const std::string File = Dir / "taken.qkey";
    PutFile(File, Pattern(100, 9));
    const std::string Folder = Dir / "folder.qkey";
    std::filesystem::create_directory(Folder);

    // A folder holding the name is refused with the same message as a file.
    for (const std::string& Name : {File, Folder}) {
        EXPECT_EQ(ErrorOf([&] { vel::CreateKeyFile(Name); }), Exists) << Name;
    }
    EXPECT_EQ(FileBytes(File), Pattern(100, 9));
    EXPECT_TRUE(std::filesystem::is_directory(Folder));
}

} // namespace
