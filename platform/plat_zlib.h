// zlib-format compression and decompression streams (deflate level 6, window
// bits 15, memory level 8, default strategy).
#pragma once

#include "platform/plat_stream.h"

#include <memory>
#include <stdexcept>

namespace plat {

// zlib reported damaged input or an internal failure.
class EZlibError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Write-only: compresses into Dest (not owned). Finish writes the rest of the
// zlib stream, trailer included; destroying without Finish only frees zlib's state.
class TZCompressionStream : public TStream {
public:
    explicit TZCompressionStream(TStream& Dest, int Level = 6);
    ~TZCompressionStream() override;

    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    void Finish();

private:
    struct TState;
    std::unique_ptr<TState> FState;
};

// Read-only: inflates what Src (not owned) delivers. Read returns 0 at the end
// of the zlib stream, and also when Src ends first (an exact read then fails).
class TZDecompressionStream : public TStream {
public:
    explicit TZDecompressionStream(TStream& Src);
    ~TZDecompressionStream() override;

    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;

private:
    struct TState;
    std::unique_ptr<TState> FState;
};

} // namespace plat
