// The lock's read-ahead: the small files of a listing opened and read on a few
// threads ahead of the one that writes the entry stream, so that the
// compressor's workers never wait on one file's open and read. Each file is
// still read once, and what failed is raised at that file's turn.
#pragma once

#include "core/vel_core.h"
#include "core/vel_workers.h"

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace vel {

// A file's content as read ahead: all of it, or what came before it ended
// early (Short) or failed to open or read (Error).
struct TFetched {
    TFetched() = default;
    TFetched(TFetched&&) noexcept = default;
    TFetched& operator=(TFetched&&) noexcept = default;
    TFetched(const TFetched&) = delete;
    TFetched& operator=(const TFetched&) = delete;
    ~TFetched() { oru::Wipe(Data); }

    TBytes Data;
    bool Short = false;
    std::exception_ptr Error;
};

class TReadAhead {
public:
    // List (not owned) must outlive the read-ahead; Threads of 0 reads
    // nothing ahead.
    TReadAhead(const std::vector<TSrcEntry>& List, bool FollowLinks, int Threads);
    TReadAhead(const TReadAhead&) = delete;
    TReadAhead& operator=(const TReadAhead&) = delete;
    ~TReadAhead();

    // Whether item I is read ahead: then Take(I) waits for it, and gives
    // nothing only when the threads ended early (the caller reads it).
    bool Ahead(size_t I) const;
    std::optional<TFetched> Take(size_t I);

private:
    void Work();
    TFetched Fetch(const TSrcEntry& E) const;

    const std::vector<TSrcEntry>& FList;
    const bool FFollowLinks;
    const int FThreads;
    std::mutex FMutex;
    std::condition_variable FChanged;
    size_t FNext = 0;
    size_t FHeld = 0;
    std::map<size_t, std::optional<TFetched>> FSlots;
    bool FEnd = false;
    // Last, so that its threads are gone before anything they use.
    TWorkerGroup FGroup;
};

} // namespace vel
