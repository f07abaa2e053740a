// The multi-threaded unlock on a full disk, made with a file size limit.
#include "tests/core/entry_in_cases.h"
#include "tests/support/temp_dir.h"
#include "tests/support/worker_threads.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace {

using namespace qtest::entry_in;

// A full disk (here a file size limit) ends the run as on one thread: the
// message names the same file, the files before it stay whole, and none
// after it is left, however many were written beside it, nor a folder made
// for them.
TEST(VelEntryIn, AFullDiskEndsEveryThread) {
    std::string OneMessage;
    TTree OneTree;
    OnEveryWorkerCount([&](const std::string& Root, const TBytes& Payload, int Workers) {
        // One folder for every count, so that the messages name the same paths.
        const std::string Out = Root + "/full";
        fs::remove_all(Out);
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
        if (Workers == 1) {
            OneMessage = R.Message;
            OneTree = R.Tree;
        }
        EXPECT_EQ(R.Message, OneMessage) << Workers << " workers";
        EXPECT_EQ(R.Tree, OneTree) << Workers << " workers";
        const std::string What = std::to_string(Workers) + " workers";
        const size_t Whole = ExpectFirstFilesWhole(Root, Payload, R.Tree, What);
        EXPECT_GT(Whole, 1u) << What << ": the files before the large one are kept";
        EXPECT_NE(R.Message.find(FilesInOrder(Payload)[Whole]), std::string::npos)
            << What << ": the first file missing is the one the message names";
        EXPECT_EQ(vel::LiveWorkerCount(), 0) << What;
    });
}

} // namespace
