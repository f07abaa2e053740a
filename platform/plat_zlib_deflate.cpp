// The compression stream of plat_zlib.h.
#include "platform/plat_zlib.h"

#include "platform/plat_zlib_state.h"

namespace plat {

struct TZCompressionStream::TState {
    explicit TState(TStream& ADest) : Dest(ADest) {}
    TState(const TState&) = delete;
    TState& operator=(const TState&) = delete;
    ~TState() { deflateEnd(&Z); }

    // Hands the full output buffer to Dest and starts it again.
    void Drain() {
        // Works for a partly filled buffer too: with 65000 bytes free, 536 are written. With
        // nothing in it, Dest is not called at all.
        const auto N = static_cast<int32_t>(BufferSize - Z.avail_out);
        if (N > 0) {
            Dest.WriteBuffer(Out, N);
        }
        Z.next_out = Out;
        Z.avail_out = BufferSize;
    }

    TStream& Dest;
    z_stream Z{};
    // Set only after the last bytes went to Dest. From then on a Write with data throws and
    // another Finish does nothing.
    bool Finished = false;
    Bytef Out[BufferSize];
};

TZCompressionStream::TZCompressionStream(TStream& Dest, int Level)
    : FState(std::make_unique<TState>(Dest)) {
    z_stream& Z = FState->Z;
    const int Ret = deflateInit2(&Z, Level, Z_DEFLATED, WindowBits, MemLevel, Z_DEFAULT_STRATEGY);
    if (Ret != Z_OK) {
        // Nothing was allocated, and deflateEnd on the failed state is harmless.
        throw EZlibError(ZlibText("Compression error", Z, Ret));
    }
    Z.next_out = FState->Out;
    Z.avail_out = BufferSize;
}

TZCompressionStream::~TZCompressionStream() = default;

int32_t TZCompressionStream::Read(void*, int32_t) {
    throw EZlibError(InvalidOperation);
}

int32_t TZCompressionStream::Write(const void* Buffer, int32_t Count) {
    if (Count <= 0) {
        return 0;
    }
    TState& S = *FState;
    if (S.Finished) {
        throw EZlibError(InvalidOperation);
    }
    S.Z.next_in = static_cast<const Bytef*>(Buffer);
    S.Z.avail_in = static_cast<uInt>(Count);
    // Runs until zlib has taken all the input, because next_in points into the caller's buffer,
    // which need not outlive this call. The compressed result may still sit in zlib or in Out
    // until a later Write or Finish.
    while (S.Z.avail_in > 0) {
        const int Ret = deflate(&S.Z, Z_NO_FLUSH);
        if (Ret != Z_OK && Ret != Z_BUF_ERROR) {
            throw EZlibError(ZlibText("Compression error", S.Z, Ret));
        }
        // deflate cannot go on without output room, so a full buffer is emptied before the next
        // round.
        if (S.Z.avail_out == 0) {
            S.Drain();
        }
    }
    return Count;
}

int64_t TZCompressionStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    // Only the position can be asked: the bytes taken so far.
    if (Offset != 0 || Origin != TSeekOrigin::soCurrent) {
        throw EZlibError(InvalidOperation);
    }
    // This is the uncompressed count, not the number of bytes that reached Dest.
    return static_cast<int64_t>(FState->Z.total_in);
}

void TZCompressionStream::Finish() {
    TState& S = *FState;
    if (S.Finished) {
        return;
    }
    S.Z.next_in = nullptr;
    S.Z.avail_in = 0;
    for (;;) {
        // Z_FINISH has to be repeated with fresh output room until Z_STREAM_END. With 70000 bytes
        // still to come and an empty buffer, the loop passes on 65536 and the drain after it the
        // last 4464.
        const int Ret = deflate(&S.Z, Z_FINISH);
        if (Ret == Z_STREAM_END) {
            break;
        }
        if (Ret != Z_OK && Ret != Z_BUF_ERROR) {
            throw EZlibError(ZlibText("Compression error", S.Z, Ret));
        }
        S.Drain();
    }
    // The end of the stream, trailer included, usually leaves the buffer partly filled, and
    // nothing else would send it.
    S.Drain();
    S.Finished = true;
}

} // namespace plat
