// The Windows half of the platform layer: text and paths as the wide calls take them,
// system errors as errno values, and file streams over CreateFileW.
#include "platform/windows/plat_win.h"

#include "platform/plat_dir.h"
#include "platform/plat_fs.h"
#include "platform/plat_stream.h"
#include "platform/plat_text.h"

#include "platform/plat_path.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using plat::EFileError;
using plat::TFileMode;
using plat::TFileStream;

std::string Utf8(const std::filesystem::path& P) {
    const std::u8string S = P.u8string();
    return std::string(S.begin(), S.end());
}

// A fresh folder under the user's temporary folder, removed with what it holds.
class TTempFolder {
public:
    TTempFolder() {
        std::random_device Seed;
        FPath = std::filesystem::temp_directory_path() / ("qvel-test-" + std::to_string(Seed()));
        std::filesystem::create_directory(FPath);
    }
    ~TTempFolder() {
        std::error_code Ec;
        std::filesystem::remove_all(FPath, Ec);
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    std::string operator/(const std::string& Name) const { return Utf8(FPath) + "/" + Name; }
    std::string Path() const { return Utf8(FPath); }

private:
    std::filesystem::path FPath;
};

int ErrnoOfOpening(const std::string& Path, TFileMode Mode) {
    try {
        TFileStream F(Path, Mode);
        return 0;
    } catch (const EFileError& E) {
        return E.Errno();
    }
}

TEST(PlatWin, PathsForTheWideCalls) {
    const std::string Long = "C:/" + std::string(300, 'a');
    struct TCase {
        std::string Path;
        std::wstring Expected;
    };
    const std::vector<TCase> Cases = {
        {"C:/a/b.txt", L"C:\\a\\b.txt"},
        {"a/b", L"a\\b"},
        {"\\\\server\\share\\x", L"\\\\server\\share\\x"},
        {Long, L"\\\\?\\C:\\" + std::wstring(300, L'a')},
        {"//server/share/" + std::string(300, 'b'),
         L"\\\\?\\UNC\\server\\share\\" + std::wstring(300, L'b')},
        {"\\\\?\\C:\\" + std::string(300, 'c'), L"\\\\?\\C:\\" + std::wstring(300, L'c')},
        {"Gr\xC3\xBC\xC3\x9F"
         "e \xF0\x9F\x94\x91",
         L"Gr\u00FC\u00DFe \U0001F511"},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Path.substr(0, 40));
        EXPECT_EQ(plat::win::WidePath(C.Path), C.Expected);
    }
    try {
        plat::win::Wide("bad \xFF text");
        ADD_FAILURE() << "text that is not UTF-8 was converted";
    } catch (const EFileError& E) {
        EXPECT_EQ(E.Errno(), EILSEQ);
    }
}

TEST(PlatWin, SystemErrorsAsErrno) {
    EXPECT_EQ(plat::win::ErrnoOf(ERROR_FILE_NOT_FOUND), ENOENT);
    EXPECT_EQ(plat::win::ErrnoOf(ERROR_PATH_NOT_FOUND), ENOENT);
    EXPECT_EQ(plat::win::ErrnoOf(ERROR_FILE_EXISTS), EEXIST);
    EXPECT_EQ(plat::win::ErrnoOf(ERROR_ALREADY_EXISTS), EEXIST);
    EXPECT_EQ(plat::win::ErrnoOf(ERROR_SHARING_VIOLATION), EACCES);
    EXPECT_EQ(plat::win::ErrnoOf(ERROR_DISK_FULL), ENOSPC);
    EXPECT_EQ(plat::win::ErrnoOf(ERROR_GEN_FAILURE), EIO);
}

TEST(PlatWinStream, WritesReadsAndSeeksAFile) {
    const TTempFolder Dir;
    const std::string Path = Dir / "data.bin";
    {
        TFileStream F(Path, TFileMode::fmCreateExclusive, 0600);
        F.WriteBuffer("0123456789", 10);
        EXPECT_EQ(F.Position(), 10);
        F.Sync();
        F.Close();
    }
    TFileStream F(Path, TFileMode::fmOpenRead);
    EXPECT_EQ(F.Size(), 10);
    F.SetPosition(4);
    char Buf[8] = {};
    EXPECT_EQ(F.Read(Buf, 8), 6);
    EXPECT_EQ(std::string(Buf, 6), "456789");
    EXPECT_EQ(F.Read(Buf, 8), 0);
    EXPECT_THROW(F.ReadBuffer(Buf, 1), plat::EReadError);
}

TEST(PlatWinStream, ExclusiveCreateAndMissingFilesFailWithTheirReason) {
    const TTempFolder Dir;
    const std::string Path = Dir / "once.txt";
    TFileStream(Path, TFileMode::fmCreateExclusive).WriteBuffer("x", 1);
    try {
        TFileStream Again(Path, TFileMode::fmCreateExclusive);
        ADD_FAILURE() << "an existing file was created again";
    } catch (const EFileError& E) {
        EXPECT_EQ(E.Errno(), EEXIST);
        EXPECT_EQ(std::string(E.what()), plat::ShownPath(Path) + ": File exists");
    }
    EXPECT_EQ(ErrnoOfOpening(Dir / "missing.txt", TFileMode::fmOpenRead), ENOENT);
    EXPECT_EQ(ErrnoOfOpening(Dir / "no/such/folder.txt", TFileMode::fmCreate), ENOENT);
    // Truncation on create: the old content is gone.
    TFileStream(Path, TFileMode::fmCreate).WriteBuffer("yz", 2);
    EXPECT_EQ(TFileStream(Path, TFileMode::fmOpenRead).Size(), 2);
}

// Reading denies nothing; a file being written is not shared at all, so neither can
// it be opened while it is read nor read while it is written.
TEST(PlatWinStream, SharingWhileOpen) {
    const TTempFolder Dir;
    const std::string Path = Dir / "shared.txt";
    TFileStream(Path, TFileMode::fmCreate).WriteBuffer("abc", 3);
    {
        TFileStream Reader(Path, TFileMode::fmOpenRead);
        EXPECT_EQ(ErrnoOfOpening(Path, TFileMode::fmOpenRead), 0);
        EXPECT_EQ(ErrnoOfOpening(Path, TFileMode::fmOpenReadWrite), EACCES);
        EXPECT_EQ(ErrnoOfOpening(Path, TFileMode::fmCreate), EACCES);
    }
    {
        TFileStream Writer(Path, TFileMode::fmOpenReadWrite);
        EXPECT_EQ(ErrnoOfOpening(Path, TFileMode::fmOpenRead), EACCES);
    }
    EXPECT_EQ(ErrnoOfOpening(Path, TFileMode::fmOpenReadWrite), 0);
}

// Names beyond the old 260-character limit and names outside ASCII.
TEST(PlatWinStream, LongAndNonAsciiNames) {
    const TTempFolder Dir;
    for (const std::string& Name :
         {std::string(250, 'n') + ".txt", std::string("Gr\xC3\xBC\xC3\x9F"
                                                      "e \xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87.txt")}) {
        const std::string Path = Dir / Name;
        ASSERT_GT(Path.size(), Name.size());
        TFileStream(Path, TFileMode::fmCreateExclusive).WriteBuffer("ok", 2);
        EXPECT_EQ(TFileStream(Path, TFileMode::fmOpenRead).Size(), 2);
        const std::u8string U(Path.begin(), Path.end());
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(U)));
    }
}

void Put(const std::string& Path, const std::string& Text) {
    TFileStream(Path, TFileMode::fmCreate)
        .WriteBuffer(Text.data(), static_cast<int32_t>(Text.size()));
}

std::string Contents(const std::string& Path) {
    TFileStream F(Path, TFileMode::fmOpenRead);
    std::string Text(static_cast<size_t>(F.Size()), '\0');
    F.ReadBuffer(Text.data(), static_cast<int32_t>(Text.size()));
    return Text;
}

std::vector<std::string> Names(const std::string& Dir) {
    std::vector<std::string> Out;
    for (const plat::TDirItem& Item : plat::FindItems(Dir))
        Out.push_back(Item.Name);
    return Out;
}

// The system's order differs between file systems; the listing is in byte order of
// the UTF-8 names, as on Linux, with each item's kind and a file's size.
TEST(PlatWinDir, ItemsInByteOrderWithKindAndSize) {
    const TTempFolder Dir;
    for (const char* Name : {"b.txt", "B.txt2", "a", "\xC3\xA9t\xC3\xA9", "Z"})
        Put(Dir / Name, "12345");
    const std::string Sub = Dir / "sub";
    std::filesystem::create_directory(std::filesystem::path(std::u8string(Sub.begin(), Sub.end())));
    const auto Items = plat::FindItems(Dir.Path());
    ASSERT_EQ(Items.size(), 6u);
    EXPECT_EQ(Names(Dir.Path()),
              (std::vector<std::string>{"B.txt2", "Z", "a", "b.txt", "sub", "\xC3\xA9t\xC3\xA9"}));
    EXPECT_EQ(Items[0].Kind, plat::TDirKind::dkFile);
    EXPECT_EQ(Items[0].Size, 5);
    EXPECT_EQ(Items[4].Kind, plat::TDirKind::dkDirectory);
    EXPECT_EQ(Items[4].Size, 0);
    EXPECT_TRUE(plat::FindItems(Dir / "sub").empty());
    EXPECT_THROW(plat::FindItems(Dir / "missing"), EFileError);
    EXPECT_EQ(plat::StatPath(Dir / "a", false).Kind, plat::TDirKind::dkFile);
    EXPECT_EQ(plat::StatPath(Dir / "a", true).Size, 5);
    EXPECT_EQ(plat::StatPath(Dir / "sub", false).Kind, plat::TDirKind::dkDirectory);
    EXPECT_FALSE(plat::StatPath(Dir / "missing", false).Exists);
}

// File times and nanoseconds since 1970: exact both ways on 100 ns steps, rounded
// down between them, and held to the ends of the 64-bit count.
TEST(PlatWin, FileTimesAsNanoseconds) {
    const auto Ticks = [](uint64_t V) {
        FILETIME T;
        T.dwLowDateTime = static_cast<DWORD>(V);
        T.dwHighDateTime = static_cast<DWORD>(V >> 32);
        return T;
    };
    const auto Value = [](const FILETIME& T) {
        return (static_cast<uint64_t>(T.dwHighDateTime) << 32) | T.dwLowDateTime;
    };
    constexpr uint64_t Epoch = 116444736000000000;
    EXPECT_EQ(plat::win::NanosOf(Ticks(Epoch)), 0);
    EXPECT_EQ(plat::win::NanosOf(Ticks(Epoch + 1)), 100);
    EXPECT_EQ(plat::win::NanosOf(Ticks(Epoch - 864000000000)), -86400LL * 1000000000);
    EXPECT_EQ(plat::win::NanosOf(Ticks(0)), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(plat::win::NanosOf(Ticks(~0ULL)), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(Value(plat::win::FileTimeOf(0)), Epoch);
    EXPECT_EQ(Value(plat::win::FileTimeOf(199)), Epoch + 1);
    EXPECT_EQ(Value(plat::win::FileTimeOf(-1)), Epoch - 1);
    EXPECT_EQ(Value(plat::win::FileTimeOf(-100)), Epoch - 1);
    for (const int64_t N : {std::numeric_limits<int64_t>::min() / 100 * 100,
                            std::numeric_limits<int64_t>::max() / 100 * 100}) {
        EXPECT_EQ(plat::win::NanosOf(plat::win::FileTimeOf(N)), N);
    }
}

// A time set on an open file, and on a folder held open as a walk holds it,
// is what the listing reads.
TEST(PlatWinFs, ModifiedTimeOfAFileAndAFolder) {
    const TTempFolder Dir;
    Put(Dir / "f", "data");
    plat::TFolderWalker Walker(Dir / "target/", 0700);
    const plat::TWalk& W = Walker.Walk({"sub"});
    ASSERT_TRUE(W.Fd.IsOpen());
    plat::SetModifiedTime(W.Fd.Get(), 978307200LL * 1000000000 + 100, Dir / "target/sub");
    {
        TFileStream F(Dir / "f", TFileMode::fmOpenReadWrite);
        plat::SetModifiedTime(F.Handle(), -86400LL * 1000000000, Dir / "f");
    }
    EXPECT_EQ(plat::StatPath(Dir / "f", false).MTime, -86400LL * 1000000000);
    EXPECT_EQ(plat::FindItems(Dir / "target").at(0).MTime, 978307200LL * 1000000000 + 100);
    EXPECT_FALSE(plat::StatPath(Dir / "f", false).Executable);
}

TEST(PlatWinFs, RegularFilesOnly) {
    const TTempFolder Dir;
    Put(Dir / "f", "data");
    plat::TRegularOpen Why = plat::TRegularOpen::roLink;
    {
        const auto File = plat::OpenRegularFile(Dir / "f", false, Why);
        ASSERT_NE(File, nullptr);
        EXPECT_EQ(Why, plat::TRegularOpen::roOpened);
        EXPECT_EQ(File->Size(), 4);
    }
    EXPECT_EQ(plat::OpenRegularFile(Dir.Path(), true, Why), nullptr);
    EXPECT_EQ(Why, plat::TRegularOpen::roNotRegular);
    EXPECT_THROW(plat::OpenRegularFile(Dir / "missing", true, Why), EFileError);
    int Err = -1;
    EXPECT_TRUE(plat::OpenForReading(Dir / "f", Err).IsOpen());
    EXPECT_EQ(Err, 0);
    EXPECT_FALSE(plat::OpenForReading(Dir / "missing", Err).IsOpen());
    EXPECT_EQ(Err, ENOENT);
    plat::RemoveFile(Dir / "f");
    EXPECT_FALSE(plat::StatPath(Dir / "f", false).Exists);
}

// The walker makes the target folder with its parents, then each folder below it.
TEST(PlatWinFs, WalkerMakesAndOpensFolders) {
    const TTempFolder Dir;
    plat::TFolderWalker Walker(Dir / "target/deep/", 0700);
    const plat::TWalk& W = Walker.Walk({"a", "b"});
    ASSERT_TRUE(W.Fd.IsOpen()) << W.Err << " " << W.FailedAt;
    EXPECT_EQ(plat::StatPath(Dir / "target/deep/a/b", false).Kind, plat::TDirKind::dkDirectory);
    EXPECT_EQ(plat::StatAt(W.Fd, "nothing").Exists, false);
    Put(Dir / "target/deep/a/b/f", "x");
    EXPECT_EQ(plat::StatAt(W.Fd, "f").Kind, plat::TDirKind::dkFile);
    // A file where a folder should be stops the walk there.
    Put(Dir / "target/deep/file", "x");
    const plat::TWalk& Bad = Walker.Walk({"file", "c"});
    EXPECT_FALSE(Bad.Fd.IsOpen());
    EXPECT_FALSE(Bad.Link);
    EXPECT_EQ(Bad.FailedAt, Dir / "target/deep/file");
}

// Wine 8 cannot make a junction or a symbolic link, so the walk's verdict on a
// reparse point is shown from the attributes a real one reports.
TEST(PlatWinFs, WalkRefusesEveryReparsePoint) {
    struct TCase {
        const char* What;
        DWORD Attributes;
        int Err;
        bool Link;
    };
    const TCase Cases[] = {
        {"folder", FILE_ATTRIBUTE_DIRECTORY, 0, false},
        {"hidden system folder",
         FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, 0, false},
        {"junction", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, ELOOP, true},
        {"symbolic link to a file", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT, ELOOP,
         true},
        {"file", FILE_ATTRIBUTE_ARCHIVE, ENOTDIR, false},
        {"unknown", INVALID_FILE_ATTRIBUTES, ENOTDIR, false},
    };
    for (const TCase& C : Cases) {
        bool Link = !C.Link;
        EXPECT_EQ(plat::win::WalkRefusal(C.Attributes, Link), C.Err) << C.What;
        EXPECT_EQ(Link, C.Link) << C.What;
    }
}

// A link planted in the target folder (made by the build machine: Wine shows
// it as a reparse point) stops the walk as a link, and nothing is made beyond.
TEST(PlatWinFs, WalkStopsAtALinkInTheTarget) {
    const std::string Planted = QVEL_PLANTED;
    plat::TFolderWalker Walker(Planted + "/target/", 0700);
    for (const std::vector<std::string>& Parts :
         {std::vector<std::string>{"escape"}, std::vector<std::string>{"escape", "deeper"}}) {
        const plat::TWalk& W = Walker.Walk(Parts);
        EXPECT_FALSE(W.Fd.IsOpen());
        EXPECT_TRUE(W.Link);
        EXPECT_EQ(W.Err, ELOOP);
        EXPECT_EQ(W.FailedAt, Planted + "/target/escape");
    }
    EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::u8path(Planted + "/outside")));
}

// A new file shows under its name only once committed; otherwise nothing is left.
TEST(PlatWinFs, NewFileGetsItsNameOnlyWhole) {
    const TTempFolder Dir;
    const plat::TFd Folder = plat::OpenFolder(Dir.Path(), Dir.Path());
    {
        plat::TNewFile Out(Folder, "done.txt", Dir / "done.txt", 0600);
        Out.Stream().WriteBuffer("whole", 5);
        EXPECT_TRUE(Names(Dir.Path()).size() == 1 && Names(Dir.Path())[0] != "done.txt");
        EXPECT_TRUE(Out.Commit(false, true));
    }
    EXPECT_EQ(Contents(Dir / "done.txt"), "whole");
    {
        plat::TNewFile Out(Folder, "done.txt", Dir / "done.txt", 0600);
        Out.Stream().WriteBuffer("other", 5);
        EXPECT_FALSE(Out.Commit(false, false));
    }
    EXPECT_EQ(Contents(Dir / "done.txt"), "whole");
    {
        plat::TNewFile Out(Folder, "done.txt", Dir / "done.txt", 0600);
        Out.Stream().WriteBuffer("newer", 5);
        EXPECT_TRUE(Out.Commit(true, false));
    }
    EXPECT_EQ(Contents(Dir / "done.txt"), "newer");
    {
        plat::TNewFile Out(Folder, "never.txt", Dir / "never.txt", 0600);
        Out.Stream().WriteBuffer("half", 4);
    }
    EXPECT_EQ(Names(Dir.Path()), std::vector<std::string>{"done.txt"});
}

TEST(PlatWinFs, AnonymousFileOpensByItsPathAndGoes) {
    std::string Path;
    {
        const auto File = plat::NewAnonymousFile("velstub", 0700);
        File->WriteBuffer("stub", 4);
        Path = plat::HandlePath(*File);
        EXPECT_EQ(Contents(Path), "stub");
    }
    EXPECT_FALSE(plat::StatPath(Path, false).Exists);
}

// autorun.inf is read in the system's ANSI code page, whichever the user's
// language gives (Wine takes it from LANG: 1252 by default, 1251 for
// Russian); a character the code page lacks becomes "?".
TEST(PlatWinText, AnsiCodePageTextIsTheSystemsCodePage) {
    const std::string Text = "[AutoRun]\r\nlabel=Gr\xC3\xBC\xC3\x9F"
                             "e \xD0\x96\xD1\x83\xD0\xBA \xE6\x97\xA5\xE6\x9C\xAC\r\n";
    const std::string Got = plat::AnsiCodePageText(Text);
    switch (GetACP()) {
    case 1252:
        EXPECT_EQ(Got, "[AutoRun]\r\nlabel=Gr\xFC\xDF"
                       "e ??? ??\r\n");
        break;
    case 1251:
        EXPECT_EQ(Got, "[AutoRun]\r\nlabel=Gr??e \xC6\xF3\xEA ??\r\n");
        break;
    default:
        ADD_FAILURE() << "no expectation for code page " << GetACP();
    }
}

// One file by two names, and a path resolved through a link, for the
// locker's check that it does not write inside what it locks; a part that does
// not exist yet stays as written.
TEST(PlatWinFs, SameFileAndRealPath) {
    const TTempFolder Dir;
    TFileStream(Dir / "f.txt", TFileMode::fmCreateExclusive).WriteBuffer("x", 1);
    TFileStream(Dir / "g.txt", TFileMode::fmCreateExclusive).WriteBuffer("x", 1);
    EXPECT_TRUE(plat::SameFile(Dir / "f.txt", Dir / "F.TXT"));
    EXPECT_FALSE(plat::SameFile(Dir / "f.txt", Dir / "g.txt"));
    EXPECT_FALSE(plat::SameFile(Dir / "f.txt", Dir / "missing.txt"));

    const std::string Real = plat::RealPath(Dir.Path());
    ASSERT_FALSE(Real.empty());
    EXPECT_EQ(plat::RealPath(Dir / "missing/deeper/x.exe"), Real + "/missing/deeper/x.exe");
    EXPECT_EQ(plat::RealPath(Dir / "missing/"), Real + "/missing");
    const std::string Planted = QVEL_PLANTED;
    EXPECT_TRUE(plat::SamePathText(plat::RealPath(Planted + "/target/escape/new.exe"),
                                   plat::RealPath(Planted + "/outside") + "/new.exe"));
}

} // namespace
