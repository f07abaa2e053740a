// The decompression stream; the compression stream, which only a lock needs,
// is in plat_zlib_deflate.cpp, so that a program that only unlocks links no
// deflate code.
#include "platform/plat_zlib.h"

#include "platform/plat_zlib_state.h"

namespace plat {

// Z.msg holds the specific reason when zlib has set one; otherwise zError gives the general text
// for Ret.
std::string ZlibText(const char* What, const z_stream& Z, int Ret) {
    std::string Text = What;
    Text += " (";
    Text += Z.msg != nullptr ? Z.msg : zError(Ret);
    Text += ")";
    return Text;
}

// ---- TZDecompressionStream --------------------------------------------------

struct TZDecompressionStream::TState {
    explicit TState(TStream& ASrc) : Src(ASrc) {}
    TState(const TState&) = delete;
    TState& operator=(const TState&) = delete;
    // Runs even when the constructor below throws, as FState is complete by then; inflateEnd on a
    // stream without state only returns an error code.
    ~TState() { inflateEnd(&Z); }

    TStream& Src;
    z_stream Z{};
    bool StreamEnd = false;
    bool SrcEnd = false;
    // Compressed bytes not yet used stay here between calls. Src is read a buffer at a time, so
    // its position may end up past the end of the zlib stream.
    Bytef In[BufferSize];
};

TZDecompressionStream::TZDecompressionStream(TStream& Src) : FState(std::make_unique<TState>(Src)) {
    z_stream& Z = FState->Z;
    // Set before inflateInit2, which expects the input fields to be initialised.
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
        // Refills only once the buffer is used up, since a read into In would overwrite input
        // still waiting there.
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
        // Z_BUF_ERROR only means that no progress was possible this time, so the loop goes on;
        // other codes, a needed preset dictionary among them, end in the exception.
        if (Ret != Z_OK && Ret != Z_BUF_ERROR) {
            throw EZlibError(ZlibText("Decompression error", S.Z, Ret));
        }
    }
    // The request less the room left: 100 bytes asked with 30 still free returns 70.
    return Count - static_cast<int32_t>(S.Z.avail_out);
}

int32_t TZDecompressionStream::Write(const void*, int32_t) {
    throw EZlibError(InvalidOperation);
}

int64_t TZDecompressionStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    if (Offset != 0 || Origin != TSeekOrigin::soCurrent) {
        throw EZlibError(InvalidOperation);
    }
    // Counts decompressed bytes, so Position() tells how much has been handed out, not how much of
    // Src was used.
    return static_cast<int64_t>(FState->Z.total_out);
}

} // namespace plat
