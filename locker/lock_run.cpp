/*
 * Turns a lock request into a finished locked program, first judging the user's input and then
 * running the build. The check functions return a cleaned value or throw ELockCheck with the text
 * to show. Their results belong in a TLockRequest, because RunLock does not repeat the checks.
 * RunLock unpacks the stub for the target system, derives the keys from the request's mode, hands
 * both to the builder, and only then deals with autorun.inf and the closing message. The path and
 * extension helpers serve both halves, so a name is judged by the same rules everywhere.
 */
#include "locker/lock_run.h"

#include "crypto/oru_crypto.h"
#include "platform/plat_fs.h"
#include "platform/plat_path.h"
#include "platform/plat_res.h"
#include "platform/plat_stop.h"
#include "platform/plat_text.h"
#include "sfx/vel_build.h"
#include "sfx/vel_icon.h"
#include "sfx/vel_sfx.h"
#include "ui/ui_path.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>

namespace locker {

#ifdef _WIN32
// The extern declaration in the header gives these constants external linkage. A namespace-scope
// const would otherwise be private to this source file, and other users of the header would fail
// to link.
const TTarget ThisSystem = TTarget::tgWindows;
const char BadNameText[] = "That name has characters Windows does not allow in a file name.";
const char NoFilesText[] =
    "That folder has no files in it (or none Windows would let Quorvel see).";
const char IconUnreadableText[] = "Windows could not read that icon: ";
#else
const TTarget ThisSystem = TTarget::tgLinux;
const char BadNameText[] = "That name has characters such as : ? or |, which Windows could not "
                           "hold, and the locked program may be opened there.";
const char NoFilesText[] = "That folder has no files in it (or none Quorvel may read).";
const char IconUnreadableText[] = "That icon could not be read: ";
#endif

namespace {

// Must stay within int32_t, since each block's length is passed to WriteBuffer as one.
constexpr int32_t StubCopyBlock = 1048576;

// A name that no longer fits a file name, including "/" which would place
// the output in another folder.
bool HasForbiddenNameChar(const std::string& Name) {
    return std::any_of(Name.begin(), Name.end(), [](char C) {
        // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed,
        // and the test below 32 would refuse every non-ASCII UTF-8 name.
        const auto U = static_cast<unsigned char>(C);
        return U < 32 || std::string_view("\"*/:<>?\\|").find(C) != std::string_view::npos;
    });
}

// The absolute, lexically normal form, without a trailing separator except
// for a root.
std::string FullPath(const std::string& S) {
    std::error_code Ec;
    std::string P = plat::AbsolutePath(S, Ec);
    // Comparisons need one spelling per path, so "/a/b/" becomes "/a/b". The size test keeps "/"
    // itself, and IsRootPath keeps longer roots whose separator is part of their meaning.
    while (P.size() > 1 && P.back() == '/' && !plat::IsRootPath(P)) {
        P.pop_back();
    }
    return P;
}

// The output would be read while it is written: it is the source itself, or it
// lies below the source folder, by name or through a link. Names compare as
// the file system compares them (without regard to case on Windows), so that
// a differently cased output is still seen inside.
bool SavedInsideSource(const std::string& Source, const std::string& Output) {
    // Goes from cheap to thorough: the same text or file first, then containment by name, then
    // both again on resolved paths. True means the output must be refused.
    const std::string Src = FullPath(Source);
    const std::string Out = FullPath(Output);
    if (plat::SamePathText(Src, Out) || plat::SameFile(Src, Out)) {
        return true;
    }
    // Nothing can lie below a plain file, so the equality test above already settled that case.
    if (!IsFolder(Src)) {
        return false;
    }
    if (plat::PathBelow(Out, Src)) {
        return true;
    }
    const std::string RealSrc = plat::RealPath(Src);
    const std::string RealOut = plat::RealPath(Out);
    // An empty resolved path is not compared, as two empty ones would look like the same place.
    return !RealSrc.empty() && !RealOut.empty() &&
           (plat::SamePathText(RealOut, RealSrc) || plat::PathBelow(RealOut, RealSrc));
}

// Picks the key material by mode; a mode that is neither key file nor people falls through to the
// two passphrases. KeyFile is read from disk here, so a failure to load it comes before the build
// starts.
vel::TVelKeys KeysOf(const TLockRequest& Request) {
    if (Request.Mode == vel::lmKeyFile) {
        vel::TVelKeys Keys;
        Keys.Mode = vel::lmKeyFile;
        Keys.KeyFile = vel::LoadKeyFile(Request.KeyFile);
        return Keys;
    }
    if (Request.Mode == vel::lmPeople) {
        // These views borrow the text held in Request.People, so the secrets are not copied into
        // this vector and the request must outlive it.
        const std::vector<std::string_view> Passes(Request.People.begin(), Request.People.end());
        vel::TVelKeys Keys = vel::KeysFromPeople(Passes);
        Keys.Needed = Request.Needed;
        Keys.Names = Request.Names;
        return Keys;
    }
    return vel::KeysFromPassphrases(Request.Pass1, Request.Pass2);
}

bool WantsAutorun(const TLockRequest& Request) {
    // RunLock and ReportText both ask this, so the message speaks of autorun.inf exactly when
    // writing it was attempted.
    return Request.Autorun && Request.Target == TTarget::tgWindows;
}

std::string ReportText(const TLockRequest& Request, bool AutorunWritten) {
    std::string Report = "Locked program saved to:\n" + plat::ShownPath(Request.Output);
    if (Request.Mode == vel::lmKeyFile) {
        Report += "\n\nLocked with key file:\n" + plat::ShownPath(Request.KeyFile) +
                  "\n\nKeep the key file somewhere else (another drive, another person). "
                  "Anyone holding both the program and the key file can open it.";
    }
    if (WantsAutorun(Request)) {
        // False can only mean that the file existed: WriteAutorun throws on any other failure, and
        // then no report is made.
        Report += AutorunWritten ? "\n\nautorun.inf written. Note: current Windows versions do not "
                                   "auto-run programs from USB drives; it only sets the drive's "
                                   "icon and label."
                                 : "\n\nAn autorun.inf already exists in that folder, so it was "
                                   "left alone.";
    }
    return Report;
}

} // namespace

// ---- The system a locked program is for --------------------------------------

std::string LockedExtFor(TTarget Target) {
    return Target == TTarget::tgWindows ? ".exe" : ".run";
}

std::optional<TTarget> TargetOfName(const std::string& Name) {
    const std::string Ext = ExtractFileExt(Name);
    for (const TTarget T : {TTarget::tgLinux, TTarget::tgWindows}) {
        // The extensions come from LockedExtFor, so recognising a name and building one cannot
        // drift apart.
        if (plat::SameTextAscii(Ext, LockedExtFor(T))) {
            return T;
        }
    }
    return std::nullopt;
}

std::string TargetName(TTarget Target) {
    return Target == TTarget::tgWindows ? "windows" : "linux";
}

std::string StubResourceFor(TTarget Target) {
    // The running system's stub has the plain name on either platform. On Linux, tgLinux gives
    // VELSTUB and tgWindows gives VELSTUB_WIN; on Windows, tgWindows gives VELSTUB and tgLinux
    // gives VELSTUB_LINUX.
    if (Target == ThisSystem) {
        return "VELSTUB";
    }
    return Target == TTarget::tgWindows ? "VELSTUB_WIN" : "VELSTUB_LINUX";
}

// ---- Paths -------------------------------------------------------------------

std::string ExcludeTrailingSep(std::string S) {
    // Removes one separator at most: "/data/" becomes "/data", "/data//" becomes "/data/", and "/"
    // becomes empty.
    if (!S.empty() && S.back() == PathDelim) {
        S.pop_back();
    }
    return S;
}

std::string ExtractFilePath(const std::string& S) {
    const size_t P = S.rfind(PathDelim);
    // The separator is kept so that a file name can be appended directly, as RunLock does:
    // "/out/demo.exe" gives "/out/", then "/out/autorun.inf".
    return P == std::string::npos ? std::string() : S.substr(0, P + 1);
}

std::string ExtractFileName(const std::string& S) {
    const size_t P = S.rfind(PathDelim);
    return P == std::string::npos ? S : S.substr(P + 1);
}

std::string ExtractFileExt(const std::string& S) {
    // Searching for either character stops at the last component: in "/a.b/c" the last hit is the
    // slash, so there is no extension. "x.tar.gz" gives ".gz", and a bare ".run" is all extension.
    const size_t P = S.find_last_of("./");
    if (P == std::string::npos || S[P] != '.') {
        return {};
    }
    return S.substr(P);
}

std::string RemoveFileExt(const std::string& S) {
    // The extension is always a suffix of S, so the subtraction cannot wrap below zero.
    return S.substr(0, S.size() - ExtractFileExt(S).size());
}

bool IsFileOrFolder(const std::string& S) {
    const plat::TDirKind Kind = plat::KindOfPath(S);
    return Kind == plat::TDirKind::dkFile || Kind == plat::TDirKind::dkDirectory;
}

bool IsFolder(const std::string& S) {
    return plat::KindOfPath(S) == plat::TDirKind::dkDirectory;
}

bool HasLockedProgramExt(const std::string& S) {
    return TargetOfName(S).has_value();
}

std::string LockedProgramPath(const std::string& Chosen, TTarget Target) {
    // An empty optional never equals Target, so a name without a known extension gets one. For
    // Linux, "demo" becomes "demo.run" and "demo.exe" becomes "demo.exe.run"; for Windows,
    // "demo.EXE" stays as it is.
    return TargetOfName(Chosen) == Target ? Chosen : Chosen + LockedExtFor(Target);
}

// ---- Checks ------------------------------------------------------------------

std::string CheckedSource(const std::string& Typed) {
    // Trimming comes first so that surrounding blanks do not hide a leading home mark or a
    // trailing separator. A lone "/" ends up empty here and is refused below.
    std::string Source = ExcludeTrailingSep(ui::ExpandHome(plat::TrimText(Typed)));
    if (Source.empty() || !IsFileOrFolder(Source)) {
        throw ELockCheck("Choose the file or folder to lock first.");
    }
    return Source;
}

void CheckKeyFileMade(const std::string& KeyPath) {
    if (KeyPath.empty()) {
        throw ELockCheck("Press Generate first to create the key file.");
    }
    if (const std::string Problem = vel::KeyFilePathProblem(KeyPath); !Problem.empty()) {
        throw ELockCheck(Problem);
    }
}

std::string CheckedProgramName(const std::string& Typed) {
    std::string Name = plat::TrimText(Typed);
    // Runs before the empty test, so that a typed ".exe" turns into "" and then "locked". Only one
    // extension goes: "demo.run.exe" becomes "demo.run".
    if (HasLockedProgramExt(Name)) {
        Name = RemoveFileExt(Name);
    }
    if (Name.empty()) {
        Name = "locked";
    }
    if (HasForbiddenNameChar(Name)) {
        throw ELockCheck(BadNameText);
    }
    return Name;
}

void CheckIconUsable(const std::string& IconFile) {
    const vel::TIconVerdict Verdict = vel::CheckIconFile(IconFile);
    if (!Verdict.Ok) {
        throw ELockCheck(Verdict.Message);
    }
}

std::string CheckedOutputPath(const std::string& Source, const std::string& Chosen,
                              TTarget Target) {
    // The extension is added before the check, because the name really written is what matters.
    // With source "/a/demo.run" and chosen "/a/demo", only the completed name shows that the
    // output would be the source.
    const std::string Output = LockedProgramPath(Chosen, Target);
    if (SavedInsideSource(Source, Output)) {
        throw ELockCheck("The locked program cannot be saved inside the folder it is locking. "
                         "Pick another place.");
    }
    // Returned in absolute form, so a later change of the working directory does not move the
    // output.
    return FullPath(Output);
}

// ---- The run -----------------------------------------------------------------

std::unique_ptr<plat::TFileStream> ExtractStubToTemp(TTarget Target) {
    const std::string Resource = StubResourceFor(Target);
    const auto Stub = plat::FindSelfResource(plat::RT_RCDATA, plat::TResName::Named(Resource));
    if (!Stub && Target != ThisSystem) {
        // A build without the other system's compiler.
        throw std::runtime_error(std::string("This copy of Quorvel cannot make ") +
                                 (Target == TTarget::tgWindows ? "Windows" : "Linux") +
                                 " programs: it was built without that system's stub.");
    }
    if (!Stub) {
        throw std::runtime_error("Resource " + Resource + " not found");
    }
    // Held in memory under no name: nothing to delete after the run, and
    // nothing left in the temporary folder when the locker is killed.
    std::unique_ptr<plat::TFileStream> File = plat::NewAnonymousFile("velstub", 0700);
    // The last block takes what remains: 2621440 bytes are written as 1048576, 1048576 and 524288.
    for (size_t Pos = 0; Pos < Stub->size(); Pos += StubCopyBlock) {
        const size_t Count = std::min<size_t>(StubCopyBlock, Stub->size() - Pos);
        File->WriteBuffer(Stub->data() + Pos, static_cast<int32_t>(Count));
    }
    return File;
}

bool WriteAutorun(const std::string& Path, const std::string& ExeFile, const std::string& Label) {
    const std::string Text =
        "[AutoRun]\r\nopen=" + ExeFile + "\r\nicon=" + ExeFile + "\r\nlabel=" + Label + "\r\n";
    // Converted before writing, and the length is taken from the converted bytes, which can differ
    // in number from the text's.
    const std::string Bytes = plat::AnsiCodePageText(Text);
    std::optional<plat::TFileStream> File;
    try {
        // Exclusive creation tests for the file and makes it in one step, so an existing
        // autorun.inf is never truncated, even if it appears at the last moment.
        File.emplace(Path, plat::TFileMode::fmCreateExclusive, 0666);
    } catch (const plat::EFileError& E) {
        if (E.Errno() == EEXIST) {
            return false;
        }
        throw;
    }
    try {
        File->WriteBuffer(Bytes.data(), static_cast<int32_t>(Bytes.size()));
        // Closed inside the try, so an error that only shows on closing also removes the file.
        File->Close();
    } catch (...) {
        // The stream is released before the removal, since Windows can refuse to delete a file
        // that is still open.
        File.reset();
        plat::RemoveFile(Path);
        throw;
    }
    return true;
}

TLockReport RunLock(const TLockRequest& Request, const TLockEvents& Events) {
    {
        // A signal during the build stops it with the clean-up of a
        // failure, then ends the program as the signal asks.
        const plat::TStopOnSignals Stop;
        // Declared after Stop and kept until the block ends: the path given to the builder opens
        // the stub only while this stream lives.
        const std::unique_ptr<plat::TFileStream> Stub = ExtractStubToTemp(Request.Target);
        vel::TVelKeys Keys = KeysOf(Request);
        vel::TBuildOptions Build;
        Build.StubPath = Stub->Path();
        Build.Source = Request.Source;
        Build.OutputPath = Request.Output;
        Build.Cipher = Request.Cipher;
        Build.Iterations = Request.Iterations;
        Build.IconFile = Request.IconFile;
        Build.Progress = [&Events](int64_t Done, int64_t Total) {
            if (Events.Stop && Events.Stop()) {
                // Only asks for the stop and returns; the builder ends the run, so this callback
                // does not throw, and the progress report below still goes out.
                plat::RequestStop();
            }
            if (Events.Progress) {
                Events.Progress(Done, Total);
            }
        };
        vel::BuildLockedProgram(Build, std::move(Keys));
        // Named: the lock won over any stop that came since its last look.
        plat::TStopOnSignals::KeepResult();
    }
    TLockReport Report;
    Report.Output = Request.Output;
    // Reached only when the build returned without an exception, so no autorun.inf is written for
    // a program that was not made.
    if (WantsAutorun(Request)) {
        Report.AutorunWritten = WriteAutorun(ExtractFilePath(Request.Output) + "autorun.inf",
                                             ExtractFileName(Request.Output), Request.Name);
    }
    Report.Message = ReportText(Request, Report.AutorunWritten);
    return Report;
}

} // namespace locker
