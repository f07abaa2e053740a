#include "core/vel_core.h"

#include "core/vel_workers.h"
#include "crypto/oru_suites.h"
#include "platform/plat_bytes.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

namespace vel {

namespace {

constexpr size_t PrefixLen = 4;
constexpr uint32_t TagLen = 16;
constexpr const char* FinishedText = "Internal error: the sealed stream is already finished";

// Refuses, before any key is copied, what would make frames no reader can
// open: a suite a header cannot name (its sealed length is not plaintext + 16)
// or a nonce prefix too short to tell files apart.
void CheckSealArgs(const std::string& Cipher, const TBytes& Prefix) {
    CipherIndex(Cipher);
    if (Prefix.size() < PrefixLen) {
        throw EVelError("Internal error: nonce prefix too short");
    }
}

// More gains nothing: one thread seals faster than a few can compress.
constexpr int MaxSealWorkers = 8;

int SealWorkers(int Workers) {
    return std::clamp(Workers, 1, MaxSealWorkers);
}

void WriteFrame(plat::TStream& Dest, bool Final, const TBytes& Sealed) {
    const uint8_t Flag = Final ? 1 : 0;
    uint8_t LenBytes[4];
    plat::PutLE32(LenBytes, static_cast<uint32_t>(Sealed.size()));
    Dest.WriteBuffer(&Flag, 1);
    Dest.WriteBuffer(LenBytes, 4);
    Dest.WriteBuffer(Sealed.data(), static_cast<int32_t>(Sealed.size()));
}

} // namespace

// One frame on its way: In is the plaintext to seal or the sealed bytes read,
// Out what the worker made of it. Both are wiped when it goes, queued or not.
struct TSealFrame {
    TSealFrame() = default;
    TSealFrame(const TSealFrame&) = delete;
    TSealFrame& operator=(const TSealFrame&) = delete;
    ~TSealFrame() {
        oru::Wipe(In);
        oru::Wipe(Out);
    }

    uint64_t Index = 0;
    bool Final = false;
    TBytes In;
    TBytes Out;
    bool Done = false;
    std::exception_ptr Error;
};

using TFramePtr = std::shared_ptr<TSealFrame>;

// Workers take frames from Jobs; the side thread (the writer of a seal, the
// reader of an open) and the calling thread meet at Order, which keeps chunk
// order and, with Jobs, bounds the frames held to a few per worker.
struct TSealAhead {
    TSealAhead(int Workers, std::function<void(TSealFrame&)> AWork)
        : Work(std::move(AWork)), Jobs(static_cast<size_t>(2 * Workers)),
          Order(static_cast<size_t>(2 * Workers)) {
        Group.emplace();
        Group->OnStop([this] {
            Jobs.Cancel();
            Order.Cancel();
            const std::lock_guard Lock(DoneMutex);
            DoneCv.notify_all();
        });
        for (int I = 0; I < Workers; ++I) {
            Group->Start([this] { WorkOn(); });
        }
    }
    TSealAhead(const TSealAhead&) = delete;
    TSealAhead& operator=(const TSealAhead&) = delete;
    ~TSealAhead() { Group.reset(); }

    void WorkOn() {
        while (const std::optional<TFramePtr> Job = Jobs.Pop()) {
            TSealFrame& F = **Job;
            try {
                Work(F);
            } catch (...) {
                F.Error = std::current_exception();
            }
            {
                const std::lock_guard Lock(DoneMutex);
                F.Done = true;
            }
            DoneCv.notify_all();
        }
    }

    // False once the run stopped. A frame already done (a read that failed)
    // skips the workers but keeps its place.
    bool Submit(const TFramePtr& F) {
        if (!F->Done && !Jobs.Push(F)) {
            return false;
        }
        return Order.Push(F);
    }

    // The next frame in chunk order once worked on; null when there is none
    // or the run stopped.
    TFramePtr Next() {
        std::optional<TFramePtr> F = Order.Pop();
        if (!F) {
            return nullptr;
        }
        std::unique_lock Lock(DoneMutex);
        DoneCv.wait(Lock, [&] { return (*F)->Done || Group->Stopped(); });
        return (*F)->Done ? *F : nullptr;
    }

    // Every frame is submitted: the workers end once Jobs is empty.
    void Close() {
        Jobs.Close();
        Order.Close();
    }

    const std::function<void(TSealFrame&)> Work;
    TBoundedQueue<TFramePtr> Jobs;
    TBoundedQueue<TFramePtr> Order;
    std::mutex DoneMutex;
    std::condition_variable DoneCv;
    // Last, so that its threads are gone before anything they use.
    std::optional<TWorkerGroup> Group;
};

TBytes ChunkNonce(const TBytes& Prefix, uint64_t Index) {
    if (Prefix.size() < PrefixLen) {
        throw EVelError("Internal error: nonce prefix too short");
    }
    TBytes Nonce(Prefix.begin(), Prefix.begin() + PrefixLen);
    plat::AppendLE64(Nonce, Index);
    return Nonce;
}

TBytes ChunkAad(const TBytes& Header, bool Final, uint64_t Index) {
    TBytes Aad;
    Aad.reserve(Header.size() + 9);
    Aad.insert(Aad.end(), Header.begin(), Header.end());
    plat::AppendLE64(Aad, Index);
    Aad.push_back(Final ? 1 : 0);
    return Aad;
}

// ---- TSealWriter ------------------------------------------------------------

TSealWriter::TSealWriter(plat::TStream& ADest, std::string ACipher, oru::TKeyView AKey,
                         const TBytes& AHeader, const TBytes& APrefix, int32_t AChunk, int AWorkers)
    : FDest(ADest), FCipher(std::move(ACipher)), FHeader(AHeader), FPrefix(APrefix) {
    CheckSealArgs(FCipher, FPrefix);
    if (AChunk < 1) {
        throw EVelError("Internal error: invalid chunk size");
    }
    FBuf.assign(static_cast<size_t>(AChunk), 0);
    FKey.assign(AKey.begin(), AKey.end());
    if (AWorkers <= 1) {
        return;
    }
    try {
        FAhead = std::make_unique<TSealAhead>(SealWorkers(AWorkers), [this](TSealFrame& F) {
            F.Out = oru::SuiteSeal(FCipher, F.In, FKey, ChunkNonce(FPrefix, F.Index),
                                   ChunkAad(FHeader, F.Final, F.Index));
            oru::Wipe(F.In);
        });
        // The one thread that writes, in chunk order; its failure (a full
        // disk) stops the run and reaches the caller's next write or Finish.
        // The threads hold the stage itself: FAhead is null while it goes.
        FAhead->Group->Start([this, A = FAhead.get()] {
            while (const TFramePtr F = A->Next()) {
                if (F->Error) {
                    std::rethrow_exception(F->Error);
                }
                WriteFrame(FDest, F->Final, F->Out);
                if (F->Final) {
                    return;
                }
            }
        });
    } catch (...) {
        FAhead.reset();
        oru::Wipe(FKey);
        throw;
    }
}

TSealWriter::~TSealWriter() {
    FAhead.reset();
    oru::Wipe(FKey);
    oru::Wipe(FBuf);
}

void TSealWriter::Write(const uint8_t* Data, int32_t Count) {
    if (Count <= 0) {
        return;
    }
    // Frames after the final one would never be read: the data would be lost.
    if (FBuf.empty()) {
        throw EVelError(FinishedText);
    }
    const auto Size = static_cast<int32_t>(FBuf.size());
    while (Count > 0) {
        // A full buffer waits for more data, so the final chunk is never empty
        // unless nothing was written at all.
        if (FFill == Size) {
            SealChunk(false);
        }
        const int32_t N = std::min(Count, Size - FFill);
        std::memcpy(FBuf.data() + FFill, Data, static_cast<size_t>(N));
        FFill += N;
        Data += N;
        Count -= N;
    }
}

void TSealWriter::Finish() {
    if (FBuf.empty()) {
        throw EVelError(FinishedText);
    }
    SealChunk(true);
    oru::Wipe(FBuf);
    if (FAhead) {
        FAhead->Close();
        FAhead->Group->Join();
    }
}

void TSealWriter::SealChunk(bool Final) {
    if (FAhead) {
        auto F = std::make_shared<TSealFrame>();
        F->Index = FIndex;
        F->Final = Final;
        F->In.assign(FBuf.begin(), FBuf.begin() + FFill);
        if (!FAhead->Submit(F)) {
            // Stopped: Join raises the failure that stopped it.
            FAhead->Group->Join();
            throw EVelError("Internal error: the sealing stopped");
        }
        ++FIndex;
        FFill = 0;
        return;
    }
    TBytes Sealed;
    {
        TBytes Plain(FBuf.begin(), FBuf.begin() + FFill);
        oru::TWipeGuard PlainGuard(Plain);
        Sealed = oru::SuiteSeal(FCipher, Plain, FKey, ChunkNonce(FPrefix, FIndex),
                                ChunkAad(FHeader, Final, FIndex));
    }
    WriteFrame(FDest, Final, Sealed);
    ++FIndex;
    FFill = 0;
}

// ---- TSealOutStream ---------------------------------------------------------

int32_t TSealOutStream::Read(void*, int32_t) {
    throw EVelError("Internal error: write-only stream");
}

int32_t TSealOutStream::Write(const void* Buffer, int32_t Count) {
    if (Count <= 0) {
        return 0;
    }
    FW.Write(static_cast<const uint8_t*>(Buffer), Count);
    FPos += Count;
    return Count;
}

int64_t TSealOutStream::Seek(int64_t, plat::TSeekOrigin) {
    // The position is the count written; a compressor that compares it with
    // its own count always finds them equal.
    return FPos;
}

// ---- TSealReader ------------------------------------------------------------

TSealReader::TSealReader(plat::TStream& ASrc, std::string ACipher, oru::TKeyView AKey,
                         const TBytes& AHeader, const TBytes& APrefix, uint32_t AChunk,
                         int AWorkers)
    : FSrc(ASrc), FCipher(std::move(ACipher)), FHeader(AHeader), FPrefix(APrefix),
      // Capped so that one exact read can take any accepted frame.
      FMaxSealed(static_cast<uint32_t>(std::min<uint64_t>(
          uint64_t{AChunk} + TagLen, uint64_t{std::numeric_limits<int32_t>::max()}))) {
    CheckSealArgs(FCipher, FPrefix);
    FKey.assign(AKey.begin(), AKey.end());
    if (AWorkers <= 1) {
        return;
    }
    try {
        FAhead = std::make_unique<TSealAhead>(SealWorkers(AWorkers), [this](TSealFrame& F) {
            F.Out = OpenFrame(F.In, F.Final, F.Index);
        });
        // The one thread that reads, frame after frame up to the final one.
        // A frame it cannot read keeps its place in chunk order, so that it
        // is raised only if the caller gets that far.
        FAhead->Group->Start([this, A = FAhead.get()] {
            for (uint64_t Index = 0;; ++Index) {
                auto F = std::make_shared<TSealFrame>();
                F->Index = Index;
                try {
                    F->In = ReadFrame(F->Final);
                } catch (...) {
                    F->Error = std::current_exception();
                    F->Done = true;
                }
                // Read before the frame is handed on: a worker may take it.
                const bool Last = F->Done || F->Final;
                if (!A->Submit(F) || Last) {
                    return;
                }
            }
        });
    } catch (...) {
        FAhead.reset();
        oru::Wipe(FKey);
        throw;
    }
}

TSealReader::~TSealReader() {
    FAhead.reset();
    oru::Wipe(FKey);
    oru::Wipe(FPlain);
}

TBytes TSealReader::ReadFrame(bool& Final) {
    uint8_t Flag = 0;
    uint8_t LenBytes[4];
    FSrc.ReadBuffer(&Flag, 1);
    FSrc.ReadBuffer(LenBytes, 4);
    const uint32_t Len = plat::GetLE32(LenBytes);
    // Checked before anything is allocated or decrypted: a forged length must
    // not make the reader take a huge buffer.
    if (Flag > 1 || Len < TagLen || Len > FMaxSealed) {
        throw EVelDamaged("Damaged data");
    }
    TBytes Sealed(Len);
    FSrc.ReadBuffer(Sealed.data(), static_cast<int32_t>(Len));
    Final = Flag == 1;
    return Sealed;
}

TBytes TSealReader::OpenFrame(const TBytes& Sealed, bool Final, uint64_t Index) const {
    try {
        return oru::SuiteOpen(FCipher, Sealed, FKey, ChunkNonce(FPrefix, Index),
                              ChunkAad(FHeader, Final, Index));
    } catch (const oru::EOruAuth&) {
        // The key and every chunk's associated data depend on the header, so
        // only chunk 0 can tell a wrong key; a later failure means damage.
        if (Index == 0) {
            throw EVelWrongKey("Wrong passphrases or keyfile (or the file was altered)");
        }
        throw EVelDamaged("Damaged or tampered data");
    }
}

void TSealReader::OpenChunk() {
    // Asking for more after the final chunk means the stream was cut short of
    // what its content announced.
    if (FFinalSeen) {
        throw EVelDamaged("The file ended unexpectedly (damaged or tampered with)");
    }
    // Nothing after a failure is handed on, whatever the workers opened.
    if (FFailed) {
        std::rethrow_exception(FFailed);
    }
    oru::Wipe(FPlain);
    FPos = 0;
    bool Final = false;
    TBytes Plain;
    if (FAhead) {
        const TFramePtr F = FAhead->Next();
        if (!F) {
            FFailed = std::make_exception_ptr(EVelError("Internal error: the reading stopped"));
        } else if (F->Error) {
            FFailed = F->Error;
        }
        if (FFailed) {
            std::rethrow_exception(FFailed);
        }
        Final = F->Final;
        Plain = std::move(F->Out);
    } else {
        const TBytes Sealed = ReadFrame(Final);
        Plain = OpenFrame(Sealed, Final, FIndex);
    }
    FPlain = std::move(Plain);
    FFinalSeen = Final;
    ++FIndex;
    FPos = 0;
}

void TSealReader::Read(uint8_t* Buf, int32_t Count) {
    while (Count > 0) {
        if (FPos >= static_cast<int32_t>(FPlain.size())) {
            OpenChunk();
        }
        const int32_t N = std::min(Count, static_cast<int32_t>(FPlain.size()) - FPos);
        std::memcpy(Buf, FPlain.data() + FPos, static_cast<size_t>(N));
        FPos += N;
        Buf += N;
        Count -= N;
    }
}

int32_t TSealReader::ReadSome(uint8_t* Buf, int32_t Count) {
    if (Count <= 0) {
        return 0;
    }
    // Also steps over empty chunks.
    while (FPos >= static_cast<int32_t>(FPlain.size()) && !FFinalSeen) {
        OpenChunk();
    }
    if (FPos >= static_cast<int32_t>(FPlain.size())) {
        return 0;
    }
    const int32_t N = std::min(Count, static_cast<int32_t>(FPlain.size()) - FPos);
    std::memcpy(Buf, FPlain.data() + FPos, static_cast<size_t>(N));
    FPos += N;
    return N;
}

// ---- TSealInStream ----------------------------------------------------------

int32_t TSealInStream::Read(void* Buffer, int32_t Count) {
    auto* P = static_cast<uint8_t*>(Buffer);
    int32_t Total = 0;
    while (Total < Count) {
        const int32_t N = FR.ReadSome(P + Total, Count - Total);
        if (N == 0) {
            break;
        }
        Total += N;
    }
    FPos += Total;
    return Total;
}

int32_t TSealInStream::Write(const void*, int32_t) {
    throw EVelError("Internal error: read-only stream");
}

int64_t TSealInStream::Seek(int64_t, plat::TSeekOrigin) {
    return FPos;
}

} // namespace vel
