// A small stream hierarchy: the abstract TStream with exact reads and writes on
// top of three primitives, a file stream and a memory stream.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace plat {

// A short exact read: the data ended before the record did.
class EReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A short or failed write (a full disk, a closed pipe).
class EWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file that cannot be opened, created, read or written; the message names the
// path and the system's reason.
class EFileError : public std::runtime_error {
public:
    EFileError(const std::string& Message, int Errno)
        : std::runtime_error(Message), FErrno(Errno) {}
    int Errno() const { return FErrno; }

private:
    int FErrno;
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;
    virtual ~TStream() = default;

    // Up to Count bytes; 0 at the end of the data.
    virtual int32_t Read(void* Buffer, int32_t Count) = 0;
    // Returns the bytes taken, which may be fewer than Count only on failure.
    virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
    // Returns the new position.
    virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;

    // Exactly Count bytes, or EReadError / EWriteError.
    void ReadBuffer(void* Buffer, int32_t Count);
    void WriteBuffer(const void* Buffer, int32_t Count);

    int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t Pos) { Seek(Pos, TSeekOrigin::soBeginning); }
    int64_t Size();
};

// Permission bits for a new file or folder (owner, group, others: read 4,
// write 2, run 1), less the umask; a system without them keeps what it can.
using TPerms = uint32_t;

enum class TFileMode {
    fmOpenRead,        // existing file, read only
    fmOpenReadWrite,   // existing file, read and write, not truncated
    fmCreate,          // create or truncate, write only
    fmCreateExclusive, // create a new file; an existing name fails with EEXIST
};

class TFileStream : public TStream {
public:
    // Perms apply to created files, less the umask.
    TFileStream(const std::string& Path, TFileMode Mode, TPerms Perms = 0666);
    // Takes ownership of an already open descriptor; Path is used in messages.
    TFileStream(int Fd, std::string Path);
    ~TFileStream() override;

    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;

    // Makes what was written reach the disk.
    void Sync();
    // True when a Sync succeeded and nothing was written through the stream
    // since: syncing again would flush nothing, only cost the disk's time.
    bool Synced() const { return FSynced; }
    // Closes now, reporting a failed close (data that never reached the disk).
    void Close();
    int Handle() const { return FFd; }
    const std::string& Path() const { return FPath; }

private:
    int FFd = -1;
    std::string FPath;
    bool FSynced = false;
};

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<uint8_t> Bytes) : FBytes(std::move(Bytes)) {}

    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;

    const std::vector<uint8_t>& Bytes() const { return FBytes; }
    std::vector<uint8_t>& Bytes() { return FBytes; }

private:
    std::vector<uint8_t> FBytes;
    int64_t FPos = 0;
};

// Everything a stream holds from its position on, read in blocks; none once
// it holds more than Limit bytes (it may have grown since its size was taken).
std::optional<std::vector<uint8_t>> ReadAtMost(TStream& In, uint64_t Limit);
std::vector<uint8_t> ReadToEnd(TStream& In);
// The whole file at Path (for small files: a stub, an icon).
std::vector<uint8_t> ReadFileBytes(const std::string& Path);
// Writes all of Bytes to Out, in blocks.
void WriteAll(TStream& Out, const std::vector<uint8_t>& Bytes);

// "path: reason" for errno, the form every file error message takes; the path
// is shown through DisplayText.
std::string FileErrorText(const std::string& Path, int Errno);
[[noreturn]] void RaiseFileError(const std::string& Path, int Errno);

} // namespace plat
