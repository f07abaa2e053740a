#include "core/vel_core.h"
#include "core/vel_deflate.h"
#include "core/vel_workers.h"
#include "platform/plat_stop.h"
#include "tests/core/entry_in_cases.h"
#include "tests/core/pipeline_support.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_dir.h"
#include "tests/support/worker_threads.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace qtest::entry_in;

// Payloads, compressed or not, open to the same tree with the same progress
// calls on one thread and on many.
TEST(VelEntryIn, EveryWorkerCountUnlocksTheSameWay) {
    qvel_test::TTempDir Dir;
    const std::string Tree = MakeTree(Dir.Path());
    const TTree Want = qvel_test::TextTree(Tree);
    for (const bool Compress : {true, false}) {
        const TBytes Payload = Lock(Tree, Compress);
        std::vector<int64_t> OneProgress;
        for (const int Workers : WorkerCounts) {
            const qvel_test::TWorkerCount Set(Workers);
            const std::string Out =
                Dir.Path() + "/out-" + std::to_string(Compress) + std::to_string(Workers);
            const TOutcome R = Unlock(Payload, Out);
            EXPECT_EQ(R.Message, "") << Workers << " workers";
            EXPECT_EQ(qvel_test::TextTree(Out + "/Tree"), Want) << Workers << " workers";
            if (Workers == 1) {
                OneProgress = R.Progress;
            }
            EXPECT_EQ(R.Progress, OneProgress) << Workers << " workers";
        }
    }
}

// A damaged chunk, a payload cut short or a wrong key ends the run with the
// message of one thread, after the same files (an incomplete file leaves
// nothing, and no file after the damage is left), the count of files whole
// is theirs, and no thread outlives the run.
TEST(VelEntryIn, AFailingStageGivesTheMessageAndFilesOfOneThread) {
    qvel_test::TTempDir Dir;
    const std::string Tree = MakeTree(Dir.Path());
    struct TCase {
        const char* Name;
        bool Compress;
        std::function<void(TBytes&)> Damage;
        vel::TVelKeys UnlockKeys;
        const char* Message;
    };
    const vel::TVelKeys Wrong = vel::KeysFromPassphrases("first person", "someone else");
    const TCase Cases[] = {
        {"damaged chunk", true, [](TBytes& P) { P[P.size() / 2] ^= 0x40; }, Keys,
         "Damaged or tampered data"},
        {"damaged chunk, not compressed", false, [](TBytes& P) { P[P.size() / 2] ^= 0x40; }, Keys,
         "Damaged or tampered data"},
        {"cut short", true, [](TBytes& P) { P.resize(P.size() * 2 / 3); }, Keys,
         "The file is truncated or damaged"},
        {"cut short, not compressed", false, [](TBytes& P) { P.resize(P.size() * 2 / 3); }, Keys,
         "The file is truncated or damaged"},
        {"wrong key", true, [](TBytes&) {}, Wrong,
         "Wrong passphrases or keyfile (or the file was altered)"},
    };
    for (const TCase& C : Cases) {
        const TBytes Intact = Lock(Tree, C.Compress);
        TBytes Payload = Intact;
        C.Damage(Payload);
        TTree OneTree;
        for (const int Workers : WorkerCounts) {
            const qvel_test::TWorkerCount Set(Workers);
            const std::string Out = Dir.Path() + "/out-" + std::to_string(Workers);
            fs::remove_all(Out);
            TOutcome R;
            int64_t CountedWhole = 0;
            plat::TMemoryStream Src(Payload);
            try {
                vel::UnlockToFolder(Src, Out, C.UnlockKeys, false, {});
            } catch (const vel::EVelDamagedPartWay& E) {
                R.Message = E.what();
                CountedWhole = E.FilesWhole();
            } catch (const std::exception& E) {
                R.Message = E.what();
            }
            // A run that made nothing whole takes back the folder it made.
            R.Tree = fs::exists(Out) ? qvel_test::TextTree(Out) : TTree{};
            const std::string What = std::string(C.Name) + ", " + std::to_string(Workers);
            EXPECT_EQ(R.Message, C.Message) << What << " workers";
            EXPECT_EQ(ExpectFirstFilesWhole(Dir.Path(), Intact, R.Tree, What),
                      static_cast<size_t>(CountedWhole))
                << What << " workers";
            if (Workers == 1) {
                OneTree = R.Tree;
                EXPECT_FALSE(OneTree.empty() && C.UnlockKeys.Pass2 == Keys.Pass2) << C.Name;
            }
            EXPECT_EQ(R.Tree, OneTree) << C.Name << ", " << Workers << " workers";
            EXPECT_EQ(vel::LiveWorkerCount(), 0) << C.Name << ", " << Workers << " workers";
        }
    }
}

// A stop request ends the run as on one thread, with every thread gone.
TEST(VelEntryIn, AStopEndsEveryThread) {
    OnEveryWorkerCount([](const std::string& Root, const TBytes& Payload, int Workers) {
        const std::string Stopped = Root + "/stop-" + std::to_string(Workers);
        TOutcome S;
        {
            const plat::TStopOnSignals Stop;
            S = Unlock(Payload, Stopped, [](int64_t Done) {
                if (Done > 300'000) {
                    plat::RequestStop();
                }
            });
        }
        EXPECT_EQ(S.Message, "Stopped.") << Workers << " workers";
        ExpectFirstFilesWhole(Root, Payload, S.Tree, std::to_string(Workers) + " workers");
        EXPECT_LT(S.Progress.back(), 400'000) << Workers << " workers";
        EXPECT_EQ(vel::LiveWorkerCount(), 0) << Workers << " workers";
    });
}

// A file whose name a later entry takes for a folder on its way meets that
// entry as on one thread, though the file may still be waiting for its name.
TEST(VelEntryIn, AFileInTheWayOfALaterFolderIsMetAsOnOneThread) {
    qvel_test::TTempDir Dir;
    using qtest::Entry;
    const TBytes Payloads[] = {
        qtest::SealPayload(qtest::Join({Entry(vel::EntryFile, "x", qtest::Bytes("first")),
                                        Entry(vel::EntryFile, "x/y", qtest::Bytes("second")),
                                        TBytes{vel::EntryEnd}}),
                           qtest::FastKeys(), true),
        qtest::SealPayload(qtest::Join({Entry(vel::EntryFile, "a", qtest::Bytes("first")),
                                        Entry(vel::EntryDir, "a"), TBytes{vel::EntryEnd}}),
                           qtest::FastKeys(), false),
    };
    for (const TBytes& Payload : Payloads) {
        std::string OneMessage;
        TTree OneTree;
        for (const int Workers : WorkerCounts) {
            const qvel_test::TWorkerCount Set(Workers);
            // One folder for every count, so that the messages name the same paths.
            const std::string Out = Dir.Path() + "/w";
            fs::remove_all(Out);
            const std::string Message = qtest::UnlockError(Payload, Out, qtest::FastKeys());
            const TTree Got = qvel_test::TextTree(Out);
            if (Workers == 1) {
                OneMessage = Message;
                OneTree = Got;
                EXPECT_NE(Message, "<no error>");
            }
            EXPECT_EQ(Message, OneMessage) << Workers << " workers";
            EXPECT_EQ(Got, OneTree) << Workers << " workers";
            EXPECT_EQ(vel::LiveWorkerCount(), 0) << Workers << " workers";
        }
    }
}

// A payload whose frames carry Zipped as its compressed entry stream.
TBytes SealZipped(const TBytes& Zipped) {
    const vel::TVelKeys Fast = qtest::FastKeys();
    const vel::THeader H = qtest::TestHeader(Fast, true);
    const TBytes HeaderBytes = vel::EncodeHeader(H);
    const oru::TSecretBytes Key = vel::DeriveKey(Fast, H, HeaderBytes);
    plat::TMemoryStream Out;
    Out.WriteBuffer(HeaderBytes.data(), static_cast<int32_t>(HeaderBytes.size()));
    vel::TSealWriter W(Out, vel::CipherName(H.CipherIdx), Key, HeaderBytes, H.Prefix, 65536);
    vel::TSealOutStream Sealed(W);
    Sealed.WriteBuffer(Zipped.data(), static_cast<int32_t>(Zipped.size()));
    W.Finish();
    return Out.Bytes();
}

// A wrong zlib trailer is "Damaged or tampered data", a right one unlocks.
// Worker threads read ahead, so they check it also when it is split between
// two chunks; one thread reads no further than the end marker needs and, as
// ever, leaves a trailer that starts in a later chunk unread.
TEST(VelEntryIn, TheZlibTrailerIsCheckedOnEveryWorkerCount) {
    qvel_test::TTempDir Dir;
    // Stored blocks make the stream's length follow the content's, so the
    // content can be sized to put the trailer across a chunk boundary.
    const auto Zip = [](size_t ContentLen) {
        const TBytes Plain = qtest::Join(
            {qtest::Entry(1, "T", Varied(ContentLen, 7, false)), TBytes{vel::EntryEnd}});
        plat::TMemoryStream Out;
        vel::TDeflateStream Z(Out, 2);
        Z.WriteBuffer(Plain.data(), static_cast<int32_t>(Plain.size()));
        Z.Finish();
        return Out.Bytes();
    };
    std::vector<std::pair<TBytes, bool>> Streams; // and whether the trailer is split
    for (const size_t Split : {size_t{0}, size_t{1}, size_t{2}, size_t{3}}) {
        size_t Len = 300'000;
        TBytes Z = Zip(Len);
        for (int Try = 0; Try < 8 && Z.size() % 65536 != Split; ++Try) {
            Len += (Split + 65536 - Z.size() % 65536) % 65536;
            Z = Zip(Len);
        }
        ASSERT_EQ(Z.size() % 65536, Split);
        Streams.emplace_back(std::move(Z), Split != 0);
    }
    Streams.emplace_back(Zip(1000), false);
    for (const auto& [Z, SplitTrailer] : Streams) {
        for (const bool Damage : {false, true}) {
            TBytes Bad = Z;
            Bad.back() ^= Damage ? 1 : 0;
            const TBytes Payload = SealZipped(Bad);
            for (const int Workers : WorkerCounts) {
                if (Workers == 1 && SplitTrailer && Damage) {
                    continue;
                }
                const qvel_test::TWorkerCount Set(Workers);
                const std::string Out = Dir.Path() + "/z" + std::to_string(Workers);
                fs::remove_all(Out);
                EXPECT_EQ(qtest::UnlockError(Payload, Out, qtest::FastKeys()),
                          Damage ? "Damaged or tampered data" : "<no error>")
                    << Z.size() << " bytes, " << Workers << " workers";
            }
        }
    }
}

} // namespace
