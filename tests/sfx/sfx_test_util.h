// Helpers shared by the resource, icon and container tests: scratch folders,
// whole-file reads and writes, running a program, and building .ico files.
#pragma once

#include "tests/support/fnv1a.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace sfxtest {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A fresh folder under the temporary folder, removed with everything in it.
class TScratch : public qvel_test::TTempDir {
public:
    // The names in the folder, sorted.
    std::vector<std::string> Names() const {
        std::vector<std::string> N;
        for (const auto& E : fs::directory_iterator(Path()))
            N.push_back(E.path().filename().string());
        std::sort(N.begin(), N.end());
        return N;
    }
};

inline Bytes ReadFile(const std::string& Path) {
    std::ifstream F(Path, std::ios::binary | std::ios::ate);
    if (!F)
        throw std::runtime_error("cannot read " + Path);
    Bytes B(static_cast<size_t>(F.tellg()));
    F.seekg(0);
    F.read(reinterpret_cast<char*>(B.data()), static_cast<std::streamsize>(B.size()));
    if (!F)
        throw std::runtime_error("cannot read " + Path);
    return B;
}

inline void WriteFile(const std::string& Path, const Bytes& B) {
    std::ofstream F(Path, std::ios::binary | std::ios::trunc);
    F.write(reinterpret_cast<const char*>(B.data()), static_cast<std::streamsize>(B.size()));
    if (!F)
        throw std::runtime_error("cannot write " + Path);
}

inline void WriteText(const std::string& Path, const std::string& S) {
    WriteFile(Path, Bytes(S.begin(), S.end()));
}

inline std::string Text(const Bytes& B) {
    return std::string(B.begin(), B.end());
}

struct TRun {
    int Exit = -1;
    std::string Out;
    std::string Err;
};

// Runs Argv (no shell) with its output caught in files of Scratch.
inline TRun RunProgram(const std::vector<std::string>& Argv, const TScratch& Scratch) {
    const std::string OutPath = Scratch / ".run-out", ErrPath = Scratch / ".run-err";
    posix_spawn_file_actions_t Fa;
    posix_spawn_file_actions_init(&Fa);
    posix_spawn_file_actions_addopen(&Fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&Fa, 1, OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&Fa, 2, ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> A;
    for (const auto& S : Argv)
        A.push_back(const_cast<char*>(S.c_str()));
    A.push_back(nullptr);
    pid_t Pid = 0;
    TRun R;
    const int Rc = posix_spawnp(&Pid, A[0], &Fa, nullptr, A.data(), environ);
    posix_spawn_file_actions_destroy(&Fa);
    if (Rc != 0)
        throw std::runtime_error("cannot start " + Argv[0]);
    int Status = 0;
    ::waitpid(Pid, &Status, 0);
    R.Exit = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    R.Out = Text(ReadFile(OutPath));
    R.Err = Text(ReadFile(ErrPath));
    fs::remove(OutPath);
    fs::remove(ErrPath);
    return R;
}

// The probe held running ("wait" argument) until this object goes.
class THeldProgram {
public:
    explicit THeldProgram(const std::string& Exe) {
        int In[2];
        if (::pipe(In) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t Fa;
        posix_spawn_file_actions_init(&Fa);
        posix_spawn_file_actions_adddup2(&Fa, In[0], 0);
        posix_spawn_file_actions_addopen(&Fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&Fa, In[1]);
        char* Argv[] = {const_cast<char*>(Exe.c_str()), const_cast<char*>("wait"), nullptr};
        const int Rc = posix_spawn(&FPid, Exe.c_str(), &Fa, nullptr, Argv, environ);
        posix_spawn_file_actions_destroy(&Fa);
        ::close(In[0]);
        FIn = In[1];
        if (Rc != 0)
            throw std::runtime_error("cannot start " + Exe);
    }
    THeldProgram(const THeldProgram&) = delete;
    THeldProgram& operator=(const THeldProgram&) = delete;
    ~THeldProgram() {
        ::close(FIn);
        int Status = 0;
        ::waitpid(FPid, &Status, 0);
    }

private:
    pid_t FPid = 0;
    int FIn = -1;
};

// A program started with pipes on its stdin and stdout that says "busy" on
// stdout once it has reached the point to hold at, then waits for a byte.
class TPausedChild {
public:
    explicit TPausedChild(const std::vector<std::string>& Argv) {
        // Its input is a socket, so that a byte sent after it died is an
        // error rather than SIGPIPE.
        int In[2], Out[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, In) != 0 ||
            ::pipe2(Out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t Fa;
        posix_spawn_file_actions_init(&Fa);
        posix_spawn_file_actions_adddup2(&Fa, In[0], 0);
        posix_spawn_file_actions_adddup2(&Fa, Out[1], 1);
        std::vector<char*> A;
        for (const auto& S : Argv)
            A.push_back(const_cast<char*>(S.c_str()));
        A.push_back(nullptr);
        const int Rc = posix_spawn(&FPid, A[0], &Fa, nullptr, A.data(), environ);
        posix_spawn_file_actions_destroy(&Fa);
        ::close(In[0]);
        ::close(Out[1]);
        FIn = In[1];
        FOut = Out[0];
        if (Rc != 0)
            throw std::runtime_error("cannot start " + Argv[0]);
    }
    TPausedChild(const TPausedChild&) = delete;
    TPausedChild& operator=(const TPausedChild&) = delete;
    ~TPausedChild() {
        Resume();
        ::close(FOut);
        if (FPid > 0)
            Wait();
    }

    pid_t Pid() const { return FPid; }
    // True once the child said "busy"; false when it ended first.
    bool WaitBusy() {
        char Buf[5];
        size_t Got = 0;
        while (Got < sizeof Buf) {
            const ssize_t N = ::read(FOut, Buf + Got, sizeof Buf - Got);
            if (N <= 0)
                return false;
            Got += static_cast<size_t>(N);
        }
        return std::string(Buf, sizeof Buf) == "busy\n";
    }
    // Lets the child go on: the byte it waits for, then the end of its input.
    void Resume() {
        if (FIn < 0)
            return;
        [[maybe_unused]] const ssize_t N = ::send(FIn, "go", 1, MSG_NOSIGNAL);
        ::close(FIn);
        FIn = -1;
    }
    // The wait status.
    int Wait() {
        int Status = 0;
        ::waitpid(FPid, &Status, 0);
        FPid = 0;
        return Status;
    }

private:
    pid_t FPid = 0;
    int FIn = -1;
    int FOut = -1;
};

inline std::string Python() {
    const char* P = std::getenv("QVEL_PYTHON");
    return P && *P ? P : "/usr/bin/python3";
}

inline void Put16(Bytes& B, size_t At, uint16_t V) {
    B[At] = static_cast<uint8_t>(V);
    B[At + 1] = static_cast<uint8_t>(V >> 8);
}
inline void Put32(Bytes& B, size_t At, uint32_t V) {
    for (int i = 0; i < 4; ++i)
        B[At + i] = static_cast<uint8_t>(V >> (8 * i));
}
inline void Put64(Bytes& B, size_t At, uint64_t V) {
    for (int i = 0; i < 8; ++i)
        B[At + i] = static_cast<uint8_t>(V >> (8 * i));
}
inline uint16_t Get16(const Bytes& B, size_t At) {
    return static_cast<uint16_t>(B[At] | (B[At + 1] << 8));
}
inline uint32_t Get32(const Bytes& B, size_t At) {
    return static_cast<uint32_t>(Get16(B, At)) | (static_cast<uint32_t>(Get16(B, At + 2)) << 16);
}

// An .ico file with Count images of distinct made-up data (the data are only
// copied, never decoded), laid out after the directory. Reserved goes into every
// entry's reserved byte.
inline Bytes MakeIco(int Count, uint8_t Reserved = 0) {
    Bytes B(6 + 16 * static_cast<size_t>(Count), 0);
    Put16(B, 2, 1);
    Put16(B, 4, static_cast<uint16_t>(Count));
    for (int i = 0; i < Count; ++i) {
        const size_t E = 6 + 16 * static_cast<size_t>(i);
        const uint32_t Size = 40 + static_cast<uint32_t>(i) * 3;
        B[E] = static_cast<uint8_t>(16 + i);
        B[E + 1] = static_cast<uint8_t>(16 + i);
        B[E + 2] = static_cast<uint8_t>(i);
        B[E + 3] = Reserved;
        Put16(B, E + 4, 1);
        Put16(B, E + 6, static_cast<uint16_t>(i % 2 ? 32 : 8));
        Put32(B, E + 8, Size);
        Put32(B, E + 12, static_cast<uint32_t>(B.size()));
        for (uint32_t k = 0; k < Size; ++k)
            B.push_back(static_cast<uint8_t>(i * 31 + k));
    }
    return B;
}

using qvel_test::Fnv1a;

// A copy of File at Path that keeps its mode (the programs must stay runnable).
inline std::string CopyTo(const std::string& File, const std::string& Path) {
    fs::copy_file(File, Path, fs::copy_options::overwrite_existing);
    return Path;
}

// `readelf -S` reads the file and lists the section, without a warning unless
// the file is odd enough to earn one of its own.
inline ::testing::AssertionResult ReadelfLists(const std::string& Path, const std::string& Section,
                                               const TScratch& Scratch,
                                               bool AllowWarnings = false) {
    const TRun R = RunProgram({"readelf", "-S", "-W", Path}, Scratch);
    if (R.Exit == 0 && (AllowWarnings || R.Err.empty()) && R.Out.find(Section) != std::string::npos)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "readelf -S " << Path << " exit " << R.Exit << "\n"
                                         << R.Err << R.Out;
}

} // namespace sfxtest
