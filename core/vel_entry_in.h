// The unlock side's entry stream: the plaintext of the sealed frames, inflated
// when the payload is compressed. With more than one worker the chunks are
// read and opened on one thread and inflated on another, each a few blocks
// ahead of the thread that reads the entries, joined by small queues. Whatever
// a stage fails with reaches the reader at the point of the stream where it
// happened, after every byte before it, as it would on one thread.
#pragma once

#include "core/vel_core.h"

#include <memory>

namespace vel {

// Read-only. Reader (not owned) must outlive the stream; nothing else may use
// it meanwhile. Destroying the stream stops its threads.
class TEntryInStream : public plat::TStream {
public:
    TEntryInStream(TSealReader& Reader, bool Compressed, int Workers);
    ~TEntryInStream() override;

    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, plat::TSeekOrigin Origin) override;

private:
    struct TState;
    std::unique_ptr<TState> FState;
};

} // namespace vel
