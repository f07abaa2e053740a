// The locked-file format and the lock and unlock pipelines shared by both
// programs: key records, header, sealed chunk stream, two-person key
// derivation, key files, source listing and safe extraction.
#pragma once

#include "crypto/oru_crypto.h"
#include "platform/plat_stream.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

using oru::TBytes;

// ---- Core types and errors -------------------------------------------------

enum TVelMode : uint8_t { lmPassphrases = 0, lmKeyFile = 1, lmPeople = 2 };

// Told the row (from 0) of an entered passphrase that does not match its
// person's share once the file has opened with others.
using TVelWrongPerson = std::function<void(size_t Row)>;

// Key material handed from a window to the core, in secret memory: every
// copy's secrets are wiped when it goes. The pipelines take the record by
// value and wipe each secret as soon as the key derivation is done with it,
// so a caller hands its own over (std::move) to hold it no longer.
struct TVelKeys {
    TVelMode Mode = lmPassphrases;
    oru::TSecretString Pass1;
    oru::TSecretString Pass2;
    oru::TSecretBytes KeyFile;
    // lmPeople: each person's passphrase by row, empty for one not entered.
    std::vector<oru::TSecretString> People;
    // lmPeople, for a lock: how many are needed and each person's name by row.
    uint8_t Needed = 0;
    std::vector<std::string> Names;
    // lmPeople, for an unlock.
    TVelWrongPerson WrongPerson;
};

struct TVelFileInfo {
    std::string Rel;
    int64_t Size = 0;
    bool IsDir = false;
};

// One person of a version-3 header, in row order.
struct TPersonRecord {
    TBytes Salt;
    // The person's share XOR the key stretched from their passphrase.
    TBytes Share;
    std::string Name;
};

struct THeader {
    uint8_t Mode = 0;
    uint8_t CipherIdx = 0;
    uint32_t Iterations = 0;
    uint32_t Chunk = 0;
    uint8_t Flags = 0;
    TBytes Salt1;
    TBytes Salt2;
    TBytes Prefix;
    // lmPeople (version 3): how many of People open the file.
    uint8_t Needed = 0;
    std::vector<TPersonRecord> People;
};

class EVelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The data is not what the locker wrote: no locked file at all, a damaged or
// altered header, chunk or entry stream, or a cut-off payload. Scripts tell
// it apart from other failures.
class EVelDamaged : public EVelError {
public:
    using EVelError::EVelError;
};

// Damage found part-way through an extraction, after the target folder was
// made: FilesWhole files, the first ones in payload order, had been named
// whole before it, and nothing after them was extracted.
class EVelDamagedPartWay : public EVelDamaged {
public:
    EVelDamagedPartWay(const std::string& What, int64_t AFilesWhole)
        : EVelDamaged(What), FFilesWhole(AFilesWhole) {}
    int64_t FilesWhole() const { return FFilesWhole; }

private:
    int64_t FFilesWhole;
};

// The first chunk failed to authenticate: wrong passphrases, wrong key file, or
// an altered header.
class EVelWrongKey : public EVelError {
public:
    using EVelError::EVelError;
};

// The run was asked to stop (a signal, a Stop button) and has cleaned up as
// after any failure.
class EVelStopped : public EVelError {
public:
    EVelStopped() : EVelError("Stopped.") {}
};

// Raises EVelStopped once a stop has been requested; the pipelines call it
// between blocks and entries.
void CheckStop();

// Called after every block of file data; Total is -1 on the unlock side, which
// also calls it after each folder and empty file.
using TVelProgress = std::function<void(int64_t Done, int64_t Total)>;

inline constexpr size_t HeaderLenV1 = 51;
inline constexpr size_t HeaderLenV2 = 52;
// The fixed part of a version-3 header, before its person records.
inline constexpr size_t HeaderLenV3Fixed = 54;
inline constexpr size_t MinPeople = 2;
inline constexpr size_t MaxPeople = 9;
inline constexpr size_t MaxPersonName = 64;
inline constexpr uint8_t FlagCompressed = 0x01;
// Every file and folder entry carries its modification time and attributes.
inline constexpr uint8_t FlagEntryTimes = 0x02;
// The header flags this version reads.
inline constexpr uint8_t KnownFlags = FlagCompressed | FlagEntryTimes;
inline constexpr uint32_t MinIterations = 100000;
inline constexpr uint32_t MaxIterations = 10000000;
inline constexpr uint32_t MinChunk = 1024;
inline constexpr uint32_t MaxChunk = 1048576;
inline constexpr int32_t DefaultChunk = 65536;

TVelKeys KeysFromPassphrases(std::string_view Pass1, std::string_view Pass2);
TVelKeys KeysFromKeyFile(oru::TKeyView KeyFile);
// Passphrases by row, empty for a person who did not enter one.
TVelKeys KeysFromPeople(const std::vector<std::string_view>& Passphrases);
// 1 to 64 bytes of UTF-8 without C0 controls, DEL or C1 controls.
bool IsPersonName(std::string_view Name);

uint8_t CipherIndex(const std::string& Name);
std::string CipherName(uint8_t Index);

TBytes EncodeHeader(const THeader& Header);
THeader DecodeHeader(const TBytes& Bytes);

// Refuses header flags outside Known: "This file uses a feature this version
// does not know". DecodeHeader checks KnownFlags.
void CheckHeaderFlags(uint8_t Flags, uint8_t Known);

// The header's bytes as they stand at the start of a payload in Src: the
// first version's length, and the byte that later versions add.
TBytes ReadHeaderBytes(plat::TStream& Src);
// The key mode of the header at Src's position, read from its first bytes and
// judged by the magic and the mode alone, so that a program can ask for the
// right keys before the rest is read and checked.
TVelMode ReadHeaderMode(plat::TStream& Src);

// ---- Sealed chunk stream ----------------------------------------------------

TBytes ChunkNonce(const TBytes& Prefix, uint64_t Index);
TBytes ChunkAad(const TBytes& Header, bool Final, uint64_t Index);

// Buffers plaintext and writes sealed frames to ADest. AHeader and APrefix are
// shared with the caller and must outlive the writer.
class TSealWriter {
public:
    TSealWriter(plat::TStream& ADest, std::string ACipher, oru::TKeyView AKey,
                const TBytes& AHeader, const TBytes& APrefix, int32_t AChunk);
    TSealWriter(const TSealWriter&) = delete;
    TSealWriter& operator=(const TSealWriter&) = delete;
    virtual ~TSealWriter();

    void Write(const uint8_t* Data, int32_t Count);
    void Finish();

private:
    void SealChunk(bool Final);

    plat::TStream& FDest;
    std::string FCipher;
    oru::TSecretBytes FKey;
    const TBytes& FHeader;
    const TBytes& FPrefix;
    TBytes FBuf;
    int32_t FFill = 0;
    uint64_t FIndex = 0;
};

class TSealOutStream : public plat::TStream {
public:
    explicit TSealOutStream(TSealWriter& AW) : FW(AW) {}
    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, plat::TSeekOrigin Origin) override;

private:
    TSealWriter& FW;
    int64_t FPos = 0;
};

// Reads and opens sealed frames from ASrc. AHeader and APrefix are shared with
// the caller and must outlive the reader.
class TSealReader {
public:
    TSealReader(plat::TStream& ASrc, std::string ACipher, oru::TKeyView AKey, const TBytes& AHeader,
                const TBytes& APrefix, uint32_t AChunk);
    TSealReader(const TSealReader&) = delete;
    TSealReader& operator=(const TSealReader&) = delete;
    virtual ~TSealReader();

    void Read(uint8_t* Buf, int32_t Count);
    int32_t ReadSome(uint8_t* Buf, int32_t Count);

private:
    void OpenChunk();

    plat::TStream& FSrc;
    std::string FCipher;
    oru::TSecretBytes FKey;
    const TBytes& FHeader;
    const TBytes& FPrefix;
    TBytes FPlain;
    int32_t FPos = 0;
    uint64_t FIndex = 0;
    bool FFinalSeen = false;
    uint32_t FMaxSealed = 0;
};

class TSealInStream : public plat::TStream {
public:
    explicit TSealInStream(TSealReader& AR) : FR(AR) {}
    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, plat::TSeekOrigin Origin) override;

private:
    TSealReader& FR;
    int64_t FPos = 0;
};

// ---- Two-person keys and key files -----------------------------------------

// Part of the file format: never change them.
inline constexpr std::string_view MasterLabel = "qvel-master";
inline constexpr std::string_view KeyFileLabel = "qvel-keyfile";
inline constexpr std::string_view PeopleLabel = "qvel-people";

inline constexpr size_t KeyFileMin = 32;
inline constexpr size_t KeyFileMax = 1048576;
inline constexpr size_t KeyFileNewSize = 64;

TBytes AsciiBytes(std::string_view Text);
// Wipes each passphrase of its own copy of the keys as soon as its stretching
// is done, and the key-file bytes once used.
// Modes 0 and 1; a people lock opens through OpenPeople.
oru::TSecretBytes DeriveKey(TVelKeys Keys, const THeader& Header, const TBytes& HeaderBytes);

// ---- Any k of n people ------------------------------------------------------

// What a people lock draws after Salt1, Salt2 and Prefix, in this order: the
// secret M, for each of its bytes the Needed - 1 coefficients, each row's salt.
struct TPeopleDraws {
    oru::TSecretBytes Secret;
    oru::TSecretBytes Coefficients;
    std::vector<TBytes> Salts;
};
TPeopleDraws DrawPeople(size_t Needed, size_t People);

// Fills Header's people from Keys (Needed, Names, People) and Draws, encodes
// it into HeaderBytes and returns the file key. Each passphrase, M, the
// shares and the stretched keys are wiped once used.
oru::TSecretBytes LockPeople(TVelKeys& Keys, THeader& Header, TBytes& HeaderBytes,
                             TPeopleDraws& Draws);

// Whether chunk 0 opens with the key.
using TVelKeyTrial = std::function<bool(oru::TKeyView Key)>;
// The file key of a people header from the entered rows of Keys.People:
// the first Needed entered rows, then every other subset of them until
// Opens accepts one (each passphrase stretched once); every other entered
// row is then checked against its share and told to Keys.WrongPerson when it
// does not match. No subset opening is EVelWrongKey.
oru::TSecretBytes OpenPeople(TVelKeys& Keys, const THeader& Header, const TBytes& HeaderBytes,
                             const TVelKeyTrial& Opens);
void CreateKeyFile(const std::string& FileName);
// Why FileName, links followed, cannot be a key file ("No such file: ...",
// "That is a folder, not a keyfile: ...", a pipe, a device, a socket), or
// empty when it is a file. LoadKeyFile refuses with it.
std::string KeyFilePathProblem(const std::string& FileName);
oru::TSecretBytes LoadKeyFile(const std::string& FileName);

// ---- Source listing -------------------------------------------------------

struct TSrcEntry {
    std::string Rel;
    std::string Full;
    bool IsDir = false;
    int64_t Size = 0;
    // Nanoseconds since 1970 UTC, as listed.
    int64_t MTime = 0;
    bool Executable = false;
};

void CollectSource(const std::string& Full, const std::string& Rel, std::vector<TSrcEntry>& List,
                   int64_t& Total);
std::vector<TVelFileInfo> ListSource(const std::string& Path, int64_t& Total);

// ---- Lock and unlock pipelines ----------------------------------------------

inline constexpr uint8_t EntryEnd = 0;
inline constexpr uint8_t EntryFile = 1;
inline constexpr uint8_t EntryDir = 2;
inline constexpr uint32_t MaxEntryName = 32768;
// Bits of an entry's attribute byte.
inline constexpr uint8_t AttrExecutable = 0x01;

// What an entry carries under FlagEntryTimes, between its name and its size.
struct TEntryStamp {
    // Last modification, nanoseconds since 1970 UTC.
    int64_t MTime = 0;
    uint8_t Attrs = 0;
};

// One entry record without content; Stamp is written when the header has
// FlagEntryTimes, and only then.
void WriteEntry(plat::TStream& Stream, uint8_t Kind, const std::string& Name, int64_t Size,
                const std::optional<TEntryStamp>& Stamp = std::nullopt);

void LockToStream(const std::string& Source, plat::TStream& Dest, TVelKeys Keys,
                  const std::string& Cipher, int32_t Iterations, const TVelProgress& Progress,
                  bool Compress);

void UnlockToFolder(plat::TStream& Src, const std::string& DestFolder, TVelKeys Keys,
                    bool Overwrite, const TVelProgress& Progress);

// One entry of a payload: a file or a folder, its name as stored (raw bytes,
// to be shown through plat::DisplayText), for a file its size, and its time
// and attributes when the payload carries them.
struct TVelEntry {
    bool IsDir = false;
    std::string Name;
    uint64_t Size = 0;
    std::optional<TEntryStamp> Stamp;
};
using TVelEntryVisit = std::function<void(const TVelEntry& Entry)>;

// The whole unlock of Src without writing a byte anywhere: every chunk
// opened, the stream inflated, every name through the checks of
// UnlockToFolder, each file's data read. Visit is called for each entry in
// payload order, once its data has been read; it raises what UnlockToFolder
// would.
void WalkUnlock(plat::TStream& Src, TVelKeys Keys, const TVelEntryVisit& Visit,
                const TVelProgress& Progress);

// The name's components joined by "/", or nothing when the name is unsafe.
std::optional<std::string> SafeRelativePath(const std::string& Name);
bool IsReservedDeviceName(std::string_view Component);

} // namespace vel
