// For tests that need a thread to be waiting before they go on: whether a
// thread of this process sleeps in the kernel's futex wait, which is where a
// condition variable (or a contended mutex) leaves it. Linux only.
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

// True while the thread sleeps in a futex wait. The kernel shows the system
// call a blocked thread is in; a running one reads "running".
inline bool SleepsInFutexWait(pid_t Tid) {
    std::ifstream In("/proc/self/task/" + std::to_string(Tid) + "/syscall");
    long Number = -1;
    return static_cast<bool>(In >> Number) && Number == SYS_futex;
}

// Waits until the thread whose id Tid receives sleeps in a futex wait, or
// Instead holds; gives up after a minute, which only a hang reaches. True
// when the thread was seen waiting.
inline bool WaitUntilWaiting(
    const std::atomic<pid_t>& Tid, const std::function<bool()>& Instead = [] { return false; }) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < Deadline) {
        const pid_t Id = Tid.load();
        if (Id != 0 && SleepsInFutexWait(Id)) {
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
