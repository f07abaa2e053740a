// A crash nothing handles: the filter set at start wipes the secret memory and
// ends the process with the exception's code, before any crash reporter (under
// Wine, its debugger) gets to it.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

// The child's exit code and what it wrote on standard output and error.
struct TRun {
    DWORD Code = 0;
    std::string Out;
};

TRun RunChild(const wchar_t* Program) {
    SECURITY_ATTRIBUTES Inherit{sizeof Inherit, nullptr, TRUE};
    HANDLE Read = nullptr;
    HANDLE Write = nullptr;
    EXPECT_TRUE(CreatePipe(&Read, &Write, &Inherit, 0));
    SetHandleInformation(Read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW Start{};
    Start.cb = sizeof Start;
    Start.dwFlags = STARTF_USESTDHANDLES;
    Start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    Start.hStdOutput = Write;
    Start.hStdError = Write;
    PROCESS_INFORMATION Info{};
    std::wstring Line = std::wstring(L"\"") + Program + L"\"";
    TRun Run;
    if (!CreateProcessW(Program, Line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &Start,
                        &Info)) {
        ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
        return Run;
    }
    CloseHandle(Write);
    char Buf[4096];
    DWORD Got = 0;
    while (ReadFile(Read, Buf, sizeof Buf, &Got, nullptr) && Got > 0) {
        Run.Out.append(Buf, Got);
    }
    WaitForSingleObject(Info.hProcess, INFINITE);
    GetExitCodeProcess(Info.hProcess, &Run.Code);
    CloseHandle(Info.hThread);
    CloseHandle(Info.hProcess);
    CloseHandle(Read);
    return Run;
}

TEST(SecretCrash, AnUnhandledExceptionEndsTheProcessWithoutADump) {
    const TRun Run = RunChild(QVEL_CRASH_CHILD);
    // Ended by the filter, with the code of the exception it was given.
    EXPECT_EQ(Run.Code, 0xE0514C56u);
    // Nothing but the child's own line: no crash report, no debugger.
    EXPECT_EQ(Run.Out, "holding\n");
}

} // namespace
