#include "core/vel_deflate.h"

#include "platform/plat_zlib.h"

// next_in is then a pointer to const input.
#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace vel {

namespace {

constexpr int Level = 6;
constexpr int WindowBits = 15; // zlib format: header and Adler-32 trailer
constexpr int MemLevel = 8;
constexpr size_t DictSize = 32768;
constexpr size_t OutBufferSize = 65536;
// The most workers worth their memory (about 1 MiB each with their blocks):
// beyond this the calling thread's reading and sealing are the limit anyway.
constexpr int MaxWorkers = 32;

// The zlib header of a level-6 stream with a 32 KiB window, as zlib writes it.
constexpr uint8_t ZlibHeader[2] = {0x78, 0x9C};

// The trial: three slices spread over the block, deflated at level 1. A block
// whose slices do not come below this share of their size is stored.
constexpr size_t ProbeSlice = 4096;
constexpr size_t ProbeSlices = 3;
constexpr size_t ProbeKeepPercent = 98;
constexpr int ProbeWindowBits = -12;
constexpr int ProbeMemLevel = 6;

// A group every 4 MiB of entry stream: its first block has no dictionary.
constexpr size_t GroupBlocks = (size_t{4} << 20) / DeflateBlockSize;

constexpr size_t MaxStoredLen = 65535;
constexpr size_t StoredHeaderLen = 5;

[[noreturn]] void RaiseZlib(const z_stream& Z, int Ret) {
    std::string Text = "Compression error (";
    Text += Z.msg != nullptr ? Z.msg : zError(Ret);
    Text += ")";
    throw plat::EZlibError(Text);
}

// One deflate state, freed with its owner.
class TDeflater {
public:
    TDeflater(int ALevel, int AWindowBits, int AMemLevel) {
        const int Ret =
            deflateInit2(&FZ, ALevel, Z_DEFLATED, AWindowBits, AMemLevel, Z_DEFAULT_STRATEGY);
        if (Ret != Z_OK) {
            RaiseZlib(FZ, Ret);
        }
    }
    TDeflater(const TDeflater&) = delete;
    TDeflater& operator=(const TDeflater&) = delete;
    ~TDeflater() { deflateEnd(&FZ); }

    z_stream& Z() { return FZ; }

private:
    z_stream FZ{};
};

// What the trial of one thread needs, kept from block to block.
struct TProbe {
    TProbe() : Deflater(1, ProbeWindowBits, ProbeMemLevel), Out(ProbeSlice * ProbeSlices * 2) {}
    TDeflater Deflater;
    std::vector<uint8_t> Out;
};

// True when level 1 cannot shrink samples of Data: deflate would then spend a
// full pass only to write the bytes as they are.
bool Incompressible(TProbe& P, const uint8_t* Data, size_t Len) {
    if (Len < ProbeSlice * ProbeSlices) {
        return false;
    }
    z_stream& Z = P.Deflater.Z();
    deflateReset(&Z);
    Z.next_out = P.Out.data();
    Z.avail_out = static_cast<uInt>(P.Out.size());
    for (size_t I = 0; I < ProbeSlices; ++I) {
        Z.next_in = Data + (Len - ProbeSlice) * I / (ProbeSlices - 1);
        Z.avail_in = static_cast<uInt>(ProbeSlice);
        const int Ret = deflate(&Z, I + 1 == ProbeSlices ? Z_FINISH : Z_NO_FLUSH);
        if (Ret != Z_OK && Ret != Z_STREAM_END) {
            RaiseZlib(Z, Ret);
        }
    }
    return Z.total_out * 100 >= ProbeSlice * ProbeSlices * ProbeKeepPercent;
}

// Data as stored deflate blocks at Out's end; the output before them ends on
// a byte boundary, as every block's output here does. Last marks the final
// block of the stream, which may be empty.
void AppendStored(std::vector<uint8_t>& Out, size_t& OutLen, const uint8_t* Data, size_t Len,
                  bool Last) {
    const size_t Pieces = std::max<size_t>(1, (Len + MaxStoredLen - 1) / MaxStoredLen);
    const size_t Need = OutLen + Len + Pieces * StoredHeaderLen;
    if (Out.size() < Need) {
        Out.resize(Need);
    }
    for (size_t I = 0; I < Pieces; ++I) {
        const size_t N = std::min(MaxStoredLen, Len - I * MaxStoredLen);
        uint8_t* P = Out.data() + OutLen;
        P[0] = (Last && I + 1 == Pieces) ? 1 : 0; // BFINAL, BTYPE 00 (stored)
        P[1] = static_cast<uint8_t>(N);
        P[2] = static_cast<uint8_t>(N >> 8);
        P[3] = static_cast<uint8_t>(~N);
        P[4] = static_cast<uint8_t>(~N >> 8);
        std::copy_n(Data + I * MaxStoredLen, N, P + StoredHeaderLen);
        OutLen += StoredHeaderLen + N;
    }
}

// One block of the stream: the dictionary (the up to 32 KiB of entry stream
// before it) and its data in In, its deflated form in Out once done.
struct TBlock {
    std::vector<uint8_t> In = std::vector<uint8_t>(DictSize + DeflateBlockSize);
    size_t Dict = 0;
    size_t Len = 0;
    bool Last = false;
    // The next block opens a group: this one ends on a flush marker at a byte
    // boundary, stored data too.
    bool EndsGroup = false;
    std::vector<uint8_t> Out;
    size_t OutLen = 0;
    uLong Adler = 1;
    bool Done = false;
    std::exception_ptr Error;

    const uint8_t* Data() const { return In.data() + Dict; }
};

// What one worker keeps from block to block.
struct TWorkerState {
    TWorkerState() : Deflater(Level, -WindowBits, MemLevel) {}
    TDeflater Deflater;
    TProbe Probe;
};

// Raw deflate of one block, ended with a sync flush (or finished, for the
// last), so that the blocks' outputs join into one stream.
void DeflateBlock(TWorkerState& W, TBlock& B) {
    B.Adler = adler32(adler32(0, nullptr, 0), B.Data(), static_cast<uInt>(B.Len));
    B.OutLen = 0;
    if (B.Len == 0 || Incompressible(W.Probe, B.Data(), B.Len)) {
        AppendStored(B.Out, B.OutLen, B.Data(), B.Len, B.Last);
        if (B.EndsGroup && !B.Last) {
            // An empty stored block: the marker a reader finds groups by.
            AppendStored(B.Out, B.OutLen, B.Data(), 0, false);
        }
        return;
    }
    z_stream& Z = W.Deflater.Z();
    int Ret = deflateReset(&Z);
    if (Ret == Z_OK && B.Dict > 0) {
        Ret = deflateSetDictionary(&Z, B.In.data(), static_cast<uInt>(B.Dict));
    }
    if (Ret != Z_OK) {
        RaiseZlib(Z, Ret);
    }
    // Room for the worst case and the flush marker; grown should zlib need more.
    const size_t Bound = deflateBound(&Z, static_cast<uLong>(B.Len)) + 16;
    if (B.Out.size() < Bound) {
        B.Out.resize(Bound);
    }
    Z.next_in = B.Data();
    Z.avail_in = static_cast<uInt>(B.Len);
    const int Flush = B.Last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        Z.next_out = B.Out.data() + B.OutLen;
        Z.avail_out = static_cast<uInt>(B.Out.size() - B.OutLen);
        Ret = deflate(&Z, Flush);
        B.OutLen = B.Out.size() - Z.avail_out;
        if (Ret == Z_STREAM_END || (Ret == Z_OK && Z.avail_out > 0 && !B.Last)) {
            return;
        }
        if (Ret != Z_OK && Ret != Z_BUF_ERROR) {
            RaiseZlib(Z, Ret);
        }
        B.Out.resize(B.Out.size() * 2);
    }
}

} // namespace

struct TDeflateStream::TState {
    TState(plat::TStream& ADest, int AWorkers)
        : Dest(ADest), Workers(std::clamp(AWorkers, 1, MaxWorkers)),
          // Two blocks per worker, one being deflated and one waiting, so
          // that no worker idles while a block is written; and the one being
          // filled.
          SlotCount(Workers == 1 ? 1 : static_cast<size_t>(2 * Workers + 1)), Jobs(SlotCount),
          Order(SlotCount), Free(SlotCount) {}
    TState(const TState&) = delete;
    TState& operator=(const TState&) = delete;

    ~TState() { Group.reset(); }

    void Start() {
        for (size_t I = 0; I < SlotCount; ++I) {
            Slots.push_back(std::make_unique<TBlock>());
        }
        Cur = Slots.front().get();
        if (Workers == 1) {
            Single.emplace(Level, WindowBits, MemLevel);
            SingleProbe.emplace();
            SingleOut.resize(OutBufferSize);
            z_stream& Z = Single->Z();
            Z.next_out = SingleOut.data();
            Z.avail_out = static_cast<uInt>(SingleOut.size());
            // The header goes out now, so that it names level 6 even when
            // the first block is stored.
            Z.next_in = nullptr;
            Z.avail_in = 0;
            const int Ret = deflate(&Z, Z_NO_FLUSH);
            if (Ret != Z_OK) {
                RaiseZlib(Z, Ret);
            }
            return;
        }
        for (size_t I = 1; I < SlotCount; ++I) {
            Free.Push(Slots[I].get());
        }
        Dict.resize(DictSize);
        for (int I = 0; I < Workers; ++I) {
            States.push_back(std::make_unique<TWorkerState>());
        }
        Group.emplace();
        // The first failure (of the writer: a full disk, a block that failed
        // to deflate) stops every thread and wakes the calling thread, which
        // raises it.
        Group->OnStop([this] {
            Jobs.Cancel();
            Order.Cancel();
            Free.Cancel();
            const std::lock_guard Lock(DoneMutex);
            DoneCv.notify_all();
        });
        for (int I = 0; I < Workers; ++I) {
            Group->Start([this, &W = *States[static_cast<size_t>(I)]] { Work(W); });
        }
        Group->Start([this] { WriteInOrder(); });
    }

    void Work(TWorkerState& W) {
        while (const std::optional<TBlock*> Job = Jobs.Pop()) {
            TBlock& B = **Job;
            try {
                DeflateBlock(W, B);
            } catch (...) {
                B.Error = std::current_exception();
            }
            {
                const std::lock_guard Lock(DoneMutex);
                B.Done = true;
            }
            DoneCv.notify_all();
        }
    }

    // The writer: each block in the order it was filled, once deflated; so
    // the output keeps the order of the input whatever order the workers
    // finish in, and the calling thread reads on while the sealing runs.
    void WriteInOrder() {
        while (const std::optional<TBlock*> Next = Order.Pop()) {
            TBlock* B = *Next;
            {
                std::unique_lock Lock(DoneMutex);
                DoneCv.wait(Lock, [this, B] { return B->Done || Group->Stopped(); });
                if (!B->Done) {
                    return;
                }
            }
            if (B->Error) {
                std::rethrow_exception(B->Error);
            }
            WriteHeader();
            Dest.WriteBuffer(B->Out.data(), static_cast<int32_t>(B->OutLen));
            Adler = adler32_combine(Adler, B->Adler, static_cast<z_off_t>(B->Len));
            if (B->Last) {
                WriteTrailer();
                return;
            }
            if (!Free.Push(B)) {
                return;
            }
        }
    }

    // The next block starts with the last 32 KiB of entry stream before it,
    // kept by Submit: the block it came from may be written and taken again
    // meanwhile.
    void NextBlock() {
        const std::optional<TBlock*> Next = Free.Pop();
        if (!Next) {
            RaiseStopped();
        }
        TBlock* B = *Next;
        B->Dict = DictLen;
        B->Len = 0;
        B->Last = false;
        B->EndsGroup = false;
        B->Done = false;
        B->Error = nullptr;
        std::copy_n(Dict.data(), DictLen, B->In.data());
        Cur = B;
    }

    void Submit(bool Last) {
        Cur->Last = Last;
        if (Workers == 1) {
            CompressSingle(*Cur);
            if (!Last) {
                // One stream keeps its own window: no dictionary to carry.
                Cur->Len = 0;
            }
            return;
        }
        const size_t Have = Cur->Dict + Cur->Len;
        // Every GroupBlocks blocks the next one takes no dictionary, so that
        // a reader can inflate the groups on several threads.
        Cur->EndsGroup = ++Submitted % GroupBlocks == 0;
        DictLen = Cur->EndsGroup ? 0 : std::min(DictSize, Have);
        std::copy_n(Cur->In.data() + Have - DictLen, DictLen, Dict.data());
        if (!Jobs.Push(Cur) || !Order.Push(Cur)) {
            RaiseStopped();
        }
        if (!Last) {
            NextBlock();
        }
    }

    // A queue refused: the group stopped, and Join raises why.
    [[noreturn]] void RaiseStopped() {
        Group->Join();
        throw plat::EZlibError("Compression error (a worker ended)");
    }

    void WriteHeader() {
        if (!HeaderWritten) {
            Dest.WriteBuffer(ZlibHeader, sizeof ZlibHeader);
            HeaderWritten = true;
        }
    }

    void WriteTrailer() {
        const uint8_t Trailer[4] = {static_cast<uint8_t>(Adler >> 24),
                                    static_cast<uint8_t>(Adler >> 16),
                                    static_cast<uint8_t>(Adler >> 8), static_cast<uint8_t>(Adler)};
        Dest.WriteBuffer(Trailer, sizeof Trailer);
    }

    // With one worker: the block goes through the one stream, at level 0
    // when the trial finds it incompressible. Switching levels ends zlib's
    // current block; when no block is stored there is no switch, and the
    // stream is what a plain compressor makes.
    void CompressSingle(const TBlock& B) {
        z_stream& Z = Single->Z();
        const bool Store = B.Len > 0 && Incompressible(*SingleProbe, B.Data(), B.Len);
        if (Store != SingleStored) {
            for (;;) {
                const int Ret = deflateParams(&Z, Store ? 0 : Level, Z_DEFAULT_STRATEGY);
                if (Ret == Z_OK) {
                    break;
                }
                // Z_BUF_ERROR: the block that the switch ends did not fit.
                if (Ret != Z_BUF_ERROR || Z.avail_out == SingleOut.size()) {
                    RaiseZlib(Z, Ret);
                }
                DrainSingle();
            }
            SingleStored = Store;
        }
        Z.next_in = B.Data();
        Z.avail_in = static_cast<uInt>(B.Len);
        const int Flush = B.Last ? Z_FINISH : Z_NO_FLUSH;
        for (;;) {
            const int Ret = deflate(&Z, Flush);
            if (Ret == Z_STREAM_END) {
                break;
            }
            if (Ret != Z_OK && Ret != Z_BUF_ERROR) {
                RaiseZlib(Z, Ret);
            }
            if (Z.avail_out == 0) {
                DrainSingle();
            } else if (Z.avail_in == 0 && Flush == Z_NO_FLUSH) {
                break;
            }
        }
        if (B.Last) {
            DrainSingle();
        }
    }

    void DrainSingle() {
        z_stream& Z = Single->Z();
        const auto N = static_cast<int32_t>(SingleOut.size() - Z.avail_out);
        if (N > 0) {
            Dest.WriteBuffer(SingleOut.data(), N);
        }
        Z.next_out = SingleOut.data();
        Z.avail_out = static_cast<uInt>(SingleOut.size());
    }

    void Finish() {
        Submit(true);
        if (Workers == 1) {
            return;
        }
        // Every block is queued: the workers end once the queue is empty,
        // the writer after the last block and the trailer.
        Jobs.Close();
        Order.Close();
        Group->Join();
    }

    plat::TStream& Dest;
    const int Workers;
    const size_t SlotCount;
    int64_t Taken = 0;
    bool Finished = false;
    size_t Submitted = 0;

    std::vector<std::unique_ptr<TBlock>> Slots;
    TBlock* Cur = nullptr;
    std::vector<uint8_t> Dict;
    size_t DictLen = 0;

    std::optional<TDeflater> Single;
    std::optional<TProbe> SingleProbe;
    std::vector<uint8_t> SingleOut;
    bool SingleStored = false;

    // The writer's.
    uLong Adler = 1;
    bool HeaderWritten = false;
    std::vector<std::unique_ptr<TWorkerState>> States;
    // To the workers; to the writer in the order filled; back for filling.
    TBoundedQueue<TBlock*> Jobs;
    TBoundedQueue<TBlock*> Order;
    TBoundedQueue<TBlock*> Free;
    std::mutex DoneMutex;
    std::condition_variable DoneCv;
    // Last, so that its threads are gone before anything they use.
    std::optional<TWorkerGroup> Group;
};

TDeflateStream::TDeflateStream(plat::TStream& Dest, int Workers)
    : FState(std::make_unique<TState>(Dest, Workers)) {
    FState->Start();
}

TDeflateStream::~TDeflateStream() = default;

int32_t TDeflateStream::Read(void*, int32_t) {
    throw plat::EZlibError("Invalid stream operation");
}

int32_t TDeflateStream::Write(const void* Buffer, int32_t Count) {
    TState& S = *FState;
    if (Count <= 0) {
        return 0;
    }
    if (S.Finished) {
        throw plat::EZlibError("Invalid stream operation");
    }
    const auto* P = static_cast<const uint8_t*>(Buffer);
    auto Left = static_cast<size_t>(Count);
    while (Left > 0) {
        TBlock& B = *S.Cur;
        const size_t N = std::min(Left, DeflateBlockSize - B.Len);
        std::copy_n(P, N, B.In.data() + B.Dict + B.Len);
        B.Len += N;
        P += N;
        Left -= N;
        S.Taken += static_cast<int64_t>(N);
        if (B.Len == DeflateBlockSize) {
            S.Submit(false);
        }
    }
    return Count;
}

int64_t TDeflateStream::Seek(int64_t Offset, plat::TSeekOrigin Origin) {
    // Only the position can be asked: the bytes taken so far.
    if (Offset != 0 || Origin != plat::TSeekOrigin::soCurrent) {
        throw plat::EZlibError("Invalid stream operation");
    }
    return FState->Taken;
}

void TDeflateStream::Finish() {
    TState& S = *FState;
    if (S.Finished) {
        return;
    }
    S.Finished = true;
    S.Finish();
}

} // namespace vel
