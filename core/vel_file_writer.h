// The files of an extraction, written on worker threads and named in payload
// order. Each file is written under no name (or a hidden one) and named only
// once whole and once every file before it is named; the first failure in
// payload order is the one raised, and no file after it is ever named, so
// that the files named are always the first ones of the payload, each whole.
#pragma once

#include "core/vel_core.h"
#include "platform/plat_fs.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vel {

[[noreturn]] void RaiseExists(const std::string& Full);

// Used by one thread (the one that reads the entries); its own threads end
// before it does.
class TFileWriter {
public:
    // Threads 0 writes and names each file on the calling thread as it comes.
    TFileWriter(int Threads, bool Overwrite);
    TFileWriter(const TFileWriter&) = delete;
    TFileWriter& operator=(const TFileWriter&) = delete;
    // What is not named by then is removed.
    ~TFileWriter();

    // A new file in the folder Dir, to be named Leaf there; Full is the path
    // messages name. Its bytes go through the stream returned, then End.
    plat::TStream& Begin(std::shared_ptr<const plat::TFd> Dir, std::string Leaf, std::string Full,
                         plat::TPerms Perms, std::optional<int64_t> MTime);
    // Every byte of the file begun last has been given.
    void End();
    // Step runs after every file begun before it is named, and before any
    // begun after it.
    void Then(std::function<void()> Step);
    // Waits while a file not yet named would stand where a folder on the way
    // to Full is to be made (Full itself too, for a folder), so that such a
    // clash meets the file it would meet on one thread.
    void AwaitWayClear(const std::string& Full, bool IsDir);
    // Waits until every file given is named, dropping one whose bytes have
    // not all come; then raises the first failure in payload order, if any.
    void Settle();
    // Files named so far.
    int64_t FilesNamed() const;

private:
    struct TState;
    std::unique_ptr<TState> FState;
};

} // namespace vel
