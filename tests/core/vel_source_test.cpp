// Listing a source: what both systems show alike.
#include "tests/core/pipeline_cases.h"

#include "platform/plat_path.h"

#include <gtest/gtest.h>

namespace {

using namespace qtest::cases;

TEST(CollectSource, FolderThatHasGoneStopsTheListing) {
    TTempDir T;
    std::vector<vel::TSrcEntry> List;
    int64_t Total = 5;
    EXPECT_EQ(qtest::ErrorOf([&] { vel::CollectSource(T / "gone", "gone", List, Total); }),
              plat::ShownPath(T / "gone") + ": No such file or directory");
}

// The path is made absolute and normal before its last component names the
// tree, so "." and "dir//" lock the folder under its own name.
TEST(ListSource, RelativeAndDottedPathsNameTheirFolder) {
    TTempDir T;
    qtest::WriteFile(T / "Photos/a.jpg", TBytes(3));
    const std::filesystem::path Old = std::filesystem::current_path();
    const struct {
        std::string Cwd;
        std::string Path;
        std::string First;
    } Cases[] = {
        {T / "Photos", ".", "Photos d"},
        {T / "Photos", "./", "Photos d"},
        {T.Path(), "Photos/.", "Photos d"},
        {T.Path(), "Photos//", "Photos d"},
        {T.Path(), "./Photos/a.jpg/../", "Photos d"},
        {T / "Photos", "./a.jpg", "a.jpg 3"},
    };
    for (const auto& C : Cases) {
        std::filesystem::current_path(C.Cwd);
        int64_t Total = -1;
        const std::vector<std::string> Items = Listing(C.Path, Total);
        ASSERT_FALSE(Items.empty()) << C.Path;
        EXPECT_EQ(Items.front(), C.First) << C.Path;
        EXPECT_EQ(Total, 3) << C.Path;
    }
    // The lock names the tree the same way.
    qtest::StampTree(T / "Photos");
    std::filesystem::current_path(T / "Photos");
    plat::TMemoryStream Dest;
    vel::LockToStream(".", Dest, qtest::FastKeys(), "aes-256-gcm", qtest::TestIterations, {},
                      false);
    const TBytes First = qtest::StampedEntry(vel::EntryDir, "Photos");
    const TBytes Plain = qtest::OpenPayload(Dest.Bytes(), qtest::FastKeys());
    EXPECT_TRUE(std::equal(First.begin(), First.end(), Plain.begin()));
    std::filesystem::current_path(Old);
}

} // namespace
