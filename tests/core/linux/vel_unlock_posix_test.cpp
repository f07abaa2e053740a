// What extraction adds on Linux: private modes whatever the umask, links below the
// target folder never followed, folders that cannot be written.
#include "platform/plat_stop.h"
#include "tests/core/pipeline_cases.h"
#include "tests/support/unprivileged.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace qtest::cases;

// Private whatever the umask lets through: the owner's alone.
TEST(UnlockToFolder, NewFilesAndFoldersAreTheOwnersAlone) {
    TTempDir T;
    const TBytes Plain = Join({
        Entry(EntryFile, "next", Bytes("0123456789")),
        Entry(EntryFile, "x/y/z.txt", Bytes("z")),
        EndMarker,
    });
    // Under this umask, default modes would come out as 0755 and 0644, so the 0700 and 0600
    // expected below must be asked for by the extraction itself. The umask belongs to the whole
    // process, so it is put back afterwards.
    const mode_t Old = umask(022);
    for (const bool Compress : {false, true}) {
        // Each round gets its own target, so both have to create their folders; the second would
        // otherwise find those of the first.
        const std::string Dest = T / (Compress ? "made/on/the/way-z/" : "made/on/the/way/");
        EXPECT_EQ(qtest::UnlockError(Seal(Plain, Compress), Dest, Keys()), "<no error>");
        // Besides the file, this looks at a folder that no entry names and only a file's path
        // implies ("x/y"), the target itself (""), and a parent made on the way to it ("../").
        for (const std::string Made : {"next", "x/y", "", "../"}) {
            struct stat St {};
            ASSERT_EQ(stat((Dest + Made).c_str(), &St), 0) << Made;
            // The mask 07777 takes in the setuid, setgid and sticky bits too, so none of those may
            // be set either.
            EXPECT_EQ(St.st_mode & 07777, S_ISDIR(St.st_mode) ? 0700u : 0600u) << Made;
        }
    }
    umask(Old);
}

// A file marked executable may be run by its owner, and by nobody else.
TEST(UnlockToFolder, AnExecutableFileIsTheOwnersToRun) {
    TTempDir T;
    const TBytes Plain =
        Join({StampedEntry(EntryFile, "run.sh", Bytes("#!/bin/sh\n"), vel::AttrExecutable),
              StampedEntry(EntryFile, "data.txt", Bytes("d")), EndMarker});
    // Under 022 a plain 0777 would give 0755, which lets group and others run the file; the test
    // wants 0700.
    const mode_t Old = umask(022);
    EXPECT_EQ(qtest::UnlockError(SealStamped(Plain, true), T / "out", Keys()), "<no error>");
    umask(Old);
    for (const auto& [Name, Mode] :
         {std::pair<std::string, mode_t>{"run.sh", 0700}, {"data.txt", 0600}}) {
        struct stat St {};
        ASSERT_EQ(stat((T / "out/" + Name).c_str(), &St), 0) << Name;
        EXPECT_EQ(St.st_mode & 07777, Mode) << Name;
    }
}

// A payload without times: each file and folder has the time it was made.
TEST(UnlockToFolder, WithoutEntryTimesEverythingIsNew) {
    TTempDir T;
    // One second of slack, since file times can come from a coarser clock that lags slightly
    // behind system_clock.
    const auto Before = std::chrono::system_clock::now() - std::chrono::seconds(1);
    EXPECT_EQ(
        qtest::UnlockError(Seal(Join({Entry(EntryDir, "d"), Entry(EntryFile, "d/f"), EndMarker})),
                           T / "out", Keys()),
        "<no error>");
    const int64_t Least =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Before.time_since_epoch()).count();
    // Covers the folder as well as the file in it: a time of zero or any old default would fall
    // below Least.
    for (const auto& [Name, MTime] : qtest::TimesBelow(T / "out")) {
        EXPECT_GT(MTime, Least) << Name;
    }
}

// Each case plants one link inside the target and unlocks a payload whose path runs through it or
// ends at it. All must stop with the same message, whether the link leads to a folder, a file or
// nothing, and permission to overwrite does not change that.
TEST(UnlockToFolder, NeverFollowsALinkBelowTheTarget) {
    const std::string Escape = "Refusing a path that escapes the target folder";
    const struct {
        std::string What;
        std::string Link;   // below dest
        std::string Target; // below the temporary folder
        TBytes Plain;
        bool Overwrite;
    } Cases[] = {
        {"folder entry then file", "Photos", "outside",
         Join({Entry(EntryDir, "Photos"), Entry(EntryFile, "Photos/a.jpg", Bytes("x")), EndMarker}),
         false},
        {"file below a link", "Photos", "outside",
         Join({Entry(EntryFile, "Photos/a.jpg", Bytes("x")), EndMarker}), false},
        {"deeper folder below a link", "Photos", "outside",
         Join({Entry(EntryDir, "Photos/2019/x"), EndMarker}), false},
        {"dangling link", "Photos", "nowhere",
         Join({Entry(EntryDir, "Photos"), Entry(EntryFile, "Photos/a.jpg", Bytes("x")), EndMarker}),
         false},
        {"link at the file itself", "a.txt", "outside/target.txt",
         Join({Entry(EntryFile, "a.txt", Bytes("new")), EndMarker}), false},
        {"link at the file, overwriting", "a.txt", "outside/target.txt",
         Join({Entry(EntryFile, "a.txt", Bytes("new")), EndMarker}), true},
    };
    for (const auto& C : Cases) {
        TTempDir T;
        qtest::WriteFile(T / "outside/target.txt", Bytes("untouched"));
        std::filesystem::create_directories(T / "dest");
        ASSERT_EQ(symlink((T / C.Target).c_str(), (T / "dest/" + C.Link).c_str()), 0);
        // Taken before the run, so a file added, changed or removed behind the link shows as a
        // difference.
        const TTree Before = qtest::Snapshot(T / "outside");
        EXPECT_EQ(qtest::UnlockError(Seal(C.Plain), T / "dest", Keys(), C.Overwrite), Escape)
            << C.What;
        EXPECT_EQ(qtest::Snapshot(T / "outside"), Before) << C.What;
        // Creating a folder through the dangling link would bring its target into being here.
        EXPECT_FALSE(std::filesystem::exists(T / "nowhere")) << C.What;
    }
}

// The folders a stopped run takes back are reached as they were made: a link
// put in place of one meanwhile is not followed, and is left alone.
TEST(UnlockToFolder, TakingBackTheFoldersMadeFollowsNoLink) {
    TTempDir T;
    std::filesystem::create_directories(T / "outside/b");
    // The folders come first, so a/b exists by the time c/big is being written. That file's 200000
    // bytes carry the progress past 65536 with data still to come, leaving time for the stop to
    // take effect.
    const TBytes Plain = Join(
        {Entry(EntryDir, "a/b"), Entry(EntryFile, "c/big", qtest::Pattern(200000, 5)), EndMarker});
    const plat::TStopOnSignals Run;
    EXPECT_EQ(qtest::UnlockError(Seal(Plain), T / "dest", Keys(), false,
                                 [&](int64_t Done, int64_t) {
                                     // The swap is made once: after RequestStop a further call
                                     // does nothing, where a second rename would move the link
                                     // itself.
                                     if (Done > 65536 && !plat::StopRequested()) {
                                         // The real folder moves away and a link to outside takes
                                         // its name. As outside also holds an empty b, removing
                                         // "a/b" by its path would delete outside/b.
                                         std::filesystem::rename(T / "dest/a", T / "moved");
                                         std::filesystem::create_directory_symlink(T / "outside",
                                                                                   T / "dest/a");
                                         plat::RequestStop();
                                     }
                                 }),
              "Stopped.");
    EXPECT_TRUE(std::filesystem::is_directory(T / "outside/b"));
    EXPECT_TRUE(std::filesystem::is_symlink(T / "dest/a"));
    // The folder c was made by this run and not replaced, so it is taken back together with its
    // unfinished file.
    EXPECT_FALSE(std::filesystem::exists(T / "dest/c"));
}

// The ban on links starts below the target. The path to the target is the user's own choice, so a
// link in it is followed and the missing folder "sub" is made behind it.
TEST(UnlockToFolder, TargetFolderMayBeReachedThroughALink) {
    TTempDir T;
    std::filesystem::create_directories(T / "real");
    ASSERT_EQ(symlink((T / "real").c_str(), (T / "chosen").c_str()), 0);
    EXPECT_EQ(qtest::UnlockError(Seal(Join({Entry(EntryFile, "f", Bytes("x")), EndMarker})),
                                 T / "chosen/sub", Keys()),
              "<no error>");
    EXPECT_EQ(qtest::Snapshot(T / "real"), Tree({{"sub", std::nullopt}, {"sub/f", Bytes("x")}}));
}

TEST(UnlockToFolder, FoldersAndFilesThatCannotBeMadeStopTheRun) {
    // Root could write into the read-only folder, and none of the errors would occur.
    if (qvel_test::RanAsNobody()) {
        return;
    }
    TTempDir T;
    std::filesystem::create_directories(T / "dest/ro");
    // Mode 0500 lets the owner list and enter the folder but create nothing in it.
    ASSERT_EQ(chmod((T / "dest/ro").c_str(), 0500), 0);
    const struct {
        TBytes Plain;
        std::string Message;
    } Cases[] = {
        // Only folders: once a success that left nothing behind.
        {Join({Entry(EntryDir, "ro/new"), Entry(EntryDir, "ro/new/deeper"), EndMarker}),
         T / "dest/ro/new: Permission denied"},
        {Join({Entry(EntryFile, "ro/f", Bytes("x")), EndMarker}),
         T / "dest/ro/f: Permission denied"},
        {Join({Entry(EntryFile, "ro/sub/f", Bytes("x")), EndMarker}),
         T / "dest/ro/sub: Permission denied"},
    };
    // The message names the first thing that could not be made: ro/new and not ro/new/deeper,
    // ro/sub and not the file meant to go into it.
    for (const auto& C : Cases) {
        EXPECT_EQ(qtest::UnlockError(Seal(C.Plain), T / "dest", Keys()), C.Message);
    }
    // After all three runs the target holds just the folder the test put there.
    EXPECT_EQ(qtest::Snapshot(T / "dest"), Tree({{"ro", std::nullopt}}));
}

} // namespace
