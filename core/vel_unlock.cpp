#include "core/vel_entry_in.h"
#include "core/vel_file_writer.h"
#include "core/vel_pipeline.h"
#include "core/vel_workers.h"
#include "platform/plat_bytes.h"
#include "platform/plat_fs.h"
#include "platform/plat_path.h"
#include "platform/plat_text.h"
#include "platform/plat_zlib.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace vel {

namespace {

constexpr int32_t CopyBlock = 65536;
constexpr int MaxWriters = 4;

using plat::RaiseFileError;

// What extraction makes is private: what two people locked is a secret. The
// umask may only take more away.
constexpr plat::TPerms NewFileMode = 0600;
constexpr plat::TPerms NewFolderMode = 0700;
// A file marked executable may be run by its owner alone.
constexpr plat::TPerms NewRunnableMode = 0700;

[[noreturn]] void RaiseEscape() {
    throw EVelError("Refusing a path that escapes the target folder");
}

// The absolute, normalised form of DestFolder with exactly one trailing "/".
std::string BaseOf(const std::string& DestFolder) {
    std::string Target = DestFolder;
    // A root keeps its separator: "C:" alone is the current folder of drive C.
    if (Target.size() > 1 && Target.back() == '/' && !plat::IsRootPath(Target)) {
        Target.pop_back();
    }
    std::string Base = plat::AbsolutePath(Target);
    while (Base.size() > 1 && Base.back() == '/') {
        Base.pop_back();
    }
    if (Base.back() != '/') {
        Base += '/';
    }
    return Base;
}

std::vector<std::string> SplitPath(const std::string& RelPath) {
    std::vector<std::string> Parts;
    size_t Start = 0;
    for (size_t Slash = RelPath.find('/'); Slash != std::string::npos;
         Slash = RelPath.find('/', Start)) {
        Parts.push_back(RelPath.substr(Start, Slash - Start));
        Start = Slash + 1;
    }
    Parts.push_back(RelPath.substr(Start));
    return Parts;
}

// Refuses what stands where a file is to be named Leaf: a link (an escape), a
// folder, or a file that Overwrite does not allow replacing.
void CheckPlaceAt(const plat::TFd& Dir, const std::string& Leaf, const std::string& Full,
                  bool Overwrite) {
    const plat::TPathStat St = plat::StatAt(Dir, Leaf);
    if (!St.Exists) {
        return;
    }
    if (St.Kind == plat::TDirKind::dkLink) {
        RaiseEscape();
    }
    if (St.Kind == plat::TDirKind::dkDirectory) {
        RaiseFileError(Full, EISDIR);
    }
    if (!Overwrite) {
        RaiseExists(Full);
    }
}

// What a pass over the entries does with each one that passed the checks:
// extraction makes it, a walk that writes nothing only reads it.
class IEntrySink {
public:
    IEntrySink() = default;
    IEntrySink(const IEntrySink&) = delete;
    IEntrySink& operator=(const IEntrySink&) = delete;
    virtual ~IEntrySink() = default;

    // The folder the names must stay inside, with its trailing "/".
    virtual const std::string& Base() const = 0;
    // Called once the key is known, before the first entry.
    virtual void Open() = 0;
    // An entry's start: where a file's bytes go (nullptr: only read them).
    virtual plat::TStream* Begin(const TVelEntry& Entry, const std::vector<std::string>& Parts,
                                 const std::string& Leaf, const std::string& Full) = 0;
    // A file's bytes are all through Begin's stream.
    virtual void End(const TVelEntry& Entry, const std::string& Full) = 0;
    // The end marker has been read: every entry is made.
    virtual void Finish() = 0;
};

std::string KeysMismatch(uint8_t HeaderMode) {
    switch (HeaderMode) {
    case lmKeyFile:
        return "This file needs a keyfile, not passphrases";
    case lmPeople:
        return "This file needs the passphrases of its people";
    default:
        return "This file needs two passphrases, not a keyfile";
    }
}

// The key of a people header, each subset tried on chunk 0 read from Src's
// position, to which Src is brought back.
oru::TSecretBytes OpenPeopleAt(plat::TStream& Src, TVelKeys& Keys, const THeader& Header,
                               const TBytes& HeaderBytes) {
    const int64_t Start = Src.Seek(0, plat::TSeekOrigin::soCurrent);
    const std::string Cipher = CipherName(Header.CipherIdx);
    const auto Opens = [&](oru::TKeyView Key) {
        Src.Seek(Start, plat::TSeekOrigin::soBeginning);
        TSealReader Trial(Src, Cipher, Key, HeaderBytes, Header.Prefix, Header.Chunk);
        uint8_t First = 0;
        bool Opened = true;
        try {
            Trial.ReadSome(&First, 1);
        } catch (const EVelWrongKey&) {
            Opened = false;
        }
        oru::WipeFill(&First, 1, 0);
        Src.Seek(Start, plat::TSeekOrigin::soBeginning);
        return Opened;
    };
    TVelKeys Own = std::move(Keys);
    return OpenPeople(Own, Header, HeaderBytes, Opens);
}

// The one pass over a payload, shared by extraction and the walk: key,
// chunks, inflation, the entry stream and every name's checks.
void PassEntries(plat::TStream& Src, TVelKeys Keys, IEntrySink& Sink,
                 const TVelProgress& Progress) {
    const TBytes HeaderBytes = ReadHeaderBytes(Src);
    const THeader Header = DecodeHeader(HeaderBytes);
    if (Header.Mode != Keys.Mode) {
        throw EVelError(KeysMismatch(Header.Mode));
    }
    const oru::TSecretBytes Key = Header.Mode == lmPeople
                                      ? OpenPeopleAt(Src, Keys, Header, HeaderBytes)
                                      : DeriveKey(std::move(Keys), Header, HeaderBytes);

    // Destroyed in reverse order: the entry stream (and its threads), reader.
    TSealReader Reader(Src, CipherName(Header.CipherIdx), Key, HeaderBytes, Header.Prefix,
                       Header.Chunk);
    TEntryInStream In(Reader, (Header.Flags & FlagCompressed) != 0, WorkerCount());

    Sink.Open();
    const std::string& Base = Sink.Base();
    TBytes Buf(CopyBlock);
    const oru::TWipeGuard BufGuard(Buf);
    const bool Stamped = (Header.Flags & FlagEntryTimes) != 0;
    TVelEntry Entry;
    int64_t Done = 0;
    while (true) {
        CheckStop();
        uint8_t Kind = 0;
        In.ReadBuffer(&Kind, 1);
        if (Kind == EntryEnd) {
            Sink.Finish();
            break;
        }
        if (Kind != EntryFile && Kind != EntryDir) {
            throw EVelDamaged("Damaged archive");
        }
        uint8_t Number[8];
        In.ReadBuffer(Number, 4);
        const uint32_t NameLen = plat::GetLE32(Number);
        if (NameLen == 0 || NameLen > MaxEntryName) {
            throw EVelDamaged("Damaged archive (path)");
        }
        Entry.IsDir = Kind == EntryDir;
        Entry.Name.resize(NameLen);
        In.ReadBuffer(Entry.Name.data(), static_cast<int32_t>(NameLen));
        Entry.Stamp.reset();
        if (Stamped) {
            TEntryStamp Stamp;
            In.ReadBuffer(Number, 8);
            Stamp.MTime = static_cast<int64_t>(plat::GetLE64(Number));
            In.ReadBuffer(&Stamp.Attrs, 1);
            if ((Stamp.Attrs & ~AttrExecutable) != 0) {
                throw EVelDamaged("Damaged archive");
            }
            Entry.Stamp = Stamp;
        }
        In.ReadBuffer(Number, 8);
        Entry.Size = plat::GetLE64(Number);

        const std::optional<std::string> RelPath = SafeRelativePath(plat::SanitizeUtf8(Entry.Name));
        if (!RelPath) {
            throw EVelError("Refusing an unsafe path inside the archive: " +
                            plat::DisplayText(Entry.Name));
        }
        const std::string Full = plat::NormalPath(Base + *RelPath);
        if (Full.compare(0, Base.size(), Base) != 0) {
            RaiseEscape();
        }

        std::vector<std::string> Parts = SplitPath(*RelPath);
        std::string Leaf;
        if (!Entry.IsDir) {
            Leaf = std::move(Parts.back());
            Parts.pop_back();
        }
        plat::TStream* Out = Sink.Begin(Entry, Parts, Leaf, Full);
        if (!Entry.IsDir) {
            for (uint64_t Remaining = Entry.Size; Remaining != 0;) {
                const auto N = static_cast<int32_t>(std::min<uint64_t>(CopyBlock, Remaining));
                In.ReadBuffer(Buf.data(), N);
                if (Out != nullptr) {
                    Out->WriteBuffer(Buf.data(), N);
                }
                Remaining -= static_cast<uint64_t>(N);
                Done += N;
                if (Progress) {
                    Progress(Done, -1);
                }
                // After a file's last block the stop waits for its name: a file
                // whose every byte is written is whole, and stays.
                if (Remaining != 0) {
                    CheckStop();
                }
            }
        }
        Sink.End(Entry, Full);
        // Folders and empty files report too, so that a window showing the
        // run can repaint however many of them come in a row.
        if (Progress && (Entry.IsDir || Entry.Size == 0)) {
            Progress(Done, -1);
        }
        CheckStop();
    }
}

// Makes every entry below the target folder: the folders in order, on this
// thread, and the files on Writers threads (none: on this thread too).
class TExtractSink : public IEntrySink {
public:
    TExtractSink(const std::string& DestFolder, bool AOverwrite, int Writers)
        : FBase(BaseOf(DestFolder)), FOverwrite(AOverwrite), FWriter(Writers, AOverwrite) {}
    // A run that ends before the end marker (a failure, a stop) takes back the
    // folders it made that hold nothing. By then every file is settled (named
    // whole or gone), and the folders are let go so that they can be removed.
    ~TExtractSink() override {
        FDir.reset();
        FOpenFolders.clear();
        if (FFolders && !FFinished) {
            FFolders->RemoveMade();
        }
    }

    const std::string& Base() const override { return FBase; }
    // The target folder is made only once the key is known.
    void Open() override { FFolders.emplace(FBase, NewFolderMode); }
    plat::TStream* Begin(const TVelEntry& Entry, const std::vector<std::string>& Parts,
                         const std::string& Leaf, const std::string& Full) override {
        std::vector<std::string> Path = Parts;
        if (!Entry.IsDir) {
            Path.push_back(Leaf);
        }
        StampFoldersLeft(Path);
        FWriter.AwaitWayClear(Full, Entry.IsDir);
        const plat::TWalk& W = FFolders->Walk(Parts);
        if (W.Link) {
            RaiseEscape();
        }
        if (!W.Fd.IsOpen()) {
            RaiseFileError(W.FailedAt, W.Err);
        }
        if (Entry.IsDir) {
            if (Entry.Stamp) {
                FOpenFolders.push_back(
                    {Parts, Entry.Stamp->MTime, Full,
                     std::make_shared<plat::TFd>(plat::DuplicateFd(W.Fd, Full))});
            }
            return nullptr;
        }
        CheckPlaceAt(W.Fd, Leaf, Full, FOverwrite);
        if (!FDir || FDirParts != Parts) {
            FDir = std::make_shared<plat::TFd>(plat::DuplicateFd(W.Fd, Full));
            FDirParts = Parts;
        }
        const bool Runs = Entry.Stamp && (Entry.Stamp->Attrs & AttrExecutable) != 0;
        std::optional<int64_t> MTime;
        if (Entry.Stamp) {
            MTime = Entry.Stamp->MTime;
        }
        // Written under no name and named only once whole: a failure or a
        // stop before that leaves nothing, and an old file stays as it was.
        return &FWriter.Begin(FDir, Leaf, Full, Runs ? NewRunnableMode : NewFileMode, MTime);
    }
    void End(const TVelEntry& Entry, const std::string&) override {
        if (!Entry.IsDir) {
            FWriter.End();
        }
    }
    void Finish() override {
        StampFoldersLeft({});
        FWriter.Settle();
        FFinished = true;
    }

    // Waits for the files given so far; raises a failure of theirs, which
    // comes before anything that stopped the entries.
    void Settle() { FWriter.Settle(); }
    // Whether the target folder was made, and how many files were named whole.
    bool Opened() const { return FFolders.has_value(); }
    int64_t FilesWhole() const { return FWriter.FilesNamed(); }

private:
    // A folder whose time is set once nothing more is made in it.
    struct TOpenFolder {
        std::vector<std::string> Parts;
        int64_t MTime = 0;
        std::string Full;
        std::shared_ptr<const plat::TFd> Fd;
    };

    // Entries come depth first, so a folder is complete once an entry comes
    // that is not below it: each such folder, innermost first, gets its time
    // once the files before it are named.
    void StampFoldersLeft(const std::vector<std::string>& Path) {
        while (!FOpenFolders.empty()) {
            const TOpenFolder& F = FOpenFolders.back();
            if (F.Parts.size() < Path.size() &&
                std::equal(F.Parts.begin(), F.Parts.end(), Path.begin())) {
                return;
            }
            FWriter.Then([F] { StampFolder(F); });
            FOpenFolders.pop_back();
        }
    }

    // A folder that was there before and is not the user's keeps its time:
    // everything in it is written, and that is what counts.
    static void StampFolder(const TOpenFolder& F) {
        try {
            plat::SetModifiedTime(F.Fd->Get(), F.MTime, F.Full);
        } catch (const plat::EFileError& E) {
            if (E.Errno() != EPERM && E.Errno() != EACCES) {
                throw;
            }
        }
    }

    std::string FBase;
    bool FOverwrite;
    std::optional<plat::TFolderWalker> FFolders;
    // The folder the last file went to, held for the files on their way.
    std::shared_ptr<const plat::TFd> FDir;
    std::vector<std::string> FDirParts;
    std::vector<TOpenFolder> FOpenFolders;
    bool FFinished = false;
    // Last: its threads end before the folders they write in are let go.
    TFileWriter FWriter;
};

// Reads every entry and tells the visitor, writing nothing.
class TWalkSink : public IEntrySink {
public:
    explicit TWalkSink(const TVelEntryVisit& AVisit) : FVisit(AVisit) {}

    const std::string& Base() const override { return FBase; }
    void Open() override {}
    plat::TStream* Begin(const TVelEntry&, const std::vector<std::string>&, const std::string&,
                         const std::string&) override {
        return nullptr;
    }
    void End(const TVelEntry& Entry, const std::string&) override {
        if (FVisit) {
            FVisit(Entry);
        }
    }
    void Finish() override {}

private:
    // Names are checked against a folder of their own, as against a target.
    const std::string FBase = "/";
    const TVelEntryVisit& FVisit;
};

// Payload faults as the messages that name them.
template <typename TRun>
void Translated(const TRun& Run) {
    try {
        Run();
    } catch (const plat::EReadError&) {
        throw EVelDamaged("The file is truncated or damaged");
    } catch (const plat::EZlibError&) {
        throw EVelDamaged("Damaged or tampered data");
    }
}

// Threads that write files: none on one worker; beyond a few, the file
// system's own locks hold them back.
int WriterCount() {
    const int Workers = WorkerCount();
    return Workers <= 1 ? 0 : std::min(Workers, MaxWriters);
}

} // namespace

void UnlockToFolder(plat::TStream& Src, const std::string& DestFolder, TVelKeys Keys,
                    bool Overwrite, const TVelProgress& Progress) {
    TExtractSink Sink(DestFolder, Overwrite, WriterCount());
    try {
        Translated([&] {
            try {
                PassEntries(Src, std::move(Keys), Sink, Progress);
            } catch (...) {
                Sink.Settle();
                throw;
            }
        });
    } catch (const EVelDamaged& E) {
        // What is already whole in the folder is the user's to keep.
        if (!Sink.Opened()) {
            throw;
        }
        throw EVelDamagedPartWay(E.what(), Sink.FilesWhole());
    }
}

void WalkUnlock(plat::TStream& Src, TVelKeys Keys, const TVelEntryVisit& Visit,
                const TVelProgress& Progress) {
    Translated([&] {
        TWalkSink Sink(Visit);
        PassEntries(Src, std::move(Keys), Sink, Progress);
    });
}

} // namespace vel
