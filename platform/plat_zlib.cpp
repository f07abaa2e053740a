#include "platform/plat_zlib.h"

// next_in is then a pointer to const input.
#define ZLIB_CONST
#include <zlib.h>

#include <string>

namespace plat {

namespace {

constexpr int WindowBits = 15; // zlib format: header and Adler-32 trailer
constexpr int MemLevel = 8;
constexpr uInt BufferSize = 65536;
constexpr const char* InvalidOperation = "Invalid stream operation";

std::string ZlibText(const char* What, const z_stream& Z, int Ret) {
    std::string Text = What;
    Text += " (";
    Text += Z.msg != nullptr ? Z.msg : zError(Ret);
    Text += ")";
    return Text;
}

} // namespace

// ---- TZCompressionStream ----------------------------------------------------

struct TZCompressionStream::TState {
    explicit TState(TStream& ADest) : Dest(ADest) {}
    TState(const TState&) = delete;
    TState& operator=(const TState&) = delete;
    ~TState() { deflateEnd(&Z); }

    // Hands the full output buffer to Dest and starts it again.
    void Drain() {
        const auto N = static_cast<int32_t>(BufferSize - Z.avail_out);
        if (N > 0) {
            Dest.WriteBuffer(Out, N);
        }
        Z.next_out = Out;
        Z.avail_out = BufferSize;
    }

    TStream& Dest;
    z_stream Z{};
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
    while (S.Z.avail_in > 0) {
        const int Ret = deflate(&S.Z, Z_NO_FLUSH);
        if (Ret != Z_OK && Ret != Z_BUF_ERROR) {
            throw EZlibError(ZlibText("Compression error", S.Z, Ret));
        }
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
        const int Ret = deflate(&S.Z, Z_FINISH);
        if (Ret == Z_STREAM_END) {
            break;
        }
        if (Ret != Z_OK && Ret != Z_BUF_ERROR) {
            throw EZlibError(ZlibText("Compression error", S.Z, Ret));
        }
        S.Drain();
    }
    S.Drain();
    S.Finished = true;
}

// ---- TZDecompressionStream --------------------------------------------------

struct TZDecompressionStream::TState {
    explicit TState(TStream& ASrc) : Src(ASrc) {}
    TState(const TState&) = delete;
    TState& operator=(const TState&) = delete;
    ~TState() { inflateEnd(&Z); }

    TStream& Src;
    z_stream Z{};
    bool StreamEnd = false;
    bool SrcEnd = false;
    Bytef In[BufferSize];
};

TZDecompressionStream::TZDecompressionStream(TStream& Src) : FState(std::make_unique<TState>(Src)) {
    z_stream& Z = FState->Z;
    Z.next_in = FState->In;
    Z.avail_in = 0;
    const int Ret = inflateInit2(&Z, WindowBits);
    if (Ret != Z_OK) {
        throw EZlibError(ZlibText("Decompression error", Z, Ret));
    }
}

TZDecompressionStream::~TZDecompressionStream() = default;

int32_t TZDecompressionStream::Read(void* Buffer, int32_t Count) {
    TState& S = *FState;
    if (Count <= 0 || S.StreamEnd) {
        return 0;
    }
    S.Z.next_out = static_cast<Bytef*>(Buffer);
    S.Z.avail_out = static_cast<uInt>(Count);
    while (S.Z.avail_out > 0) {
        if (S.Z.avail_in == 0) {
            if (S.SrcEnd) {
                break;
            }
            const int32_t N = S.Src.Read(S.In, static_cast<int32_t>(BufferSize));
            if (N <= 0) {
                // The source ended inside the zlib stream: a short count, so an
                // exact read of the caller fails.
                S.SrcEnd = true;
                break;
            }
            S.Z.next_in = S.In;
            S.Z.avail_in = static_cast<uInt>(N);
        }
        const int Ret = inflate(&S.Z, Z_NO_FLUSH);
        if (Ret == Z_STREAM_END) {
            S.StreamEnd = true;
            break;
        }
        if (Ret != Z_OK && Ret != Z_BUF_ERROR) {
            throw EZlibError(ZlibText("Decompression error", S.Z, Ret));
        }
    }
    return Count - static_cast<int32_t>(S.Z.avail_out);
}

int32_t TZDecompressionStream::Write(const void*, int32_t) {
    throw EZlibError(InvalidOperation);
}

int64_t TZDecompressionStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    if (Offset != 0 || Origin != TSeekOrigin::soCurrent) {
        throw EZlibError(InvalidOperation);
    }
    return static_cast<int64_t>(FState->Z.total_out);
}

} // namespace plat
