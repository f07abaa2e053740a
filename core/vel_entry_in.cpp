#include "core/vel_entry_in.h"

#include "core/vel_inflate.h"
#include "core/vel_plain.h"
#include "core/vel_workers.h"
#include "platform/plat_zlib.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <optional>
#include <string>

namespace vel {

namespace {

constexpr int32_t PieceSize = 65536;
// Pieces on their way between two stages: enough to smooth out a chunk that
// takes longer, few enough to keep memory small.
constexpr size_t LinkSlots = 4;

// Len bytes of Buf; or, with Len 0, the end of the stream or (Error set) the
// failure that ended it. Last marks the piece that ends the zlib stream, with
// the Adler-32 its trailer holds.
struct TPiece {
    TPlainBuf Buf;
    int32_t Len = 0;
    std::exception_ptr Error;
    bool Last = false;
    uLong Check = 0;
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
// Pending. With CheckAdler the Adler-32 of everything received is compared
// with the zlib trailer when the piece that ends the stream arrives.
class TLinkInStream : public plat::TStream {
public:
    TLinkInStream(TLink& L, bool DeferErrors, bool CheckAdler)
        : FLink(L), FDefer(DeferErrors), FCheckAdler(CheckAdler) {}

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

    // What a stream with DeferErrors ended with.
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
        if (P && FCheckAdler) {
            Check(*P);
        }
        if (!P || P->Len == 0 || P->Error) {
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

    // As zlib would have: the stream fails where its trailer does not match,
    // and the failure takes the place of the piece that ends it.
    void Check(TPiece& P) {
        if (P.Error) {
            return;
        }
        FAdler = adler32(FAdler, P.Buf.Bytes.data(), static_cast<uInt>(P.Len));
        if (P.Last && FAdler != P.Check) {
            P.Error = std::make_exception_ptr(
                plat::EZlibError("Decompression error (incorrect data check)"));
        }
    }

    TLink& FLink;
    const bool FDefer;
    const bool FCheckAdler;
    TPiece FCur;
    int32_t FPos = 0;
    bool FEnd = false;
    std::exception_ptr FError;
    uLong FAdler = adler32(0, nullptr, 0);
};

// Runs one stage: Fill puts up to PieceSize bytes into a piece's buffer and
// sets its length, 0 at the end. Each piece is checked for a stop request
// first; a failure goes down the link like data, after everything before it.
template <class TFill>
void RunStage(TLink& Out, TFill Fill) {
    try {
        for (;;) {
            CheckStop();
            std::optional<TPlainBuf> Buf = Out.TakeEmpty();
            if (!Buf) {
                return;
            }
            TPiece P;
            P.Buf = std::move(*Buf);
            Fill(P);
            const bool End = P.Len == 0;
            if (!Out.Send(std::move(P)) || End) {
                return;
            }
        }
    } catch (...) {
        TPiece Failed;
        Failed.Error = std::current_exception();
        Out.Send(std::move(Failed));
    }
}

// The Fill of a stage that reads the stage before it through In: what it
// makes of the bytes before a failure of In is passed on first, then the
// failure. A piece that ends the zlib stream (Last) goes on even when empty.
template <class TFill>
auto PassOn(TLinkInStream& In, TFill Fill) {
    return [&In, Fill, Ended = false](TPiece& P) mutable {
        if (Ended) {
            std::rethrow_exception(In.Pending());
        }
        Fill(P);
        Ended = In.Pending() != nullptr;
        if (P.Len == 0 && !P.Last && Ended) {
            std::rethrow_exception(In.Pending());
        }
    };
}

} // namespace

struct TEntryInStream::TState {
    TState() = default;
    TState(const TState&) = delete;
    TState& operator=(const TState&) = delete;

    // One thread: the chunks are opened and inflated as the entries are read.
    std::optional<TSealInStream> Sealed;
    std::optional<plat::TZDecompressionStream> Unzip;

    // Worker threads: chunks into Opened, inflated into Inflated, and with
    // the Adler-32 checked into Checked.
    std::optional<TLink> Opened;
    std::optional<TLink> Inflated;
    std::optional<TLink> Checked;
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
    S.Opened.emplace();
    if (Compressed) {
        S.Inflated.emplace();
        S.Checked.emplace();
    }
    S.Group.emplace();
    S.Group->OnStop([&S] {
        for (std::optional<TLink>* L : {&S.Opened, &S.Inflated, &S.Checked}) {
            if (*L) {
                (*L)->Cancel();
            }
        }
    });
    // One chunk's plaintext at most per piece, so that a chunk that fails to
    // open comes after every byte of the chunks before it.
    S.Group->Start([&S, &Reader] {
        RunStage(*S.Opened,
                 [&Reader](TPiece& P) { P.Len = Reader.ReadSome(P.Buf.Bytes.data(), PieceSize); });
    });
    if (!Compressed) {
        S.Top.emplace(*S.Opened, false, false);
        return;
    }
    // The groups inflate on workers; the in-order inflation does nothing
    // else: the Adler-32 is the next thread's. What the inflater holds of the
    // bytes before a failure of the chunks is passed on first.
    S.Group->Start([&S, Workers] {
        TLinkInStream Chunks(*S.Opened, true, false);
        TGroupInflater Unzip(Chunks, Workers);
        RunStage(*S.Inflated, [&Chunks, &Unzip](TPiece& P) {
            uint32_t Check = 0;
            P.Len = Unzip.Read(P.Buf.Bytes.data(), PieceSize, P.Last, Check);
            P.Check = Check;
            if (P.Len == 0 && !P.Last && Chunks.Pending()) {
                std::rethrow_exception(Chunks.Pending());
            }
        });
    });
    S.Group->Start([&S] {
        TLinkInStream Inflated(*S.Inflated, true, true);
        RunStage(*S.Checked, PassOn(Inflated, [&Inflated](TPiece& P) {
            P.Len = Inflated.Read(P.Buf.Bytes.data(), PieceSize);
        }));
    });
    S.Top.emplace(*S.Checked, false, false);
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
