// The lock run without a window: the checks a request must pass, in the order
// the window asks them, and the run that builds the locked program from the
// stub the locker carries. A window and a terminal front end both drive it; it
// shows nothing itself and reports through its callbacks, its result and its
// exceptions, whose texts are the messages shown to the user.
#pragma once

#include "core/vel_core.h"
#include "platform/plat_stream.h"
#include "ui/ui_secret.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace locker {

// The fixed values of every lock run.
inline constexpr int32_t LockIterations = 600000;
inline constexpr int MinPassLength = 8;
// Texts about what Windows allows or shows: on Windows they name the system
// at hand; on Linux only where the locked program may go there, and they say so.
extern const char BadNameText[];
extern const char NoFilesText[];
extern const char IconUnreadableText[];
inline constexpr char PathDelim = '/';

// ---- The system a locked program is for --------------------------------------

enum class TTarget { tgLinux, tgWindows };

// The system the locker runs on: what it makes unless told otherwise.
extern const TTarget ThisSystem;

// The extension of a locked program for Target: ".exe" for Windows; ".run"
// for Linux, the convention for self-extracting programs there (with ".exe"
// file managers take it for a Windows one).
std::string LockedExtFor(TTarget Target);
// The system a name's extension says (".exe" Windows, ".run" Linux, in any
// letter case); none for any other name.
std::optional<TTarget> TargetOfName(const std::string& Name);
// "linux" or "windows", as the command line names them.
std::string TargetName(TTarget Target);
// The resource of the locker that holds the stub for Target: VELSTUB for
// this system, VELSTUB_WIN or VELSTUB_LINUX for the other.
std::string StubResourceFor(TTarget Target);

// ---- Paths as the locker names them ------------------------------------------

std::string ExcludeTrailingSep(std::string S);
// Everything up to and including the last separator: the containing folder.
std::string ExtractFilePath(const std::string& S);
std::string ExtractFileName(const std::string& S);
// From the last "." of the last component on; empty when there is none.
std::string ExtractFileExt(const std::string& S);
std::string RemoveFileExt(const std::string& S);
// What can be locked: a regular file or a folder, links followed. A FIFO or
// a device has no content to copy.
bool IsFileOrFolder(const std::string& S);
bool IsFolder(const std::string& S);

// A name that already ends as a locked program's: ".run" or ".exe".
bool HasLockedProgramExt(const std::string& S);
// A locked program's name for Target: the chosen one with Target's extension
// appended, unless it already ends in it (in any letter case).
std::string LockedProgramPath(const std::string& Chosen, TTarget Target);

// ---- Checks ------------------------------------------------------------------

// A request that cannot run as it is; what() says what to change. Raised
// before anything is written.
class ELockCheck : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The source as typed (trimmed, without a trailing separator); raises
// ELockCheck when it is no file or folder.
std::string CheckedSource(const std::string& Typed);
// Raises ELockCheck unless the key file was made and is there.
void CheckKeyFileMade(const std::string& KeyPath);
// The locked program's name from the name box, without ".run" or ".exe",
// "locked" when empty; raises ELockCheck when it cannot be a file name.
std::string CheckedProgramName(const std::string& Typed);
// Raises ELockCheck with the reason when the icon cannot go into a locked
// program.
void CheckIconUsable(const std::string& IconFile);
// The locked program's full path for the chosen one (the extension appended
// as LockedProgramPath says); raises ELockCheck when it would lie inside what
// is being locked.
std::string CheckedOutputPath(const std::string& Source, const std::string& Chosen, TTarget Target);

// ---- The run -----------------------------------------------------------------

struct TLockRequest {
    std::string Source; // a checked source
    std::string Output; // a checked output path
    std::string Name;   // the program's name, the label of autorun.inf
    std::string Cipher = "aes-256-gcm";
    vel::TVelMode Mode = vel::lmPassphrases;
    ui::TSecretText Pass1;
    ui::TSecretText Pass2;
    std::string KeyFile; // with lmKeyFile
    // With lmPeople: how many are needed, and each person's name and
    // passphrase in row order.
    uint8_t Needed = 0;
    std::vector<std::string> Names;
    std::vector<ui::TSecretText> People;
    std::string IconFile; // empty: the stub's own icon
    TTarget Target = ThisSystem;
    // autorun.inf beside a Windows program, unless one is there; nothing for
    // a Linux one.
    bool Autorun = false;
    int32_t Iterations = LockIterations;
};

struct TLockEvents {
    // Bytes done of the total, after each step of the build.
    vel::TVelProgress Progress;
    // Asked at each progress step; true stops the run with the clean-up of a
    // failure, as a signal does.
    std::function<bool()> Stop;
};

struct TLockReport {
    std::string Output;
    bool AutorunWritten = false;
    // What the user is told: where the program is, the key file's care, what
    // became of autorun.inf.
    std::string Message;
};

// Builds the locked program. A signal (SIGINT, SIGTERM, SIGHUP) during the
// build stops it with the clean-up of a failure, then ends the program as the
// signal asks. Raises std::exception with the message to show; nothing half
// written is left behind.
TLockReport RunLock(const TLockRequest& Request, const TLockEvents& Events = {});

// A private copy of the program's stub for Target in a file that has no
// name; its stream's path opens it for as long as the stream lives. Raises
// std::runtime_error when the locker carries no stub for Target.
std::unique_ptr<plat::TFileStream> ExtractStubToTemp(TTarget Target = ThisSystem);

// Writes autorun.inf at Path unless one is there already; true when written.
// A file that cannot be finished is removed again.
bool WriteAutorun(const std::string& Path, const std::string& ExeFile, const std::string& Label);

} // namespace locker
