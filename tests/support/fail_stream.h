// A memory stream that fails on command, for the error paths of anything that
// writes or reads a stream: a full disk after N bytes, a read error after N
// bytes, or a plain short count.
#pragma once

#include "platform/plat_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <vector>

namespace qvel_test {

class TFailStream : public plat::TStream {
public:
    // How a limit shows: as the errors of a real file (ENOSPC on writes, EIO
    // on reads, both as plat::EFileError), or as a short count that the
    // exact reads and writes turn into EReadError / EWriteError.
    enum class TFailure { Error, Short };

    static constexpr int64_t NoLimit = std::numeric_limits<int64_t>::max();
    static constexpr const char* Path = "/fail-stream";

    explicit TFailStream(int64_t WriteLimit = NoLimit, TFailure How = TFailure::Error)
        : FWriteLimit(WriteLimit), FHow(How) {}
    TFailStream(std::vector<uint8_t> Bytes, int64_t ReadLimit, TFailure How = TFailure::Error)
        : FBytes(std::move(Bytes)), FReadLimit(ReadLimit), FHow(How) {}

    int32_t Read(void* Buffer, int32_t Count) override {
        if (Count <= 0) {
            return 0;
        }
        const int64_t Allowed = std::min<int64_t>(Count, FReadLimit - FRead);
        const int64_t Left = static_cast<int64_t>(FBytes.size()) - FPos;
        const auto N = static_cast<int32_t>(std::max<int64_t>(0, std::min(Allowed, Left)));
        if (N > 0) {
            std::copy_n(FBytes.begin() + FPos, N, static_cast<uint8_t*>(Buffer));
        }
        FPos += N;
        FRead += N;
        if (N == 0 && Left > 0 && FHow == TFailure::Error) {
            throw plat::EFileError(plat::FileErrorText(Path, EIO), EIO);
        }
        return N;
    }

    int32_t Write(const void* Buffer, int32_t Count) override {
        if (Count <= 0) {
            return 0;
        }
        const auto N = static_cast<int32_t>(
            std::max<int64_t>(0, std::min<int64_t>(Count, FWriteLimit - FWritten)));
        const auto* P = static_cast<const uint8_t*>(Buffer);
        if (FPos + N > static_cast<int64_t>(FBytes.size())) {
            FBytes.resize(static_cast<size_t>(FPos + N));
        }
        std::copy_n(P, N, FBytes.begin() + FPos);
        FPos += N;
        FWritten += N;
        if (N < Count && FHow == TFailure::Error) {
            throw plat::EFileError(plat::FileErrorText(Path, ENOSPC), ENOSPC);
        }
        return N;
    }

    int64_t Seek(int64_t Offset, plat::TSeekOrigin Origin) override {
        const int64_t Base = Origin == plat::TSeekOrigin::soBeginning ? 0
                             : Origin == plat::TSeekOrigin::soCurrent
                                 ? FPos
                                 : static_cast<int64_t>(FBytes.size());
        FPos = std::max<int64_t>(0, Base + Offset);
        return FPos;
    }

    // What reached the "disk" before the failure.
    const std::vector<uint8_t>& Bytes() const { return FBytes; }
    int64_t Written() const { return FWritten; }

private:
    std::vector<uint8_t> FBytes;
    int64_t FPos = 0;
    int64_t FWritten = 0;
    int64_t FRead = 0;
    int64_t FWriteLimit = NoLimit;
    int64_t FReadLimit = NoLimit;
    TFailure FHow;
};

} // namespace qvel_test
