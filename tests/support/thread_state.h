// For tests that need a thread to be waiting before they go on: whether a
// thread of this process sleeps in a given system call, as the kernel shows
// it. A condition variable (or a contended mutex) leaves a thread in futex;
// a read of an empty pipe, in read. Linux only.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace qvel_test {

// The kernel's id of the calling thread.
inline pid_t OwnThreadId() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// True while the thread sleeps in the system call Number. The kernel shows
// the call a blocked thread is in; a running one reads "running".
inline bool SleepsIn(pid_t Tid, long Number) {
    std::ifstream In("/proc/self/task/" + std::to_string(Tid) + "/syscall");
    long Now = -1;
    return static_cast<bool>(In >> Now) && Now == Number;
}

// Waits until the thread whose id Tid receives sleeps in the system call
// Number (a futex wait unless told), or Instead holds; gives up after a
// minute, which only a hang reaches. True when the thread was seen there.
inline bool WaitUntilWaiting(
    const std::atomic<pid_t>& Tid, const std::function<bool()>& Instead = [] { return false; },
    long Number = SYS_futex) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < Deadline) {
        const pid_t Id = Tid.load();
        if (Id != 0 && SleepsIn(Id, Number)) {
            return true;
        }
        if (Instead()) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

} // namespace qvel_test
