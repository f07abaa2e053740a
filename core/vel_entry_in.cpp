#include "core/vel_entry_in.h"

#include "core/vel_workers.h"
#include "platform/plat_zlib.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>

namespace vel {

namespace {

constexpr int32_t PieceSize = 65536;
// Pieces on their way between two stages: enough to smooth out a chunk that
// takes longer, few enough to keep memory small.
constexpr size_t LinkSlots = 4;

// Plaintext, wiped when it is let go on any path.
struct TPlainBuf {
    TPlainBuf() = default;
    explicit TPlainBuf(size_t Size) : Bytes(Size) {}
    TPlainBuf(TPlainBuf&&) noexcept = default;
    TPlainBuf& operator=(TPlainBuf&& Other) noexcept {
        oru::Wipe(Bytes);
        Bytes = std::move(Other.Bytes);
        return *this;
    }
    TPlainBuf(const TPlainBuf&) = delete;
    TPlainBuf& operator=(const TPlainBuf&) = delete;
    ~TPlainBuf() { oru::Wipe(Bytes); }

    TBytes Bytes;
};

// Len bytes of Buf; or, with Len 0, the end of the stream or (Error set) the
// failure that ended it.
struct TPiece {
    TPlainBuf Buf;
    int32_t Len = 0;
    std::exception_ptr Error;
};

// The queue from one stage to the next, and the way back for the emptied
// buffers: a stage can only be as far ahead as the buffers go.
class TLink {
public:
    TLink() : FFull(LinkSlots), FEmpty(LinkSlots + 1) {
        for (size_t I = 0; I < LinkSlots + 1; ++I) {
            FEmpty.Push(TPlainBuf(PieceSize));
        }
    }

    std::optional<TPlainBuf> TakeEmpty() { return FEmpty.Pop(); }
    bool Send(TPiece Piece) { return FFull.Push(std::move(Piece)); }
    std::optional<TPiece> Receive() { return FFull.Pop(); }
    void GiveBack(TPlainBuf Buf) { FEmpty.Push(std::move(Buf)); }
    void Cancel() {
        FFull.Cancel();
        FEmpty.Cancel();
    }

private:
    TBoundedQueue<TPiece> FFull;
    TBoundedQueue<TPlainBuf> FEmpty;
};

// Reads what a TLink carries. A failure sent down the link is raised where
// it stands in the stream; or, for a stage that first passes on what it made
// of the bytes before it (DeferErrors), it ends the stream and waits in
// Pending.
class TLinkInStream : public plat::TStream {
public:
    TLinkInStream(TLink& L, bool DeferErrors) : FLink(L), FDefer(DeferErrors) {}

    int32_t Read(void* Buffer, int32_t Count) override {
        auto* Out = static_cast<uint8_t*>(Buffer);
        int32_t Total = 0;
        while (Total < Count) {
            if (FPos == FCur.Len) {
                if (!Next()) {
                    break;
                }
                continue;
            }
            const int32_t N = std::min(Count - Total, FCur.Len - FPos);
            std::memcpy(Out + Total, FCur.Buf.Bytes.data() + FPos, static_cast<size_t>(N));
            FPos += N;
            Total += N;
        }
        return Total;
    }
    int32_t Write(const void*, int32_t) override {
        throw EVelError("Internal error: read-only stream");
    }
    int64_t Seek(int64_t, plat::TSeekOrigin) override { return 0; }

    std::exception_ptr Pending() const { return FError; }

private:
    // False at the end; raises a failure unless it is deferred.
    bool Next() {
        if (FError && !FDefer) {
            std::rethrow_exception(FError);
        }
        if (FEnd) {
            return false;
        }
        if (!FCur.Buf.Bytes.empty()) {
            FLink.GiveBack(std::move(FCur.Buf));
        }
        std::optional<TPiece> P = FLink.Receive();
        if (!P || P->Len == 0) {
            FEnd = true;
            FError = P ? P->Error : nullptr;
            if (FError && !FDefer) {
                std::rethrow_exception(FError);
            }
            return false;
        }
        FCur = std::move(*P);
        FPos = 0;
        return true;
    }

    TLink& FLink;
    const bool FDefer;
    TPiece FCur;
    int32_t FPos = 0;
    bool FEnd = false;
    std::exception_ptr FError;
};

// Runs one stage: Fill puts up to PieceSize bytes into a buffer and returns
// how many, 0 at the end. Each piece is checked for a stop request first;
// a failure goes down the link like data, after everything before it.
template <class TFill>
void RunStage(TLink& Out, TFill Fill) {
    try {
        for (;;) {
            CheckStop();
            std::optional<TPlainBuf> Buf = Out.TakeEmpty();
            if (!Buf) {
                return;
            }
            const int32_t N = Fill(Buf->Bytes.data());
            if (!Out.Send(TPiece{std::move(*Buf), N, nullptr}) || N == 0) {
                return;
            }
        }
    } catch (...) {
        Out.Send(TPiece{TPlainBuf(), 0, std::current_exception()});
    }
}

} // namespace

struct TEntryInStream::TState {
    TState() = default;
    TState(const TState&) = delete;
    TState& operator=(const TState&) = delete;

    // One thread: the chunks are opened and inflated as the entries are read.
    std::optional<TSealInStream> Sealed;
    std::optional<plat::TZDecompressionStream> Unzip;

    // Worker threads: chunks into Opened, inflated into Inflated.
    TLink Opened;
    TLink Inflated;
    std::optional<TLinkInStream> Top;
    // Last, so that its threads are gone before anything they use.
    std::optional<TWorkerGroup> Group;

    plat::TStream& In() {
        if (Top) {
            return *Top;
        }
        return Unzip ? static_cast<plat::TStream&>(*Unzip) : *Sealed;
    }
};

TEntryInStream::TEntryInStream(TSealReader& Reader, bool Compressed, int Workers)
    : FState(std::make_unique<TState>()) {
    TState& S = *FState;
    if (Workers <= 1) {
        S.Sealed.emplace(Reader);
        if (Compressed) {
            S.Unzip.emplace(*S.Sealed);
        }
        return;
    }
    S.Group.emplace();
    S.Group->OnStop([&S] {
        S.Opened.Cancel();
        S.Inflated.Cancel();
    });
    // One chunk's plaintext at most per piece, so that a chunk that fails to
    // open comes after every byte of the chunks before it.
    S.Group->Start([&S, &Reader] {
        RunStage(S.Opened, [&Reader](uint8_t* Buf) { return Reader.ReadSome(Buf, PieceSize); });
    });
    if (!Compressed) {
        S.Top.emplace(S.Opened, false);
        return;
    }
    S.Group->Start([&S] {
        TLinkInStream Chunks(S.Opened, true);
        plat::TZDecompressionStream Unzip(Chunks);
        // A failure of the chunks waits until what came before it is passed on.
        bool Ended = false;
        RunStage(S.Inflated, [&](uint8_t* Buf) -> int32_t {
            if (Ended) {
                std::rethrow_exception(Chunks.Pending());
            }
            const int32_t N = Unzip.Read(Buf, PieceSize);
            Ended = Chunks.Pending() != nullptr;
            if (N == 0 && Ended) {
                std::rethrow_exception(Chunks.Pending());
            }
            return N;
        });
    });
    S.Top.emplace(S.Inflated, false);
}

TEntryInStream::~TEntryInStream() = default;

int32_t TEntryInStream::Read(void* Buffer, int32_t Count) {
    return FState->In().Read(Buffer, Count);
}

int32_t TEntryInStream::Write(const void*, int32_t) {
    throw EVelError("Internal error: read-only stream");
}

int64_t TEntryInStream::Seek(int64_t, plat::TSeekOrigin) {
    return 0;
}

} // namespace vel
