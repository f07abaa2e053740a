// Secret memory as the kernel sees it: left out of core dumps, locked where
// the limit allows, and the guard each program sets up at start.
#include "crypto/oru_secret.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The VmFlags line of the mapping that holds Address in /proc/self/smaps.
std::string FlagsOf(const void* Address) {
    const auto At = reinterpret_cast<uintptr_t>(Address);
    std::ifstream Maps("/proc/self/smaps");
    std::string Line;
    bool Inside = false;
    while (std::getline(Maps, Line)) {
        uintptr_t Begin = 0;
        uintptr_t End = 0;
        char Dash = 0;
        std::istringstream Range(Line);
        if (Range >> std::hex >> Begin >> Dash >> End && Dash == '-' &&
            Line.find(':') > Line.find(' ')) {
            Inside = At >= Begin && At < End;
        } else if (Inside && Line.rfind("VmFlags:", 0) == 0) {
            return Line;
        }
    }
    return "";
}

bool HasFlag(const std::string& Flags, const std::string& Flag) {
    return (Flags + " ").find(" " + Flag + " ") != std::string::npos;
}

TEST(SecretMemoryPosix, PagesAreLeftOutOfDumpsAndLockedWhereAllowed) {
    const oru::TSecretString Pass = "correct horse";
    oru::TSecretBytes Big(200000, 1);
    for (const void* P :
         {static_cast<const void*>(Pass.data()), static_cast<const void*>(Big.data())}) {
        const std::string Flags = FlagsOf(P);
        EXPECT_TRUE(HasFlag(Flags, "dd")) << Flags;
        // Locked where allowed; AddressSanitizer turns every mlock into nothing.
#ifndef __SANITIZE_ADDRESS__
        if (geteuid() == 0) {
            EXPECT_TRUE(HasFlag(Flags, "lo")) << Flags;
        }
#endif
    }
}

// In a child, so that this test program stays as it was.
int InChild(void (*Body)()) {
    const pid_t Pid = fork();
    if (Pid == 0) {
        Body();
        _exit(0);
    }
    int Status = 0;
    waitpid(Pid, &Status, 0);
    return Status;
}

TEST(SecretMemoryPosix, StartMakesTheProgramUndumpableWithNoCoreLimit) {
    const int Status = InChild([] {
        const rlimit Unlimited{RLIM_INFINITY, RLIM_INFINITY};
        setrlimit(RLIMIT_CORE, &Unlimited);
        oru::KeepSecretsOffDisk();
        rlimit Core{};
        getrlimit(RLIMIT_CORE, &Core);
        _exit(prctl(PR_GET_DUMPABLE) == 0 && Core.rlim_cur == 0 && Core.rlim_max == 0 ? 0 : 1);
    });
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
}

TEST(SecretMemoryPosix, LeftDumpableOnlyWhenAsked) {
    const int Status = InChild([] {
        oru::KeepSecretsOffDisk(true);
        _exit(prctl(PR_GET_DUMPABLE) == 1 ? 0 : 1);
    });
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
}

TEST(SecretMemoryPosix, RefusedLockingStillGivesMemory) {
    const int Status = InChild([] {
        // As an unprivileged user whose limit allows no locked memory.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(2);
        }
        const rlimit None{0, 0};
        setrlimit(RLIMIT_MEMLOCK, &None);
        // Larger than the shared regions' blocks: pages mapped here and now.
        oru::TSecretBytes Key(100000, 7);
        const std::string Flags = FlagsOf(Key.data());
        _exit(Key.back() == 7 && HasFlag(Flags, "dd") && !HasFlag(Flags, "lo") ? 0 : 1);
    });
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
}

} // namespace
