#include "core/vel_file_writer.h"

#include "core/vel_plain.h"
#include "core/vel_workers.h"
#include "platform/plat_path.h"
#include "platform/plat_text.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <unordered_set>
#include <utility>

namespace vel {

namespace {

// Plaintext waiting to be written, over all files: small, whatever the
// payload holds.
constexpr size_t HeldBytes = 8 << 20;
// Files begun and not yet named: each holds an open handle.
constexpr size_t HeldFiles = 64;
// A file goes to a thread once its bytes are all there, or once this many
// are: most files are small, and a thread then writes one without waiting.
constexpr size_t ShowAt = 1 << 20;

constexpr uint64_t NoFailure = std::numeric_limits<uint64_t>::max();

enum class TJobState {
    jsQueued,  // waiting for a thread
    jsWriting, // on a thread
    jsWritten, // whole, waiting for its name
    jsFailed,  // Error holds why
    jsDropped, // not to be named: its bytes stopped coming, or a failure came before it
    jsStep,    // a step to run in its turn
};

struct TJob {
    uint64_t Index = 0;
    TJobState State = TJobState::jsQueued;
    // A file.
    std::shared_ptr<const plat::TFd> Dir;
    std::string Leaf;
    std::string Full;
    plat::TPerms Perms = 0;
    std::optional<int64_t> MTime;
    std::string Key;
    std::deque<TPlainBuf> Pieces;
    size_t Given = 0;
    // On a thread's list, and how that thread learns of more bytes.
    bool Shown = false;
    std::condition_variable More;
    bool Complete = false;
    bool Abandoned = false;
    std::optional<plat::TNewFile> File;
    std::exception_ptr Error;
    // A step.
    std::function<void()> Step;
};

// A path with its ASCII letters in one case, as a file system that ignores
// case compares it. A locker writes no two names that differ only in case;
// in a payload made otherwise, a clash this misses still fails safely, at the
// later file's name.
std::string KeyOf(const std::string& Full) {
    return plat::UpperAscii(Full);
}

// Naming the file changes its folder's time, not its own: the time is set
// once its bytes are all written.
void StampFile(TJob& J) {
    if (J.MTime) {
        plat::SetModifiedTime(J.File->Stream().Handle(), *J.MTime, J.Full);
    }
}

} // namespace

void RaiseExists(const std::string& Full) {
    throw EVelError("Already exists (not overwritten): " +
                    plat::DisplayText(plat::ShownPath(Full)));
}

struct TFileWriter::TState {
    // The stream Begin returns: it hands the bytes on to the file's job.
    class TInStream : public plat::TStream {
    public:
        explicit TInStream(TState& AOwner) : FOwner(AOwner) {}
        int32_t Read(void*, int32_t) override {
            throw EVelError("Internal error: write-only stream");
        }
        int32_t Write(const void* Buffer, int32_t Count) override {
            FOwner.Give(Buffer, Count);
            return Count;
        }
        int64_t Seek(int64_t, plat::TSeekOrigin) override { return 0; }

    private:
        TState& FOwner;
    };

    TState(int AThreads, bool AOverwrite) : Threads(AThreads), Overwrite(AOverwrite), In(*this) {}

    void Give(const void* Buffer, int32_t Count);
    void Show(TJob& J);
    void Abandon();
    void WakeAll();
    void Run();
    bool Write(TJob& J);
    void NameReady(std::unique_lock<std::mutex>& L);
    bool Finish(TJob& J);
    void WaitSettled(std::unique_lock<std::mutex>& L);
    void RaiseIfFailed(std::unique_lock<std::mutex>& L);

    const int Threads;
    const bool Overwrite;
    TInStream In;

    mutable std::mutex Mutex;
    // The workers wait for a file to write (and each for its file's bytes,
    // on the file's own); the reading thread for room and for names.
    std::condition_variable ForWorkers;
    std::condition_variable ForReader;
    // Every job not yet done with, in payload order, and those no thread has taken.
    std::deque<std::unique_ptr<TJob>> Jobs;
    std::deque<TJob*> ToStart;
    TJob* Current = nullptr;
    uint64_t NextIndex = 0;
    size_t Held = 0;
    std::unordered_multiset<std::string> Unnamed;
    // The earliest job that failed, and the failure raised (that of the first
    // failed job in payload order, once the names reach it).
    uint64_t FirstFailed = NoFailure;
    std::exception_ptr Error;
    bool Naming = false;
    bool Closing = false;
    // Threads not waiting for a file.
    size_t Awake = 0;
    int64_t Named = 0;
    // Last, so that its threads are gone before anything they use.
    std::optional<TWorkerGroup> Group;
};

void TFileWriter::TState::Give(const void* Buffer, int32_t Count) {
    TJob& J = *Current;
    if (Threads == 0) {
        J.File->Stream().WriteBuffer(Buffer, Count);
        return;
    }
    const auto Size = static_cast<size_t>(Count);
    TPlainBuf Piece(Size);
    std::memcpy(Piece.Bytes.data(), Buffer, Size);
    std::unique_lock L(Mutex);
    ForReader.wait(L, [&] {
        return Held == 0 || Held + Size <= HeldBytes || FirstFailed != NoFailure || Error;
    });
    RaiseIfFailed(L);
    Held += Size;
    J.Given += Size;
    J.Pieces.push_back(std::move(Piece));
    if (J.Shown) {
        J.More.notify_one();
    } else if (J.Given >= ShowAt) {
        Show(J);
    }
}

// Puts J on the threads' list, or tells its thread that it changed.
void TFileWriter::TState::Show(TJob& J) {
    if (J.Shown) {
        J.More.notify_one();
        return;
    }
    J.Shown = true;
    ToStart.push_back(&J);
    // A thread at work takes the next file itself: another one is woken only
    // when files pile up, since a wake costs more than a small file's write.
    if (Awake == 0 || ToStart.size() > 2 * Awake) {
        ForWorkers.notify_one();
    }
}

// The file being given will get no more bytes: it is dropped.
void TFileWriter::TState::Abandon() {
    if (Current == nullptr) {
        return;
    }
    TJob& J = *Current;
    Current = nullptr;
    J.Abandoned = true;
    if (J.Shown) {
        J.More.notify_one();
    } else {
        // No thread has it: it is done with here.
        J.State = TJobState::jsDropped;
    }
}

void TFileWriter::TState::WakeAll() {
    ForWorkers.notify_all();
    for (const std::unique_ptr<TJob>& J : Jobs) {
        J->More.notify_all();
    }
}

void TFileWriter::TState::Run() {
    std::unique_lock L(Mutex);
    for (;;) {
        if (!Closing && ToStart.empty()) {
            --Awake;
            ForWorkers.wait(L, [&] { return Closing || !ToStart.empty(); });
            ++Awake;
        }
        if (Closing) {
            return;
        }
        TJob& J = *ToStart.front();
        ToStart.pop_front();
        J.State = TJobState::jsWriting;
        bool Whole = false;
        if (J.Index < FirstFailed && !J.Abandoned) {
            L.unlock();
            try {
                Whole = Write(J);
            } catch (...) {
                J.Error = std::current_exception();
            }
            L.lock();
        }
        if (J.Error) {
            J.State = TJobState::jsFailed;
            FirstFailed = std::min(FirstFailed, J.Index);
            ForReader.notify_one();
        } else {
            J.State = Whole ? TJobState::jsWritten : TJobState::jsDropped;
        }
        NameReady(L);
    }
}

// Writes J's bytes as they come: false when they stop coming.
bool TFileWriter::TState::Write(TJob& J) {
    J.File.emplace(*J.Dir, J.Leaf, J.Full, J.Perms);
    for (;;) {
        TPlainBuf Piece;
        {
            std::unique_lock L(Mutex);
            const auto Ended = [&] { return Closing || J.Abandoned || J.Index > FirstFailed; };
            J.More.wait(L, [&] { return !J.Pieces.empty() || J.Complete || Ended(); });
            if (Ended()) {
                return false;
            }
            if (J.Pieces.empty()) {
                break;
            }
            Piece = std::move(J.Pieces.front());
            J.Pieces.pop_front();
            Held -= Piece.Bytes.size();
            ForReader.notify_one();
        }
        J.File->Stream().WriteBuffer(Piece.Bytes.data(), static_cast<int32_t>(Piece.Bytes.size()));
    }
    StampFile(J);
    return true;
}

// Names (or runs) the jobs at the head that are ready, in order, on whichever
// thread finds them so; one thread at a time.
void TFileWriter::TState::NameReady(std::unique_lock<std::mutex>& L) {
    if (Naming) {
        return;
    }
    Naming = true;
    while (!Jobs.empty() && Jobs.front()->State != TJobState::jsQueued &&
           Jobs.front()->State != TJobState::jsWriting) {
        std::unique_ptr<TJob> J = std::move(Jobs.front());
        Jobs.pop_front();
        const bool Go = !Error;
        L.unlock();
        std::exception_ptr Failure;
        bool WasNamed = false;
        if (Go) {
            try {
                WasNamed = Finish(*J);
            } catch (...) {
                Failure = std::current_exception();
            }
        }
        // A file not named goes with its handle, and bytes never written with it.
        const std::string Key = std::move(J->Key);
        size_t Unwritten = 0;
        for (const TPlainBuf& Piece : J->Pieces) {
            Unwritten += Piece.Bytes.size();
        }
        J.reset();
        L.lock();
        Held -= Unwritten;
        if (!Key.empty()) {
            Unnamed.erase(Unnamed.find(Key));
        }
        if (Failure && !Error) {
            Error = Failure;
            FirstFailed = 0;
            WakeAll();
        }
        Named += WasNamed ? 1 : 0;
    }
    Naming = false;
    ForReader.notify_one();
}

// What J's turn does: true when a file got its name.
bool TFileWriter::TState::Finish(TJob& J) {
    switch (J.State) {
    case TJobState::jsWritten:
        if (!J.File->Commit(Overwrite, false)) {
            RaiseExists(J.Full);
        }
        return true;
    case TJobState::jsFailed:
        std::rethrow_exception(J.Error);
    case TJobState::jsStep:
        J.Step();
        return false;
    default:
        return false;
    }
}

void TFileWriter::TState::WaitSettled(std::unique_lock<std::mutex>& L) {
    NameReady(L);
    // A job taken off the list is done with only once its naming is over.
    ForReader.wait(L, [&] { return Jobs.empty() && !Naming; });
}

// A failure seen while the entries are still read ends the reading: what
// was given before it is settled first, so that the failure raised is the
// first in payload order.
void TFileWriter::TState::RaiseIfFailed(std::unique_lock<std::mutex>& L) {
    if (FirstFailed == NoFailure && !Error) {
        return;
    }
    Abandon();
    WaitSettled(L);
    std::rethrow_exception(Error);
}

TFileWriter::TFileWriter(int Threads, bool Overwrite)
    : FState(std::make_unique<TState>(Threads, Overwrite)) {
    if (Threads == 0) {
        return;
    }
    TState& S = *FState;
    S.Group.emplace();
    S.Group->OnStop([&S] {
        const std::lock_guard L(S.Mutex);
        S.Closing = true;
        S.WakeAll();
    });
    S.Awake = static_cast<size_t>(Threads);
    for (int I = 0; I < Threads; ++I) {
        S.Group->Start([&S] { S.Run(); });
    }
}

TFileWriter::~TFileWriter() = default;

plat::TStream& TFileWriter::Begin(std::shared_ptr<const plat::TFd> Dir, std::string Leaf,
                                  std::string Full, plat::TPerms Perms,
                                  std::optional<int64_t> MTime) {
    TState& S = *FState;
    auto J = std::make_unique<TJob>();
    J->Dir = std::move(Dir);
    J->Leaf = std::move(Leaf);
    J->Full = std::move(Full);
    J->Perms = Perms;
    J->MTime = MTime;
    if (S.Threads == 0) {
        J->File.emplace(*J->Dir, J->Leaf, J->Full, J->Perms);
        J->State = TJobState::jsWriting;
    } else {
        J->Key = KeyOf(J->Full);
    }
    std::unique_lock L(S.Mutex);
    S.ForReader.wait(L, [&] { return S.Jobs.size() < HeldFiles || S.Error; });
    S.RaiseIfFailed(L);
    J->Index = S.NextIndex++;
    S.Current = J.get();
    if (S.Threads != 0) {
        S.Unnamed.insert(J->Key);
    }
    S.Jobs.push_back(std::move(J));
    return S.In;
}

void TFileWriter::End() {
    TState& S = *FState;
    std::unique_lock L(S.Mutex);
    TJob& J = *S.Current;
    S.Current = nullptr;
    J.Complete = true;
    if (S.Threads != 0) {
        S.Show(J);
        return;
    }
    L.unlock();
    try {
        StampFile(J);
    } catch (...) {
        J.Error = std::current_exception();
    }
    L.lock();
    J.State = J.Error ? TJobState::jsFailed : TJobState::jsWritten;
    S.NameReady(L);
    S.RaiseIfFailed(L);
}

void TFileWriter::Then(std::function<void()> Step) {
    TState& S = *FState;
    auto J = std::make_unique<TJob>();
    J->State = TJobState::jsStep;
    J->Step = std::move(Step);
    std::unique_lock L(S.Mutex);
    J->Index = S.NextIndex++;
    S.Jobs.push_back(std::move(J));
    S.NameReady(L);
    S.RaiseIfFailed(L);
}

void TFileWriter::AwaitWayClear(const std::string& Full, bool IsDir) {
    TState& S = *FState;
    std::unique_lock L(S.Mutex);
    if (S.Unnamed.empty()) {
        return;
    }
    const std::string Key = KeyOf(Full);
    bool Clash = IsDir && S.Unnamed.count(Key) != 0;
    for (size_t Slash = Key.find('/', 1); !Clash && Slash != std::string::npos;
         Slash = Key.find('/', Slash + 1)) {
        Clash = S.Unnamed.count(Key.substr(0, Slash)) != 0;
    }
    if (Clash) {
        S.WaitSettled(L);
        S.RaiseIfFailed(L);
    }
}

void TFileWriter::Settle() {
    TState& S = *FState;
    std::unique_lock L(S.Mutex);
    S.Abandon();
    S.WaitSettled(L);
    if (S.Error) {
        std::rethrow_exception(S.Error);
    }
}

int64_t TFileWriter::FilesNamed() const {
    const std::lock_guard L(FState->Mutex);
    return FState->Named;
}

} // namespace vel
