// What a window test under Wine needs to know of the Win32 windows on the
// screen, whose controls have no X windows of their own: where a control is,
// whether it has the keyboard focus, what it holds. A script asks on standard
// input, one question a line, fields split by tabs; each answer is one line,
// "ok" and what was asked for, once the window's state is what the question
// waits for, or "timeout: ..." after a minute, which only a hang reaches.
//
//   window TITLE              a visible top-level window of that title is there
//   gone TITLE                none is
//   point TITLE STEP...       the control is visible and enabled: "ok X Y", its
//                             centre in screen pixels
//   shown TITLE STEP...       the control is visible
//   focus TITLE [STEP...]     the keyboard focus is on the control (with no
//                             step: anywhere in the window)
//   length N TITLE [STEP...]  the control (with no step: the focused one)
//                             holds N characters
//   text TEXT TITLE STEP...   the control holds TEXT
//
// A STEP finds a child of the window found so far: "Class", "Class=Text" or
// "Class=Prefix*", and "#N" after either for the N-th of them shown (from 1).
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

std::wstring Wide(const std::string& Utf8) {
    if (Utf8.empty()) {
        return {};
    }
    const int N =
        MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), nullptr, 0);
    std::wstring Out(static_cast<size_t>(N), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), Out.data(), N);
    return Out;
}

std::vector<std::string> Split(const std::string& Line) {
    std::vector<std::string> Fields;
    size_t From = 0;
    for (size_t Tab; (Tab = Line.find('\t', From)) != std::string::npos; From = Tab + 1) {
        Fields.push_back(Line.substr(From, Tab - From));
    }
    Fields.push_back(Line.substr(From));
    return Fields;
}

// The window's own text, as the system keeps it for every window; an edit
// control's typed text is asked of the control itself (TextOf).
std::wstring NameOf(HWND Window) {
    wchar_t Buf[1024];
    const int N = GetWindowTextW(Window, Buf, static_cast<int>(std::size(Buf)));
    return std::wstring(Buf, static_cast<size_t>(N > 0 ? N : 0));
}

std::optional<std::wstring> TextOf(HWND Window) {
    DWORD_PTR Length = 0;
    if (!SendMessageTimeoutW(Window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 1000, &Length)) {
        return std::nullopt;
    }
    std::wstring Text(Length + 1, L'\0');
    DWORD_PTR Got = 0;
    if (!SendMessageTimeoutW(Window, WM_GETTEXT, Text.size(), reinterpret_cast<LPARAM>(Text.data()),
                             SMTO_ABORTIFHUNG, 1000, &Got)) {
        return std::nullopt;
    }
    Text.resize(Got);
    return Text;
}

struct TStep {
    std::wstring Class;
    std::optional<std::wstring> Text;
    bool Prefix = false;
    int Nth = 1;
};

TStep ParseStep(const std::string& Field) {
    TStep S;
    std::string Rest = Field;
    if (const size_t Hash = Rest.rfind('#');
        Hash != std::string::npos && Hash + 1 < Rest.size() &&
        Rest.find_first_not_of("0123456789", Hash + 1) == std::string::npos) {
        S.Nth = std::stoi(Rest.substr(Hash + 1));
        Rest.resize(Hash);
    }
    if (const size_t Eq = Rest.find('='); Eq != std::string::npos) {
        std::wstring Text = Wide(Rest.substr(Eq + 1));
        if (!Text.empty() && Text.back() == L'*') {
            Text.pop_back();
            S.Prefix = true;
        }
        S.Text = std::move(Text);
        Rest.resize(Eq);
    }
    S.Class = Wide(Rest);
    return S;
}

HWND Child(HWND Parent, const TStep& S) {
    int Seen = 0;
    for (HWND C = FindWindowExW(Parent, nullptr, S.Class.c_str(), nullptr); C != nullptr;
         C = FindWindowExW(Parent, C, S.Class.c_str(), nullptr)) {
        // Counted as a person counts them: the hidden ones are not there.
        if (!IsWindowVisible(C)) {
            continue;
        }
        if (S.Text) {
            const std::wstring Name = NameOf(C);
            if (S.Prefix ? Name.rfind(*S.Text, 0) != 0 : Name != *S.Text) {
                continue;
            }
        }
        if (++Seen == S.Nth) {
            return C;
        }
    }
    return nullptr;
}

HWND TopLevel(const std::string& Title) {
    const std::wstring Wanted = Wide(Title);
    for (HWND W = FindWindowExW(nullptr, nullptr, nullptr, Wanted.c_str()); W != nullptr;
         W = FindWindowExW(nullptr, W, nullptr, Wanted.c_str())) {
        if (IsWindowVisible(W)) {
            return W;
        }
    }
    return nullptr;
}

// The control that Fields (a title, then steps) name, if it is there now.
HWND Find(const std::vector<std::string>& Fields, size_t From) {
    HWND W = TopLevel(Fields.at(From));
    for (size_t I = From + 1; W != nullptr && I < Fields.size(); ++I) {
        W = Child(W, ParseStep(Fields[I]));
    }
    return W;
}

HWND FocusOf(HWND Window) {
    GUITHREADINFO Info{};
    Info.cbSize = sizeof Info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(Window, nullptr), &Info)) {
        return nullptr;
    }
    return Info.hwndFocus;
}

// Asks Holds until it gives an answer; nothing after a minute.
template <class F>
std::optional<std::string> Await(F Holds) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    do {
        if (std::optional<std::string> Answer = Holds()) {
            return Answer;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < Deadline);
    return std::nullopt;
}

std::string Answer(const std::vector<std::string>& F) {
    const std::string& Verb = F.at(0);
    std::optional<std::string> Got;
    if (Verb == "window") {
        Got = Await([&]() -> std::optional<std::string> {
            return TopLevel(F.at(1)) ? std::optional<std::string>("") : std::nullopt;
        });
    } else if (Verb == "gone") {
        Got = Await([&]() -> std::optional<std::string> {
            return TopLevel(F.at(1)) ? std::nullopt : std::optional<std::string>("");
        });
    } else if (Verb == "point" || Verb == "shown") {
        const bool Point = Verb == "point";
        Got = Await([&]() -> std::optional<std::string> {
            const HWND C = Find(F, 1);
            if (C == nullptr || !IsWindowVisible(C) || (Point && !IsWindowEnabled(C))) {
                return std::nullopt;
            }
            if (!Point) {
                return "";
            }
            RECT R{};
            GetWindowRect(C, &R);
            return " " + std::to_string((R.left + R.right) / 2) + " " +
                   std::to_string((R.top + R.bottom) / 2);
        });
    } else if (Verb == "focus") {
        Got = Await([&]() -> std::optional<std::string> {
            const HWND C = Find(F, 1);
            const HWND Focus = C != nullptr ? FocusOf(C) : nullptr;
            const bool There = F.size() > 2 ? Focus == C : Focus == C || IsChild(C, Focus);
            return C != nullptr && Focus != nullptr && There ? std::optional<std::string>("")
                                                             : std::nullopt;
        });
    } else if (Verb == "length" || Verb == "text") {
        const bool Length = Verb == "length";
        const std::wstring Wanted = Length ? std::wstring() : Wide(F.at(1));
        const size_t WantedLength = Length ? std::stoul(F.at(1)) : 0;
        Got = Await([&]() -> std::optional<std::string> {
            HWND C = Find(F, 2);
            if (C != nullptr && F.size() == 3) {
                C = FocusOf(C);
            }
            const std::optional<std::wstring> Text =
                C != nullptr ? TextOf(C) : std::optional<std::wstring>();
            if (!Text || (Length ? Text->size() != WantedLength : *Text != Wanted)) {
                return std::nullopt;
            }
            return "";
        });
    } else {
        return "error: no question " + Verb;
    }
    return Got ? "ok" + *Got : "timeout: " + Verb;
}

} // namespace

int main() {
    // Screen pixels as the X server has them, at whatever DPI Wine is set to.
    SetProcessDPIAware();
    const HANDLE In = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE Out = GetStdHandle(STD_OUTPUT_HANDLE);
    std::string Pending;
    char Buf[4096];
    DWORD Got = 0;
    while (ReadFile(In, Buf, sizeof Buf, &Got, nullptr) && Got > 0) {
        Pending.append(Buf, Got);
        for (size_t End; (End = Pending.find('\n')) != std::string::npos;) {
            std::string Line = Pending.substr(0, End);
            Pending.erase(0, End + 1);
            if (!Line.empty() && Line.back() == '\r') {
                Line.pop_back();
            }
            std::string Reply;
            try {
                Reply = Answer(Split(Line));
            } catch (const std::exception& E) {
                Reply = std::string("error: ") + E.what() + " in \"" + Line + "\"";
            }
            Reply += '\n';
            DWORD Put = 0;
            WriteFile(Out, Reply.data(), static_cast<DWORD>(Reply.size()), &Put, nullptr);
        }
    }
    return 0;
}
