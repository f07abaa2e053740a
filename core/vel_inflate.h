// Inflates a zlib stream whose writer started groups (a flush marker,
// 00 00 FF FF at a byte boundary, then deflate data that needs nothing before
// it) on several threads. Each group after a marker is inflated ahead on a
// worker as raw deflate without a dictionary, and its output is taken only
// when the bytes before it, inflated in order or taken the same way, ended on
// a block boundary at exactly that marker's end with no bits pending and not
// in a final block, and its own inflation ran over exactly its bytes without
// an error: a group that needed a dictionary fails ("invalid distance too far
// back"). Everything else (a false marker, a stream without groups) is
// inflated in order. Speculative work writes only its own buffers, its errors
// are dropped, and the groups and bytes held ahead are bounded.
#pragma once

#include "platform/plat_stream.h"

#include <cstdint>
#include <memory>

namespace vel {

class TGroupInflater {
public:
    // Src (not owned) carries the zlib stream; Workers threads inflate ahead.
    TGroupInflater(plat::TStream& Src, int Workers);
    TGroupInflater(const TGroupInflater&) = delete;
    TGroupInflater& operator=(const TGroupInflater&) = delete;
    ~TGroupInflater();

    // Up to Count bytes; fewer at the end of the stream (Last set, Check the
    // Adler-32 its trailer holds, which the caller compares) or when Src ends
    // first. A zlib error of the in-order inflation is raised as EZlibError.
    int32_t Read(uint8_t* Out, int32_t Count, bool& Last, uint32_t& Check);
    // The groups whose output inflated ahead was taken so far.
    int64_t GroupsTaken() const noexcept;

private:
    struct TState;
    std::unique_ptr<TState> FState;
};

} // namespace vel
