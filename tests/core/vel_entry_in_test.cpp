#include "core/vel_core.h"
#include "core/vel_workers.h"
#include "platform/plat_stop.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_dir.h"
#include "tests/support/worker_threads.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<uint8_t>;
using TTree = std::map<std::string, std::string>;

constexpr int WorkerCounts[] = {1, 2, 16};

const vel::TVelKeys Keys = vel::KeysFromPassphrases("first person", "second person");

TBytes Varied(size_t N, uint32_t Seed, bool Compressible) {
    TBytes Out(N);
    uint32_t X = Seed * 2654435761u + 3;
    for (size_t I = 0; I < N; ++I) {
        X ^= X << 13;
        X ^= X >> 17;
        X ^= X << 5;
        Out[I] = Compressible ? static_cast<uint8_t>('a' + (X >> 29)) : static_cast<uint8_t>(X);
    }
    return Out;
}

// Many files over many chunks, so that a failure in the middle of the
// payload falls after some files and before others.
std::string MakeTree(const std::string& Root) {
    const std::string Tree = Root + "/Tree";
    fs::create_directories(Tree + "/empty");
    for (int I = 0; I < 12; ++I) {
        const std::string Sub = Tree + "/d" + std::to_string(I % 3);
        fs::create_directories(Sub);
        qvel_test::PutFile(Sub + "/f" + std::to_string(I),
                           Varied(40'000 + 30'000 * static_cast<size_t>(I), I, I % 2 == 0));
    }
    qvel_test::PutFile(Tree + "/zero", {});
    return Tree;
}

TBytes Lock(const std::string& Tree, bool Compress) {
    plat::TMemoryStream Payload;
    vel::LockToStream(Tree, Payload, Keys, "aes-256-gcm", 100000, {}, Compress);
    return Payload.Bytes();
}

// What one unlock run leaves: the tree below Out, the message it failed
// with ("" when it did not) and the progress calls it made.
struct TOutcome {
    TTree Tree;
    std::string Message;
    std::vector<int64_t> Progress;
};

TOutcome Unlock(const TBytes& Payload, const std::string& Out,
                const std::function<void(int64_t)>& OnProgress = {}) {
    TOutcome R;
    plat::TMemoryStream Src(Payload);
    try {
        vel::UnlockToFolder(Src, Out, Keys, false, [&](int64_t Done, int64_t) {
            R.Progress.push_back(Done);
            if (OnProgress) {
                OnProgress(Done);
            }
        });
    } catch (const std::exception& E) {
        R.Message = E.what();
    }
    if (fs::exists(Out)) {
        R.Tree = qvel_test::TextTree(Out);
    }
    return R;
}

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
// nothing), and no thread outlives the run.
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
    const size_t Before = qvel_test::ThreadsOfProcess();
    for (const TCase& C : Cases) {
        TBytes Payload = Lock(Tree, C.Compress);
        C.Damage(Payload);
        TTree OneTree;
        for (const int Workers : WorkerCounts) {
            const qvel_test::TWorkerCount Set(Workers);
            const std::string Out = Dir.Path() + "/out-" + std::to_string(Workers);
            fs::remove_all(Out);
            TOutcome R;
            plat::TMemoryStream Src(Payload);
            try {
                vel::UnlockToFolder(Src, Out, C.UnlockKeys, false, {});
            } catch (const std::exception& E) {
                R.Message = E.what();
            }
            R.Tree = qvel_test::TextTree(Out);
            EXPECT_EQ(R.Message, C.Message) << C.Name << ", " << Workers << " workers";
            if (Workers == 1) {
                OneTree = R.Tree;
                EXPECT_FALSE(OneTree.empty() && C.UnlockKeys.Pass2 == Keys.Pass2) << C.Name;
            }
            EXPECT_EQ(R.Tree, OneTree) << C.Name << ", " << Workers << " workers";
            EXPECT_EQ(qvel_test::ThreadsOfProcess(), Before)
                << C.Name << ", " << Workers << " workers";
        }
    }
}

// A full disk (here a file size limit) and a stop request end the run as on
// one thread: the file being written is gone, the others stay.
TEST(VelEntryIn, AFullDiskOrAStopEndsEveryThread) {
    qvel_test::TTempDir Dir;
    const std::string Tree = MakeTree(Dir.Path());
    const TBytes Payload = Lock(Tree, true);
    const size_t Before = qvel_test::ThreadsOfProcess();
    for (const int Workers : WorkerCounts) {
        const qvel_test::TWorkerCount Set(Workers);
        const std::string Out = Dir.Path() + "/full-" + std::to_string(Workers);
        TOutcome R;
        {
            // Writes past the limit fail with EFBIG instead of killing the test.
            struct sigaction Ignore {};
            struct sigaction Old {};
            Ignore.sa_handler = SIG_IGN;
            sigaction(SIGXFSZ, &Ignore, &Old);
            rlimit Limit{};
            getrlimit(RLIMIT_FSIZE, &Limit);
            const rlimit Small{200'000, Limit.rlim_max};
            setrlimit(RLIMIT_FSIZE, &Small);
            R = Unlock(Payload, Out);
            setrlimit(RLIMIT_FSIZE, &Limit);
            sigaction(SIGXFSZ, &Old, nullptr);
        }
        EXPECT_NE(R.Message.find("File too large"), std::string::npos)
            << R.Message << ", " << Workers << " workers";
        const TTree Source = qvel_test::TextTree(Dir.Path() + "/Tree");
        EXPECT_GT(R.Tree.size(), 1u) << "the files before the large one are kept";
        for (const auto& [Name, Content] : R.Tree) {
            if (Name != "Tree") {
                const auto It = Source.find(Name.substr(std::string("Tree/").size()));
                ASSERT_NE(It, Source.end()) << Name;
                EXPECT_EQ(Content, It->second) << Name << ": an incomplete file was left";
            }
        }
        EXPECT_EQ(qvel_test::ThreadsOfProcess(), Before) << Workers << " workers";

        const std::string Stopped = Dir.Path() + "/stop-" + std::to_string(Workers);
        const plat::TStopOnSignals Stop;
        const TOutcome S = Unlock(Payload, Stopped, [](int64_t Done) {
            if (Done > 300'000) {
                plat::RequestStop();
            }
        });
        EXPECT_EQ(S.Message, "Stopped.") << Workers << " workers";
        EXPECT_LT(S.Progress.back(), 400'000) << Workers << " workers";
        EXPECT_EQ(qvel_test::ThreadsOfProcess(), Before) << Workers << " workers";
    }
}

} // namespace
