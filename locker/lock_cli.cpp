#include "locker/lock_cli.h"

#include "cli/cli_args.h"
#include "crypto/oru_crypto.h"
#include "locker/main_form.h"
#include "locker/program_check.h"
#include "platform/plat_console.h"
#include "platform/plat_dir.h"
#include "platform/plat_path.h"
#include "stub/stub_cli.h"

#include <chrono>
#include <cstdio>
#include <numeric>

namespace locker {

namespace {

constexpr char Prefix[] = "quorvel";
#ifdef _WIN32
// The window is quorvel.exe; this command line is its console twin's.
constexpr bool WindowToo = false;
#else
constexpr bool WindowToo = true;
#endif

constexpr cli::TOption Options[] = {
    {"--lock", true},     {"--output", true},           {"--for", true},    {"--cipher", true},
    {"--key-file", true}, {"--new-key-file", true},     {"--icon", true},   {"--autorun"},
    {"--force"},          {"--passphrase-fd", true, 9}, {"--quiet"},        {"--help"},
    {"--version"},        {"--people", true},           {"--needed", true}, {"--name", true, 9},
};

// Only with --lock.
constexpr std::string_view LockOptions[] = {
    "--output", "--for",     "--cipher", "--key-file",      "--new-key-file",
    "--icon",   "--autorun", "--force",  "--passphrase-fd", "--people",
    "--needed", "--name",    "--quiet"};

using cli::TEnd;

// The window's words where they speak of its buttons and boxes.
constexpr cli::TRewording TerminalWords[] = {
    {"That did not match what is in the first passphrase box.",
     "That did not match the first passphrase typed; type it again."},
    {"That did not match what is in the second passphrase box.",
     "That did not match the second passphrase typed; type it again."},
    {"Now press \"Encrypt and create the locked program\". ", ""},
    {"Press Generate first to create the key file.",
     "Create the key file first (--new-key-file FILE)."},
    {"Both passphrases must be validated first: type each one, press its Lock button, and "
     "re-enter it.",
     "Both passphrases must be typed twice first."},
    {"Choose the file or folder to lock first.",
     "There is no file or folder to lock where --lock says."},
    {"That key file already exists and will not be overwritten. Choose a new name.",
     "That key file already exists and will not be overwritten: give --new-key-file a new "
     "name."},
};

void Complain(const std::string& Text) {
    cli::Complain(Prefix, cli::Reworded(Text, TerminalWords));
}

// A picture the terminal never draws: the window's checks only ask that
// one could be made.
class TNoPicture : public TPicture {};

// The main window's screen, played by the terminal: messages are printed,
// choosers answer what the command line gave, the re-enter dialog asks again
// on the terminal (or takes the one line a descriptor gave), and the run's
// progress is one line on standard error, none when Quiet.
class TTerminalScreen : public IMainScreen {
public:
    TTerminalScreen(bool AForce, bool AQuiet) : FForce(AForce), FQuiet(AQuiet) {}

    void Attach(const TfrmMain& Form) { FForm = &Form; }
    // What the next save chooser answers, and the re-enter dialog.
    void AnswerSave(std::string Path) { FSave = std::move(Path); }
    void AnswerOpen(std::string Path) { FOpen = std::move(Path); }
    void AnswerConfirm(std::optional<int> Fd, const ui::TSecretText& Again) {
        FConfirmFd = Fd;
        FAgain = Again;
    }
    // Whether a warning or an error was shown since the last call.
    bool TakeRefusal() { return std::exchange(FRefused, false); }
    // Whether an information was shown since the last call.
    bool TakeInformed() { return std::exchange(FInformed, false); }

    void ShowMessage(const std::string& Text, TMsgKind Kind) override {
        // What is said starts a line of its own; the next report draws
        // the progress again.
        if (FLine) {
            FLine->Clear();
        }
        if (Kind == TMsgKind::mkInformation) {
            if (!FQuiet) {
                cli::Tell(cli::Reworded(Text, TerminalWords));
            }
            FInformed = true;
        } else {
            Complain(Text);
            FRefused = true;
        }
    }
    std::optional<std::string> SaveFileDialog(const TFileDialogOptions& Dialog) override {
        const std::string Final = Dialog.FinalName ? Dialog.FinalName(FSave) : FSave;
        // Where the window's chooser would ask before replacing, the command
        // line replaces only when told to.
        if (Dialog.OverwritePrompt && !FForce && plat::StatPath(Final, false).Exists) {
            Complain(plat::ShownPath(Final) + " already exists; --force replaces it");
            FRefused = true;
            return std::nullopt;
        }
        return FSave;
    }
    std::optional<std::string> OpenFileDialog(const TFileDialogOptions&) override { return FOpen; }
    std::optional<std::string> PickFolderDialog(const std::string&, const std::string&) override {
        return std::nullopt;
    }
    TModalResult ShowConfirmModal(TfrmConfirm& Dialog) override {
        // A descriptor gives each passphrase once: the one line stands for
        // both entries.
        if (!FConfirmFd) {
            std::string Typed = plat::AskLine("Again: ", true);
            FAgain = Typed;
            oru::WipeString(Typed);
        }
        Dialog.edConfirm.Text = FAgain;
        FAgain.Clear();
        return TModalResult::mrOk;
    }
    void FocusControl(TControl&) override {}
    int Scale(int Value) override { return Value; }
    TPictureRef DecodeResPng(const std::string&, int, int) override { return nullptr; }
    TPictureRef LoadMainIcon(int) override { return nullptr; }
    TPictureRef LoadIconPicture(const TIconImage&) override {
        return std::make_shared<TNoPicture>();
    }
    // A lock session presses no open button: "quorvel --open" is a command
    // line of its own.
    void OpenLockedProgram(const std::string&) override {}
    void ProcessMessages() override {
        if (!FLine || !FLine->Due() || FForm == nullptr) {
            return;
        }
        const auto& Items = FForm->Items();
        const int64_t Total =
            std::accumulate(Items.begin(), Items.end(), int64_t{0},
                            [](int64_t Sum, const vel::TVelFileInfo& I) { return Sum + I.Size; });
        const TControl& Bar = FForm->pbMain;
        const double Done = Bar.Max > 0 ? static_cast<double>(Total) * Bar.Position / Bar.Max : 0;
        const double Seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
        if (Bar.Position == 0) {
            // Deriving the keys: the window's own words.
            FLine->Show(FForm->lblInfo.Text.Str());
            return;
        }
        char Text[96];
        std::snprintf(Text, sizeof Text, "Locking... %d%%, %.1f MB/s",
                      Bar.Max > 0 ? Bar.Position * 100 / Bar.Max : 0,
                      Seconds > 0 ? Done / Seconds / 1048576.0 : 0.0);
        FLine->Show(Text);
    }
    void SetBusyCursor(bool Busy) override {
        if (Busy && !FQuiet) {
            FLine.emplace();
            FStart = std::chrono::steady_clock::now();
        } else {
            FLine.reset();
        }
    }

private:
    bool FForce;
    bool FQuiet;
    const TfrmMain* FForm = nullptr;
    std::string FSave;
    std::optional<std::string> FOpen;
    std::optional<int> FConfirmFd;
    ui::TSecretText FAgain;
    bool FRefused = false;
    bool FInformed = false;
    std::optional<plat::TProgressLine> FLine;
    std::chrono::steady_clock::time_point FStart;
};

// One person's passphrase into their row, then the row's Lock button, as in
// the window: typed twice on the terminal, or one line from a descriptor. A
// refusal on the terminal asks that person again.
void EnterPassphrase(TfrmMain& Form, TTerminalScreen& Screen, int Row,
                     const std::optional<int>& Fd) {
    while (!Form.Locked(Row)) {
        std::string Typed = Fd ? plat::ReadFdLine(*Fd)
                               : plat::AskLine(Row == 1 ? "First person's passphrase: "
                                                        : "Second person's passphrase: ",
                                               true);
        const ui::TSecretText Text = Typed;
        oru::WipeString(Typed);
        Form.PassEdit(Row).Text = Text;
        Screen.AnswerConfirm(Fd, Fd ? Text : ui::TSecretText());
        Form.LockClick(Row == 1 ? Form.btnLock1 : Form.btnLock2);
        if (Screen.TakeRefusal() && Fd) {
            throw TEnd{cli::exFailed};
        }
    }
}

// Each person's passphrase for their row, asked by name and typed twice on
// the terminal, or one line from their descriptor. A refusal on the terminal
// asks that person again.
void EnterPeople(TfrmMain& Form, TTerminalScreen& Screen, const std::vector<int>& Fds) {
    for (size_t Row = 1; Row <= Form.People(); ++Row) {
        const std::optional<int> Fd = Fds.empty() ? std::nullopt : std::optional<int>(Fds[Row - 1]);
        while (!Form.PersonValidated(Row)) {
            std::string Typed =
                Fd ? plat::ReadFdLine(*Fd)
                   : plat::AskLine("Passphrase of " + Form.PersonName(Row) + ": ", true);
            const ui::TSecretText Text = Typed;
            oru::WipeString(Typed);
            Screen.AnswerConfirm(Fd, Fd ? Text : ui::TSecretText());
            Form.ValidatePerson(Row, Text);
            if (Screen.TakeRefusal() && Fd) {
                throw TEnd{cli::exFailed};
            }
        }
    }
}

// A whole number from 2 to 9 for Option.
size_t PeopleCount(std::string_view Option, const std::string& Text) {
    if (Text.size() != 1 || Text[0] < '2' || Text[0] > '9') {
        throw cli::EUsage(std::string(Option) + " takes a number from 2 to 9, not \"" + Text +
                          "\"");
    }
    return static_cast<size_t>(Text[0] - '0');
}

// --people N --needed K --name NAME...: the rows of the form, or none for the
// two-person lock. Each descriptor of --passphrase-fd goes with a row.
struct TPeopleArgs {
    size_t People = 2;
    size_t Needed = 2;
    std::vector<std::string> Names;
    std::vector<int> Fds;
};

std::optional<TPeopleArgs> PeopleArgs(const cli::TArgs& Args) {
    if (!Args.Has("--people")) {
        Args.Needs("--needed", {"--people"});
        Args.Needs("--name", {"--people"});
        return std::nullopt;
    }
    Args.OnlyOneOf({"--people", "--key-file"});
    Args.OnlyOneOf({"--people", "--new-key-file"});
    TPeopleArgs P;
    P.People = PeopleCount("--people", *Args.Value("--people"));
    const std::optional<std::string> Needed = Args.Value("--needed");
    if (!Needed) {
        throw cli::EUsage("--people needs --needed K, how many of them open the program");
    }
    P.Needed = PeopleCount("--needed", *Needed);
    if (P.Needed > P.People) {
        throw cli::EUsage("--needed " + *Needed + " is more than the " + std::to_string(P.People) +
                          " people");
    }
    P.Names = Args.Values("--name");
    if (P.Names.size() > P.People) {
        throw cli::EUsage("--name is given more often than there are people");
    }
    for (const std::string& Fd : Args.Values("--passphrase-fd")) {
        P.Fds.push_back(cli::DescriptorArg("--passphrase-fd", Fd));
    }
    if (!P.Fds.empty() && P.Fds.size() != P.People) {
        throw cli::EUsage("--passphrase-fd is given " + std::to_string(P.Fds.size()) +
                          " times; give it once for each of the " + std::to_string(P.People) +
                          " people, in row order");
    }
    return P;
}

std::string SystemName(TTarget Target) {
    return Target == TTarget::tgWindows ? "Windows" : "Linux";
}

// The system the program is for: as --for names it, else as the output's
// extension says, else this one. A --for the name contradicts is refused
// rather than a program made that its name misrepresents.
TTarget ChosenTarget(const cli::TArgs& Args, const std::string& Output) {
    const std::optional<TTarget> ByName = TargetOfName(Output);
    const std::optional<std::string> For = Args.Value("--for");
    if (!For) {
        return ByName.value_or(ThisSystem);
    }
    std::optional<TTarget> Named;
    for (const TTarget T : {TTarget::tgLinux, TTarget::tgWindows}) {
        if (*For == TargetName(T)) {
            Named = T;
        }
    }
    if (!Named) {
        throw cli::EUsage("--for takes linux or windows, not \"" + *For + "\"");
    }
    if (ByName && *ByName != *Named) {
        throw cli::EUsage("--for " + *For + " makes a " + SystemName(*Named) + " program, but " +
                          Output + " names a " + SystemName(*ByName) + " one; end it in " +
                          LockedExtFor(*Named) + " or leave --for out");
    }
    return *Named;
}

int Lock(const cli::TArgs& Args) {
    const std::optional<std::string> Output = Args.Value("--output");
    if (!Output) {
        throw cli::EUsage("--lock needs --output FILE");
    }
    if (Output->empty()) {
        throw cli::EUsage("--output needs a file name");
    }
    // A name whose last part is a folder's would become a hidden ".run" in it.
    const std::string Leaf = ExtractFileName(*Output);
    if (Leaf.empty() || Leaf == "." || Leaf == "..") {
        throw cli::EUsage("--output names a folder, not a file: " + *Output);
    }
    const TTarget Target = ChosenTarget(Args, *Output);
    if (Args.Has("--autorun") && Target != TTarget::tgWindows) {
        throw cli::EUsage("--autorun is for Windows programs: autorun.inf is a Windows file");
    }
    Args.OnlyOneOf({"--key-file", "--new-key-file", "--passphrase-fd"});
    const std::optional<TPeopleArgs> People = PeopleArgs(Args);
    std::optional<int> Fd1;
    std::optional<int> Fd2;
    if (!People) {
        if (Args.Values("--passphrase-fd").size() > 2) {
            throw cli::EUsage("--passphrase-fd is given more than twice; without --people give "
                              "it twice, first person first");
        }
        if (const std::optional<cli::TPassphraseFds> Fds = cli::PassphraseFds(Args)) {
            Fd1 = Fds->First;
            Fd2 = Fds->Second;
        }
    }
    const std::string Cipher = Args.Value("--cipher").value_or("aes-256-gcm");
    try {
        vel::CipherIndex(Cipher);
    } catch (const std::exception& E) {
        throw cli::EUsage(E.what());
    }

    TTerminalScreen Screen(Args.Has("--force"), Args.Has("--quiet"));
    TfrmMain Form(Screen, LockIterations, std::chrono::steady_clock::now);
    Screen.Attach(Form);
    Form.SetTarget(Target);
    if (People) {
        Form.SetPeople(People->People, People->Needed);
        for (size_t Row = 1; Row <= People->Names.size(); ++Row) {
            Form.SetPersonName(Row, People->Names[Row - 1]);
        }
    }
    return cli::RunSession(Prefix, [&] {
        Form.edSource.Text = *Args.Value("--lock");
        // The program's name, as the name box holds it: the autorun label.
        Form.edExeName.Text = ExtractFileName(*Output);
        // The suite's name as the core spells it picks the entry of the cipher box.
        Form.cbAlgorithm.ItemIndex =
            vel::CipherName(vel::CipherIndex(Cipher)) == "chacha20-poly1305" ? 1 : 0;
        Form.chkIni.Checked = Args.Has("--autorun");
        if (const auto Icon = Args.Value("--icon")) {
            Screen.AnswerOpen(plat::AbsolutePath(*Icon));
            Form.IconClick(Form.btnIcon);
            if (Screen.TakeRefusal()) {
                return cli::exFailed;
            }
        }
        // Nobody types a passphrase and no key file is made for a run that
        // cannot go ahead: the lock run's checks of what the command line
        // names come first, with their messages; Encrypt makes them again.
        try {
            const std::string Source = CheckedSource(Form.edSource.Text.Str());
            CheckedProgramName(Form.edExeName.Text.Str());
            CheckedOutputPath(Source, *Output, Target);
        } catch (const ELockCheck& E) {
            Complain(E.what());
            return cli::exFailed;
        }
        const auto KeyFile = Args.Value("--key-file");
        const auto NewKeyFile = Args.Value("--new-key-file");
        if (KeyFile || NewKeyFile) {
            Form.chkKeyFile.Checked = true;
            Form.KeyFileClick(Form.chkKeyFile);
            if (NewKeyFile) {
                // Absolute, as the window's chooser gives it.
                Screen.AnswerSave(plat::AbsolutePath(*NewKeyFile));
                Form.KeyGenClick(Form.btnGenerate);
                if (Screen.TakeRefusal()) {
                    return cli::exFailed;
                }
            } else {
                Form.UseKeyFile(plat::AbsolutePath(*KeyFile));
            }
        } else if (People && !(People->People == 2 && People->Needed == 2)) {
            // The names are checked before anybody types.
            for (size_t Row = 1; Row <= Form.People(); ++Row) {
                const std::string& Name = Form.PersonName(Row);
                if (!vel::IsPersonName(Name)) {
                    throw cli::EUsage("--name \"" + Name +
                                      "\" is not a name: 1 to 64 bytes of text without control "
                                      "characters");
                }
                for (size_t Other = 1; Other < Row; ++Other) {
                    if (Form.PersonName(Other) == Name) {
                        throw cli::EUsage("--name \"" + Name + "\" is given twice");
                    }
                }
            }
            EnterPeople(Form, Screen, People->Fds);
        } else {
            const auto FdOf = [&](size_t I) {
                return People && !People->Fds.empty() ? std::optional<int>(People->Fds[I])
                                                      : (I == 0 ? Fd1 : Fd2);
            };
            EnterPassphrase(Form, Screen, 1, FdOf(0));
            EnterPassphrase(Form, Screen, 2, FdOf(1));
        }
        cli::EndIfInterrupted();
        Screen.AnswerSave(*Output);
        Screen.TakeRefusal();
        Screen.TakeInformed();
        Form.EncryptClick(Form.btnEncrypt);
        // The window's report is the one information a run that did its work
        // shows; a run that was stopped says so only in the status line.
        if (Screen.TakeRefusal()) {
            return cli::exFailed;
        }
        if (Screen.TakeInformed()) {
            // The program is saved: a stop that came once it was named ends
            // nothing, and the run ends as done.
            throw TEnd{cli::exDone};
        }
        Complain(Form.lblInfo.Text.Str());
        return cli::exFailed;
    });
}

} // namespace

std::string HelpText(const std::string& Program) {
    const std::string Usage = "Usage: " + Program + " ";
    const std::string Then(Usage.size(), ' ');
    const std::string Or = "       " + Program + " ";
    return (WindowToo ? Usage + "                 the window\n" + Or : Usage) +
           "--lock SOURCE --output FILE [--for linux|windows]\n" + Then +
           "[--cipher aes-256-gcm|chacha20-poly1305]\n" + Then +
           "[--key-file FILE | --new-key-file FILE] [--icon FILE.ico]\n" + Then +
           "[--autorun] [--force] [--quiet] [--passphrase-fd N --passphrase-fd M]\n" + Then +
           "[--people N --needed K [--name NAME]... [--passphrase-fd N]...]\n" + Or +
           "--open PROGRAM [--info | --list | --verify | --extract DIR]\n" + Then +
           "[--terminal] [--overwrite]\n" + Then +
           "[--key-file FILE | --passphrase-fd N --passphrase-fd M]\n" + Or +
           "--help | --version\n" +
           R"(
Locks a file or folder into a program that opens only for two people
together, each with their own passphrase, or for whoever holds its key file.

  --lock SOURCE       the file or folder to lock
  --output FILE       the locked program; its extension tells the system:
                      .exe for Windows, .run for Linux (appended when FILE
                      ends in neither)
  --for SYSTEM        linux or windows: the system the program is for; by
                      default the one FILE's extension names, else this one
  --cipher NAME       aes-256-gcm (the default) or chacha20-poly1305
  --key-file FILE     lock with this key file instead of passphrases
  --new-key-file FILE create a new key file and lock with it
  --icon FILE.ico     the locked program's icon
  --autorun           write autorun.inf beside the (Windows) program
  --force             replace FILE when it exists
  --quiet             print nothing but errors and the questions asked
)" + cli::PassphraseFdHelp() +
           R"(                      (or once for each person, in row order, with --people)
  --people N          lock for N people (2 to 9), any K of whom open it
  --needed K          how many of the people open it (2 to N)
  --name NAME         the next person's name, in row order ("Person N"
                      for a person not named); names are stored in the
                      clear
  --open PROGRAM      open a locked program (.run or .exe) as data, without
                      running it, with the options of the locked program's
                      own command line (see its --help); --info also says
                      whether its program part is a genuine one of this
                      version
  --help              show this text
  --version           show the version

Each person types their passphrase twice in the terminal, unseen; a script
hands them over on descriptors; never as arguments or in the environment.
With --people, any K who open the program can test the other people's
passphrases offline: a passphrase given for such a lock must not be used
anywhere else.

Exit status: 0 done; 1 any other failure; 2 wrong passphrases or key file
(--open); 3 not a locked program, the empty stub, or damaged or tampered
data (--open); 4 no display and no terminal to ask on; 64 a usage error;
130 stopped by Ctrl-C.
)";
}

std::optional<int> RunCommandLine(int Argc, const char* const* Argv) {
    if (stub::AsksToOpen(Argc, Argv)) {
        // A locked program read as data, with its own terminal options.
        return stub::RunOpenCommandLine(Argc, Argv, {Prefix, ProgramPartLine});
    }
    const std::string Program = cli::ProgramName(Argc > 0 ? Argv[0] : nullptr, Prefix);
    try {
        const cli::TArgs Args = cli::ParseArgs(Argc, Argv, Options);
        if (const std::optional<int> Done = cli::HelpOrVersion(Args, Program, HelpText(Program))) {
            return Done;
        }
        if (!Args.Has("--lock")) {
            for (const std::string_view Option : LockOptions) {
                Args.Needs(Option, {"--lock"});
            }
            // Files for the window, as a launcher hands them over.
            return std::nullopt;
        }
        if (!Args.Operands().empty()) {
            throw cli::EUsage("unexpected argument \"" + Args.Operands().front() + "\"");
        }
        return Lock(Args);
    } catch (const cli::EUsage& E) {
        return cli::ReportUsage(Prefix, Program, E);
    } catch (const std::exception& E) {
        Complain(E.what());
        return cli::exFailed;
    }
}

int RunWithoutDisplay(const char* Argv0) {
    const std::string Program = cli::ProgramName(Argv0, Prefix);
    Complain("cannot open the display; to lock in a terminal, run " + Program +
             " --lock SOURCE --output FILE (" + Program + " --help)");
    return cli::exNoTerminal;
}

} // namespace locker
