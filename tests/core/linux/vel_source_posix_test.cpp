// Listing a source: links, FIFOs, permissions and names only Linux makes.
#include "tests/core/pipeline_cases.h"
#include "tests/support/unprivileged.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace qtest::cases;

// Expects a folder ahead of its contents and siblings by byte value: '.' (0x2E), '2' (0x32), 'a'
// (0x61), 'e' (0x65). The two links and the pipe must be missing from the list altogether.
TEST(ListSource, PreOrderInByteOrderWithoutLinksOrSpecials) {
    TTempDir T;
    const std::string Src = T / "Photos";
    qtest::WriteFile(Src + "/a.jpg", TBytes(7));
    qtest::WriteFile(Src + "/2019/b.jpg", TBytes(3));
    qtest::WriteFile(Src + "/.hidden", TBytes(1));
    std::filesystem::create_directories(Src + "/empty/inner");
    // Its 100 bytes show up in the total if a link is followed: 111 or more instead of 7 + 3 + 1 =
    // 11.
    qtest::WriteFile(T / "outside/secret", TBytes(100));
    ASSERT_EQ(symlink((T / "outside").c_str(), (Src + "/2019/junction").c_str()), 0);
    ASSERT_EQ(symlink((T / "outside/secret").c_str(), (Src + "/link").c_str()), 0);
    ASSERT_EQ(mkfifo((Src + "/pipe").c_str(), 0600), 0);

    const std::vector<std::string> Expected = {
        "Photos d",       "Photos/.hidden 1", "Photos/2019 d",        "Photos/2019/b.jpg 3",
        "Photos/a.jpg 7", "Photos/empty d",   "Photos/empty/inner d",
    };
    // A trailing slash must change neither the root's name nor the paths below it.
    for (const std::string& Path : {Src, Src + "/"}) {
        // Starts at a value no listing gives, so a total left unset is noticed.
        int64_t Total = -1;
        EXPECT_EQ(Listing(Path, Total), Expected) << Path;
        EXPECT_EQ(Total, 11);
    }
}

// The first part of each listed path is the last part of the source path as the caller typed it,
// even where that is a link. Links are skipped below a source but followed at the source itself,
// since there the user named them.
TEST(ListSource, SingleItemsAndLinkedSources) {
    TTempDir T;
    qtest::WriteFile(T / "data/report.pdf", TBytes(1234));
    std::filesystem::create_directories(T / "data/only-empty/sub");
    std::filesystem::create_directories(T / "data/empty");
    ASSERT_EQ(symlink((T / "data").c_str(), (T / "shortcut").c_str()), 0);
    ASSERT_EQ(symlink((T / "data/report.pdf").c_str(), (T / "pdf-link").c_str()), 0);
    const struct {
        std::string Path;
        std::vector<std::string> Items;
        int64_t Total;
    } Cases[] = {
        {T / "data/report.pdf", {"report.pdf 1234"}, 1234},
        {T / "data/empty", {"empty d"}, 0},
        {T / "data/only-empty", {"only-empty d", "only-empty/sub d"}, 0},
        // A source that is itself a link is followed, under the link's name.
        {T / "pdf-link", {"pdf-link 1234"}, 1234},
        {T / "shortcut/",
         {"shortcut d", "shortcut/empty d", "shortcut/only-empty d", "shortcut/only-empty/sub d",
          "shortcut/report.pdf 1234"},
         1234},
    };
    for (const auto& C : Cases) {
        // Reset for each case: the folders without files must set 0 themselves, not inherit it.
        int64_t Total = -1;
        EXPECT_EQ(Listing(C.Path, Total), C.Items) << C.Path;
        EXPECT_EQ(Total, C.Total) << C.Path;
    }
}

// Covers a source that is absent, is neither file nor folder, is a link to nothing, or is the
// root, which has no name of its own to store. The message repeats the path as given, trailing
// slash included.
TEST(ListSource, NothingToEncrypt) {
    TTempDir T;
    ASSERT_EQ(mkfifo((T / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("nowhere", (T / "dangling").c_str()), 0);
    for (const std::string& Path : {T / "missing/", T / "missing", T / "fifo", T / "dangling",
                                    std::string("/"), std::string("//")}) {
        int64_t Total = 0;
        EXPECT_EQ(qtest::ErrorOf([&] { vel::ListSource(Path, Total); }),
                  "Nothing to encrypt: " + Path);
    }
}

// Passing over what cannot be read would lock less than the user chose and
// call it a success: the listing, and so the lock, stops and names it.
TEST(ListSource, UnreadableFolderOrItemStopsTheListingAndTheLock) {
    // Root passes permission checks, so the refusals below can be seen only by an unprivileged
    // user.
    if (qvel_test::RanAsNobody()) {
        return;
    }
    TTempDir T;
    qtest::WriteFile(T / "src/closed/hidden.txt", TBytes(5));
    qtest::WriteFile(T / "src/open.txt", TBytes(2));
    qtest::WriteFile(T / "blind/sub/x.txt", TBytes(2));
    // With no permission bits the folder cannot be opened for listing, so the message names the
    // folder itself.
    ASSERT_EQ(chmod((T / "src/closed").c_str(), 0), 0);
    // Read without search permission: the names inside can be listed, but looking up x.txt fails.
    // The message therefore names the item and not its folder.
    ASSERT_EQ(chmod((T / "blind/sub").c_str(), 0444), 0);
    const struct {
        std::string Source;
        std::string Message;
    } Cases[] = {
        {T / "src", T / "src/closed: Permission denied"},
        {T / "blind", T / "blind/sub/x.txt: Permission denied"},
    };
    // Listing and lock are run on the same source and must fail with the same text, which shows
    // that the lock passes the listing's error on unchanged.
    for (const auto& C : Cases) {
        int64_t Total = 0;
        EXPECT_EQ(qtest::ErrorOf([&] { vel::ListSource(C.Source, Total); }), C.Message);
        plat::TMemoryStream Dest;
        EXPECT_EQ(qtest::ErrorOf([&] {
                      vel::LockToStream(C.Source, Dest, qtest::FastKeys(), "aes-256-gcm",
                                        qtest::TestIterations, {}, true);
                  }),
                  C.Message);
        EXPECT_TRUE(Dest.Bytes().empty()) << "nothing written";
    }
}

// The listing reports such names as they are, and refusing them is left to the lock. The byte 0xFF
// is never valid in UTF-8, yet it must come through unaltered.
TEST(ListSource, ListsNamesThatCannotBeLocked) {
    TTempDir T;
    qtest::WriteFile(T / "src/what?.txt", TBytes(1));
    qtest::WriteFile(T / "src/bad\xff", TBytes(1));
    int64_t Total = 0;
    EXPECT_EQ(Listing(T / "src", Total),
              (std::vector<std::string>{"src d", "src/bad\xff 1", "src/what?.txt 1"}));
}

// Linux can hold two names that differ only in letter case; the listing
// refuses them before a lock starts, and a lock of them writes nothing.
TEST(ListSource, NamesThatDifferOnlyInCaseAreRefused) {
    TTempDir T;
    qtest::WriteFile(T / "src/Readme.txt", TBytes(1));
    qtest::WriteFile(T / "src/README.TXT", TBytes(2));
    // The pair is named in byte order, whichever file was made first: 'E' (0x45) sorts before 'e'
    // (0x65).
    const std::string Message = "Two names differ only in letter case, which Windows cannot hold "
                                "in one folder, and the locked program may be opened there: "
                                "src/README.TXT and src/Readme.txt";
    int64_t Total = 0;
    EXPECT_EQ(qtest::ErrorOf([&] { vel::ListSource(T / "src", Total); }), Message);
    plat::TMemoryStream Dest;
    EXPECT_EQ(qtest::ErrorOf([&] {
                  vel::LockToStream(T / "src", Dest, Keys(), "aes-256-gcm", qtest::TestIterations,
                                    {}, true);
              }),
              Message);
    // Not even a header may be written, because the names are checked before any output.
    EXPECT_TRUE(Dest.Bytes().empty());
}

} // namespace
