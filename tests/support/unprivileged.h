// Tests about permissions mean nothing as root, who may read and write
// everything. When the suite runs as root, such a test runs itself again in a
// child as the unprivileged user 65534 (through setpriv), and the child's
// verdict is the test's.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qvel_test {

// True when this process is root and has just run the current test as user
// 65534: the caller then returns at once. False when the body is to run here.
inline bool RanAsNobody() {
    if (geteuid() != 0) {
        return false;
    }
    const ::testing::TestInfo* Info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string Filter =
        std::string("--gtest_filter=") + Info->test_suite_name() + "." + Info->name();
    const std::string Self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string OutPath = (std::filesystem::temp_directory_path() / "qvel-nobody-XXXXXX").string();
    const int OutFd = mkstemp(OutPath.data());
    if (OutFd < 0) {
        ADD_FAILURE() << "mkstemp failed";
        return true;
    }
    std::vector<std::string> Args = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                     Self,      Filter};
    std::vector<char*> Argv;
    for (std::string& A : Args) {
        Argv.push_back(A.data());
    }
    Argv.push_back(nullptr);
    posix_spawn_file_actions_t Fa;
    posix_spawn_file_actions_init(&Fa);
    posix_spawn_file_actions_adddup2(&Fa, OutFd, 1);
    posix_spawn_file_actions_adddup2(&Fa, OutFd, 2);
    pid_t Pid = 0;
    const int Rc = posix_spawnp(&Pid, "setpriv", &Fa, nullptr, Argv.data(), environ);
    posix_spawn_file_actions_destroy(&Fa);
    close(OutFd);
    int Status = 0;
    if (Rc == 0) {
        waitpid(Pid, &Status, 0);
    }
    std::ifstream In(OutPath);
    const std::string Out{std::istreambuf_iterator<char>(In), {}};
    std::filesystem::remove(OutPath);
    EXPECT_EQ(Rc, 0) << "cannot start setpriv";
    // The child must have run exactly this test, and passed it.
    EXPECT_TRUE(Rc == 0 && WIFEXITED(Status) && WEXITSTATUS(Status) == 0 &&
                Out.find("[  PASSED  ] 1 test.") != std::string::npos)
        << "as user 65534:\n"
        << Out;
    return true;
}

} // namespace qvel_test
