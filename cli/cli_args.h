// What the two programs' command lines share: the option parser, usage
// errors, the version line and the exit codes that scripts rely on.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cli {

// Documented in both programs' --help and in the manual page: never renumber.
enum TExitCode : int {
    exDone = 0,
    exFailed = 1,       // any other failure, with its message on stderr
    exWrongKey = 2,     // wrong passphrases or key file
    exNotLocked = 3,    // not a locked program, the empty stub, damaged or tampered data
    exNoTerminal = 4,   // no display and no terminal to ask on
    exUsage = 64,       // the command line is wrong
    exInterrupted = 128 // plus the signal's number: 130 after Ctrl-C
};

// The exit status of a run ended by Signal, as shells report it.
inline int StoppedBy(int Signal) {
    return exInterrupted + Signal;
}

// Ends a run early with an exit status; what to say was said before.
struct TEnd {
    int Code;
};

// A line on standard output, flushed, so that it keeps its place among the
// lines on standard error.
void Say(const std::string& Text);
// "Prefix: Text" on standard error.
void Complain(std::string_view Prefix, const std::string& Text);
// A line of what a run is doing or did, on standard error, so that standard
// output carries only what was asked for.
void Tell(const std::string& Text);

// A text of the window put as the terminal says it: each Window part found in
// it becomes its Terminal part, so that no message speaks of a button, a box
// or a press that the terminal does not have.
struct TRewording {
    std::string_view Window;
    std::string_view Terminal;
};
std::string Reworded(std::string Text, std::span<const TRewording> Words);

// Runs a session that may ask on the terminal, with Ctrl-C and its kin noted
// rather than ending the program (a run under way stops and cleans up), and
// gives the status it ended with: Body's own, a signal's (128 + its number),
// TEnd's, or exNoTerminal with the message when no terminal could be asked.
int RunSession(std::string_view Prefix, const std::function<int()>& Body);
// Inside RunSession: ends the session (TEnd) when a signal has been noted,
// so that nothing starts after Ctrl-C.
void EndIfInterrupted();

// A command line that cannot be run; what() says what is wrong with it.
class EUsage : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TOption {
    std::string_view Name; // with its dashes: "--extract"
    bool TakesValue = false;
    int MaxCount = 1; // how often it may be given
};

class TArgs {
public:
    bool Has(std::string_view Name) const;
    std::optional<std::string> Value(std::string_view Name) const;
    // Every value of a repeated option, in the order given.
    std::vector<std::string> Values(std::string_view Name) const;
    // Every option with its value (empty for one without), in the order given.
    const std::vector<std::pair<std::string, std::string>>& Given() const { return FOptions; }
    // Whatever is not an option, in order.
    const std::vector<std::string>& Operands() const { return FOperands; }
    bool Empty() const { return FOptions.empty() && FOperands.empty(); }

    // Raises EUsage when more than one of Names is given.
    void OnlyOneOf(std::initializer_list<std::string_view> Names) const;
    // Raises EUsage when Name is given without any of Needs.
    void Needs(std::string_view Name, std::initializer_list<std::string_view> Needs) const;

private:
    friend TArgs ParseArgs(int Argc, const char* const* Argv, std::span<const TOption> Options);
    std::vector<std::pair<std::string, std::string>> FOptions;
    std::vector<std::string> FOperands;
};

// Reads Argv[1] on: "--name VALUE" and "--name=VALUE" for an option with a
// value, "--" ends the options. Raises EUsage for an unknown option, a missing
// value, a value given to an option without one, or an option given too often.
TArgs ParseArgs(int Argc, const char* const* Argv, std::span<const TOption> Options);

// The descriptor number Text gives to Option; raises EUsage for anything else.
int DescriptorArg(std::string_view Option, std::string_view Text);

// The two descriptors --passphrase-fd names, first person first; none when
// it is not given. Raises EUsage when it is given once or names no descriptor.
struct TPassphraseFds {
    int First = -1;
    int Second = -1;
};
std::optional<TPassphraseFds> PassphraseFds(const TArgs& Args);

// The lines of --help that say what --passphrase-fd reads: a descriptor N,
// or standard input where it is the only one a script can hand over.
std::string PassphraseFdHelp();

// The program's file name as it was started (the last part of Argv[0]), so
// that help shows the name the user typed.
std::string ProgramName(const char* Argv0, std::string_view Fallback);

// "quorvel 1.0.0" for Name "quorvel".
std::string VersionText(std::string_view Name);

// With --help, writes Help; with --version, the version line of Program:
// exDone then. None for any other command line.
std::optional<int> HelpOrVersion(const TArgs& Args, std::string_view Program,
                                 const std::string& Help);

// Writes "Prefix: what is wrong" and "Try 'Program --help'." on stderr and
// returns exUsage.
int ReportUsage(std::string_view Prefix, std::string_view Program, const EUsage& Error);

} // namespace cli
