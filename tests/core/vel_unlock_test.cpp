/*
 * Exercises the unlock of a sealed archive into a folder, and the walk that reads the same payload
 * without a target. Tests join entries and an end marker into plain bytes, seal them in memory,
 * and run them through UnlockError, which yields the error's message or "<no error>"; Snapshot
 * then gives the tree on disk to compare. Many payloads are cut, altered or given hostile names,
 * so a test checks both the message and what the run left behind. A stop request is state outside
 * any one run, so the tests that raise one hold a TStopOnSignals while the unlock runs.
 */
#include "platform/plat_stop.h"
#include "platform/plat_text.h"
#include "tests/core/pipeline_cases.h"

#include "platform/plat_path.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace qtest::cases;

// The bytes after the end marker must be ignored: they would not parse as an entry. The folders x
// and x/y have no entry of their own, so the unlock has to make them on the way to z.txt.
TEST(UnlockToFolder, RestoresEntriesAndReportsProgress) {
    TTempDir T;
    // One byte more than a 65536-byte block, so the file takes two writes and two progress calls.
    const TBytes Big = qtest::Pattern(65537, 7);
    const TBytes Plain = Join({
        Entry(EntryFile, "big", Big),
        Entry(EntryFile, "next", Bytes("0123456789")),
        Entry(EntryFile, "zero"),
        Entry(EntryDir, "d", {}, 12345),
        // No directory entry for x or x/y comes first.
        Entry(EntryFile, "x/y/z.txt", Bytes("z")),
        EndMarker,
        Bytes("never read"),
    });
    for (const bool Compress : {false, true}) {
        // Neither the target nor its parents exist yet, and the name ends in a slash; the unlock
        // makes the whole chain. The two names differ so that the second pass does not meet the
        // first one's files.
        const std::string Dest = T / (Compress ? "made/on/the/way-z/" : "made/on/the/way/");
        std::vector<std::pair<int64_t, int64_t>> Calls;
        EXPECT_EQ(qtest::UnlockError(Seal(Plain, Compress), Dest, Keys(), false,
                                     [&](int64_t D, int64_t N) { Calls.emplace_back(D, N); }),
                  "<no error>");
        // Done counts content bytes over the whole run: 65536 and 65537 for big, 65547 after the
        // ten bytes of next, the same again for zero and for d, then 65548 after z.txt. The
        // folders x and x/y, made only as parents, get no call. The total is -1 throughout.
        EXPECT_EQ(qtest::Snapshot(Dest), Tree({{"big", Big},
                                               {"next", Bytes("0123456789")},
                                               {"zero", TBytes{}},
                                               {"d", std::nullopt},
                                               {"x", std::nullopt},
                                               {"x/y", std::nullopt},
                                               {"x/y/z.txt", Bytes("z")}}));
        // After each block, and once after each folder and empty file.
        EXPECT_EQ(
            Calls,
            (std::vector<std::pair<int64_t, int64_t>>{
                {65536, -1}, {65537, -1}, {65547, -1}, {65547, -1}, {65547, -1}, {65548, -1}}));
    }

    // One empty folder: that folder and nothing else, one call for it.
    int Calls = 0;
    EXPECT_EQ(qtest::UnlockError(Seal(Join({Entry(EntryDir, "Empty"), EndMarker})), T / "one",
                                 Keys(), false, [&](int64_t, int64_t) { ++Calls; }),
              "<no error>");
    EXPECT_EQ(qtest::Snapshot(T / "one"), Tree({{"Empty", std::nullopt}}));
    EXPECT_EQ(Calls, 1);
}

// Each file gets its time once whole and each folder once everything in it is
// made, so that nothing made later moves a time that was set.
TEST(UnlockToFolder, RestoresTheTimesEntriesCarry) {
    constexpr int64_t S = 1000000000;
    // The order matters here. Making b.jpg touches the folder deep, and making first-second.txt
    // touches Photos, both after those folders had their own entries. A time set as soon as the
    // folder's entry was read would be lost. The values also cover zero, one second, and a folder
    // dated later than everything inside it.
    const struct {
        std::string Name;
        bool IsDir;
        int64_t MTime;
    } Items[] = {
        {"Photos", true, 1500000000 * S},
        {"Photos/2019", true, 1546300800 * S},
        {"Photos/2019/a.jpg", false, 1546387200 * S},
        {"Photos/2019/deep", true, 1546473600 * S},
        {"Photos/2019/deep/b.jpg", false, 1546560000 * S},
        {"Photos/first-second.txt", false, 1 * S},
        {"Photos/empty", true, 4102444800 * S}, // 2100
        {"top.txt", false, 0},
    };
    TBytes Plain;
    for (const auto& I : Items) {
        // Each file holds its own name as content, so a mix-up between entries would show when
        // b.jpg is read back below.
        Plain = Join({Plain, StampedEntry(I.IsDir ? EntryDir : EntryFile, I.Name,
                                          I.IsDir ? TBytes{} : Bytes(I.Name), 0, I.MTime)});
    }
    Plain = Join({Plain, EndMarker});
    for (const bool Compress : {false, true}) {
        TTempDir T;
        EXPECT_EQ(qtest::UnlockError(SealStamped(Plain, Compress), T / "out", Keys()),
                  "<no error>");
        // TimesBelow is compared as a whole map, so an item with no expected time, or one that is
        // missing, fails too.
        std::map<std::string, int64_t> Want;
        for (const auto& I : Items) {
            Want[I.Name] = I.MTime;
        }
        EXPECT_EQ(qtest::TimesBelow(T / "out"), Want) << Compress;
        EXPECT_EQ(qtest::ReadFile(T / "out/Photos/2019/deep/b.jpg"),
                  Bytes("Photos/2019/deep/b.jpg"));
    }
}

// The earliest and the latest time a payload can name: what the file system
// cannot hold is clamped, never an error.
TEST(UnlockToFolder, TimesBeyondTheFileSystemAreClamped) {
    // As nanoseconds, the two ends of a signed 64-bit count reach back to 1677 and on to 2262. The
    // check below is on names and contents only, since the time that ends up on disk depends on
    // the file system.
    const int64_t Least = std::numeric_limits<int64_t>::min();
    const int64_t Most = std::numeric_limits<int64_t>::max();
    const TBytes Plain = Join({StampedEntry(EntryDir, "d", {}, 0, Least),
                               StampedEntry(EntryFile, "d/first", Bytes("1"), 0, Least),
                               StampedEntry(EntryFile, "last", Bytes("2"), 0, Most), EndMarker});
    TTempDir T;
    EXPECT_EQ(qtest::UnlockError(SealStamped(Plain), T / "out", Keys()), "<no error>");
    EXPECT_EQ(qtest::Snapshot(T / "out"),
              Tree({{"d", std::nullopt}, {"d/first", Bytes("1")}, {"last", Bytes("2")}}));
}

TEST(UnlockToFolder, DamagedArchives) {
    // A well-formed entry to put ahead of the bad part, so that the reader fails after it has
    // already accepted something.
    const TBytes Ok = Entry(EntryDir, "ok");
    const TBytes StampedOk = StampedEntry(EntryDir, "ok");
    // Built by hand: the kind byte, a four-byte little-endian name length, the name, and an
    // eight-byte size of zero. At 32769 bytes the name counts as damage, whereas the 4001-byte
    // name in the unsafe-names test is refused as an unsafe path.
    TBytes LongName = {EntryFile};
    qtest::PutLE(LongName, 32769, 4);
    LongName.resize(LongName.size() + 32769, 'a');
    qtest::PutLE(LongName, 0, 8);
    const TBytes Valid = Seal(Join({Ok, EndMarker}));
    TBytes BadZlib;
    {
        // Compressed flag, but the frames carry no zlib stream.
        const vel::THeader H = qtest::TestHeader(Keys(), true);
        const TBytes HeaderBytes = vel::EncodeHeader(H);
        const oru::TSecretBytes Key = vel::DeriveKey(Keys(), H, HeaderBytes);
        plat::TMemoryStream Out;
        Out.WriteBuffer(HeaderBytes.data(), 52);
        // The key comes from the right key file and this very header, so the frames open correctly
        // and it is the decompression that fails. Any other key would end the run earlier, as a
        // wrong key.
        vel::TSealWriter W(Out, "aes-256-gcm", Key, HeaderBytes, H.Prefix, 65536);
        const TBytes Junk = Bytes("this is not deflate data at all");
        W.Write(Junk.data(), static_cast<int32_t>(Junk.size()));
        W.Finish();
        BadZlib = Out.Bytes();
    }
    // The messages separate bytes that are there but make no sense from bytes that run out. "short
    // content" declares a size of 4 and carries 3 bytes. The cut at 6 takes the kind, the four
    // length bytes and one letter of "ok". In a stamped entry the name ends at 7, so 10 falls
    // inside the time, and 16, after one attribute byte and eight time bytes, falls right before
    // the size. The 60 bytes of x are longer than the 52-byte header, so they fail for what they
    // hold and not for their length.
    const struct {
        std::string What;
        TBytes Payload;
        std::string Message;
    } Cases[] = {
        {"kind 3", Seal(Join({Ok, TBytes{3}, EndMarker})), "Damaged archive"},
        {"kind 255", Seal(Join({Ok, TBytes{255}})), "Damaged archive"},
        {"empty name", Seal(Join({Ok, Entry(EntryFile, ""), EndMarker})), "Damaged archive (path)"},
        {"name of 32769", Seal(Join({Ok, LongName, EndMarker})), "Damaged archive (path)"},
        {"no end marker", Seal(Ok), "The file is truncated or damaged"},
        {"short content", Seal(Join({Ok, Entry(EntryFile, "f", Bytes("abc"), 4)})),
         "The file is truncated or damaged"},
        {"cut inside a name", Seal(TBytes(Ok.begin(), Ok.begin() + 6)),
         "The file is truncated or damaged"},
        {"zlib stream ends early", Seal(TBytes(Ok.begin(), Ok.end()), true),
         "The file is truncated or damaged"},
        {"not zlib", BadZlib, "Damaged or tampered data"},
        {"header only 40 bytes", TBytes(Valid.begin(), Valid.begin() + 40),
         "The file is truncated or damaged"},
        {"not a qvel file", Bytes(std::string(60, 'x')), "This is not a qvel file"},
        {"attribute bit 1", SealStamped(Join({StampedEntry(EntryFile, "f", {}, 2), EndMarker})),
         "Damaged archive"},
        {"attribute byte 0x80",
         SealStamped(Join({StampedEntry(EntryDir, "d", {}, 0x80), EndMarker})), "Damaged archive"},
        {"cut inside a time", SealStamped(TBytes(StampedOk.begin(), StampedOk.begin() + 10)),
         "The file is truncated or damaged"},
        {"cut before the size", SealStamped(TBytes(StampedOk.begin(), StampedOk.begin() + 16)),
         "The file is truncated or damaged"},
        // Without the header's flag the time is read as the size.
        {"times without the flag",
         Seal(Join({StampedEntry(EntryFile, "f", Bytes("x")), EndMarker})),
         "The file is truncated or damaged"},
    };
    for (const auto& C : Cases) {
        TTempDir T;
        EXPECT_EQ(qtest::UnlockError(C.Payload, T / "dest", Keys()), C.Message) << C.What;
    }
}

// The list applies Windows rules, such as drive letters, device names, and trailing dots or
// spaces, along with path escapes, whatever system the test runs on. A device name is refused in
// either case, with an extension, and below a folder.
TEST(UnlockToFolder, RefusesUnsafeNamesAndCreatesNothingForThem) {
    const std::string Names[] = {
        "/a",
        "\\a",
        "a\\b",
        "C:x",
        "C:\\Windows",
        "C:\\x",
        "..\\x",
        "\\\\server\\share\\x",
        "a:b",
        "file.txt:stream",
        "what?",
        "tab\there",
        "a//b",
        "a/",
        "./a",
        "a/./b",
        "..",
        "a/../b",
        "../x",
        "a.",
        "a ",
        "dir./f",
        "CON",
        "con",
        "aux.txt",
        "COM3",
        "COM1",
        "lpt0.x",
        "con.txt",
        "nul .txt",
        "ok/PRN",
        "CONOUT$",
        std::string(4001, 'n'),
    };
    for (const std::string& Name : Names) {
        for (const uint8_t Kind : {EntryFile, EntryDir}) {
            TTempDir T;
            // The refused entry stands between two good ones. "before" must survive, and the
            // absence of "after" shows that the run ended at the refusal instead of skipping one
            // entry.
            const TBytes Payload =
                Seal(Join({Entry(EntryFile, "before", Bytes("b")),
                           Entry(Kind, Name, Kind == EntryFile ? Bytes("x") : TBytes{}),
                           Entry(EntryDir, "after"), EndMarker}));
            EXPECT_EQ(qtest::UnlockError(Payload, T / "dest", Keys()),
                      "Refusing an unsafe path inside the archive: " + plat::DisplayText(Name))
                << Name.substr(0, 20);
            // The entry before stays; nothing of the refused one, in or out of dest.
            EXPECT_EQ(qtest::Snapshot(T.Path()),
                      Tree({{"dest", std::nullopt}, {"dest/before", Bytes("b")}}))
                << Name.substr(0, 20);
        }
    }
}

// A refused name is shown whole: control characters and malformed bytes
// escaped, nothing cut at a NUL.
TEST(UnlockToFolder, RefusedNamesAreShownEscaped) {
    // The explicit length 3 keeps the NUL and the b after it in the string. In the last case it is
    // the ".." that gets the name refused; a stray 0xff alone is accepted, as the next test shows.
    const struct {
        std::string Name;
        std::string Shown;
    } Cases[] = {
        {std::string("a\0b", 3), "a\\x00b"},
        {"two\nlines", "two\\x0alines"},
        {"bad\xff/../x", "bad\\xff/../x"},
    };
    for (const auto& C : Cases) {
        TTempDir T;
        EXPECT_EQ(qtest::UnlockError(Seal(Join({Entry(EntryFile, C.Name, Bytes("x")), EndMarker})),
                                     T / "dest", Keys()),
                  "Refusing an unsafe path inside the archive: " + C.Shown);
    }
}

// Each malformed byte turns into U+FFFD, which is EF BF BD in UTF-8. The bytes C0 AF are an
// overlong form of a slash and must not decode to one: they give two replacement characters, and
// the result stays a single file name.
TEST(UnlockToFolder, MalformedUtf8DecodesToReplacementCharacters) {
    TTempDir T;
    EXPECT_EQ(qtest::UnlockError(Seal(Join({Entry(EntryFile, "bad\xff", Bytes("x")), EndMarker})),
                                 T / "dest", Keys()),
              "<no error>");
    EXPECT_EQ(qtest::Snapshot(T / "dest"), Tree({{"bad\xef\xbf\xbd", Bytes("x")}}));
    // The literal is split because a hex escape takes in every hex digit that follows, and the e
    // of "etc" is one. This run shares dest with the one before, so the check looks for the new
    // name instead of comparing the whole tree.
    EXPECT_EQ(qtest::UnlockError(Seal(Join({Entry(EntryFile,
                                                  "\xc0\xaf"
                                                  "etc",
                                                  Bytes("x")),
                                            EndMarker})),
                                 T / "dest", Keys()),
              "<no error>");
    EXPECT_TRUE(qtest::Snapshot(T / "dest")
                    .contains("\xef\xbf\xbd\xef\xbf\xbd"
                              "etc"));
}

TEST(UnlockToFolder, ExistingFilesAreKeptUnlessOverwriteIsAsked) {
    // b.txt comes before a.txt in the payload, so without overwrite the run has already finished
    // one file when it meets the existing one. That file stays, and the existing Photos folder is
    // no conflict.
    const TBytes Plain =
        Join({Entry(EntryDir, "Photos"), Entry(EntryFile, "Photos/b.txt", Bytes("written first")),
              Entry(EntryFile, "Photos/a.txt", Bytes("new")), EndMarker});
    for (const bool Overwrite : {false, true}) {
        TTempDir T;
        qtest::WriteFile(T / "dest/Photos/a.txt", Bytes("original"));
        // A hard link elsewhere must never change, even when a.txt is replaced.
        ASSERT_NO_THROW(std::filesystem::create_hard_link(qtest::PathOf(T / "dest/Photos/a.txt"),
                                                          qtest::PathOf(T / "elsewhere")));
        const std::string Error = qtest::UnlockError(Seal(Plain), T / "dest", Keys(), Overwrite);
        EXPECT_EQ(qtest::ReadFile(T / "dest/Photos/b.txt"), Bytes("written first"));
        // Both names began as one file. Writing into a.txt in place would change the content seen
        // here too, so a replacement has to arrive as a new file under the old name.
        EXPECT_EQ(qtest::ReadFile(T / "elsewhere"), Bytes("original"));
        if (Overwrite) {
            EXPECT_EQ(Error, "<no error>");
            EXPECT_EQ(qtest::ReadFile(T / "dest/Photos/a.txt"), Bytes("new"));
        } else {
            EXPECT_EQ(Error, "Already exists (not overwritten): " +
                                 plat::ShownPath(T / "dest/Photos/a.txt"));
            EXPECT_EQ(qtest::ReadFile(T / "dest/Photos/a.txt"), Bytes("original"));
        }
    }
}

TEST(UnlockToFolder, FolderInTheWayOfAFile) {
    TTempDir T;
    std::filesystem::create_directories(T / "dest/f/inner");
    qtest::WriteFile(T / "dest/file", Bytes("kept"));
    // A folder entry onto a file stops the run, as does a file onto a folder.
    EXPECT_EQ(qtest::UnlockError(Seal(Join({Entry(EntryDir, "file"),
                                            Entry(EntryFile, "file/x", Bytes("x")), EndMarker})),
                                 T / "dest", Keys()),
              plat::ShownPath(T / "dest/file") + ": Not a directory");
    // No folder entry this time: the obstacle is met while making the parent of x, and the message
    // still names the file in the way, not the entry.
    EXPECT_EQ(qtest::UnlockError(Seal(Join({Entry(EntryFile, "file/x", Bytes("x")), EndMarker})),
                                 T / "dest", Keys()),
              plat::ShownPath(T / "dest/file") + ": Not a directory");
    // Overwrite is on, yet it replaces files only; a folder under the same name, here with another
    // inside it, is left alone.
    EXPECT_EQ(qtest::UnlockError(Seal(Join({Entry(EntryFile, "f", Bytes("x")), EndMarker})),
                                 T / "dest", Keys(), true),
              plat::ShownPath(T / "dest/f") + ": Is a directory");
    EXPECT_EQ(qtest::ReadFile(T / "dest/file"), Bytes("kept"));
    EXPECT_TRUE(std::filesystem::is_directory(T / "dest/f/inner"));
}

// A progress that asks for a stop once a run is past its first block.
void StopPastTheFirstBlock(int64_t Done, int64_t) {
    // The comparison is strict, so a run whose first file is large passes its first full block, at
    // exactly 65536, without a stop.
    if (Done > 65536) {
        plat::RequestStop();
    }
}

TEST(UnlockToFolder, StopRemovesTheFileInProgressAndKeepsTheFinishedOnes) {
    TTempDir T;
    // The 5 bytes of done.txt stay far below the threshold, so the stop comes while big is being
    // written. big must leave no partial file, and never is not reached.
    const TBytes Plain = Join({Entry(EntryFile, "done.txt", Bytes("whole")),
                               Entry(EntryFile, "big", qtest::Pattern(200000, 5)),
                               Entry(EntryFile, "never", Bytes("x")), EndMarker});
    const plat::TStopOnSignals Run;
    EXPECT_EQ(qtest::UnlockError(Seal(Plain), T / "dest", Keys(), false, StopPastTheFirstBlock),
              "Stopped.");
    EXPECT_EQ(qtest::Snapshot(T / "dest"), Tree({{"done.txt", Bytes("whole")}}));
}

// A stop asked for as a file's last block is written ends the run once that file
// has its name: every byte of it is there, so it stays.
TEST(UnlockToFolder, StopAtAFilesLastBlockKeepsThatFile) {
    TTempDir T;
    // The 5 bytes of first.txt are one block, so the first progress call is also the one for its
    // last block. The stop takes effect before next is made.
    const TBytes Plain = Join({Entry(EntryFile, "first.txt", Bytes("whole")),
                               Entry(EntryFile, "next", qtest::Pattern(100, 5)), EndMarker});
    const plat::TStopOnSignals Run;
    EXPECT_EQ(qtest::UnlockError(Seal(Plain), T / "dest", Keys(), false,
                                 [](int64_t, int64_t) { plat::RequestStop(); }),
              "Stopped.");
    EXPECT_EQ(qtest::Snapshot(T / "dest"), Tree({{"first.txt", Bytes("whole")}}));
}

// A run stopped, or ended by a damaged chunk, inside its first file takes
// back every folder it made, deepest first, the target and its parents among
// them; what was there before stays, even where the payload names it too.
TEST(UnlockToFolder, AnEndedRunTakesBackTheFoldersItMade) {
    // made and made/deep are empty folders with entries, while x and y are made only as parents of
    // big. The entry below full/new lies past the point where each case ends, so that folder must
    // not appear at all.
    const TBytes Plain =
        Join({Entry(EntryDir, "made"), Entry(EntryDir, "made/deep"), Entry(EntryDir, "old"),
              Entry(EntryFile, "old/x/y/big", qtest::Pattern(200000, 3)),
              Entry(EntryFile, "full/new/never", Bytes("n")), EndMarker});
    TBytes Damaged = Seal(Plain);
    // Inside the second chunk: the first opens, and the big file is half-way.
    Damaged[52 + 5 + 65536 + 16 + 100] ^= 0x40;
    const struct {
        const char* Name;
        TBytes Payload;
        bool Stop;
        const char* Message;
    } Cases[] = {
        {"stopped", Seal(Plain), true, "Stopped."},
        {"stopped, compressed", Seal(Plain, true), true, "Stopped."},
        {"damaged chunk", Damaged, false, "Damaged or tampered data"},
    };
    for (const auto& C : Cases) {
        for (const bool Existed : {true, false}) {
            TTempDir T;
            const std::string Dest = Existed ? T / "dest" : T / "new/parent/dest";
            // Stays empty when nothing existed, so new, parent and dest must all be gone again
            // after the run.
            TTree Before;
            if (Existed) {
                std::filesystem::create_directories(T / "dest/old");
                qtest::WriteFile(T / "dest/keep.txt", Bytes("mine"));
                qtest::WriteFile(T / "dest/full/a.txt", Bytes("a"));
                Before = qtest::Snapshot(T.Path());
            }
            // Made afresh for each case, because earlier cases ask for a stop and the damaged one
            // has to end by its damage.
            const plat::TStopOnSignals Run;
            EXPECT_EQ(qtest::UnlockError(C.Payload, Dest, Keys(), false,
                                         C.Stop ? vel::TVelProgress(StopPastTheFirstBlock)
                                                : vel::TVelProgress()),
                      C.Message)
                << C.Name << " " << Existed;
            // Taken from the temporary folder itself, so parents left behind outside dest are
            // caught as well.
            EXPECT_EQ(qtest::Snapshot(T.Path()), Before) << C.Name << " " << Existed;
        }
    }
}

// The folders that hold a file made whole before the stop stay with it; the
// empty ones the run made go.
TEST(UnlockToFolder, AStopKeepsTheFoldersOfTheWholeFiles) {
    TTempDir T;
    // done.txt keeps a/b and, through it, a. The folder a/b/empty goes although it has its own
    // entry, and a/c goes once the partial big is removed.
    const TBytes Plain =
        Join({Entry(EntryDir, "a"), Entry(EntryFile, "a/b/done.txt", Bytes("whole")),
              Entry(EntryDir, "a/b/empty"), Entry(EntryFile, "a/c/big", qtest::Pattern(200000, 5)),
              EndMarker});
    const plat::TStopOnSignals Run;
    EXPECT_EQ(qtest::UnlockError(Seal(Plain), T / "dest", Keys(), false, StopPastTheFirstBlock),
              "Stopped.");
    EXPECT_EQ(qtest::Snapshot(T / "dest"),
              Tree({{"a", std::nullopt}, {"a/b", std::nullopt}, {"a/b/done.txt", Bytes("whole")}}));
}

TEST(UnlockToFolder, CutPayloadsAreTruncatedOrDamaged) {
    const TBytes Content = qtest::Pattern(200000, 9);
    for (const bool Compress : {false, true}) {
        const TBytes Full = Seal(Join({Entry(EntryFile, "f", Content), EndMarker}), Compress);
        const size_t Frame0End = 52 + 5 + 65536 + 16;
        // In the uncompressed payload the cuts fall within the header, right after it, inside the
        // first frame's five leading bytes, inside its data, exactly between two frames, after the
        // second frame's leading bytes, and one byte short of the end. A cut on a frame boundary
        // leaves only whole frames, yet it must still be noticed.
        const size_t Cuts[] = {
            0, 30, 51, 52, 52 + 3, 52 + 1000, Frame0End, Frame0End + 5, Full.size() - 1};
        for (const size_t Cut : Cuts) {
            // The file being written never shows under its name, and one that
            // it was to replace stays as it was.
            for (const bool Overwrite : {false, true}) {
                TTempDir T;
                // Made beforehand so that it outlives the failed run, which takes back only the
                // folders it made itself.
                std::filesystem::create_directories(T / "dest");
                if (Overwrite) {
                    qtest::WriteFile(T / "dest/f", Bytes("original"));
                }
                EXPECT_EQ(qtest::UnlockError(
                              TBytes(Full.begin(), Full.begin() + static_cast<ptrdiff_t>(Cut)),
                              T / "dest", Keys(), Overwrite),
                          "The file is truncated or damaged")
                    << Cut << " " << Compress;
                EXPECT_EQ(qtest::Snapshot(T / "dest"),
                          Overwrite ? Tree({{"f", Bytes("original")}}) : TTree{})
                    << Cut << " " << Compress;
            }
        }
        // The uncut payload has to succeed, which shows that the failures above come from the cuts
        // alone.
        TTempDir T;
        EXPECT_EQ(qtest::UnlockError(Full, T / "dest", Keys()), "<no error>");
        EXPECT_EQ(qtest::ReadFile(T / "dest/f"), Content);
    }
}

TEST(UnlockToFolder, KeysOfTheWrongModeOrValue) {
    TTempDir T;
    const TBytes KeyFilePayload = Seal(Join({Entry(EntryDir, "d"), EndMarker}));
    // A passphrase header needs no derivation to be refused for its mode.
    TBytes PassHeader =
        vel::EncodeHeader(qtest::TestHeader(vel::KeysFromPassphrases("a", "b"), false));
    const vel::TVelKeys Pass = vel::KeysFromPassphrases("one", "two");
    EXPECT_EQ(qtest::UnlockError(KeyFilePayload, T / "a/b", Pass),
              "This file needs a keyfile, not passphrases");
    EXPECT_EQ(qtest::UnlockError(PassHeader, T / "a/b", Keys()),
              "This file needs two passphrases, not a keyfile");
    // Both refusals come before any folder is made, so not even the parent a may exist.
    EXPECT_FALSE(std::filesystem::exists(T / "a"));

    // A wrong key shows at the first chunk, once the target folder exists; the
    // run takes that folder back, and the parents it made for it.
    for (const auto& Wrong : {qtest::FastKeys(0x11), vel::KeysFromKeyFile(TBytes(65, 0x5A))}) {
        TTempDir D;
        plat::TMemoryStream Src(KeyFilePayload);
        // Called directly because UnlockError gives back only the text, and callers need the
        // exception's type to tell a wrong key from damage.
        EXPECT_THROW(vel::UnlockToFolder(Src, D / "new/dest", Wrong, false, {}), vel::EVelWrongKey);
        EXPECT_EQ(qtest::Snapshot(D.Path()), TTree{});
    }
}

// The walk behind --list and --verify: the unlock's pass without a target.
TEST(WalkUnlock, SeesEveryEntryInOrderAsTheUnlockWould) {
    const TBytes Big = qtest::Pattern(65537, 7);
    const TBytes Plain =
        Join({Entry(EntryDir, "d"), Entry(EntryFile, "d/big", Big), Entry(EntryFile, "zero"),
              Entry(EntryFile, "x/y.txt", Bytes("y")), EndMarker});
    for (const bool Compress : {false, true}) {
        std::vector<std::string> Seen;
        std::vector<int64_t> Done;
        plat::TMemoryStream Src(Seal(Plain, Compress));
        // The visitor runs once for each entry in the payload, so x, which is only implied by
        // x/y.txt, is not seen. Progress follows the unlock's rule: 0 for the folder d, 65536 and
        // 65537 for big, 65537 again for zero, then 65538.
        vel::WalkUnlock(
            Src, Keys(),
            [&](const vel::TVelEntry& E) {
                Seen.push_back((E.IsDir ? "dir " : std::to_string(E.Size) + " ") + E.Name);
            },
            [&](int64_t D, int64_t Total) {
                EXPECT_EQ(Total, -1);
                Done.push_back(D);
            });
        EXPECT_EQ(Seen, (std::vector<std::string>{"dir d", "65537 d/big", "0 zero", "1 x/y.txt"}));
        EXPECT_EQ(Done, (std::vector<int64_t>{0, 65536, 65537, 65537, 65538}));
    }
}

// Each entry's time and attributes as stored; none at all without the flag.
TEST(WalkUnlock, GivesEachEntrysTimeAndAttributes) {
    // The time -1 is one nanosecond before the epoch and must come through as a real time, not as
    // a mark for "no time".
    const TBytes Stamped = Join({StampedEntry(EntryDir, "d", {}, 0, -1),
                                 StampedEntry(EntryFile, "d/run.sh", Bytes("#!/bin/sh\n"),
                                              vel::AttrExecutable, 1700000000123456789),
                                 EndMarker});
    std::vector<std::string> Seen;
    const auto Visit = [&](const vel::TVelEntry& E) {
        // A missing stamp is distinct from one with zero attributes: the stamped d gives "d -1 0",
        // the unstamped one "d none". The executable attribute prints as 1; the value 2 is what
        // the damaged-archives test refuses.
        Seen.push_back(E.Name + (E.Stamp ? " " + std::to_string(E.Stamp->MTime) + " " +
                                               std::to_string(E.Stamp->Attrs)
                                         : " none"));
    };
    plat::TMemoryStream Src(SealStamped(Stamped, true));
    vel::WalkUnlock(Src, Keys(), Visit, {});
    plat::TMemoryStream Old(Seal(Join({Entry(EntryDir, "d"), EndMarker})));
    vel::WalkUnlock(Old, Keys(), Visit, {});
    EXPECT_EQ(Seen,
              (std::vector<std::string>{"d -1 0", "d/run.sh 1700000000123456789 1", "d none"}));
}

// What stops an unlock stops the walk with the same message, and damage of
// any kind is told apart from other refusals.
TEST(WalkUnlock, StopsAsTheUnlockDoesAndTellsDamageApart) {
    const TBytes Ok = Entry(EntryDir, "ok");
    const TBytes Valid = Seal(Join({Ok, EndMarker}));
    TBytes LastByte = Valid;
    // This small payload's last byte belongs to its first chunk, and a first chunk that does not
    // open is reported as a wrong key. The same kind of change in a second chunk, as in the test
    // of an ended run, counts as damage.
    LastByte.back() ^= 1;
    enum TKind { Damaged, WrongKey, Refused };
    const struct {
        std::string What;
        TBytes Payload;
        TKind Kind;
    } Cases[] = {
        {"kind 3", Seal(Join({Ok, TBytes{3}, EndMarker})), Damaged},
        {"empty name", Seal(Join({Ok, Entry(EntryFile, ""), EndMarker})), Damaged},
        {"no end marker", Seal(Ok), Damaged},
        {"cut inside a name", Seal(TBytes(Ok.begin(), Ok.begin() + 6)), Damaged},
        {"header only 40 bytes", TBytes(Valid.begin(), Valid.begin() + 40), Damaged},
        {"not a qvel file", Bytes(std::string(60, 'x')), Damaged},
        {"last byte flipped", LastByte, WrongKey},
        {"unsafe name", Seal(Join({Ok, Entry(EntryDir, "../x"), EndMarker})), Refused},
    };
    for (const auto& C : Cases) {
        TTempDir T;
        plat::TMemoryStream Src(C.Payload);
        // Refused is the starting value, so an exception of some other type leaves it in place.
        // The handlers rethrow so that ErrorOf still gets the message.
        TKind Got = Refused;
        const std::string Message = qtest::ErrorOf([&] {
            try {
                vel::WalkUnlock(Src, Keys(), {}, {});
            } catch (const vel::EVelDamaged&) {
                Got = Damaged;
                throw;
            } catch (const vel::EVelWrongKey&) {
                Got = WrongKey;
                throw;
            }
        });
        EXPECT_EQ(Message, qtest::UnlockError(C.Payload, T / "dest", Keys())) << C.What;
        // Needed beside the comparison above, which would also hold if both calls succeeded; a
        // Refused case would then pass without any error at all.
        EXPECT_NE(Message, "<no error>") << C.What;
        EXPECT_EQ(Got, C.Kind) << C.What;
    }
}

} // namespace
