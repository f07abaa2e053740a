#include "core/vel_inflate.h"

#include "core/vel_workers.h"
#include "crypto/oru_crypto.h"
#include "platform/plat_zlib.h"

// next_in is then a pointer to const input.
#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vel {

namespace {

// Plaintext: every buffer is wiped before it is let go.
using TBuf = oru::TBytes;

constexpr size_t ReadStep = 65536;
constexpr size_t DictSize = 32768;
// Compressed bytes held ahead of the in-order inflation: several groups of
// documents (a 4 MiB group of text is well under 1 MiB deflated); a group of
// incompressible data is as long, so it is found only when the one before it
// is inflating, and it inflates as fast in order as a copy.
constexpr size_t MaxAhead = size_t{4} << 20;
// A marker is tried on this much of what follows it: a group that needs a
// dictionary almost always shows it in its first few KiB.
constexpr size_t ProbeIn = 65536;
constexpr size_t ProbeOut = 16384;
// The output one group may hold: a writer's group is 4 MiB.
constexpr size_t GroupOutMax = size_t{8} << 20;
constexpr int MaxThreads = 16;
constexpr size_t MaxGroupsAhead = 8;
constexpr uint64_t None = std::numeric_limits<uint64_t>::max();

[[noreturn]] void RaiseInflate(const z_stream& Z, int Ret) {
    std::string Text = "Decompression error (";
    Text += Z.msg != nullptr ? Z.msg : zError(Ret);
    Text += ")";
    throw plat::EZlibError(Text);
}

// Grows B to Size, wiping the old storage.
void Grow(TBuf& B, size_t Size) {
    TBuf New(Size);
    std::copy(B.begin(), B.end(), New.begin());
    oru::Wipe(B);
    B.swap(New);
}

// A raw inflate state (window bits -15), freed with its owner.
class TRaw {
public:
    TRaw() {
        const int Ret = inflateInit2(&FZ, -15);
        if (Ret != Z_OK) {
            RaiseInflate(FZ, Ret);
        }
    }
    TRaw(const TRaw&) = delete;
    TRaw& operator=(const TRaw&) = delete;
    ~TRaw() { inflateEnd(&FZ); }
    z_stream& Z() { return FZ; }

private:
    z_stream FZ{};
};

// After the last inflate call: at a block boundary, no bits pending, the
// block just ended not the final one.
bool AtBoundary(const z_stream& Z) {
    return (Z.data_type & 128) != 0 && (Z.data_type & (64 | 63)) == 0;
}

// One group: its compressed bytes [Start, End), and once Done, its output
// when its inflation without a dictionary ran over exactly those bytes
// without an error and ended at a block boundary.
struct TGroup {
    TGroup() = default;
    TGroup(const TGroup&) = delete;
    TGroup& operator=(const TGroup&) = delete;
    ~TGroup() {
        oru::Wipe(In);
        if (Out) {
            oru::WipeFill(Out.get(), OutLen, 0);
        }
    }

    uint64_t Start = 0;
    uint64_t End = 0;
    TBuf In;
    // GroupOutMax bytes, of which OutLen written; taken from the consumer's
    // spares and given back, so that the few large buffers are made once, by
    // one thread, and only what is written is ever touched.
    std::unique_ptr<uint8_t[]> Out;
    size_t OutLen = 0;
    bool Ok = false;
    bool Done = false;
};

bool InflateGroup(TRaw& R, TGroup& G) {
    z_stream& Z = R.Z();
    if (inflateReset(&Z) != Z_OK) {
        return false;
    }
    Z.next_in = G.In.data();
    Z.avail_in = static_cast<uInt>(G.In.size());
    for (;;) {
        Z.next_out = G.Out.get() + G.OutLen;
        Z.avail_out = static_cast<uInt>(GroupOutMax - G.OutLen);
        const int Ret = inflate(&Z, Z_BLOCK);
        G.OutLen = GroupOutMax - Z.avail_out;
        // Z_STREAM_END too: a final block ends no group.
        if (Ret != Z_OK && Ret != Z_BUF_ERROR) {
            return false;
        }
        if (Z.avail_in == 0 && Z.avail_out > 0) {
            return AtBoundary(Z);
        }
        if (Z.avail_out == 0) {
            return false;
        }
    }
}

} // namespace

struct TGroupInflater::TState {
    TState(plat::TStream& ASrc, int Workers)
        : Src(ASrc), Threads(std::clamp(Workers - 1, 1, MaxThreads)), Jobs(MaxGroupsAhead) {}
    TState(const TState&) = delete;
    TState& operator=(const TState&) = delete;
    ~TState() {
        Pool.reset();
        oru::Wipe(Buf);
        oru::Wipe(Scratch);
    }

    void Start() {
        Pool.emplace();
        Pool->OnStop([this] { Jobs.Cancel(); });
        for (int I = 0; I < Threads; ++I) {
            Pool->Start([this] { Work(); });
        }
    }

    void Work() {
        TRaw R;
        while (const std::optional<std::shared_ptr<TGroup>> Job = Jobs.Pop()) {
            TGroup& G = **Job;
            bool Ok = false;
            try {
                Ok = InflateGroup(R, G);
            } catch (...) {
                // Speculative: whatever went wrong, the bytes inflate in order.
            }
            {
                const std::lock_guard Lock(Mutex);
                G.Ok = Ok;
                G.Done = true;
            }
            DoneCv.notify_all();
        }
    }

    uint64_t BufEnd() const { return BufBase + BufLen; }
    const uint8_t* At(uint64_t Off) const { return Buf.data() + (Off - BufBase); }

    // Reads one step more from Src; false at its end.
    bool ReadMore() {
        if (SrcEnd) {
            return false;
        }
        // What the in-order inflation has passed is no longer needed.
        if (Pos > BufBase) {
            const auto Drop = static_cast<size_t>(Pos - BufBase);
            std::memmove(Buf.data(), Buf.data() + Drop, BufLen - Drop);
            oru::WipeFill(Buf.data() + BufLen - Drop, Drop, 0);
            BufLen -= Drop;
            BufBase = Pos;
        }
        if (Buf.size() < BufLen + ReadStep) {
            Grow(Buf, std::max(Buf.size() * 2, BufLen + ReadStep));
        }
        const int32_t N = Src.Read(Buf.data() + BufLen, static_cast<int32_t>(ReadStep));
        if (N <= 0) {
            SrcEnd = true;
            return false;
        }
        BufLen += static_cast<size_t>(N);
        Scan();
        return true;
    }

    // Finds the markers in what came in and tries those with enough after
    // them (or the rest of the stream).
    void Scan() {
        const uint64_t End = BufEnd();
        for (ScanPos = std::max(ScanPos, BufBase); ScanPos + 4 <= End; ++ScanPos) {
            const uint8_t* P = At(ScanPos);
            if (P[0] == 0 && P[1] == 0 && P[2] == 0xFF && P[3] == 0xFF) {
                Markers.push_back(ScanPos + 4);
            }
        }
        ProbeMarkers();
    }

    void ProbeMarkers() {
        while (!Markers.empty() && Groups.size() < MaxGroupsAhead) {
            const uint64_t M = Markers.front();
            if (!SrcEnd && BufEnd() - M < ProbeIn) {
                return;
            }
            Markers.pop_front();
            if (M > Pos && (Open == None || M > Open) && Probe(M)) {
                Candidate(M);
            }
        }
    }

    // A quick inflation of what follows M without a dictionary: a group
    // that needs one almost always fails at once.
    bool Probe(uint64_t M) {
        z_stream& Z = Prober.Z();
        if (inflateReset(&Z) != Z_OK) {
            return false;
        }
        if (Scratch.empty()) {
            Scratch.resize(ProbeOut);
        }
        Z.next_in = At(M);
        Z.avail_in = static_cast<uInt>(std::min<uint64_t>(ProbeIn, BufEnd() - M));
        Z.next_out = Scratch.data();
        Z.avail_out = static_cast<uInt>(Scratch.size());
        const int Ret = inflate(&Z, Z_NO_FLUSH);
        return Ret == Z_OK || Ret == Z_BUF_ERROR;
    }

    // M may start a group: the group from the candidate before it now has
    // its bytes and goes to a worker.
    void Candidate(uint64_t M) {
        if (Open != None && Open >= Pos) {
            auto G = std::make_shared<TGroup>();
            G->Start = Open;
            G->End = M;
            G->In.assign(At(Open), At(M));
            if (Spare.empty()) {
                G->Out = std::make_unique_for_overwrite<uint8_t[]>(GroupOutMax);
            } else {
                G->Out = std::move(Spare.back());
                Spare.pop_back();
            }
            Groups.push_back(G);
            if (!Jobs.Push(G)) {
                throw plat::EZlibError("Decompression error (a worker ended)");
            }
        }
        Open = M;
    }

    // Keeps the bytes ahead filled while there is room.
    void Fill() {
        ProbeMarkers();
        while (!SrcEnd && BufEnd() - Pos < MaxAhead &&
               (Groups.size() < MaxGroupsAhead || BufEnd() - Pos < ReadStep)) {
            ReadMore();
        }
    }

    // The group at Pos, if one was made for it.
    std::shared_ptr<TGroup> GroupAt() {
        while (!Groups.empty() && Groups.front()->Start < Pos) {
            Groups.pop_front();
        }
        if (!Groups.empty() && Groups.front()->Start == Pos) {
            return Groups.front();
        }
        return nullptr;
    }

    // Where the in-order inflation must stop next: the start of the group
    // made next, or of the group still waiting for its end.
    uint64_t NextStop() const {
        if (!Groups.empty()) {
            return Groups.front()->Start;
        }
        return Open != None && Open >= Pos ? Open : None;
    }

    void GiveBack(TGroup& G) {
        oru::WipeFill(G.Out.get(), G.OutLen, 0);
        G.OutLen = 0;
        Spare.push_back(std::move(G.Out));
    }

    // The group is out: the in-order inflation goes on after it with the
    // last 32 KiB of output as its window.
    void AfterGroup() {
        const TGroup& G = *Emitting;
        z_stream& Z = Seq.Z();
        TBuf Dict(DictSize);
        size_t Have = 0;
        if (G.OutLen < DictSize) {
            uInt Len = 0;
            if (inflateGetDictionary(&Z, Dict.data(), &Len) != Z_OK) {
                Len = 0;
            }
            const size_t Keep = std::min<size_t>(Len, DictSize - G.OutLen);
            std::memmove(Dict.data(), Dict.data() + Len - Keep, Keep);
            Have = Keep;
        }
        const size_t Take = std::min(G.OutLen, DictSize - Have);
        std::copy_n(G.Out.get() + G.OutLen - Take, Take, Dict.data() + Have);
        Have += Take;
        int Ret = inflateReset(&Z);
        if (Ret == Z_OK && Have > 0) {
            Ret = inflateSetDictionary(&Z, Dict.data(), static_cast<uInt>(Have));
        }
        oru::Wipe(Dict);
        if (Ret != Z_OK) {
            RaiseInflate(Z, Ret);
        }
        Pos = G.End;
        Verified = true;
        GiveBack(*Emitting);
        Emitting.reset();
    }

    // The two-byte zlib header: deflate, a window of at most 32 KiB, no
    // preset dictionary.
    bool Header() {
        while (BufEnd() - Pos < 2) {
            if (!ReadMore()) {
                return false;
            }
        }
        const uint8_t* H = At(Pos);
        if ((H[0] & 0x0F) != 8 || (H[0] >> 4) > 7 || ((H[0] << 8) | H[1]) % 31 != 0 ||
            (H[1] & 0x20) != 0) {
            throw plat::EZlibError("Decompression error (incorrect header check)");
        }
        Pos += 2;
        HeaderDone = true;
        return true;
    }

    // The Adler-32 after the final block; false when the stream ends first.
    bool Trailer(uint32_t& Check) {
        while (BufEnd() - Pos < 4) {
            if (!ReadMore()) {
                return false;
            }
        }
        const uint8_t* T = At(Pos);
        Check = (uint32_t{T[0]} << 24) | (uint32_t{T[1]} << 16) | (uint32_t{T[2]} << 8) | T[3];
        Pos += 4;
        return true;
    }

    // At Pos, with nothing of the in-order call left to give: the group that
    // starts here is taken when the bytes before it ended on a clean boundary,
    // or the candidate waiting for its end gets more bytes. False when the
    // in-order inflation goes on.
    bool AtStop() {
        if (const std::shared_ptr<TGroup> G = GroupAt()) {
            const bool Clean = Verified || AtBoundary(Seq.Z());
            Groups.pop_front();
            {
                std::unique_lock Lock(Mutex);
                DoneCv.wait(Lock, [&G] { return G->Done; });
            }
            if (Clean && G->Ok) {
                ++Taken;
                Emitting = G;
                EmitPos = 0;
                return true;
            }
            GiveBack(*G);
            return false;
        }
        if (Open == Pos) {
            if (!SrcEnd && BufEnd() - Pos < MaxAhead) {
                ReadMore();
                return true;
            }
            Open = None;
        }
        return false;
    }

    int32_t Read(uint8_t* Out, int32_t Count, bool& Last, uint32_t& Check) {
        Last = false;
        if (Ended || (!HeaderDone && !Header())) {
            return 0;
        }
        int32_t Done = 0;
        while (Done < Count) {
            if (Emitting) {
                const size_t N =
                    std::min<size_t>(static_cast<size_t>(Count - Done), Emitting->OutLen - EmitPos);
                std::copy_n(Emitting->Out.get() + EmitPos, N, Out + Done);
                EmitPos += N;
                Done += static_cast<int32_t>(N);
                if (EmitPos == Emitting->OutLen) {
                    AfterGroup();
                }
                continue;
            }
            Fill();
            if (!SeqPending && AtStop()) {
                continue;
            }
            const uint64_t Limit = std::min(BufEnd(), NextStop());
            if (Limit == Pos && !SeqPending) {
                if (!ReadMore()) {
                    break;
                }
                continue;
            }
            z_stream& Z = Seq.Z();
            const auto Avail = static_cast<uInt>(Limit - Pos);
            Z.next_in = Avail > 0 ? At(Pos) : nullptr;
            Z.avail_in = Avail;
            Z.next_out = Out + Done;
            Z.avail_out = static_cast<uInt>(Count - Done);
            const int Ret = inflate(&Z, Z_BLOCK);
            Pos += Avail - Z.avail_in;
            Done = Count - static_cast<int32_t>(Z.avail_out);
            if (Z.avail_in < Avail) {
                Verified = false;
            }
            // At a block boundary nothing is held back; a call without input
            // there would only lose the boundary.
            SeqPending = Z.avail_out == 0 && !AtBoundary(Z);
            if (Ret == Z_STREAM_END) {
                Ended = true;
                Last = Trailer(Check);
                break;
            }
            if (Ret == Z_BUF_ERROR && Avail == 0) {
                SeqPending = false;
            } else if (Ret != Z_OK && Ret != Z_BUF_ERROR) {
                RaiseInflate(Z, Ret);
            }
        }
        return Done;
    }

    plat::TStream& Src;
    const int Threads;
    TBuf Buf;
    size_t BufLen = 0;
    uint64_t BufBase = 0;
    bool SrcEnd = false;
    // Markers are looked for after the zlib header.
    uint64_t ScanPos = 2;
    std::deque<uint64_t> Markers;
    // The last candidate, whose group waits for the next one to end it.
    uint64_t Open = None;
    std::deque<std::shared_ptr<TGroup>> Groups;
    // Wiped when given back.
    std::vector<std::unique_ptr<uint8_t[]>> Spare;

    TRaw Seq;
    TRaw Prober;
    TBuf Scratch;
    uint64_t Pos = 0;
    bool HeaderDone = false;
    bool Ended = false;
    // The last in-order call filled its output: it may hold more.
    bool SeqPending = false;
    // Pos is a block boundary vouched for by the group that ended there.
    bool Verified = false;
    std::shared_ptr<TGroup> Emitting;
    size_t EmitPos = 0;
    int64_t Taken = 0;

    TBoundedQueue<std::shared_ptr<TGroup>> Jobs;
    std::mutex Mutex;
    std::condition_variable DoneCv;
    // Last, so that its threads are gone before anything they use.
    std::optional<TWorkerGroup> Pool;
};

TGroupInflater::TGroupInflater(plat::TStream& Src, int Workers)
    : FState(std::make_unique<TState>(Src, Workers)) {
    FState->Start();
}

TGroupInflater::~TGroupInflater() = default;

int32_t TGroupInflater::Read(uint8_t* Out, int32_t Count, bool& Last, uint32_t& Check) {
    return FState->Read(Out, Count, Last, Check);
}

int64_t TGroupInflater::GroupsTaken() const noexcept {
    return FState->Taken;
}

} // namespace vel
