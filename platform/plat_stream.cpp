/*
 * Builds exact reads and writes, the size query and whole-stream transfers on the virtual Read,
 * Write and Seek, and implements the memory stream as a byte vector with one position shared by
 * reading and writing. The exact calls repeat the primitive until the count is used up and turn a
 * call without progress into an exception. The bulk helpers work in blocks of 1048576 bytes,
 * because a single call's count is only an int32_t while the data may be longer.
 */
#include "platform/plat_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace plat {

namespace {

constexpr const char* ReadErrorText = "Stream read error";
constexpr const char* WriteErrorText = "Stream write error";

} // namespace

void RaiseFileError(const std::string& Path, int Errno) {
    throw EFileError(FileErrorText(Path, Errno), Errno);
}

// ---- TStream ----------------------------------------------------------------

void TStream::ReadBuffer(void* Buffer, int32_t Count) {
    if (Count < 0) {
        throw EReadError(ReadErrorText);
    }
    auto* P = static_cast<uint8_t*>(Buffer);
    // Pipes and filter streams may hand out less than asked; only the end of
    // the data makes a read short.
    while (Count > 0) {
        const int32_t N = Read(P, Count);
        if (N <= 0) {
            throw EReadError(ReadErrorText);
        }
        P += N;
        Count -= N;
    }
}

void TStream::WriteBuffer(const void* Buffer, int32_t Count) {
    if (Count < 0) {
        throw EWriteError(WriteErrorText);
    }
    const auto* P = static_cast<const uint8_t*>(Buffer);
    while (Count > 0) {
        const int32_t N = Write(P, Count);
        // Zero is a failure as well: a Write that takes nothing would keep this loop running for
        // ever.
        if (N <= 0) {
            throw EWriteError(WriteErrorText);
        }
        P += N;
        Count -= N;
    }
}

// Seeks to the end and back, so it needs a stream whose Seek accepts soEnd; the zlib streams throw
// on that second seek.
int64_t TStream::Size() {
    const int64_t Pos = Seek(0, TSeekOrigin::soCurrent);
    const int64_t End = Seek(0, TSeekOrigin::soEnd);
    Seek(Pos, TSeekOrigin::soBeginning);
    return End;
}

// ---- TMemoryStream ----------------------------------------------------------

int32_t TMemoryStream::Read(void* Buffer, int32_t Count) {
    const auto Size = static_cast<int64_t>(FBytes.size());
    // A Seek may have left FPos beyond the end, so this test also keeps Size - FPos positive
    // below.
    if (Count <= 0 || FPos >= Size) {
        return 0;
    }
    const auto N = static_cast<int32_t>(std::min<int64_t>(Count, Size - FPos));
    std::memcpy(Buffer, FBytes.data() + FPos, static_cast<size_t>(N));
    FPos += N;
    return N;
}

int32_t TMemoryStream::Write(const void* Buffer, int32_t Count) {
    if (Count <= 0) {
        return 0;
    }
    const auto End = static_cast<size_t>(FPos) + static_cast<size_t>(Count);
    // After a seek past the end, resize fills the gap with zeros: 4 bytes held, position 10 and 3
    // bytes written give 13 bytes, of which 4 to 9 are zero.
    if (End > FBytes.size()) {
        FBytes.resize(End);
    }
    std::memcpy(FBytes.data() + FPos, Buffer, static_cast<size_t>(Count));
    FPos = static_cast<int64_t>(End);
    return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    int64_t Base = 0;
    if (Origin == TSeekOrigin::soCurrent) {
        Base = FPos;
    } else if (Origin == TSeekOrigin::soEnd) {
        Base = static_cast<int64_t>(FBytes.size());
    }
    // The upper bound is tested by subtraction, as Base + Offset could itself overflow. Positions
    // past the end are allowed: with 10 bytes held, +5 from soEnd gives 15, while -11 throws.
    if ((Offset < 0 && Base + Offset < 0) ||
        (Offset > 0 && Offset > std::numeric_limits<int64_t>::max() - Base)) {
        throw std::range_error("Invalid stream position");
    }
    FPos = Base + Offset;
    return FPos;
}

std::optional<std::vector<uint8_t>> ReadAtMost(TStream& In, uint64_t Limit) {
    constexpr int32_t Block = 1048576;
    std::vector<uint8_t> Bytes;
    for (;;) {
        const size_t At = Bytes.size();
        Bytes.resize(At + Block);
        const int32_t Got = In.Read(Bytes.data() + At, Block);
        Bytes.resize(At + static_cast<size_t>(Got > 0 ? Got : 0));
        if (Got <= 0)
            return Bytes;
        // Tested after each block, so the data may pass Limit by up to a block before it is
        // dropped; exactly Limit bytes are still returned.
        if (Bytes.size() > Limit)
            return std::nullopt;
    }
}

std::vector<uint8_t> ReadToEnd(TStream& In) {
    // Dereferencing is sound because no vector size exceeds the largest uint64_t.
    return *ReadAtMost(In, std::numeric_limits<uint64_t>::max());
}

std::vector<uint8_t> ReadFileBytes(const std::string& Path) {
    TFileStream In(Path, TFileMode::fmOpenRead);
    return ReadToEnd(In);
}

void WriteAll(TStream& Out, const std::vector<uint8_t>& Bytes) {
    constexpr size_t Block = 1048576;
    // The last block is the remainder: 2500000 bytes go out as 1048576, 1048576 and 402848.
    for (size_t At = 0; At < Bytes.size(); At += Block)
        Out.WriteBuffer(Bytes.data() + At,
                        static_cast<int32_t>(std::min(Block, Bytes.size() - At)));
}

} // namespace plat
