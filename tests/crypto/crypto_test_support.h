// Helpers of the crypto tests: hex, the vector files of python3-cryptography-vectors,
// Debian's Python as an independent second implementation, and a table runner for
// failures injected through the provider seam.
#pragma once

#include "crypto/oru_crypto.h"
#include "crypto/oru_seam.h"
#include "tests/support/hex.h"
#include "tests/support/provider_offers.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef _WIN32
extern char** environ;
#endif

namespace qtest {

using oru::TBytes;

using qvel_test::Hex;
using qvel_test::ToHex;

inline TBytes Concat(TBytes A, const TBytes& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

// A byte array of N bytes that differs from any other pattern with another Seed.
inline TBytes Pattern(size_t N, uint8_t Seed) {
    TBytes Out(N);
    for (size_t I = 0; I < N; ++I)
        Out[I] = static_cast<uint8_t>(Seed + I * 37 + (I >> 8) * 11);
    return Out;
}

// One record of a NIST .rsp or a cryptography-vectors .txt file: its "Name = value"
// lines, the "[Name = value]" headers in force, and whether it carries FAIL.
struct TVector {
    std::map<std::string, std::string> Fields;
    std::map<std::string, std::string> Section;
    bool Fail = false;

    bool Has(const std::string& Name) const { return Fields.count(Name) != 0; }
    // Hex, or a quoted text taken as its bytes.
    TBytes Bytes(const std::string& Name) const {
        const std::string& V = Fields.at(Name);
        if (V.size() >= 2 && V.front() == '"' && V.back() == '"')
            return TBytes(V.begin() + 1, V.end() - 1);
        return Hex(V);
    }
};

inline std::string VectorsDir() {
    return QVEL_VECTORS_DIR;
}

inline std::string Trim(const std::string& S) {
    const auto B = S.find_first_not_of(" \t\r");
    if (B == std::string::npos)
        return "";
    return S.substr(B, S.find_last_not_of(" \t\r") - B + 1);
}

inline std::vector<TVector> ReadVectors(const std::string& Relative) {
    if (VectorsDir().empty())
        throw std::runtime_error("python3-cryptography-vectors was not found at configure time");
    std::ifstream In(VectorsDir() + "/" + Relative);
    if (!In)
        throw std::runtime_error("cannot read " + VectorsDir() + "/" + Relative);
    std::vector<TVector> Out;
    TVector Cur;
    auto Flush = [&] {
        if (!Cur.Fields.empty())
            Out.push_back(Cur);
        Cur.Fields.clear();
        Cur.Fail = false;
    };
    std::string Line;
    while (std::getline(In, Line)) {
        Line = Trim(Line);
        if (Line.empty()) {
            Flush();
            continue;
        }
        if (Line[0] == '#')
            continue;
        if (Line == "FAIL") {
            Cur.Fail = true;
            continue;
        }
        const auto Eq = Line.find('=');
        if (Line[0] == '[') {
            Flush();
            const std::string Inner = Line.substr(1, Line.size() - 2);
            if (Inner.find('=') == std::string::npos)
                Cur.Section["Mode"] = Trim(Inner);
            else
                Cur.Section[Trim(Inner.substr(0, Inner.find('=')))] =
                    Trim(Inner.substr(Inner.find('=') + 1));
            continue;
        }
        if (Eq == std::string::npos)
            throw std::runtime_error("unreadable line in " + Relative + ": " + Line);
        const std::string Name = Trim(Line.substr(0, Eq));
        if (Cur.Has(Name))
            Flush();
        Cur.Fields[Name] = Trim(Line.substr(Eq + 1));
    }
    Flush();
    return Out;
}

// Runs Debian's Python (QVEL_PYTHON, set by CTest) on a script with arguments, no
// shell in between, and returns what it printed. Linux only: the Windows tests leave
// out the cases that need it.
inline std::string RunPython(const std::string& Script, const std::vector<std::string>& Args) {
#ifdef _WIN32
    (void)Script;
    (void)Args;
    throw std::runtime_error("Debian's Python cannot be started from a Windows program");
#else
    const char* Python = std::getenv("QVEL_PYTHON");
    if (Python == nullptr || *Python == '\0')
        throw std::runtime_error("QVEL_PYTHON is not set; run the tests through ctest");
    std::vector<std::string> Argv = {Python, "-c", Script};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    std::vector<char*> Ptrs;
    for (auto& A : Argv)
        Ptrs.push_back(A.data());
    Ptrs.push_back(nullptr);
    int Pipe[2];
    if (pipe(Pipe) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, Pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&Actions, Pipe[0]);
    pid_t Pid = 0;
    const int Rc = posix_spawn(&Pid, Python, &Actions, nullptr, Ptrs.data(), environ);
    posix_spawn_file_actions_destroy(&Actions);
    close(Pipe[1]);
    std::string Out;
    char Buf[4096];
    ssize_t Got = 0;
    while (Rc == 0 && (Got = read(Pipe[0], Buf, sizeof(Buf))) > 0)
        Out.append(Buf, static_cast<size_t>(Got));
    close(Pipe[0]);
    if (Rc != 0)
        throw std::runtime_error(std::string("cannot start ") + Python);
    int Status = 0;
    waitpid(Pid, &Status, 0);
    if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0)
        throw std::runtime_error("python failed: " + Script);
    return Out;
#endif
}

inline std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> Out;
    size_t Start = 0;
    while (Start < Text.size()) {
        const size_t End = Text.find('\n', Start);
        Out.push_back(Text.substr(Start, End - Start));
        if (End == std::string::npos)
            break;
        Start = End + 1;
    }
    return Out;
}

// One row of a failure table: what to run, the provider fault to plan first (if
// any), and the exact message expected. Auth rows expect EOruAuth itself.
struct TFault {
    oru::bcrypt::TCall Call;
    oru::bcrypt::NTSTATUS Status;
    uint32_t Skip = 0;
    bool Miscount = false;
};

struct TFailure {
    const char* Name;
    std::function<void()> Run;
    std::optional<TFault> Fault;
    std::string Message;
    bool Auth = false;
};

// Runs every row under a seam: the planned fault must fire, the row must raise its
// exact message, and every handle, key and hash made on the way must be released.
inline void ExpectFailures(const std::vector<TFailure>& Rows) {
    for (const TFailure& Row : Rows) {
        SCOPED_TRACE(Row.Name);
        oru::bcrypt::TProviderSeam Seam;
        if (Row.Fault) {
            if (Row.Fault->Miscount)
                Seam.MiscountNext(Row.Fault->Call, Row.Fault->Skip);
            else
                Seam.FailNext(Row.Fault->Call, Row.Fault->Status, Row.Fault->Skip);
        }
        try {
            Row.Run();
            ADD_FAILURE() << "no exception, expected: " << Row.Message;
        } catch (const oru::EOruAuth& E) {
            EXPECT_TRUE(Row.Auth) << "EOruAuth where a plain EOruCrypto was due";
            EXPECT_EQ(E.what(), Row.Message);
        } catch (const oru::EOruCrypto& E) {
            EXPECT_FALSE(Row.Auth) << "plain EOruCrypto where EOruAuth was due: " << E.what();
            EXPECT_EQ(E.what(), Row.Message);
        }
        if (Row.Fault) {
            EXPECT_TRUE(Seam.Fired()) << "the planned fault was not reached";
        }
        EXPECT_EQ(Seam.LiveObjects(), 0) << "a handle, key or hash was not released";
    }
}

} // namespace qtest
