#include "core/vel_read_ahead.h"

#include "core/vel_pipeline.h"

#include <algorithm>

namespace vel {

namespace {

constexpr int32_t ReadBlock = 65536;
// Files up to this size are read ahead: larger ones are not bound by opening.
constexpr int64_t SmallFile = 1 << 20;
// What the threads may hold ahead of the writing thread.
constexpr size_t MaxHeldBytes = size_t{16} << 20;
constexpr size_t MaxHeldFiles = 512;

} // namespace

TReadAhead::TReadAhead(const std::vector<TSrcEntry>& List, bool FollowLinks, int Threads)
    : FList(List), FFollowLinks(FollowLinks), FThreads(Threads) {
    FGroup.OnStop([this] {
        const std::lock_guard Lock(FMutex);
        FEnd = true;
        FChanged.notify_all();
    });
    for (int I = 0; I < Threads; ++I) {
        FGroup.Start([this] { Work(); });
    }
}

TReadAhead::~TReadAhead() {
    FGroup.Stop();
}

bool TReadAhead::Ahead(size_t I) const {
    return FThreads > 0 && !FList[I].IsDir && FList[I].Size > 0 && FList[I].Size <= SmallFile;
}

// Each thread claims the next small file in payload order while there is
// room: the files held are then always the next ones the writing thread
// needs, and it never waits for one that no thread may take.
void TReadAhead::Work() {
    for (;;) {
        size_t I = 0;
        {
            std::unique_lock Lock(FMutex);
            // Looked at again after every wait: another thread may have
            // taken the file this one waited for.
            for (;;) {
                while (FNext < FList.size() && !Ahead(FNext)) {
                    ++FNext;
                }
                if (FEnd || FNext == FList.size()) {
                    return;
                }
                const auto Size = static_cast<size_t>(FList[FNext].Size);
                if (FSlots.empty() ||
                    (FHeld + Size <= MaxHeldBytes && FSlots.size() < MaxHeldFiles)) {
                    break;
                }
                FChanged.wait(Lock);
            }
            I = FNext++;
            FHeld += static_cast<size_t>(FList[I].Size);
            FSlots[I];
        }
        TFetched F = Fetch(FList[I]);
        {
            const std::lock_guard Lock(FMutex);
            FSlots[I] = std::move(F);
        }
        FChanged.notify_all();
    }
}

TFetched TReadAhead::Fetch(const TSrcEntry& E) const {
    TFetched F;
    try {
        const std::unique_ptr<plat::TFileStream> File = OpenListedFile(E.Full, FFollowLinks);
        F.Data.resize(static_cast<size_t>(E.Size));
        size_t Have = 0;
        while (Have < F.Data.size()) {
            const auto Want =
                static_cast<int32_t>(std::min<size_t>(ReadBlock, F.Data.size() - Have));
            const int32_t Got = File->Read(F.Data.data() + Have, Want);
            if (Got <= 0) {
                F.Short = true;
                break;
            }
            Have += static_cast<size_t>(Got);
        }
        F.Data.resize(Have);
    } catch (...) {
        F.Error = std::current_exception();
    }
    return F;
}

std::optional<TFetched> TReadAhead::Take(size_t I) {
    std::unique_lock Lock(FMutex);
    FChanged.wait(Lock, [&] {
        const auto It = FSlots.find(I);
        return (It != FSlots.end() && It->second.has_value()) || (FEnd && It == FSlots.end());
    });
    const auto It = FSlots.find(I);
    if (It == FSlots.end()) {
        return std::nullopt;
    }
    TFetched F = std::move(*It->second);
    FSlots.erase(It);
    FHeld -= static_cast<size_t>(FList[I].Size);
    FChanged.notify_all();
    return F;
}

} // namespace vel
