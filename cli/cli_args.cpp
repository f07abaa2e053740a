/*
 * Turns a command line into options and operands, checks the rules between options, and maps the
 * ways a run can end to exit statuses. ParseArgs fills a TArgs from a table of allowed options,
 * and the query and rule methods then work on that record. Broken rules are thrown as EUsage,
 * which ReportUsage turns into a message and a status. RunSession wraps the work itself and
 * translates noted signals, early ends and a missing terminal into statuses.
 */
#include "cli/cli_args.h"

#include "platform/plat_console.h"

#include <algorithm>
#include <charconv>

// The build gives the project's version; a lone syntax check has none.
#ifndef QVEL_VERSION
#define QVEL_VERSION "unknown"
#endif

namespace cli {

namespace {

// The result points into the caller's table, or is null when no entry has exactly this name;
// abbreviations do not match.
const TOption* FindOption(std::span<const TOption> Options, std::string_view Name) {
    const auto It = std::find_if(Options.begin(), Options.end(),
                                 [&](const TOption& O) { return O.Name == Name; });
    return It == Options.end() ? nullptr : &*It;
}

} // namespace

bool TArgs::Has(std::string_view Name) const {
    return std::any_of(FOptions.begin(), FOptions.end(),
                       [&](const auto& O) { return O.first == Name; });
}

// Gives the first value when an option is repeated. An option that takes no value yields an empty
// string when given, so only nullopt means absent.
std::optional<std::string> TArgs::Value(std::string_view Name) const {
    for (const auto& [Option, Value] : FOptions) {
        if (Option == Name) {
            return Value;
        }
    }
    return std::nullopt;
}

// Options without a value add an empty entry, so the size of the result is the number of times the
// option was given; ParseArgs counts on that.
std::vector<std::string> TArgs::Values(std::string_view Name) const {
    std::vector<std::string> Result;
    for (const auto& [Option, Value] : FOptions) {
        if (Option == Name) {
            Result.push_back(Value);
        }
    }
    return Result;
}

// Remembers the first name found and throws at the second, so the message names the earliest two
// in the order of Names, not of the command line.
void TArgs::OnlyOneOf(std::initializer_list<std::string_view> Names) const {
    std::string_view First;
    for (const std::string_view Name : Names) {
        if (!Has(Name)) {
            continue;
        }
        if (!First.empty()) {
            throw EUsage(std::string(First) + " and " + std::string(Name) +
                         " cannot be used together");
        }
        First = Name;
    }
}

void TArgs::Needs(std::string_view Name, std::initializer_list<std::string_view> NeedsAny) const {
    if (!Has(Name) ||
        std::any_of(NeedsAny.begin(), NeedsAny.end(), [&](std::string_view N) { return Has(N); })) {
        return;
    }
    // Reached only when Name is given alone; two alternatives read as "--a or --b".
    std::string List;
    for (const std::string_view N : NeedsAny) {
        List += (List.empty() ? "" : " or ") + std::string(N);
    }
    throw EUsage(std::string(Name) + " goes only with " + List);
}

TArgs ParseArgs(int Argc, const char* const* Argv, std::span<const TOption> Options) {
    TArgs Args;
    bool OptionsEnded = false;
    for (int I = 1; I < Argc; ++I) {
        const std::string_view Arg = Argv[I];
        // A lone "-" and an empty argument are operands, and so is everything after "--",
        // including a second "--".
        if (OptionsEnded || Arg.size() < 2 || Arg[0] != '-') {
            Args.FOperands.emplace_back(Arg);
            continue;
        }
        if (Arg == "--") {
            OptionsEnded = true;
            continue;
        }
        // Splits at the first "=", so "--name=a=b" has the value "a=b". Without one, Eq is npos
        // and the whole argument is the name.
        const size_t Eq = Arg.find('=');
        const std::string_view Name = Arg.substr(0, Eq);
        const TOption* Option = FindOption(Options, Name);
        if (Option == nullptr) {
            throw EUsage("unknown option " + std::string(Name));
        }
        std::string Value;
        if (Option->TakesValue) {
            if (Eq != std::string_view::npos) {
                Value = Arg.substr(Eq + 1);
            } else if (I + 1 < Argc) {
                Value = Argv[++I];
            } else {
                throw EUsage(std::string(Name) + " needs a value");
            }
        } else if (Eq != std::string_view::npos) {
            throw EUsage(std::string(Name) + " takes no value");
        }
        // Counts the occurrences stored so far, before this one is added: with MaxCount 2 the
        // third finds 2 >= 2 and is refused.
        if (static_cast<int>(Args.Values(Name).size()) >= Option->MaxCount) {
            throw EUsage(Option->MaxCount == 1 ? std::string(Name) + " is given more than once"
                                               : std::string(Name) + " is given more than " +
                                                     std::to_string(Option->MaxCount) + " times");
        }
        Args.FOptions.emplace_back(std::string(Name), std::move(Value));
    }
    return Args;
}

int DescriptorArg(std::string_view Option, std::string_view Text) {
    int Fd = -1;
    const auto [End, Err] = std::from_chars(Text.data(), Text.data() + Text.size(), Fd);
    // The whole text must be the number: "3x" stops before the end, "-1" parses but is negative,
    // and a number too large for int sets Err.
    if (Text.empty() || Err != std::errc() || End != Text.data() + Text.size() || Fd < 0) {
        throw EUsage(std::string(Option) + " needs a descriptor number, not \"" +
                     std::string(Text) + "\"");
    }
    if (Fd > plat::MaxReadFd) {
        throw EUsage(std::string(Option) + " takes only 0 (standard input) here, not " +
                     std::string(Text));
    }
    return Fd;
}

std::optional<TPassphraseFds> PassphraseFds(const TArgs& Args) {
    const std::vector<std::string> Fds = Args.Values("--passphrase-fd");
    if (Fds.empty()) {
        return std::nullopt;
    }
    // Both lines may come from one descriptor, so the same number twice is accepted, but a single
    // mention is refused rather than taken to mean both.
    if (Fds.size() == 1) {
        throw EUsage("--passphrase-fd is given once; give it twice, first person first");
    }
    return TPassphraseFds{DescriptorArg("--passphrase-fd", Fds[0]),
                          DescriptorArg("--passphrase-fd", Fds[1])};
}

std::string PassphraseFdHelp() {
    if (plat::MaxReadFd == 0) {
        return "  --passphrase-fd 0   read one passphrase line from standard input; give\n"
               "                      it twice, first person first\n";
    }
    return "  --passphrase-fd N   read one passphrase line from descriptor N; give it\n"
           "                      twice, first person first\n";
}

// Cuts at the last slash of either kind: "/usr/bin/tool" gives "tool". A null Argv0, an empty one
// or one ending in a slash gives Fallback.
std::string ProgramName(const char* Argv0, std::string_view Fallback) {
    const std::string_view Path = Argv0 ? Argv0 : "";
    const size_t Slash = Path.find_last_of("/\\");
    const std::string_view Name = Slash == std::string_view::npos ? Path : Path.substr(Slash + 1);
    return std::string(Name.empty() ? Fallback : Name);
}

std::string VersionText(std::string_view Name) {
    return std::string(Name) + " " + QVEL_VERSION;
}

std::optional<int> HelpOrVersion(const TArgs& Args, std::string_view Program,
                                 const std::string& Help) {
    if (Args.Has("--help")) {
        // Help is written as it stands and must bring its own final newline. It wins when
        // --version is given too.
        plat::WriteOut(Help);
        return exDone;
    }
    if (Args.Has("--version")) {
        Say(VersionText(Program));
        return exDone;
    }
    return std::nullopt;
}

void Say(const std::string& Text) {
    plat::WriteOut(Text + "\n");
}

void Complain(std::string_view Prefix, const std::string& Text) {
    plat::WriteErr(std::string(Prefix) + ": " + Text + "\n");
}

void Tell(const std::string& Text) {
    // Standard output is flushed first, so lines buffered there appear before this one when both
    // streams go to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", Text.c_str());
}

// Applies the rewordings in order, each to the text the earlier ones left, so the order of Words
// can matter. The search resumes after the inserted text, so a Terminal that contains its own
// Window is not replaced again. Window must not be empty: an empty text is found at every position
// and the loop would not end.
std::string Reworded(std::string Text, std::span<const TRewording> Words) {
    for (const TRewording& W : Words) {
        for (size_t At = Text.find(W.Window); At != std::string::npos;
             At = Text.find(W.Window, At + W.Terminal.size())) {
            Text.replace(At, W.Window.size(), W.Terminal);
        }
    }
    return Text;
}

// Exceptions other than the three caught here, EUsage among them, pass through to the caller.
int RunSession(std::string_view Prefix, const std::function<int()>& Body) {
    const plat::TNoteSignals Signals;
    try {
        const int Code = Body();
        // A noted signal outweighs Body's own status, even success: after Ctrl-C (signal 2) the
        // result is 128 + 2 = 130.
        const int Signal = plat::TNoteSignals::Noted();
        return Signal ? StoppedBy(Signal) : Code;
    } catch (const TEnd& End) {
        return End.Code;
    } catch (const plat::EConsoleInterrupted& E) {
        return StoppedBy(E.Signal());
    } catch (const plat::ENoTerminal& E) {
        Complain(Prefix, E.what());
        return exNoTerminal;
    }
}

void EndIfInterrupted() {
    if (const int Signal = plat::TNoteSignals::Noted()) {
        // TEnd does not derive from std::exception, so a handler for that type inside Body does
        // not stop it on its way to RunSession.
        throw TEnd{StoppedBy(Signal)};
    }
}

int ReportUsage(std::string_view Prefix, std::string_view Program, const EUsage& Error) {
    plat::WriteErr(std::string(Prefix) + ": " + Error.what() + "\nTry '" + std::string(Program) +
                   " --help'.\n");
    return exUsage;
}

} // namespace cli
