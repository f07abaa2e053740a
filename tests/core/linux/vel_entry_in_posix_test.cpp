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
// file being written is gone, the others stay.
TEST(VelEntryIn, AFullDiskEndsEveryThread) {
    OnEveryWorkerCount([](const std::string& Root, const TBytes& Payload, int Workers) {
        const std::string Out = Root + "/full-" + std::to_string(Workers);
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
        const TTree Source = qvel_test::TextTree(Root + "/Tree");
        EXPECT_GT(R.Tree.size(), 1u) << "the files before the large one are kept";
        for (const auto& [Name, Content] : R.Tree) {
            if (Name != "Tree") {
                const auto It = Source.find(Name.substr(std::string("Tree/").size()));
                ASSERT_NE(It, Source.end()) << Name;
                EXPECT_EQ(Content, It->second) << Name << ": an incomplete file was left";
            }
        }
        EXPECT_EQ(vel::LiveWorkerCount(), 0) << Workers << " workers";
    });
}

} // namespace
