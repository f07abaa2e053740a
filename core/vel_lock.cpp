#include "core/vel_deflate.h"
#include "core/vel_pipeline.h"
#include "core/vel_read_ahead.h"
#include "core/vel_workers.h"
#include "platform/plat_bytes.h"
#include "platform/plat_fs.h"
#include "platform/plat_text.h"

#include <algorithm>
#include <exception>
#include <future>
#include <memory>
#include <optional>

namespace vel {

namespace {

constexpr int32_t CopyBlock = 65536;
constexpr int32_t SaltLen = 16;
constexpr int32_t PrefixLen = 4;

// Copies exactly E.Size bytes of E's file to Top, reporting each block.
void CopyContent(const TSrcEntry& E, bool FollowLinks, plat::TStream& Top, TBytes& Buf,
                 int64_t& Done, int64_t Total, const TVelProgress& Progress) {
    const std::unique_ptr<plat::TFileStream> F = OpenListedFile(E.Full, FollowLinks);
    int64_t Remaining = E.Size;
    while (Remaining > 0) {
        const auto Want = static_cast<int32_t>(std::min<int64_t>(CopyBlock, Remaining));
        const int32_t Got = F->Read(Buf.data(), Want);
        if (Got <= 0) {
            RaiseChanged(E.Full);
        }
        Top.WriteBuffer(Buf.data(), Got);
        Remaining -= Got;
        Done += Got;
        if (Progress) {
            Progress(Done, Total);
        }
        CheckStop();
    }
}

// A file read ahead to Top, in the blocks and with the reports of a file read
// here; what failed in reading it is raised after the bytes before it.
void CopyFetched(const TSrcEntry& E, const TFetched& F, plat::TStream& Top, int64_t& Done,
                 int64_t Total, const TVelProgress& Progress) {
    if (F.Error) {
        std::rethrow_exception(F.Error);
    }
    for (size_t Pos = 0; Pos < F.Data.size();) {
        const auto N = static_cast<int32_t>(std::min<size_t>(CopyBlock, F.Data.size() - Pos));
        Top.WriteBuffer(F.Data.data() + Pos, N);
        Pos += static_cast<size_t>(N);
        Done += N;
        if (Progress) {
            Progress(Done, Total);
        }
        CheckStop();
    }
    if (F.Short) {
        RaiseChanged(E.Full);
    }
}

// Every entry of List, with its file's content, and the end marker.
void WriteEntries(const std::vector<TSrcEntry>& List, plat::TStream& Top, TBytes& Buf,
                  int64_t Total, const TVelProgress& Progress) {
    // A single-file source is the one item, reached the way the user named it.
    const bool FollowLinks = !List.front().IsDir;
    // A few threads beside the compressor's workers: opening is short work.
    const int Workers = WorkerCount();
    TReadAhead Ahead(List, FollowLinks, Workers > 1 ? std::clamp(Workers / 4, 1, 4) : 0);
    int64_t Done = 0;
    for (size_t I = 0; I < List.size(); ++I) {
        const TSrcEntry& E = List[I];
        CheckStop();
        WriteEntry(Top, E.IsDir ? EntryDir : EntryFile, E.Rel, E.Size,
                   TEntryStamp{E.MTime, E.Executable ? AttrExecutable : uint8_t{0}});
        if (E.IsDir) {
            continue;
        }
        std::optional<TFetched> F;
        if (Ahead.Ahead(I)) {
            F = Ahead.Take(I);
        }
        if (F) {
            CopyFetched(E, *F, Top, Done, Total, Progress);
        } else {
            CopyContent(E, FollowLinks, Top, Buf, Done, Total, Progress);
        }
    }
    const uint8_t End = EntryEnd;
    Top.WriteBuffer(&End, 1);
}

// The sealing stream, made on the first write once the key is there: the
// compression starts at once and its first blocks wait, in the compressor's
// few slots, for the key derivation running beside it. The header is written
// only then, so a failing derivation leaves the destination untouched.
class TSealWhenKeyed : public plat::TStream {
public:
    TSealWhenKeyed(plat::TStream& ADest, const THeader& AHeader, const TBytes& AHeaderBytes,
                   const oru::TSecretBytes& AKey, std::shared_future<void> AReady)
        : FDest(ADest), FHeader(AHeader), FHeaderBytes(AHeaderBytes), FKey(AKey),
          FReady(std::move(AReady)) {}

    int32_t Read(void*, int32_t) override { throw EVelError("Internal error: write-only stream"); }
    int32_t Write(const void* Buffer, int32_t Count) override {
        return Sealed().Write(Buffer, Count);
    }
    int64_t Seek(int64_t Offset, plat::TSeekOrigin Origin) override {
        return Sealed().Seek(Offset, Origin);
    }
    void Finish() {
        Sealed();
        FWriter->Finish();
    }

private:
    TSealOutStream& Sealed() {
        if (!FSealed) {
            FReady.get();
            FDest.WriteBuffer(FHeaderBytes.data(), static_cast<int32_t>(FHeaderBytes.size()));
            FWriter.emplace(FDest, CipherName(FHeader.CipherIdx), FKey, FHeaderBytes,
                            FHeader.Prefix, DefaultChunk);
            FSealed.emplace(*FWriter);
        }
        return *FSealed;
    }

    plat::TStream& FDest;
    const THeader& FHeader;
    const TBytes& FHeaderBytes;
    const oru::TSecretBytes& FKey;
    std::shared_future<void> FReady;
    // The writer wipes its key copy and buffer when it goes.
    std::optional<TSealWriter> FWriter;
    std::optional<TSealOutStream> FSealed;
};

} // namespace

void WriteEntry(plat::TStream& Stream, uint8_t Kind, const std::string& Name, int64_t Size,
                const std::optional<TEntryStamp>& Stamp) {
    uint8_t Len[4];
    uint8_t SizeLE[8];
    plat::PutLE32(Len, static_cast<uint32_t>(Name.size()));
    plat::PutLE64(SizeLE, static_cast<uint64_t>(Size));
    Stream.WriteBuffer(&Kind, 1);
    Stream.WriteBuffer(Len, 4);
    if (!Name.empty()) {
        Stream.WriteBuffer(Name.data(), static_cast<int32_t>(Name.size()));
    }
    if (Stamp) {
        uint8_t TimeLE[8];
        plat::PutLE64(TimeLE, static_cast<uint64_t>(Stamp->MTime));
        Stream.WriteBuffer(TimeLE, 8);
        Stream.WriteBuffer(&Stamp->Attrs, 1);
    }
    Stream.WriteBuffer(SizeLE, 8);
}

void LockToStream(const std::string& Source, plat::TStream& Dest, TVelKeys Keys,
                  const std::string& Cipher, int32_t Iterations, const TVelProgress& Progress,
                  bool Compress) {
    if (Iterations < static_cast<int64_t>(MinIterations) ||
        Iterations > static_cast<int64_t>(MaxIterations)) {
        throw EVelError("Iteration count out of range");
    }
    if (Keys.Mode == lmPeople && Keys.People.size() == 2 && Keys.Needed == 2) {
        // Two of two is the two-person lock, byte for byte, and stores no names.
        TVelKeys Pair;
        Pair.Pass1 = std::move(Keys.People[0]);
        Pair.Pass2 = std::move(Keys.People[1]);
        Keys = std::move(Pair);
    }
    if (Keys.Mode == lmPassphrases) {
        if (Keys.Pass1.empty() || Keys.Pass2.empty()) {
            throw EVelError("Both passphrases are required");
        }
        if (Keys.Pass1 == Keys.Pass2) {
            throw EVelError("The two passphrases must be different");
        }
    }

    THeader Header;
    TBytes HeaderBytes;
    oru::TSecretBytes Key;
    TPeopleDraws Draws;
    const auto MakeHeader = [&] {
        Header.Mode = Keys.Mode;
        Header.CipherIdx = CipherIndex(Cipher);
        Header.Iterations = static_cast<uint32_t>(Iterations);
        Header.Chunk = DefaultChunk;
        Header.Flags = FlagEntryTimes | (Compress ? FlagCompressed : 0);
        Header.Salt1 = oru::RandomBytes(SaltLen);
        Header.Salt2 = oru::RandomBytes(SaltLen);
        Header.Prefix = oru::RandomBytes(PrefixLen);
        if (Keys.Mode == lmPeople) {
            Draws = DrawPeople(Keys.Needed, Keys.People.size());
        } else {
            HeaderBytes = EncodeHeader(Header);
        }
    };
    // A people header holds the shares, so it is encoded with the key.
    const auto MakeKey = [&] {
        if (Keys.Mode == lmPeople) {
            TVelKeys Own = std::move(Keys);
            Key = LockPeople(Own, Header, HeaderBytes, Draws);
        } else {
            Key = DeriveKey(std::move(Keys), Header, HeaderBytes);
        }
    };

    // With cores to spare the key is derived while the source is listed and
    // the compression runs: neither needs the other. What fails in making
    // the header or the key is raised only after the listing, whose failures
    // come first as ever, and before a failure of reading the files.
    const bool Early = WorkerCount() > 1;
    std::exception_ptr HeaderError;
    std::promise<void> KeyMade;
    const std::shared_future<void> KeyReady = KeyMade.get_future().share();
    TWorkerGroup KeyMaker;
    if (Early) {
        try {
            MakeHeader();
            KeyMaker.Start([&] {
                try {
                    MakeKey();
                    KeyMade.set_value();
                } catch (...) {
                    KeyMade.set_exception(std::current_exception());
                }
            });
        } catch (...) {
            HeaderError = std::current_exception();
        }
    }

    int64_t Total = 0;
    const std::vector<TSrcEntry> List = EnumerateSource(Source, Total, TListFor::lfLock);

    if (!Early) {
        MakeHeader();
        MakeKey();
        KeyMade.set_value();
    } else if (HeaderError) {
        std::rethrow_exception(HeaderError);
    }

    // Destroyed in reverse order: compressor, sealing stream, buffer. On a
    // failure the compressor is dropped unfinished and the writer never
    // writes a final frame, so no reader accepts what was written.
    TBytes Buf(CopyBlock);
    const oru::TWipeGuard BufGuard(Buf);
    TSealWhenKeyed Sealed(Dest, Header, HeaderBytes, Key, KeyReady);
    try {
        std::optional<TDeflateStream> Zip;
        if (Compress) {
            Zip.emplace(Sealed, WorkerCount());
        }
        plat::TStream& Top = Zip ? static_cast<plat::TStream&>(*Zip) : Sealed;
        WriteEntries(List, Top, Buf, Total, Progress);
        if (Zip) {
            Zip->Finish();
        }
    } catch (...) {
        const std::exception_ptr Error = std::current_exception();
        // A key that could not be derived is the first failure, as it was
        // when the derivation came before the files.
        KeyReady.wait();
        KeyReady.get();
        std::rethrow_exception(Error);
    }
    Sealed.Finish();
    KeyMaker.Join();
}

} // namespace vel
