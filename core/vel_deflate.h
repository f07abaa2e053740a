// The entry stream's compressor: one zlib-format stream (level 6, window bits
// 15, memory level 8, default strategy) deflated on several threads the way
// pigz does it. The input is cut into blocks; each block is deflated with the
// 32 KiB before it as its dictionary and ended with a sync flush, and the
// blocks are joined in order behind one zlib header, followed by one Adler-32
// combined from the blocks' own. Any inflater reads the result.
//
// Every 4 MiB of entry stream a block takes no dictionary and the block before
// it ends on the flush marker (00 00 FF FF at a byte boundary): it opens a
// group that a reader can inflate on a thread of its own.
//
// A block that a quick level-1 trial on samples of it cannot shrink is written
// as stored blocks instead, so incompressible data costs no level-6 pass.
//
// With one worker nothing runs on another thread and the blocks go through one
// deflate stream, so the bytes are those of a plain zlib compressor at these
// settings as long as every block compresses, and has no groups.
#pragma once

#include "core/vel_workers.h"
#include "platform/plat_stream.h"

#include <cstddef>
#include <memory>

namespace vel {

// Bytes of entry stream per block: large enough that the sync flushes cost
// next to nothing, small enough that many blocks are in flight at once.
inline constexpr size_t DeflateBlockSize = 131072;

// Write-only: compresses into Dest (not owned), which is written in order on
// one thread: the calling thread with one worker, else a writer thread, so
// that sealing and writing run beside the reading. Nothing else may use Dest
// until Finish returns, having written the rest of the zlib stream, trailer
// included, or the stream is destroyed, which stops every thread and drops
// what they were doing. A failure of the writer or of a worker is raised on
// the calling thread by the next Write or by Finish.
class TDeflateStream : public plat::TStream {
public:
    TDeflateStream(plat::TStream& Dest, int Workers);
    ~TDeflateStream() override;

    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, plat::TSeekOrigin Origin) override;
    void Finish();

private:
    struct TState;
    std::unique_ptr<TState> FState;
};

} // namespace vel
