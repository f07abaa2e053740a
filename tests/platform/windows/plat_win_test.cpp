// The Windows half of the platform layer: text and paths as the wide calls take them,
// system errors as errno values, and file streams over CreateFileW.
#include "platform/windows/plat_win.h"

#include "platform/plat_stream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <string>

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
        EXPECT_EQ(std::string(E.what()), Path + ": File exists");
    }
    EXPECT_EQ(ErrnoOfOpening(Dir / "missing.txt", TFileMode::fmOpenRead), ENOENT);
    EXPECT_EQ(ErrnoOfOpening(Dir / "no/such/folder.txt", TFileMode::fmCreate), ENOENT);
    // Truncation on create: the old content is gone.
    TFileStream(Path, TFileMode::fmCreate).WriteBuffer("yz", 2);
    EXPECT_EQ(TFileStream(Path, TFileMode::fmOpenRead).Size(), 2);
}

// A file being read may be read by others but not written; one being written is not
// shared at all.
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

} // namespace
