// Questions on a real terminal: a child process asks on a pseudo-terminal of
// its own while the test types into it and reads what the screen shows.
#include "platform/plat_console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// A child that runs Body with a pseudo-terminal as its terminal; Body's
// result comes back on a pipe, the screen's text through the terminal.
class TAskingChild {
public:
    // AsJob runs Body as a shell runs a command: in a process group of its
    // own in the foreground, so that Ctrl-Z can stop it (the terminal never
    // stops a group without a parent in its session). The shell then says
    // so on the screen, with the terminal's echo as it found it.
    explicit TAskingChild(const std::function<std::string()>& Body, bool AsJob = false) {
        int Pipe[2];
        if (pipe(Pipe) != 0) {
            throw std::runtime_error("pipe failed");
        }
        FPid = forkpty(&FMaster, nullptr, nullptr, nullptr);
        if (FPid < 0) {
            throw std::runtime_error("forkpty failed");
        }
        if (FPid == 0) {
            close(Pipe[0]);
            if (AsJob) {
                RunShell(Body, Pipe[1]);
            }
            RunBody(Body, Pipe[1]);
        }
        close(Pipe[1]);
        FResult = Pipe[0];
    }
    TAskingChild(const TAskingChild&) = delete;
    TAskingChild& operator=(const TAskingChild&) = delete;
    ~TAskingChild() {
        if (FPid > 0) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
        close(FMaster);
        close(FResult);
    }

    // Reads the screen until it shows Text; false after ten seconds.
    bool WaitFor(const std::string& Text) {
        while (FScreen.find(Text, FSeen) == std::string::npos) {
            if (!ReadScreen(10000)) {
                return false;
            }
        }
        FSeen = FScreen.find(Text, FSeen) + Text.size();
        return true;
    }
    void Type(const std::string& Keys) {
        ASSERT_EQ(write(FMaster, Keys.data(), Keys.size()), static_cast<ssize_t>(Keys.size()));
    }
    // The child's result once it has ended, and everything the screen showed.
    std::string Result() {
        std::string Text;
        char Buf[512];
        for (ssize_t N; (N = read(FResult, Buf, sizeof Buf)) > 0;) {
            Text.append(Buf, static_cast<size_t>(N));
        }
        waitpid(FPid, nullptr, 0);
        FPid = -1;
        while (ReadScreen(200)) {
        }
        return Text;
    }
    const std::string& Screen() const { return FScreen; }
    pid_t Pid() const { return FPid; }
    int Master() const { return FMaster; }

private:
    [[noreturn]] static void RunBody(const std::function<std::string()>& Body, int ResultFd) {
        std::string Result;
        try {
            Result = Body();
        } catch (const plat::EConsoleInterrupted& E) {
            Result = "interrupted by " + std::to_string(E.Signal());
        } catch (const std::exception& E) {
            Result = std::string("failed: ") + E.what();
        }
        Result += EchoOn() ? " [echo on]" : " [echo off]";
        if (write(ResultFd, Result.data(), Result.size()) < 0) {
            _exit(2);
        }
        _exit(0);
    }

    [[noreturn]] static void RunShell(const std::function<std::string()>& Body, int ResultFd) {
        signal(SIGTTOU, SIG_IGN);
        int Go[2];
        if (pipe(Go) != 0) {
            _exit(2);
        }
        const pid_t Job = fork();
        if (Job == 0) {
            signal(SIGTTOU, SIG_DFL);
            setpgid(0, 0);
            char Byte = 0;
            // Asks only once it holds the terminal.
            if (read(Go[0], &Byte, 1) != 1) {
                _exit(2);
            }
            RunBody(Body, ResultFd);
        }
        setpgid(Job, Job);
        tcsetpgrp(STDIN_FILENO, Job);
        if (write(Go[1], "g", 1) != 1) {
            _exit(2);
        }
        int Status = 0;
        while (waitpid(Job, &Status, WUNTRACED) == Job && WIFSTOPPED(Status)) {
            const std::string Said =
                EchoOn() ? "job stopped [echo on]\n" : "job stopped [echo off]\n";
            if (write(STDOUT_FILENO, Said.data(), Said.size()) < 0) {
                _exit(2);
            }
            tcsetpgrp(STDIN_FILENO, Job);
            kill(Job, SIGCONT);
        }
        _exit(0);
    }

    static bool EchoOn() {
        termios Now{};
        tcgetattr(STDIN_FILENO, &Now);
        return (Now.c_lflag & ECHO) != 0;
    }

    bool ReadScreen(int TimeoutMs) {
        pollfd P{FMaster, POLLIN, 0};
        if (poll(&P, 1, TimeoutMs) <= 0) {
            return false;
        }
        char Buf[512];
        const ssize_t N = read(FMaster, Buf, sizeof Buf);
        if (N <= 0) {
            return false;
        }
        FScreen.append(Buf, static_cast<size_t>(N));
        return true;
    }

    pid_t FPid = -1;
    int FMaster = -1;
    int FResult = -1;
    std::string FScreen;
    size_t FSeen = 0;
};

std::string AskSecret() {
    return "answer <" + plat::AskLine("Passphrase: ", true) + ">";
}

TEST(PlatConsole, SecretAnswerIsNeverShownAndEchoComesBack) {
    TAskingChild Child(AskSecret);
    ASSERT_TRUE(Child.WaitFor("Passphrase: "));
    Child.Type("north gate 1\n");
    EXPECT_EQ(Child.Result(), "answer <north gate 1> [echo on]");
    EXPECT_EQ(Child.Screen().find("north"), std::string::npos) << Child.Screen();
}

TEST(PlatConsole, PlainAnswerIsShown) {
    TAskingChild Child([] { return "answer <" + plat::AskLine("Folder [/tmp/]: ", false) + ">"; });
    ASSERT_TRUE(Child.WaitFor("Folder [/tmp/]: "));
    Child.Type("/srv/out\n");
    EXPECT_EQ(Child.Result(), "answer </srv/out> [echo on]");
    EXPECT_NE(Child.Screen().find("/srv/out"), std::string::npos);
}

// Ctrl-C, Ctrl-\ and the end of input each end the question with the
// terminal as it was.
TEST(PlatConsole, QuestionEndsCleanlyOnSignalsAndEndOfInput) {
    const struct {
        const char* Keys;
        std::string Result;
    } Cases[] = {
        {"\x03", "interrupted by " + std::to_string(SIGINT) + " [echo on]"},
        {"half typed\x1c", "interrupted by " + std::to_string(SIGQUIT) + " [echo on]"},
        {"\x04", "failed: No answer: the input ended [echo on]"},
    };
    for (const auto& C : Cases) {
        TAskingChild Child(AskSecret);
        ASSERT_TRUE(Child.WaitFor("Passphrase: "));
        Child.Type(C.Keys);
        EXPECT_EQ(Child.Result(), C.Result) << C.Keys;
        EXPECT_EQ(Child.Screen().find("half"), std::string::npos);
    }
}

TEST(PlatConsole, SignalFromOutsideRestoresTheTerminal) {
    TAskingChild Child(AskSecret);
    ASSERT_TRUE(Child.WaitFor("Passphrase: "));
    kill(Child.Pid(), SIGTERM);
    EXPECT_EQ(Child.Result(), "interrupted by " + std::to_string(SIGTERM) + " [echo on]");
}

// Ctrl-C between two questions of a session: it is noted, and the next
// question is not asked at all.
TEST(PlatConsole, SignalNotedBeforeAQuestionEndsIt) {
    TAskingChild Child([] {
        const plat::TNoteSignals Noting;
        raise(SIGINT);
        const std::string Noted = "noted " + std::to_string(plat::TNoteSignals::Noted()) + ", ";
        try {
            return Noted + AskSecret();
        } catch (const plat::EConsoleInterrupted& E) {
            return Noted + "interrupted by " + std::to_string(E.Signal());
        }
    });
    EXPECT_EQ(Child.Result(), "noted 2, interrupted by 2 [echo on]");
    EXPECT_EQ(Child.Screen().find("Passphrase"), std::string::npos);
}

// Ctrl-Z stops the program with echo on; continued, it asks again.
TEST(PlatConsole, StopAndContinueAsksAgain) {
    TAskingChild Child(AskSecret, true);
    ASSERT_TRUE(Child.WaitFor("Passphrase: "));
    Child.Type("half\x1a");
    ASSERT_TRUE(Child.WaitFor("job stopped [echo on]"));
    ASSERT_TRUE(Child.WaitFor("Passphrase: "));
    Child.Type("second try\n");
    EXPECT_EQ(Child.Result(), "answer <second try> [echo on]");
    EXPECT_EQ(Child.Screen().find("second"), std::string::npos);
    EXPECT_EQ(Child.Screen().find("half"), std::string::npos);
}

// Text behind a descriptor, in an unnamed file: as much as a test needs.
class TLines {
public:
    explicit TLines(const std::string& Text) : FFile(std::tmpfile()) {
        if (FFile == nullptr || std::fwrite(Text.data(), 1, Text.size(), FFile) != Text.size() ||
            std::fflush(FFile) != 0) {
            throw std::runtime_error("tmpfile failed");
        }
        std::rewind(FFile);
    }
    TLines(const TLines&) = delete;
    TLines& operator=(const TLines&) = delete;
    ~TLines() { std::fclose(FFile); }
    int Fd() const { return fileno(FFile); }

private:
    std::FILE* FFile;
};

TEST(PlatConsole, DescriptorLinesAreReadOneAtATime) {
    TLines Two("first one\r\nsecond one");
    EXPECT_EQ(plat::ReadFdLine(Two.Fd()), "first one");
    EXPECT_EQ(plat::ReadFdLine(Two.Fd()), "second one");
    EXPECT_THROW(plat::ReadFdLine(Two.Fd()), std::runtime_error);

    TLines Empty("\n");
    EXPECT_EQ(plat::ReadFdLine(Empty.Fd()), "");
}

enum class TWritten { wrBefore, wrDuringRead, wrDuringPoll };

// Whether the thread Tid of this process waits in the system call that When
// names.
bool WaitsIn(pid_t Tid, TWritten When) {
    std::FILE* F = std::fopen(("/proc/self/task/" + std::to_string(Tid) + "/syscall").c_str(), "r");
    long Got = -1;
    const bool Read = F != nullptr && std::fscanf(F, "%ld", &Got) == 1;
    if (F != nullptr) {
        std::fclose(F);
    }
    if (!Read) {
        return false;
    }
    if (When == TWritten::wrDuringRead) {
        return Got == SYS_read;
    }
#ifdef SYS_poll
    if (Got == SYS_poll) {
        return true;
    }
#endif
    return Got == SYS_ppoll;
}

TEST(PlatConsole, DescriptorLinesComeOnBlockingAndNonBlockingPipes) {
    const struct {
        const char* Name;
        bool NonBlocking;
        // Before the reader starts, or once it waits in the call it waits in.
        TWritten When;
    } Cases[] = {
        {"blocking, written before", false, TWritten::wrBefore},
        {"non-blocking, written before", true, TWritten::wrBefore},
        {"blocking, written while it reads", false, TWritten::wrDuringRead},
        {"non-blocking, written while it polls", true, TWritten::wrDuringPoll},
    };
    for (const auto& C : Cases) {
        int P[2];
        ASSERT_EQ(pipe(P), 0);
        if (C.NonBlocking) {
            fcntl(P[0], F_SETFL, fcntl(P[0], F_GETFL) | O_NONBLOCK);
        }
        const pid_t Reader = static_cast<pid_t>(syscall(SYS_gettid));
        std::thread Writer([&] {
            if (C.When != TWritten::wrBefore) {
                const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (!WaitsIn(Reader, C.When) && std::chrono::steady_clock::now() < Deadline) {
                    std::this_thread::yield();
                }
            }
            const std::string Lines = "first line\nsecond\n";
            EXPECT_EQ(write(P[1], Lines.data(), Lines.size()), static_cast<ssize_t>(Lines.size()));
            close(P[1]);
        });
        EXPECT_EQ(plat::ReadFdLine(P[0]), "first line") << C.Name;
        EXPECT_EQ(plat::ReadFdLine(P[0]), "second") << C.Name;
        Writer.join();
        EXPECT_THROW(plat::ReadFdLine(P[0]), std::runtime_error) << C.Name;
        close(P[0]);
    }
}

TEST(PlatConsole, DescriptorFailuresSayWhichDescriptor) {
    const auto Message = [](int Fd) {
        try {
            plat::ReadFdLine(Fd);
        } catch (const std::runtime_error& E) {
            return std::string(E.what());
        }
        return std::string("no error");
    };
    TLines Nothing("");
    EXPECT_EQ(Message(Nothing.Fd()),
              "Nothing to read on descriptor " + std::to_string(Nothing.Fd()));
    EXPECT_EQ(Message(977), "Cannot read descriptor 977: Bad file descriptor");
    TLines TooLong(std::string(plat::MaxLine + 1, 'x'));
    EXPECT_EQ(Message(TooLong.Fd()),
              "The line on descriptor " + std::to_string(TooLong.Fd()) + " is too long");
    TLines Longest(std::string(plat::MaxLine, 'x') + "\n");
    EXPECT_EQ(plat::ReadFdLine(Longest.Fd()).size(), plat::MaxLine);
}

TEST(PlatConsole, ProgressLineIsRewrittenInPlaceOnlyOnATerminal) {
    TAskingChild Child([] {
        {
            plat::TProgressLine Line;
            Line.Show("12% 3.0 MB/s");
            Line.Show("40% 3.1 MB/s");
        }
        return std::string("shown");
    });
    EXPECT_EQ(Child.Result(), "shown [echo on]");
    EXPECT_NE(Child.Screen().find("\r12% 3.0 MB/s\x1b[K\r40% 3.1 MB/s\x1b[K\r\x1b[K"),
              std::string::npos);

    // Standard error of the test itself is a file or a pipe under CTest.
    if (!plat::StderrIsTerminal()) {
        plat::TProgressLine Quiet;
        EXPECT_FALSE(Quiet.Enabled());
        EXPECT_FALSE(Quiet.Due());
    }
}

} // namespace
