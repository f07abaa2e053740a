#include "stub/stub_cli.h"

#include "cli/cli_args.h"
#include "crypto/oru_crypto.h"
#include "platform/plat_console.h"
#include "platform/plat_text.h"
#include "stub/stub_form.h"
#include "stub/stub_own_file.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <span>

namespace stub {

namespace {

constexpr char Prefix[] = "qvel";
// How often two people may try again before the program gives up.
constexpr int MaxRounds = 3;

// Every option, in one table: the locked program takes all but "--open";
// another program's "--open FILE" takes all but the last two, the same
// options on FILE, its own help and version being that program's.
constexpr cli::TOption AllOptions[] = {
    {"--open", true},
    {"--terminal"},
    {"--extract", true},
    {"--overwrite"},
    {"--key-file", true},
    {"--passphrase-fd", true, 9},
    {"--person", true, 9},
    {"--person-row", true, 9},
    {"--info"},
    {"--list"},
    {"--verify"},
    {"--quiet"},
    {"--help"},
    {"--version"},
};
constexpr std::span<const cli::TOption> Options = std::span(AllOptions).subspan(1);
constexpr std::span<const cli::TOption> OpenOptions =
    std::span(AllOptions).first(std::size(AllOptions) - 2);

using cli::Say;

// Who runs: the file opened, the name messages start with, and what is said
// of the file's program part (nothing, for the program itself).
struct TContext {
    TOwnProgram Own;
    std::string_view Prefix;
    TProgramLine ProgramLine;
};

// The window's words where they speak of its buttons and boxes.
constexpr cli::TRewording TerminalWords[] = {
    {" and presses Unlock.", "."},
    {"Type the passphrase first, then press its Unlock button.", "The passphrase is empty."},
    {"Both passphrases entered. Press Extract.", "Both passphrases entered."},
    {"Choose the keyfile.", "No key file was given: type its path."},
    {"Choose a folder to extract to.", "No folder to extract to was given."},
};

std::string InTerminalWords(const std::string& Text) {
    return cli::Reworded(Text, TerminalWords);
}

void Complain(std::string_view Speaker, const std::string& Text) {
    cli::Complain(Speaker, InTerminalWords(Text));
}

void Tell(const std::string& Text) {
    cli::Tell(InTerminalWords(Text));
}

// An entry's time as ISO 8601 in UTC to the second, "-" for a payload that
// carries none.
std::string TimeText(const std::optional<vel::TEntryStamp>& Stamp) {
    if (!Stamp) {
        return "-";
    }
    using namespace std::chrono;
    const sys_time<seconds> At = floor<seconds>(sys_time<nanoseconds>(nanoseconds(Stamp->MTime)));
    const sys_days Day = floor<days>(At);
    const year_month_day Date(Day);
    const hh_mm_ss<seconds> Clock(At - Day);
    char Text[40];
    std::snprintf(Text, sizeof Text, "%04d-%02u-%02uT%02d:%02d:%02dZ",
                  static_cast<int>(Date.year()), static_cast<unsigned>(Date.month()),
                  static_cast<unsigned>(Date.day()), static_cast<int>(Clock.hours().count()),
                  static_cast<int>(Clock.minutes().count()),
                  static_cast<int>(Clock.seconds().count()));
    return Text;
}

// The window's screen, played by the terminal: no picture, no choosers (the
// terminal asks its own questions), no file manager, and the run's progress
// as one line on standard error, none when Quiet.
class TTerminalScreen : public IStubScreen {
public:
    // Activity names the run on the progress line.
    TTerminalScreen(const TOwnProgram& AOwn, std::string AActivity, bool AQuiet = false)
        : FOwn(AOwn), FFile(AOwn.OpenPath, AOwn.Path), FActivity(std::move(AActivity)),
          FQuiet(AQuiet) {}

    // Ends the progress line, so that what is printed next starts a line of
    // its own; the next report draws it again.
    void EndLine() {
        if (FLine) {
            FLine->Clear();
        }
    }

    // The form whose progress bar the progress line shows.
    void Attach(const TStubForm& Form) { FForm = &Form; }

    std::string OwnPath() override { return FOwn.Path; }
    plat::TStream& OwnFile() override { return FFile.Stream(); }
    std::optional<vel::TBytes> OwnRawResource(const std::string&) override { return std::nullopt; }
    int PixelsPerInch() override { return 96; }
    TPictureRef LoadPicture(const vel::TBytes&, int, int) override { return nullptr; }
    std::optional<std::string> OpenFileDialog(const ui::TFileDialogOptions&) override {
        return std::nullopt;
    }
    std::optional<std::string> PickFolderDialog(const std::string&, const std::string&) override {
        return std::nullopt;
    }
    void OpenFolder(const std::string&) override {}
    void RepaintNow(const TControl&) override {}
    // The window's bar, which stands for the share of the payload read, as
    // a percentage and a rate.
    void ProcessMessages() override {
        if (!FLine || !FLine->Due() || FForm == nullptr) {
            return;
        }
        const TControl& Bar = FForm->Find("FProgress");
        if (Bar.Max <= Bar.Min) {
            return;
        }
        const double Share = static_cast<double>(Bar.Position - Bar.Min) / (Bar.Max - Bar.Min);
        const double Read = Share * static_cast<double>(FForm->PayloadLen());
        const auto Now = std::chrono::steady_clock::now();
        if (!FFirst) {
            FFirst = true;
            FFirstAt = Now;
            FFirstRead = Read;
        }
        const double Seconds = std::chrono::duration<double>(Now - FFirstAt).count();
        const double Rate = Seconds > 0 ? (Read - FFirstRead) / Seconds : 0;
        char Text[96];
        std::snprintf(Text, sizeof Text, "%s %d%% of the payload, %.1f MB/s", FActivity.c_str(),
                      static_cast<int>(Share * 100), Rate / 1048576.0);
        FLine->Show(Text);
    }
    void SetBusyCursor(bool Busy) override {
        if (Busy && !FQuiet) {
            FLine.emplace();
            FLine->Show("Unlocking...");
            FFirst = false;
        } else {
            FLine.reset();
        }
    }

private:
    TOwnProgram FOwn;
    vel::TOwnFile FFile;
    std::string FActivity;
    bool FQuiet;
    const TStubForm* FForm = nullptr;
    std::optional<plat::TProgressLine> FLine;
    bool FFirst = false;
    std::chrono::steady_clock::time_point FFirstAt;
    double FFirstRead = 0;
};

// The header of the payload at Offset, read as the unlock reads it.
vel::THeader ReadPayloadHeader(plat::TStream& File, int64_t Offset) {
    File.Seek(Offset, plat::TSeekOrigin::soBeginning);
    return vel::DecodeHeader(vel::ReadHeaderBytes(File));
}

// The exit status for what ended a run.
int ExitFor(const std::exception_ptr& Failure) {
    try {
        std::rethrow_exception(Failure);
    } catch (const vel::EVelWrongKey&) {
        return cli::exWrongKey;
    } catch (const vel::EVelDamaged&) {
        return cli::exNotLocked;
    } catch (const std::exception&) {
        return cli::exFailed;
    }
}

bool StatusIsError(const TStubForm& Form) {
    return Form.Find("FStatus").Tone == TTextTone::ttError;
}

std::string Status(const TStubForm& Form) {
    return Form.Find("FStatus").Text.Str();
}

// The form's answer to the last click: told (unless Quiet), or as a
// complaint when it is an error.
void Report(const TStubForm& Form, std::string_view Speaker, bool Quiet) {
    if (StatusIsError(Form)) {
        Complain(Speaker, Status(Form));
    } else if (!Quiet && !Status(Form).empty()) {
        Tell(Status(Form));
    }
}

// Why a run did not get through. Wrong passphrases are said as the terminal
// goes on: asked again, or given up.
void ReportFailure(const TStubForm& Form, std::string_view Speaker, bool AskedAgain) {
    bool WrongPair = false;
    if (const std::exception_ptr Failure = Form.LastFailure()) {
        try {
            std::rethrow_exception(Failure);
        } catch (const vel::EVelWrongKey&) {
            WrongPair = Form.Mode() == vel::lmPassphrases;
        } catch (const std::exception&) {
        }
    }
    if (!WrongPair) {
        Report(Form, Speaker, true);
    } else {
        Complain(Speaker, AskedAgain ? "Wrong passphrases. Both people type theirs again."
                                     : "Wrong passphrases.");
    }
}

// Where the key material comes from: the terminal, descriptors or a path.
struct TKeysFrom {
    std::optional<int> Fd1;
    std::optional<int> Fd2;
    std::optional<std::string> KeyFile;
    std::string_view Speaker;
    // Any k of n people: each descriptor with the person named before it,
    // by name or by row ("--person-row" then the number).
    struct TPersonFd {
        bool ByRow = false;
        std::string Person;
        int Fd = -1;
    };
    std::vector<TPersonFd> PeopleFds;
    bool Quiet = false;
    bool Asked() const { return !Fd1 && !KeyFile && PeopleFds.empty(); }
};

// --person NAME or --person-row N before each --passphrase-fd, in order.
std::vector<TKeysFrom::TPersonFd> PeopleFds(const cli::TArgs& Args) {
    std::vector<TKeysFrom::TPersonFd> Out;
    std::optional<TKeysFrom::TPersonFd> Pending;
    for (const auto& [Name, Value] : Args.Given()) {
        if (Name == "--person" || Name == "--person-row") {
            if (Pending) {
                throw cli::EUsage(Name + " follows " +
                                  (Pending->ByRow ? "--person-row " : "--person ") +
                                  Pending->Person + " without its --passphrase-fd");
            }
            Pending = TKeysFrom::TPersonFd{Name == "--person-row", Value, -1};
        } else if (Name == "--passphrase-fd") {
            if (!Pending) {
                throw cli::EUsage("name the person before each --passphrase-fd: --person NAME or "
                                  "--person-row N");
            }
            Pending->Fd = cli::DescriptorArg("--passphrase-fd", Value);
            Out.push_back(*Pending);
            Pending.reset();
        }
    }
    if (Pending) {
        throw cli::EUsage("--person " + Pending->Person + " needs a --passphrase-fd after it");
    }
    return Out;
}

TKeysFrom KeysFrom(const cli::TArgs& Args, std::string_view Speaker, bool Quiet) {
    TKeysFrom From;
    if (Args.Has("--person") || Args.Has("--person-row")) {
        From.PeopleFds = PeopleFds(Args);
    } else if (Args.Values("--passphrase-fd").size() > 2) {
        throw cli::EUsage("--passphrase-fd is given more than twice; for a file of any k of n "
                          "people name the person before each: --person NAME or --person-row N");
    } else if (const std::optional<cli::TPassphraseFds> Fds = cli::PassphraseFds(Args)) {
        From.Fd1 = Fds->First;
        From.Fd2 = Fds->Second;
    }
    From.KeyFile = Args.Value("--key-file");
    From.Speaker = Speaker;
    // How far the entry has got is for the person typing; a script hears
    // only how it ends.
    From.Quiet = Quiet || !From.Asked() || !plat::StdinIsTerminal();
    return From;
}

// A passphrase typed into Person's edit, then Person's Unlock pressed, as in
// the window. On the terminal an empty line is refused and asked again.
void EnterPassphrase(TStubForm& Form, int Person, const TKeysFrom& From) {
    const TControl& Edit = Form.Find(Person == 1 ? "FEdP1" : "FEdP2");
    const TControl& Unlock = Form.Find(Person == 1 ? "FBtnUnlock1" : "FBtnUnlock2");
    const std::optional<int>& Fd = Person == 1 ? From.Fd1 : From.Fd2;
    while (!Form.Entered(Person)) {
        std::string Text = Fd ? plat::ReadFdLine(*Fd) : plat::AskLine(Edit.Hint + ": ", true);
        Form.EditChanged(Edit, Text);
        oru::WipeString(Text);
        Form.Click(Unlock);
        Report(Form, From.Speaker, From.Quiet);
        if (!Form.Entered(Person) && Fd) {
            throw cli::TEnd{cli::exFailed};
        }
    }
}

// The row (from 1) a script names, or a usage error.
size_t RowOf(const TStubForm& Form, const TKeysFrom::TPersonFd& P) {
    if (P.ByRow) {
        const std::string& T = P.Person;
        if (T.size() == 1 && T[0] >= '1' && static_cast<size_t>(T[0] - '0') <= Form.People()) {
            return static_cast<size_t>(T[0] - '0');
        }
        throw cli::EUsage("--person-row takes a row from 1 to " + std::to_string(Form.People()) +
                          ", not \"" + T + "\"");
    }
    for (size_t Row = 1; Row <= Form.People(); ++Row) {
        if (Form.PersonName(Row) == P.Person) {
            return Row;
        }
    }
    throw cli::EUsage("nobody in this file is named \"" + P.Person + "\"");
}

// One person's passphrase into their row, then the row's Unlock, as in the
// window; false when the form refused it.
bool EnterPerson(TStubForm& Form, size_t Row, std::string Text, const TKeysFrom& From) {
    Form.EditChanged(Form.PersonEdit(Row), Text);
    oru::WipeString(Text);
    Form.Click(Form.PersonUnlock(Row));
    Report(Form, From.Speaker, From.Quiet);
    return Form.PersonEntered(Row);
}

// Each person asked by name until enough have entered theirs (Enter skips a
// person), or the descriptors a script named them with.
void EnterPeople(TStubForm& Form, const TKeysFrom& From) {
    if (!From.PeopleFds.empty()) {
        for (const TKeysFrom::TPersonFd& P : From.PeopleFds) {
            const size_t Row = RowOf(Form, P);
            if (Form.PersonEntered(Row)) {
                throw cli::EUsage("the passphrase of " + Form.PersonName(Row) + " is given twice");
            }
            if (!EnterPerson(Form, Row, plat::ReadFdLine(P.Fd), From)) {
                throw cli::TEnd{cli::exFailed};
            }
        }
        if (Form.EnteredPeople() < Form.Needed()) {
            Complain(From.Speaker, "This file needs the passphrases of " +
                                       std::to_string(Form.Needed()) + " of its " +
                                       std::to_string(Form.People()) + " people");
            throw cli::TEnd{cli::exFailed};
        }
        return;
    }
    while (Form.EnteredPeople() < Form.Needed()) {
        for (size_t Row = 1; Row <= Form.People() && Form.EnteredPeople() < Form.Needed(); ++Row) {
            if (Form.PersonEntered(Row)) {
                continue;
            }
            std::string Text =
                plat::AskLine(Form.PersonEdit(Row).Hint + " (Enter to skip): ", true);
            if (!Text.empty()) {
                EnterPerson(Form, Row, std::move(Text), From);
            }
            cli::EndIfInterrupted();
        }
    }
}

// The key material into the form, then Attempt, which runs the payload and
// says whether it got through. A wrong pair, or a key file refused or wrong,
// is asked for again when it was typed here, three rounds at most.
int RunRounds(TStubForm& Form, const TKeysFrom& From, const std::function<bool()>& Attempt) {
    const bool P = Form.Mode() != vel::lmKeyFile;
    for (int Round = 1;; ++Round) {
        if (Form.Mode() == vel::lmPeople) {
            EnterPeople(Form, From);
        } else if (P) {
            EnterPassphrase(Form, 1, From);
            EnterPassphrase(Form, 2, From);
        } else {
            Form.EditChanged(Form.Find("FEdP1"),
                             From.KeyFile
                                 ? *From.KeyFile
                                 : plat::AskLine(Form.Find("FLblP1").Text.Str() + ": ", false));
        }
        cli::EndIfInterrupted();
        if (Attempt()) {
            return cli::exDone;
        }
        const std::exception_ptr Failure = Form.LastFailure();
        const int Code = Failure ? ExitFor(Failure) : cli::exFailed;
        const bool Retry = Failure ? Code == cli::exWrongKey : !P;
        const bool Again = Retry && From.Asked() && Round < MaxRounds;
        ReportFailure(Form, From.Speaker, Again);
        if (!Again) {
            return Code;
        }
    }
}

// What the window shows of a file with nothing to open: a failure (a cut or
// unreadable file) as a complaint alone, the empty stub as its heading and
// explanation, on standard output when that is what was Asked.
void SayWhyNothing(const TStubForm& Form, std::string_view Speaker, bool Asked) {
    if (StatusIsError(Form)) {
        Complain(Speaker, Status(Form));
        return;
    }
    for (const char* Label : {"FLblTitle", "FLblInfo"}) {
        const std::string Text = Form.Find(Label).Text.Str();
        Asked ? Say(Text) : Tell(Text);
    }
}

// The form over the program's own file, refused with status 3 (after what
// the window says of it) when there is no payload to open. The options must
// suit the payload's mode.
std::optional<int> Refusal(const TStubForm& Form, const TKeysFrom& From) {
    if (!Form.Found()) {
        SayWhyNothing(Form, From.Speaker, false);
        return cli::exNotLocked;
    }
    if (Form.Mode() == vel::lmPassphrases && From.KeyFile) {
        throw cli::EUsage("This file needs two passphrases, not a keyfile");
    }
    if (Form.Mode() == vel::lmKeyFile && (From.Fd1 || !From.PeopleFds.empty())) {
        throw cli::EUsage("This file needs a keyfile, not passphrases");
    }
    if (Form.Mode() == vel::lmPassphrases && !From.PeopleFds.empty()) {
        throw cli::EUsage("This file needs two passphrases: give --passphrase-fd twice, without "
                          "--person");
    }
    if (Form.Mode() == vel::lmPeople && From.KeyFile) {
        throw cli::EUsage("This file needs the passphrases of its people, not a keyfile");
    }
    if (Form.Mode() == vel::lmPeople && From.Fd1) {
        throw cli::EUsage("name the person before each --passphrase-fd: --person NAME or "
                          "--person-row N");
    }
    return std::nullopt;
}

// The terminal unlock: the window's heading, its explanation and its status,
// then the questions the window's controls stand for.
int TerminalUnlock(const TContext& C, const cli::TArgs& Args) {
    const bool Quiet = Args.Has("--quiet");
    const TKeysFrom From = KeysFrom(Args, C.Prefix, Quiet);
    TTerminalScreen Screen(C.Own, "Extracting...", Quiet);
    TStubForm Form(Screen);
    Screen.Attach(Form);
    if (const std::optional<int> Refused = Refusal(Form, From)) {
        return *Refused;
    }
    if (!From.Quiet) {
        Tell(Form.Find("FLblTitle").Text.Str());
        Tell(Form.Find("FLblInfo").Text.Str());
        if (C.ProgramLine) {
            Tell(C.ProgramLine(Screen.OwnFile(), Form.PayloadOffset()));
        }
        Tell(Status(Form));
    }
    Form.SetOverwrite(Args.Has("--overwrite"));
    const TControl& Dest = Form.Find("FEdDest");
    std::optional<std::string> Folder = Args.Value("--extract");
    return cli::RunSession(C.Prefix, [&] {
        return RunRounds(Form, From, [&] {
            if (!Folder) {
                const std::string Typed = plat::AskLine(
                    Form.Find("FLblDest").Text.Str() + " [" + Dest.Text.Str() + "]: ", false);
                // Enter keeps the window's default.
                Folder = Typed.empty() ? Dest.Text.Str() : Typed;
            }
            Form.EditChanged(Dest, *Folder);
            Form.Click(Form.DefaultButton());
            if (StatusIsError(Form)) {
                return false;
            }
            Report(Form, C.Prefix, Quiet);
            return true;
        });
    });
}

// --list and --verify: the whole unlock without writing, each entry listed
// or only counted, and what was found summed up.
int Walk(const TContext& C, const cli::TArgs& Args, bool List) {
    const TKeysFrom From = KeysFrom(Args, C.Prefix, true);
    TTerminalScreen Screen(C.Own, "Checking...", Args.Has("--quiet"));
    TStubForm Form(Screen);
    Screen.Attach(Form);
    if (const std::optional<int> Refused = Refusal(Form, From)) {
        return *Refused;
    }
    return cli::RunSession(C.Prefix, [&] {
        return RunRounds(Form, From, [&] {
            int64_t Files = 0;
            int64_t Folders = 0;
            uint64_t Bytes = 0;
            const bool Walked = Form.WalkPayload([&](const vel::TVelEntry& E) {
                if (List) {
                    Screen.EndLine();
                    Say((E.IsDir ? std::string("folder") : std::to_string(E.Size)) + "\t" +
                        TimeText(E.Stamp) + "\t" + plat::DisplayText(E.Name));
                }
                ++(E.IsDir ? Folders : Files);
                Bytes += E.Size;
            });
            if (!Walked) {
                return false;
            }
            Say(std::string(List ? "" : "OK: ") + std::to_string(Files) + " files, " +
                std::to_string(Folders) + " folders, " + std::to_string(Bytes) + " bytes");
            // A person whose passphrase did not match is told so, as after an
            // extraction.
            Report(Form, C.Prefix, Args.Has("--quiet"));
            return true;
        });
    });
}

int Info(const TContext& C) {
    TTerminalScreen Screen(C.Own, "");
    const TStubForm Form(Screen);
    if (!Form.Found()) {
        SayWhyNothing(Form, C.Prefix, true);
        return cli::exNotLocked;
    }
    const vel::THeader Header = ReadPayloadHeader(Screen.OwnFile(), Form.PayloadOffset());
    Say("Quorvel locked program");
    if (C.ProgramLine) {
        Say(C.ProgramLine(Screen.OwnFile(), Form.PayloadOffset()));
    }
    if (Header.Mode == vel::lmPeople) {
        Say("mode: any " + std::to_string(Header.Needed) + " of " +
            std::to_string(Header.People.size()) + " people");
        for (size_t I = 0; I < Header.People.size(); ++I) {
            Say("person " + std::to_string(I + 1) + ": " + Header.People[I].Name);
        }
    } else {
        Say(Form.Mode() == vel::lmPassphrases ? "mode: passphrases" : "mode: key file");
    }
    Say("cipher: " + vel::CipherName(Header.CipherIdx));
    Say("iterations: " + std::to_string(Header.Iterations));
    Say(std::string("compressed: ") + ((Header.Flags & vel::FlagCompressed) ? "yes" : "no"));
    Say("payload: " + std::to_string(Form.PayloadLen()) + " bytes");
    return cli::exDone;
}

// The terminal options, once help and version are out of the way.
int RunOptions(const TContext& C, const cli::TArgs& Args) {
    if (!Args.Operands().empty()) {
        throw cli::EUsage("unexpected argument \"" + Args.Operands().front() + "\"");
    }
    Args.OnlyOneOf({"--info", "--list", "--verify"});
    Args.OnlyOneOf({"--info", "--quiet"});
    for (const std::string_view Other : {"--terminal", "--extract", "--overwrite"}) {
        for (const std::string_view Walking : {"--info", "--list", "--verify"}) {
            Args.OnlyOneOf({Walking, Other});
        }
    }
    for (const std::string_view Key : {"--key-file", "--passphrase-fd"}) {
        Args.OnlyOneOf({"--info", Key});
    }
    Args.OnlyOneOf({"--key-file", "--passphrase-fd"});
    if (Args.Has("--info")) {
        return Info(C);
    }
    if (Args.Has("--list") || Args.Has("--verify")) {
        return Walk(C, Args, Args.Has("--list"));
    }
    return TerminalUnlock(C, Args);
}

int Run(const TOwnProgram& Own, const std::string& Program, const cli::TArgs& Args) {
    if (const std::optional<int> Done = cli::HelpOrVersion(Args, Program, HelpText(Program))) {
        return *Done;
    }
    return RunOptions({Own, Prefix, {}}, Args);
}

} // namespace

std::string HelpText(const std::string& Program) {
    const std::string Usage = "Usage: " + Program + " ";
    const std::string Then(Usage.size(), ' ');
    const std::string Or = "       " + Program + " ";
    return Usage + "[--terminal] [--extract DIR] [--overwrite] [--quiet]\n" + Then +
           "[--key-file FILE | --passphrase-fd N --passphrase-fd M]\n" + Or + "--info\n" + Or +
           "--list | --verify [--key-file FILE | --passphrase-fd N ...]\n" + Or +
           "--help | --version\n" +
           R"(
A Quorvel locked program: two people open it together, each with their
own passphrase, or one person with its key file. Without options it opens
its window; where no display can be opened it asks in the terminal.

  --terminal          unlock in the terminal even on a desktop
  --extract DIR       extract into DIR (no question about the folder)
  --overwrite         replace files that exist
  --key-file FILE     the key file of a program locked with one
)" + cli::PassphraseFdHelp() +
           R"(                      (for a program of any k of n people, once for each
                      person who opens it, after --person or --person-row)
  --person NAME       the person whose descriptor follows, by name
  --person-row N      the same, by the person's row (from 1)
  --info              what the file is: needs no key, writes nothing
  --list              every entry, in payload order, with its size (or
                      "folder") and time (UTC): needs the keys, writes
                      nothing
  --verify            reads, authenticates and walks everything: needs the
                      keys, writes nothing
  --quiet             print nothing but errors and the questions asked
  --help              show this text
  --version           show the version

Passphrases are typed in the terminal, unseen, or handed over on
descriptors; never as arguments or in the environment.

Exit status: 0 done; 1 any other failure; 2 wrong passphrases or key file;
3 not a locked program, the empty stub, or damaged or tampered data; 4 no
display and no terminal to ask on; 64 a usage error; 130 stopped by Ctrl-C.
)";
}

std::optional<int> RunCommandLine(int Argc, const char* const* Argv, const TOwnProgram& Own) {
    const std::string Program = cli::ProgramName(Argc > 0 ? Argv[0] : nullptr, Prefix);
    try {
        const cli::TArgs Args = cli::ParseArgs(Argc, Argv, Options);
        if (Args.Empty()) {
            return std::nullopt;
        }
        return Run(Own, Program, Args);
    } catch (const cli::EUsage& E) {
        return cli::ReportUsage(Prefix, Program, E);
    } catch (const std::exception& E) {
        Complain(Prefix, E.what());
        return cli::exFailed;
    }
}

bool AsksToOpen(int Argc, const char* const* Argv) {
    for (int i = 1; i < Argc; ++i) {
        const std::string_view Arg = Argv[i];
        if (Arg == "--") {
            return false;
        }
        if (Arg == "--open" || Arg.starts_with("--open=")) {
            return true;
        }
    }
    return false;
}

std::string FileToOpen(int Argc, const char* const* Argv) {
    try {
        return cli::ParseArgs(Argc, Argv, OpenOptions).Value("--open").value_or("");
    } catch (const cli::EUsage&) {
        return {};
    }
}

std::optional<int> RunOpenCommandLine(int Argc, const char* const* Argv, const TOpener& Opener) {
    const std::string Program = cli::ProgramName(Argc > 0 ? Argv[0] : nullptr, Opener.Prefix);
    if (Argc == 2 && std::string_view(Argv[1]) == "--open") {
        // The desktop's "Open a locked program": the file is yet to be chosen.
        return std::nullopt;
    }
    try {
        const cli::TArgs Args = cli::ParseArgs(Argc, Argv, OpenOptions);
        const std::string File = Args.Value("--open").value_or("");
        if (File.empty()) {
            throw cli::EUsage("--open needs the locked program to open");
        }
        const bool Alone = Args.Operands().empty() &&
                           std::none_of(OpenOptions.begin() + 1, OpenOptions.end(),
                                        [&](const cli::TOption& O) { return Args.Has(O.Name); });
        if (Alone) {
            return std::nullopt;
        }
        return RunOptions({{File, File}, Opener.Prefix, Opener.ProgramLine}, Args);
    } catch (const cli::EUsage& E) {
        return cli::ReportUsage(Opener.Prefix, Program, E);
    } catch (const std::exception& E) {
        Complain(Opener.Prefix, E.what());
        return cli::exFailed;
    }
}

int RunWithoutDisplay(const char* Argv0, const TOwnProgram& Own) {
    const std::string Program = cli::ProgramName(Argv0, Prefix);
    try {
        if (plat::StdinIsTerminal()) {
            const char* const Argv[] = {Argv0, "--terminal"};
            return Run(Own, Program, cli::ParseArgs(2, Argv, Options));
        }
        TTerminalScreen Screen(Own, "");
        const TStubForm Form(Screen);
        std::string What;
        if (Form.Found()) {
            What = Program + " is a Quorvel locked program (" +
                   (Form.Mode() == vel::lmPeople ? "any " + std::to_string(Form.Needed()) + " of " +
                                                       std::to_string(Form.People()) + " people"
                    : Form.Mode() == vel::lmPassphrases ? "two passphrases"
                                                        : "a key file") +
                   "); run it in a terminal to open it there";
        } else if (Status(Form).empty()) {
            What = Program + " is the empty Quorvel stub, with nothing inside";
        } else {
            What = Program + " cannot be opened: " + Status(Form);
        }
        Complain(Prefix, "cannot open the display, and there is no terminal to ask on: " + What);
        return cli::exNoTerminal;
    } catch (const std::exception& E) {
        Complain(Prefix, E.what());
        return cli::exFailed;
    }
}

} // namespace stub
