#include "platform/plat_console.h"

#include "platform/plat_console_line.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace plat {

using console::TLineBuffer;

namespace {

// Ends a question: the three that end a program, Ctrl-\ and the three that
// stop it (Ctrl-Z, a background read or write).
constexpr int AskSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU};

volatile sig_atomic_t GAskSignal = 0;

extern "C" void OnAskSignal(int Signal) {
    GAskSignal = Signal;
}

constexpr int NoteSignals[] = {SIGINT, SIGTERM, SIGHUP};
volatile sig_atomic_t GNoted = 0;
struct sigaction GNoteFormer[std::size(NoteSignals)];

extern "C" void OnNoteSignal(int Signal) {
    if (GNoted == 0) {
        GNoted = Signal;
    }
}

bool IsStopSignal(int Signal) {
    return Signal == SIGTSTP || Signal == SIGTTIN || Signal == SIGTTOU;
}

[[noreturn]] void RaiseSystem(const std::string& What, int Err) {
    throw std::runtime_error(What + ": " + std::strerror(Err));
}

void WriteAll(int Fd, std::string_view Text) {
    while (!Text.empty()) {
        const ssize_t N = write(Fd, Text.data(), Text.size());
        if (N < 0) {
            if (errno == EINTR) {
                continue;
            }
            return; // a terminal that went away only loses what was shown
        }
        Text.remove_prefix(static_cast<size_t>(N));
    }
}

// The terminal questions go to: the program's own (/dev/tty), or standard
// input and standard error when that cannot be opened but input is one.
class TTerminal {
public:
    TTerminal() : FOwn(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        if (FOwn >= 0) {
            FIn = FOwn;
            FOut = FOwn;
        } else if (isatty(STDIN_FILENO)) {
            FIn = STDIN_FILENO;
            FOut = STDERR_FILENO;
        }
    }
    TTerminal(const TTerminal&) = delete;
    TTerminal& operator=(const TTerminal&) = delete;
    ~TTerminal() {
        if (FOwn >= 0) {
            close(FOwn);
        }
    }

    bool Open() const { return FIn >= 0; }
    int In() const { return FIn; }
    int Out() const { return FOut; }

private:
    int FOwn;
    int FIn = -1;
    int FOut = STDERR_FILENO;
};

// While one lives, the question's signals are blocked except inside the wait
// for input, where they only note themselves: the wait then ends, and the
// asking code restores the terminal before anything else happens.
class TAskSignals {
public:
    TAskSignals() {
        GAskSignal = 0;
        sigset_t Set;
        sigemptyset(&Set);
        for (const int S : AskSignals) {
            sigaddset(&Set, S);
        }
        pthread_sigmask(SIG_BLOCK, &Set, &FOldMask);
        FWaitMask = FOldMask;
        for (const int S : AskSignals) {
            sigdelset(&FWaitMask, S);
        }
        struct sigaction Action;
        std::memset(&Action, 0, sizeof Action);
        Action.sa_handler = OnAskSignal;
        sigemptyset(&Action.sa_mask);
        for (size_t I = 0; I < std::size(AskSignals); ++I) {
            sigaction(AskSignals[I], nullptr, &FOld[I]);
            // A signal the program was started to ignore (nohup) stays ignored.
            if (FOld[I].sa_handler != SIG_IGN) {
                sigaction(AskSignals[I], &Action, nullptr);
            }
        }
    }
    TAskSignals(const TAskSignals&) = delete;
    TAskSignals& operator=(const TAskSignals&) = delete;
    ~TAskSignals() {
        for (size_t I = 0; I < std::size(AskSignals); ++I) {
            sigaction(AskSignals[I], &FOld[I], nullptr);
        }
        pthread_sigmask(SIG_SETMASK, &FOldMask, nullptr);
    }

    const sigset_t* WaitMask() const { return &FWaitMask; }

    // Stops the program as Signal would have, then takes the signal over again.
    void StopNow(int Signal) {
        const size_t I = static_cast<size_t>(
            std::find(std::begin(AskSignals), std::end(AskSignals), Signal) - AskSignals);
        struct sigaction Ours;
        sigaction(Signal, &FOld[I], &Ours);
        sigset_t One;
        sigemptyset(&One);
        sigaddset(&One, Signal);
        raise(Signal);
        pthread_sigmask(SIG_UNBLOCK, &One, nullptr);
        // Here again once the program is continued.
        pthread_sigmask(SIG_BLOCK, &One, nullptr);
        sigaction(Signal, &Ours, nullptr);
    }

private:
    sigset_t FOldMask;
    sigset_t FWaitMask;
    struct sigaction FOld[std::size(AskSignals)];
};

// Echo off on a terminal, and back as it was when this goes.
class TEchoOff {
public:
    explicit TEchoOff(int AFd) : FFd(AFd) { Apply(); }
    TEchoOff(const TEchoOff&) = delete;
    TEchoOff& operator=(const TEchoOff&) = delete;
    ~TEchoOff() { Restore(); }

    void Apply() {
        if (tcgetattr(FFd, &FOld) != 0) {
            RaiseSystem("Cannot switch off echo on the terminal", errno);
        }
        termios Quiet = FOld;
        Quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
        // What was typed before the question was shown is dropped, as it
        // was typed with echo on.
        if (tcsetattr(FFd, TCSAFLUSH, &Quiet) != 0) {
            RaiseSystem("Cannot switch off echo on the terminal", errno);
        }
        FSet = true;
    }
    void Restore() {
        if (FSet) {
            tcsetattr(FFd, TCSANOW, &FOld);
            FSet = false;
        }
    }

private:
    int FFd;
    termios FOld{};
    bool FSet = false;
};

} // namespace

bool StdinIsTerminal() {
    return isatty(STDIN_FILENO) == 1;
}

bool StderrIsTerminal() {
    return isatty(STDERR_FILENO) == 1;
}

std::string AskLine(std::string_view Prompt, bool Secret) {
    // A signal noted since the last question ends this one before it is asked.
    if (const int Noted = GNoted) {
        throw EConsoleInterrupted(Noted);
    }
    const TTerminal Term;
    if (!Term.Open()) {
        throw ENoTerminal("There is no terminal to ask on");
    }
    TAskSignals Signals;
    TEchoOff* Echo = nullptr;
    std::optional<TEchoOff> EchoGuard;
    if (Secret) {
        Echo = &EchoGuard.emplace(Term.In());
    }
    WriteAll(Term.Out(), Prompt);
    TLineBuffer Buf;
    while (!Buf.HasLine()) {
        pollfd Wait{Term.In(), POLLIN, 0};
        if (ppoll(&Wait, 1, nullptr, Signals.WaitMask()) < 0) {
            if (errno != EINTR) {
                RaiseSystem("Cannot read from the terminal", errno);
            }
            const int Signal = GAskSignal;
            GAskSignal = 0;
            if (Signal == 0) {
                continue;
            }
            if (Echo) {
                Echo->Restore();
            }
            WriteAll(Term.Out(), "\n");
            if (!IsStopSignal(Signal)) {
                throw EConsoleInterrupted(Signal);
            }
            Signals.StopNow(Signal);
            // Continued: the terminal driver dropped the half-typed line.
            if (Echo) {
                Echo->Apply();
            }
            Buf.Clear();
            WriteAll(Term.Out(), Prompt);
            continue;
        }
        if (Buf.Room() == 0) {
            throw std::runtime_error("The answer is too long");
        }
        const ssize_t N = read(Term.In(), Buf.End(), Buf.Room());
        if (N < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            RaiseSystem("Cannot read from the terminal", errno);
        }
        if (N == 0) {
            if (Buf.Size() == 0) {
                WriteAll(Term.Out(), "\n");
                throw ENoTerminal("No answer: the input ended");
            }
            break;
        }
        Buf.Grow(static_cast<size_t>(N));
    }
    if (Secret) {
        // The Enter that ended the line was not echoed either.
        WriteAll(Term.Out(), "\n");
    }
    return Buf.Line();
}

namespace {

void WaitForInput(int Fd, const std::string& Where) {
    pollfd Wait{Fd, POLLIN, 0};
    while (poll(&Wait, 1, -1) < 0) {
        if (errno != EINTR) {
            RaiseSystem("Cannot read " + Where, errno);
        }
    }
}

} // namespace

std::string ReadFdLine(int Fd) {
    const std::string Where = "descriptor " + std::to_string(Fd);
    return console::ReadLineBytes(Where, [&](char& Byte) {
        for (;;) {
            const ssize_t N = read(Fd, &Byte, 1);
            if (N >= 0) {
                return N == 1;
            }
            // A descriptor left non-blocking by whoever made it: wait for
            // the line as a blocking one would.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                WaitForInput(Fd, Where);
                continue;
            }
            if (errno != EINTR) {
                RaiseSystem("Cannot read " + Where, errno);
            }
        }
    });
}

const int MaxReadFd = std::numeric_limits<int>::max();

void WriteOut(std::string_view Text) {
    std::fwrite(Text.data(), 1, Text.size(), stdout);
    std::fflush(stdout);
}

void WriteErr(std::string_view Text) {
    std::fflush(stdout);
    std::fwrite(Text.data(), 1, Text.size(), stderr);
    std::fflush(stderr);
}

TNoteSignals::TNoteSignals() {
    GNoted = 0;
    struct sigaction Action;
    std::memset(&Action, 0, sizeof Action);
    Action.sa_handler = OnNoteSignal;
    sigemptyset(&Action.sa_mask);
    Action.sa_flags = SA_RESTART;
    for (size_t I = 0; I < std::size(NoteSignals); ++I) {
        sigaction(NoteSignals[I], nullptr, &GNoteFormer[I]);
        if (GNoteFormer[I].sa_handler != SIG_IGN) {
            sigaction(NoteSignals[I], &Action, nullptr);
        }
    }
}

TNoteSignals::~TNoteSignals() {
    for (size_t I = 0; I < std::size(NoteSignals); ++I) {
        sigaction(NoteSignals[I], &GNoteFormer[I], nullptr);
    }
    GNoted = 0;
}

int TNoteSignals::Noted() noexcept {
    return GNoted;
}

namespace console {

void ShowProgress(std::string_view Text, size_t& Width) {
    std::string Line = "\r";
    Line += Text;
    Line += "\x1b[K";
    WriteAll(STDERR_FILENO, Line);
    Width = Text.size();
}

void ClearProgress(size_t& Width) {
    WriteAll(STDERR_FILENO, "\r\x1b[K");
    Width = 0;
}

} // namespace console

} // namespace plat
