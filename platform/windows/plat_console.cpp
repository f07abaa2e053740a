// The console on Windows: questions asked on the process's console with echo
// off through SetConsoleMode, console events (Ctrl+C, Ctrl+Break, the closing
// of the console) noted instead of ending the program, the standard streams
// written as a console or a script takes them, and the console window a
// window program opens for a session of its own.
#include "platform/plat_console.h"

#include "crypto/oru_crypto.h"
#include "platform/plat_console_line.h"
#include "platform/windows/plat_own_console.h"
#include "platform/windows/plat_win.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

namespace plat {

namespace {

// What TNoteSignals noted: the first signal since it came.
std::atomic<int> GNoted{0};
constexpr int NoteSignals[] = {SIGINT, SIGBREAK, SIGTERM};
using TSignalHandler = void (*)(int);
TSignalHandler GNoteFormer[std::size(NoteSignals)];

// The question waiting for its answer: the signal that ended it, the input
// to wake, and an event for a read the system ended before the handler came.
std::atomic<int> GAskSignal{0};
std::atomic<HANDLE> GAskInput{nullptr};
HANDLE GAskEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);

bool IsConsole(HANDLE H) {
    DWORD Mode = 0;
    return H != nullptr && H != INVALID_HANDLE_VALUE && GetConsoleMode(H, &Mode) != 0;
}

HANDLE OpenConsole(const wchar_t* Name) {
    return CreateFileW(Name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

// An Enter on the question's input, so that the read waiting there returns
// (a console does not end a read on Ctrl+C everywhere, Wine's among them).
void WakeQuestion() {
    const HANDLE In = GAskInput.load();
    if (In == nullptr) {
        return;
    }
    INPUT_RECORD Keys[2] = {};
    for (int I = 0; I < 2; ++I) {
        Keys[I].EventType = KEY_EVENT;
        Keys[I].Event.KeyEvent.bKeyDown = I == 0;
        Keys[I].Event.KeyEvent.wRepeatCount = 1;
        Keys[I].Event.KeyEvent.wVirtualKeyCode = VK_RETURN;
        Keys[I].Event.KeyEvent.uChar.UnicodeChar = L'\r';
    }
    DWORD Written = 0;
    WriteConsoleInputW(In, Keys, 2, &Written);
}

BOOL WINAPI OnAskEvent(DWORD Event) {
    const int Signal = win::SignalOfConsoleEvent(Event);
    if (Signal == 0) {
        return FALSE;
    }
    int None = 0;
    GAskSignal.compare_exchange_strong(None, Signal);
    SetEvent(GAskEvent);
    WakeQuestion();
    win::HoldOnClose(Event);
    return TRUE;
}

void Note(int Signal) {
    int None = 0;
    GNoted.compare_exchange_strong(None, Signal);
}

BOOL WINAPI OnNoteEvent(DWORD Event) {
    const int Signal = win::SignalOfConsoleEvent(Event);
    if (Signal == 0) {
        return FALSE;
    }
    Note(Signal);
    win::HoldOnClose(Event);
    return TRUE;
}

// A signal raised in the program (plat_stop raises the one that stopped a
// run once the run has cleaned up).
extern "C" void OnNoteSignal(int Signal) {
    Note(Signal);
    // The C runtime puts back the default before it calls a handler.
    std::signal(Signal, OnNoteSignal);
}

// UTF-8 as UTF-16, each malformed byte as U+FFFD, "\n" as "\r\n" when Lines.
std::wstring WideText(std::string_view Text, bool Lines) {
    std::wstring Wide;
    if (!Text.empty()) {
        const int Size = static_cast<int>(Text.size());
        Wide.resize(
            static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, Text.data(), Size, nullptr, 0)));
        MultiByteToWideChar(CP_UTF8, 0, Text.data(), Size, Wide.data(),
                            static_cast<int>(Wide.size()));
    }
    if (!Lines) {
        return Wide;
    }
    std::wstring Out;
    for (const wchar_t C : Wide) {
        if (C == L'\n') {
            Out += L'\r';
        }
        Out += C;
    }
    return Out;
}

void WriteConsoleText(HANDLE H, const std::wstring& Text) {
    for (size_t Done = 0; Done < Text.size();) {
        DWORD N = 0;
        if (!WriteConsoleW(H, Text.data() + Done, static_cast<DWORD>(Text.size() - Done), &N,
                           nullptr) ||
            N == 0) {
            return; // a console that went away only loses what was shown
        }
        Done += N;
    }
}

void WriteStd(DWORD Which, std::string_view Text) {
    const HANDLE H = GetStdHandle(Which);
    if (H == nullptr || H == INVALID_HANDLE_VALUE) {
        return;
    }
    if (IsConsole(H)) {
        WriteConsoleText(H, WideText(Text, true));
        return;
    }
    std::string Bytes;
    for (const char C : Text) {
        if (C == '\n') {
            Bytes += '\r';
        }
        Bytes += C;
    }
    for (size_t Done = 0; Done < Bytes.size();) {
        DWORD N = 0;
        if (!WriteFile(H, Bytes.data() + Done, static_cast<DWORD>(Bytes.size() - Done), &N,
                       nullptr) ||
            N == 0) {
            return;
        }
        Done += N;
    }
}

[[noreturn]] void RaiseSystem(const std::string& What, DWORD Error) {
    throw std::runtime_error(What + ": " + std::strerror(win::ErrnoOf(Error)));
}

// The process's console, opened for one question; closed when it goes.
class TConsole {
public:
    TConsole() : FIn(OpenConsole(L"CONIN$")), FOut(OpenConsole(L"CONOUT$")) {}
    TConsole(const TConsole&) = delete;
    TConsole& operator=(const TConsole&) = delete;
    ~TConsole() {
        for (const HANDLE H : {FIn, FOut}) {
            if (H != INVALID_HANDLE_VALUE) {
                CloseHandle(H);
            }
        }
    }

    bool Open() const { return IsConsole(FIn) && FOut != INVALID_HANDLE_VALUE; }
    HANDLE In() const { return FIn; }
    void Write(std::string_view Text) const { WriteConsoleText(FOut, WideText(Text, true)); }

private:
    HANDLE FIn;
    HANDLE FOut;
};

// While one lives, the console's events end the question instead of the
// program.
class TAskEvents {
public:
    explicit TAskEvents(HANDLE In) {
        GAskSignal.store(0);
        ResetEvent(GAskEvent);
        GAskInput.store(In);
        SetConsoleCtrlHandler(OnAskEvent, TRUE);
    }
    TAskEvents(const TAskEvents&) = delete;
    TAskEvents& operator=(const TAskEvents&) = delete;
    ~TAskEvents() {
        SetConsoleCtrlHandler(OnAskEvent, FALSE);
        GAskInput.store(nullptr);
    }

    // The signal that ended the read; when the read brought nothing, the
    // handler may still be on its way (the system calls it on a thread of
    // its own), and is given a moment.
    static int Signal(bool Read) {
        if (!Read && GAskSignal.load() == 0) {
            WaitForSingleObject(GAskEvent, 1000);
        }
        return GAskSignal.load();
    }
};

// The console's line input with echo off (or on), and back as it was when
// this goes.
class TInputMode {
public:
    TInputMode(HANDLE AIn, bool Secret) : FIn(AIn) {
        if (!GetConsoleMode(FIn, &FOld)) {
            RaiseSystem("Cannot switch off echo on the terminal", GetLastError());
        }
        DWORD Mode = FOld | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT | ENABLE_ECHO_INPUT;
        if (Secret) {
            Mode &= ~static_cast<DWORD>(ENABLE_ECHO_INPUT);
            // What was typed before the question was shown is dropped, as it
            // was typed with echo on.
            FlushConsoleInputBuffer(FIn);
        }
        if (!SetConsoleMode(FIn, Mode)) {
            RaiseSystem("Cannot switch off echo on the terminal", GetLastError());
        }
        FSet = true;
    }
    TInputMode(const TInputMode&) = delete;
    TInputMode& operator=(const TInputMode&) = delete;
    ~TInputMode() { Restore(); }

    void Restore() {
        if (FSet) {
            SetConsoleMode(FIn, FOld);
            FSet = false;
        }
    }

private:
    HANDLE FIn;
    DWORD FOld = 0;
    bool FSet = false;
};

// UTF-16 typed on the console, wiped when it goes.
class TWideLine {
public:
    TWideLine() : FChars(MaxLine) {}
    TWideLine(const TWideLine&) = delete;
    TWideLine& operator=(const TWideLine&) = delete;
    ~TWideLine() { oru::WipeFill(FChars.data(), FChars.size() * sizeof(wchar_t), 0); }

    wchar_t* End() { return FChars.data() + FLen; }
    DWORD Room() const { return static_cast<DWORD>(FChars.size() - FLen); }
    size_t Size() const { return FLen; }
    void Grow(DWORD N) { FLen += N; }
    bool HasLine() const { return std::wmemchr(FChars.data(), L'\n', FLen) != nullptr; }
    // Ctrl+Z first: the console's end of input.
    bool Ended() const { return FLen > 0 && FChars[0] == L'\x1a'; }
    // The text before the line end, in UTF-8.
    std::string Line() const {
        const wchar_t* Begin = FChars.data();
        const wchar_t* Nl = std::wmemchr(Begin, L'\n', FLen);
        size_t Len = Nl ? static_cast<size_t>(Nl - Begin) : FLen;
        if (Len > 0 && Begin[Len - 1] == L'\r') {
            --Len;
        }
        if (Len == 0) {
            return {};
        }
        const int Size = static_cast<int>(Len);
        std::string Out(static_cast<size_t>(WideCharToMultiByte(CP_UTF8, 0, Begin, Size, nullptr, 0,
                                                                nullptr, nullptr)),
                        '\0');
        WideCharToMultiByte(CP_UTF8, 0, Begin, Size, Out.data(), static_cast<int>(Out.size()),
                            nullptr, nullptr);
        return Out;
    }

private:
    std::vector<wchar_t> FChars;
    size_t FLen = 0;
};

} // namespace

bool IsScriptHandle(DWORD Which) {
    const HANDLE H = GetStdHandle(Which);
    if (H == nullptr || H == INVALID_HANDLE_VALUE) {
        return false;
    }
    switch (GetFileType(H)) {
    case FILE_TYPE_PIPE:
    case FILE_TYPE_DISK:
        return true;
    case FILE_TYPE_CHAR:
        return !IsConsole(H);
    default:
        return false;
    }
}

bool StdinIsTerminal() {
    return IsConsole(GetStdHandle(STD_INPUT_HANDLE));
}

bool StderrIsTerminal() {
    return IsConsole(GetStdHandle(STD_ERROR_HANDLE));
}

void WriteOut(std::string_view Text) {
    WriteStd(STD_OUTPUT_HANDLE, Text);
}

void WriteErr(std::string_view Text) {
    WriteStd(STD_ERROR_HANDLE, Text);
}

std::string AskLine(std::string_view Prompt, bool Secret) {
    // A signal noted since the last question ends this one before it is asked.
    if (const int Noted = GNoted.load()) {
        throw EConsoleInterrupted(Noted);
    }
    const TConsole Term;
    if (!Term.Open()) {
        throw ENoTerminal("There is no terminal to ask on");
    }
    const TAskEvents Events(Term.In());
    TInputMode Mode(Term.In(), Secret);
    Term.Write(Prompt);
    TWideLine Buf;
    while (!Buf.HasLine()) {
        if (Buf.Room() == 0) {
            throw std::runtime_error("The answer is too long");
        }
        DWORD Got = 0;
        const BOOL Read = ReadConsoleW(Term.In(), Buf.End(), Buf.Room(), &Got, nullptr);
        if (const int Signal = TAskEvents::Signal(Read && Got > 0)) {
            Mode.Restore();
            // The Enter that woke the read, when the console ended it first.
            FlushConsoleInputBuffer(Term.In());
            Term.Write("\n");
            throw EConsoleInterrupted(Signal);
        }
        if (!Read) {
            RaiseSystem("Cannot read from the terminal", GetLastError());
        }
        Buf.Grow(Got);
        if (Got == 0 || Buf.Ended()) {
            if (Buf.Size() == 0 || Buf.Ended()) {
                Term.Write("\n");
                throw ENoTerminal("No answer: the input ended");
            }
            break;
        }
    }
    if (Secret) {
        // The Enter that ended the line was not echoed either.
        Term.Write("\n");
    }
    return Buf.Line();
}

std::string ReadFdLine(int Fd) {
    const std::string Where = "descriptor " + std::to_string(Fd);
    const HANDLE In = Fd == 0 ? GetStdHandle(STD_INPUT_HANDLE) : nullptr;
    if (In == nullptr || In == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("Cannot read " + Where + ": " + std::strerror(EBADF));
    }
    return console::ReadLineBytes(Where, [&](char& Byte) {
        DWORD N = 0;
        if (ReadFile(In, &Byte, 1, &N, nullptr)) {
            return N == 1;
        }
        const DWORD Error = GetLastError();
        // The writer closed its end of the pipe: the end of the input.
        if (Error == ERROR_BROKEN_PIPE || Error == ERROR_HANDLE_EOF) {
            return false;
        }
        RaiseSystem("Cannot read " + Where, Error);
    });
}

const int MaxReadFd = 0;

TNoteSignals::TNoteSignals() {
    GNoted.store(0);
    for (size_t I = 0; I < std::size(NoteSignals); ++I) {
        GNoteFormer[I] = std::signal(NoteSignals[I], OnNoteSignal);
        // A signal the program was started to ignore stays ignored.
        if (GNoteFormer[I] == SIG_IGN) {
            std::signal(NoteSignals[I], SIG_IGN);
        }
    }
    SetConsoleCtrlHandler(OnNoteEvent, TRUE);
}

TNoteSignals::~TNoteSignals() {
    SetConsoleCtrlHandler(OnNoteEvent, FALSE);
    for (size_t I = 0; I < std::size(NoteSignals); ++I) {
        std::signal(NoteSignals[I], GNoteFormer[I]);
    }
    GNoted.store(0);
}

int TNoteSignals::Noted() noexcept {
    return GNoted.load();
}

namespace console {

// Without sequences that clear to the end of the line, which not every
// Windows console reads: a shorter text is followed by enough spaces to cover
// the one before.
void ShowProgress(std::string_view Text, size_t& Width) {
    std::wstring Line = L"\r" + WideText(Text, false);
    const size_t Shown = Line.size() - 1;
    if (Shown < Width) {
        Line.append(Width - Shown, L' ');
    }
    Width = Shown;
    WriteConsoleText(GetStdHandle(STD_ERROR_HANDLE), Line);
}

void ClearProgress(size_t& Width) {
    WriteConsoleText(GetStdHandle(STD_ERROR_HANDLE), L"\r" + std::wstring(Width, L' ') + L"\r");
    Width = 0;
}

} // namespace console

TOwnConsole::TOwnConsole() {
    if (IsScriptHandle(STD_INPUT_HANDLE)) {
        return;
    }
    const DWORD Std[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    bool Script[std::size(Std)];
    HANDLE Former[std::size(Std)];
    for (size_t I = 0; I < std::size(Std); ++I) {
        Script[I] = IsScriptHandle(Std[I]);
        Former[I] = GetStdHandle(Std[I]);
    }
    // Fails when the program has a console already, which it then keeps.
    if (!AllocConsole()) {
        return;
    }
    FOpened = true;
    SetConsoleTitleW(L"Quorvel");
    FIn = OpenConsole(L"CONIN$");
    FOut = OpenConsole(L"CONOUT$");
    for (size_t I = 0; I < std::size(Std); ++I) {
        SetStdHandle(Std[I], Script[I] ? Former[I] : I == 0 ? FIn : FOut);
        FShows = FShows || (I > 0 && !Script[I]);
    }
}

TOwnConsole::~TOwnConsole() {
    if (!FOpened) {
        return;
    }
    const DWORD Std[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (const DWORD Which : Std) {
        if (GetStdHandle(Which) == FIn || GetStdHandle(Which) == FOut) {
            SetStdHandle(Which, nullptr);
        }
    }
    for (const HANDLE H : {FIn, FOut}) {
        if (H != INVALID_HANDLE_VALUE) {
            CloseHandle(H);
        }
    }
    FreeConsole();
}

void TOwnConsole::WaitForEnter() {
    // A script that takes both outputs reads what was said there.
    if (!FOpened || !FShows) {
        return;
    }
    try {
        AskLine("Press Enter to close this window.", false);
    } catch (const std::exception&) {
        // Ctrl+C, or the window closed: it closes all the same.
    }
}

} // namespace plat
