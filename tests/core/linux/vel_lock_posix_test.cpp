// What the lock meets on Linux only: names Linux allows and the unlock side would
// refuse, and files that change into links or FIFOs while the lock reads them.
#include "core/vel_read_ahead.h"
#include "platform/plat_text.h"
#include "tests/core/pipeline_cases.h"
#include "tests/support/worker_threads.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace qtest::cases;

// A name Linux allows and the unlock side would refuse is refused after the source
// is found and before the cipher is looked at.
TEST(LockToStream, AnUnstorableNameIsRefusedBeforeTheCipher) {
    TTempDir T;
    qtest::WriteFile(T / "bad/first?", Bytes("x"));
    qtest::WriteFile(T / "bad/second:", Bytes("x"));
    plat::TMemoryStream Dest;
    EXPECT_EQ(qtest::ErrorOf(
                  [&] { vel::LockToStream(T / "bad", Dest, Keys(), "bad", 100000, {}, true); }),
              "This name cannot be stored in a locked file: " + T / "bad/first?");
    EXPECT_TRUE(Dest.Bytes().empty());
}

// The owner's run bit marks a file executable; times are kept to the
// nanosecond, a folder's and a single file's as well.
TEST(LockToStream, EntriesCarryTheOwnersRunBitAndTheTimeToTheNanosecond) {
    TTempDir T;
    qtest::WriteFile(T / "src/run.sh", Bytes("#!/bin/sh\n"));
    qtest::WriteFile(T / "src/data.txt", Bytes("d"));
    qtest::WriteFile(T / "src/others-only", Bytes("o"));
    ASSERT_EQ(chmod((T / "src/run.sh").c_str(), 0755), 0);
    ASSERT_EQ(chmod((T / "src/data.txt").c_str(), 0644), 0);
    ASSERT_EQ(chmod((T / "src/others-only").c_str(), 0611), 0);
    const int64_t At = 1700000000123456789;
    StampTree(T / "src", At);
    const TBytes Want =
        Join({StampedEntry(EntryDir, "src", {}, 0, At),
              StampedEntry(EntryFile, "src/data.txt", Bytes("d"), 0, At),
              StampedEntry(EntryFile, "src/others-only", Bytes("o"), 0, At),
              StampedEntry(EntryFile, "src/run.sh", Bytes("#!/bin/sh\n"), vel::AttrExecutable, At),
              EndMarker});
    EXPECT_EQ(Plaintext(Lock(T / "src", false), false), Want);
    EXPECT_EQ(
        Plaintext(Lock(T / "src/run.sh", true), true),
        Join({StampedEntry(EntryFile, "run.sh", Bytes("#!/bin/sh\n"), vel::AttrExecutable, At),
              EndMarker}));
}

TEST(LockToStream, RefusesNamesTheUnlockSideWouldRefuse) {
    TTempDir T;
    // A name of 4001 characters: fifteen folders of 249 and a file of 246.
    std::string Deep = "deep";
    for (int I = 0; I < 15; ++I) {
        Deep += "/" + std::string(249, 'd');
    }
    Deep += "/" + std::string(246, 'f');
    ASSERT_EQ(Deep.size(), 4001u);
    const std::string Names[] = {
        "what?.txt", "a:b",  "back\\slash", "pipe|",   "star*",  "quote\"",
        "lt<",       "gt>",  "tab\there",   "trail.",  "trail ", "CON",
        "con.txt",   "COM1", "lpt9.log",    "bad\xff", "dir./f", "nul .txt/x",
    };
    for (const std::string& Name : Names) {
        TTempDir Src;
        qtest::WriteFile(Src / "src/a-fine.txt", Bytes("ok"));
        qtest::WriteFile(Src / "src/" + Name, Bytes("x"));
        plat::TMemoryStream Dest;
        const std::string Bad = Src / "src/" + Name.substr(0, Name.find('/'));
        EXPECT_EQ(qtest::ErrorOf([&] {
                      vel::LockToStream(Src / "src", Dest, Keys(), "aes-256-gcm",
                                        qtest::TestIterations, {}, true);
                  }),
                  "This name cannot be stored in a locked file: " + plat::DisplayText(Bad))
            << Name;
        EXPECT_TRUE(Dest.Bytes().empty());
    }
    // The source's own name counts too, as does a name too long to store.
    qtest::WriteFile(T / "AUX", Bytes("x"));
    qtest::WriteFile(T / Deep, Bytes("x"));
    for (const std::string& Source : {T / "AUX", T / "deep"}) {
        plat::TMemoryStream Dest;
        EXPECT_TRUE(qtest::ErrorOf([&] {
                        vel::LockToStream(Source, Dest, Keys(), "aes-256-gcm",
                                          qtest::TestIterations, {}, true);
                    }).starts_with("This name cannot be stored in a locked file: "))
            << Source;
        EXPECT_TRUE(Dest.Bytes().empty());
    }
}

TEST(LockToStream, FileChangedAfterListing) {
    // One thread, so that b is read only after a's first block: the files
    // read ahead on several threads are checked below.
    const qvel_test::TWorkerCount One(1);
    const struct {
        std::string Change;
        std::string Message; // after the path of the changed file
    } Cases[] = {
        {"shrink", "A file changed while it was being read: "},
        {"link", "A file changed while it was being read: "},
        {"fifo", "A file changed while it was being read: "},
        {"delete", ": No such file or directory"},
        {"grow", ""},
    };
    for (const auto& C : Cases) {
        TTempDir T;
        const TBytes A = qtest::Pattern(100000, 2);
        const TBytes B = qtest::Pattern(100000, 3);
        qtest::WriteFile(T / "src/a", A);
        qtest::WriteFile(T / "src/b", B);
        qtest::WriteFile(T / "other", qtest::Pattern(100000, 4));
        const std::string Next = T / "src/b";
        bool Done = false;
        // The first block of a is read after the listing and before b is opened.
        const auto Change = [&](int64_t, int64_t) {
            if (std::exchange(Done, true)) {
                return;
            }
            if (C.Change == "shrink") {
                ASSERT_EQ(truncate(Next.c_str(), 10), 0);
            } else if (C.Change == "grow") {
                qtest::WriteFile(Next, qtest::Join({B, Bytes("more")}));
            } else {
                ASSERT_EQ(unlink(Next.c_str()), 0);
                if (C.Change == "link") {
                    ASSERT_EQ(symlink((T / "other").c_str(), Next.c_str()), 0);
                } else if (C.Change == "fifo") {
                    ASSERT_EQ(mkfifo(Next.c_str(), 0600), 0);
                }
            }
        };
        for (const bool Compress : {false, true}) {
            Done = false;
            std::filesystem::remove(Next);
            qtest::WriteFile(Next, B);
            StampTree(T / "src");
            plat::TMemoryStream Dest;
            const std::string Error = qtest::ErrorOf([&] {
                vel::LockToStream(T / "src", Dest, Keys(), "aes-256-gcm", qtest::TestIterations,
                                  Change, Compress);
            });
            if (C.Message.empty()) {
                // Grown: cut at the listed size without notice.
                EXPECT_EQ(Error, "<no error>");
                EXPECT_EQ(
                    Plaintext(Dest.Bytes(), Compress),
                    qtest::Join({StampedEntry(EntryDir, "src"), StampedEntry(EntryFile, "src/a", A),
                                 StampedEntry(EntryFile, "src/b", B), EndMarker}));
                continue;
            }
            const std::string Expected =
                C.Message.ends_with(": ") ? C.Message + Next : Next + C.Message;
            EXPECT_EQ(Error, Expected) << C.Change;
            // The compression may fail before anything is sealed: then
            // nothing is written, else never a final frame.
            if (!Dest.Bytes().empty()) {
                ASSERT_GE(Dest.Bytes().size(), vel::HeaderLenV2) << C.Change;
                EXPECT_FALSE(qtest::HasFinalFrame(Dest.Bytes(), 0)) << C.Change;
            }
        }
    }
}

// Files read ahead come back in payload order as read at that point: whole,
// cut short (it shrank after the listing), or with the error of opening it;
// folders, empty and large files are left to the writing thread.
TEST(LockToStream, ReadAheadGivesEachFileAsItWasRead) {
    TTempDir T;
    const TBytes A = qtest::Pattern(100000, 5);
    qtest::WriteFile(T / "a", A);
    qtest::WriteFile(T / "short", qtest::Pattern(10, 6));
    const auto Item = [&](const std::string& Name, int64_t Size, bool IsDir = false) {
        vel::TSrcEntry E;
        E.Rel = Name;
        E.Full = T / Name;
        E.Size = Size;
        E.IsDir = IsDir;
        return E;
    };
    const std::vector<vel::TSrcEntry> List = {Item("dir", 0, true),  Item("a", 100000),
                                              Item("short", 5000),   Item("gone", 10),
                                              Item("big", 64 << 20), Item("empty", 0)};
    for (const int Threads : {1, 3}) {
        vel::TReadAhead Ahead(List, false, Threads);
        EXPECT_FALSE(Ahead.Ahead(0));
        EXPECT_FALSE(Ahead.Ahead(4));
        EXPECT_FALSE(Ahead.Ahead(5));
        std::optional<vel::TFetched> F = Ahead.Take(1);
        ASSERT_TRUE(F);
        EXPECT_TRUE(F->Data == A && !F->Short && !F->Error);
        F = Ahead.Take(2);
        ASSERT_TRUE(F);
        EXPECT_TRUE(F->Short && F->Data.size() == 10 && !F->Error);
        F = Ahead.Take(3);
        ASSERT_TRUE(F);
        EXPECT_TRUE(qtest::ErrorOf([&] {
                        std::rethrow_exception(F->Error);
                    }).ends_with(": No such file or directory"));
    }
    vel::TReadAhead None(List, false, 0);
    EXPECT_FALSE(None.Ahead(1));

    // More files than may be held, between folders: every one comes, in
    // order, however the threads take turns.
    qtest::WriteFile(T / "one", qtest::Pattern(1000, 7));
    std::vector<vel::TSrcEntry> Many;
    for (int I = 0; I < 1500; ++I) {
        Many.push_back(Item("dir", 0, true));
        Many.push_back(Item("one", 1000));
    }
    vel::TReadAhead Ahead(Many, false, 4);
    for (size_t I = 0; I < Many.size(); ++I) {
        EXPECT_EQ(Ahead.Ahead(I), I % 2 == 1);
        if (Ahead.Ahead(I)) {
            const std::optional<vel::TFetched> F = Ahead.Take(I);
            ASSERT_TRUE(F && F->Data.size() == 1000 && !F->Short && !F->Error) << I;
        }
    }
}

} // namespace
