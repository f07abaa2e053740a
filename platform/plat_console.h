// The terminal the programs run in: whether there is one, questions asked on
// it (a passphrase with echo off), and a progress line rewritten in place.
#pragma once

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace plat {

bool StdinIsTerminal();
bool StderrIsTerminal();

// Text on standard output or standard error, written at once (what went to
// standard output before comes first): UTF-8 bytes to a pipe or a file; a
// Windows console is given the characters, whatever its code page, and a
// Windows program ends its lines with "\r\n". Lost when the stream is gone.
void WriteOut(std::string_view Text);
void WriteErr(std::string_view Text);

// A signal (Ctrl-C, a hang-up, a kill) came while a question was open. The
// terminal is as it was before the question by the time this is raised.
class EConsoleInterrupted : public std::runtime_error {
public:
    explicit EConsoleInterrupted(int ASignal) : std::runtime_error("Stopped."), FSignal(ASignal) {}
    int Signal() const { return FSignal; }

private:
    int FSignal;
};

// No terminal to ask on, or it closed (end of input) before the answer.
class ENoTerminal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes Prompt on the terminal and returns the line typed, without its line
// end. With Secret the typing is not shown; echo comes back on every path, a
// signal included, and a signal raises EConsoleInterrupted. Ctrl-Z while a
// secret is asked for stops the program with the terminal restored, and on
// return asks again; on a Windows console, Ctrl+Z then Enter ends the input
// there, as it does for every console program. The caller wipes a secret
// answer.
std::string AskLine(std::string_view Prompt, bool Secret);

// One line read from descriptor Fd (as a script hands a passphrase over),
// without its line end ("\n" or "\r\n"); reads nothing past that line, so a
// second call reads the next one. A non-blocking descriptor is waited on
// until its line comes, as a blocking one. The caller wipes it. Raises
// std::runtime_error when the descriptor cannot be read, holds no line, or the
// line is longer than MaxLine bytes.
inline constexpr size_t MaxLine = 65536;
std::string ReadFdLine(int Fd);
// The highest descriptor ReadFdLine reads: any on Linux; on Windows only
// standard input (0), as cmd and PowerShell hand a program no other.
extern const int MaxReadFd;

// While one lives, Ctrl-C, SIGTERM and SIGHUP (on Windows Ctrl+C, Ctrl+Break
// and the closing of the console) only note themselves instead of ending the
// program: a run under way stops through plat_stop and cleans up,
// a question asked afterwards is not asked (EConsoleInterrupted), and the
// program then ends with the status the signal calls for. One at a time; a
// signal the program was started to ignore stays ignored.
class TNoteSignals {
public:
    TNoteSignals();
    TNoteSignals(const TNoteSignals&) = delete;
    TNoteSignals& operator=(const TNoteSignals&) = delete;
    ~TNoteSignals();

    // The first signal noted, or 0.
    static int Noted() noexcept;
};

// A line of progress on standard error, rewritten in place, shown only when
// standard error is a terminal; at most ten times a second, so that it costs
// nothing however often a run reports.
class TProgressLine {
public:
    TProgressLine();
    TProgressLine(const TProgressLine&) = delete;
    TProgressLine& operator=(const TProgressLine&) = delete;
    // Clears the line, so that what comes next starts on an empty one.
    ~TProgressLine();

    bool Enabled() const { return FEnabled; }
    // Whether a new text would be shown now; callers skip building it when not.
    bool Due() const;
    void Show(std::string_view Text);
    void Clear();

private:
    bool FEnabled;
    bool FShown = false;
    size_t FWidth = 0; // of the text shown, where the system cannot clear to the end

    std::chrono::steady_clock::time_point FLast{};
};

} // namespace plat
