/*
 * Builds, reads and checks the header at the front of an encrypted file, and packs a user's
 * passphrases or keyfile into keys. EncodeHeader writes version 2 for two passphrases or a keyfile
 * and version 3 for people, whose records follow the flags byte. Reading takes two steps:
 * ReadHeaderBytes takes just the header's bytes from the stream and judges almost nothing, then
 * DecodeHeader checks each field of those bytes and refuses bad ones. Both must agree on the
 * layout, so they share the offsets below.
 */
#include "core/vel_core.h"

#include "platform/plat_bytes.h"
#include "platform/plat_stop.h"
#include "platform/plat_text.h"

#include <algorithm>
#include <array>

namespace vel {

namespace {

constexpr std::array<uint8_t, 4> Magic = {'Q', 'V', 'E', 'L'};
constexpr uint8_t HeaderVersion = 2;
constexpr uint8_t PeopleVersion = 3;
constexpr size_t SaltLen = 16;
constexpr size_t PrefixLen = 4;
constexpr size_t ShareLen = 32;
// A person record before its name: salt, share, name length.
constexpr size_t RecordFixed = SaltLen + ShareLen + 1;

// Field offsets of the header.
constexpr size_t OfsVersion = 4;
constexpr size_t OfsMode = 5;
constexpr size_t OfsCipher = 6;
constexpr size_t OfsIterations = 7;
constexpr size_t OfsChunk = 11;
// Each offset is the previous one plus that field's length: 15 + 16 = 31, 31 + 16 = 47, 47 + 4 =
// 51. Moving one would make existing files unreadable.
constexpr size_t OfsSalt1 = 15;
constexpr size_t OfsSalt2 = 31;
constexpr size_t OfsPrefix = 47;
constexpr size_t OfsFlags = 51;
// These two bytes exist only in version 3, so they may be read only after a length check.
constexpr size_t OfsNeeded = 52;
constexpr size_t OfsPeople = 53;

// A name's position is the byte stored in the header, so the order is part of the file format: new
// ciphers go at the end.
constexpr const char* CipherNames[] = {"aes-256-gcm", "chacha20-poly1305"};

void PutField(TBytes& B, size_t At, const TBytes& Field, size_t Len) {
    // A short salt or prefix would silently weaken the file; refuse it.
    if (Field.size() < Len) {
        throw EVelError("Internal error: header salt or prefix too short");
    }
    // A longer field is cut to its first Len bytes; the buffer must already reach At + Len.
    std::copy(Field.begin(), Field.begin() + static_cast<std::ptrdiff_t>(Len),
              B.begin() + static_cast<std::ptrdiff_t>(At));
}

// Refuses bytes that are fewer than Least or do not start with the magic.
void CheckMagic(const TBytes& Bytes, size_t Least) {
    // The length is tested first because the comparison reads four bytes; Least must therefore be
    // at least 4.
    if (Bytes.size() < Least || !std::equal(Magic.begin(), Magic.end(), Bytes.begin())) {
        throw EVelDamaged("This is not a qvel file");
    }
}

// Makes no bounds check of its own: callers prove that At + Len lies within B first.
TBytes GetField(const TBytes& B, size_t At, size_t Len) {
    return TBytes(B.begin() + static_cast<std::ptrdiff_t>(At),
                  B.begin() + static_cast<std::ptrdiff_t>(At + Len));
}

[[noreturn]] void RaisePeople() {
    throw EVelDamaged("Damaged header (people)");
}

// Must run while B ends at the flags byte, or the two counts miss offsets 52 and 53. A record
// takes 16 + 32 + 1 = 49 bytes before its name, so a five-letter name makes 54.
void AppendPeople(TBytes& B, const THeader& Header) {
    B.push_back(Header.Needed);
    B.push_back(static_cast<uint8_t>(Header.People.size()));
    for (const TPersonRecord& P : Header.People) {
        if (P.Salt.size() != SaltLen || P.Share.size() != ShareLen || !IsPersonName(P.Name)) {
            throw EVelError("Internal error: person record");
        }
        B.insert(B.end(), P.Salt.begin(), P.Salt.end());
        B.insert(B.end(), P.Share.begin(), P.Share.end());
        B.push_back(static_cast<uint8_t>(P.Name.size()));
        B.insert(B.end(), P.Name.begin(), P.Name.end());
    }
}

// The people of a version-3 header; every field in range, every record whole,
// the names unique, and nothing after the last record.
void DecodePeople(const TBytes& Bytes, THeader& H) {
    if (Bytes.size() < HeaderLenV3Fixed) {
        RaisePeople();
    }
    H.Needed = Bytes[OfsNeeded];
    const size_t N = Bytes[OfsPeople];
    // Keeps 2 <= Needed <= N <= MaxPeople, which also refuses N of 0 or 1. For example, 3 needed
    // of 2 people is refused.
    if (H.Needed < 2 || H.Needed > N || N > MaxPeople) {
        RaisePeople();
    }
    size_t At = HeaderLenV3Fixed;
    for (size_t I = 0; I < N; ++I) {
        // The fixed part must be whole before its last byte, the name length, can be read; the
        // name then gets its own check.
        if (Bytes.size() < At + RecordFixed) {
            RaisePeople();
        }
        TPersonRecord P;
        P.Salt = GetField(Bytes, At, SaltLen);
        P.Share = GetField(Bytes, At + SaltLen, ShareLen);
        const size_t NameLen = Bytes[At + SaltLen + ShareLen];
        At += RecordFixed;
        if (NameLen == 0 || NameLen > MaxPersonName || Bytes.size() < At + NameLen) {
            RaisePeople();
        }
        P.Name.assign(Bytes.begin() + static_cast<std::ptrdiff_t>(At),
                      Bytes.begin() + static_cast<std::ptrdiff_t>(At + NameLen));
        At += NameLen;
        // H.People holds only the earlier records here, since P is added after the test, so a
        // match means a repeated name.
        if (!IsPersonName(P.Name) || std::ranges::any_of(H.People, [&](const TPersonRecord& O) {
                return O.Name == P.Name;
            })) {
            RaisePeople();
        }
        H.People.push_back(std::move(P));
    }
    if (Bytes.size() != At) {
        throw EVelDamaged("Damaged header (length)");
    }
}

// Appends up to Count bytes of Src to Bytes; false when Src ends first.
bool ReadMore(plat::TStream& Src, TBytes& Bytes, size_t Count) {
    // A stream may return fewer bytes than asked, so the loop goes on until Count is reached. On
    // an early end the buffer is trimmed to what arrived; otherwise zero padding would look like
    // header bytes to DecodeHeader.
    const size_t Start = Bytes.size();
    Bytes.resize(Start + Count);
    size_t Got = 0;
    while (Got < Count) {
        const int32_t N = Src.Read(&Bytes[Start + Got], static_cast<int32_t>(Count - Got));
        if (N <= 0) {
            Bytes.resize(Start + Got);
            return false;
        }
        Got += static_cast<size_t>(N);
    }
    return true;
}

// The rest of a version-3 header after its first 51 bytes. Reading stops at
// the first field out of range or the end of Src, so that DecodeHeader
// refuses what stands so far.
void ReadPeopleBytes(plat::TStream& Src, TBytes& Bytes) {
    if (!ReadMore(Src, Bytes, HeaderLenV3Fixed - HeaderLenV1)) {
        return;
    }
    const size_t N = Bytes[OfsPeople];
    // Stops before reading any record, so a damaged count cannot make the loop run past MaxPeople.
    if (N > MaxPeople) {
        return;
    }
    for (size_t I = 0; I < N; ++I) {
        if (!ReadMore(Src, Bytes, RecordFixed)) {
            return;
        }
        // The record's fixed part was just appended, so its final byte, the name length, is the
        // last in Bytes.
        const size_t NameLen = Bytes.back();
        if (NameLen == 0 || NameLen > MaxPersonName || !ReadMore(Src, Bytes, NameLen)) {
            return;
        }
    }
}

} // namespace

// Turns a stop request into an exception, so that long loops can call it between steps and unwind
// through their destructors.
void CheckStop() {
    if (plat::StopRequested()) {
        throw EVelStopped();
    }
}

// The mode set by each of these builders must equal the header's mode, or unlocking refuses the
// keys before deriving anything.
TVelKeys KeysFromPassphrases(std::string_view Pass1, std::string_view Pass2) {
    TVelKeys Keys;
    Keys.Mode = lmPassphrases;
    Keys.Pass1 = Pass1;
    Keys.Pass2 = Pass2;
    return Keys;
}

TVelKeys KeysFromPeople(const std::vector<std::string_view>& Passphrases) {
    TVelKeys Keys;
    Keys.Mode = lmPeople;
    for (const std::string_view Pass : Passphrases) {
        Keys.People.emplace_back(Pass);
    }
    return Keys;
}

TVelKeys KeysFromKeyFile(oru::TKeyView KeyFile) {
    TVelKeys Keys;
    Keys.Mode = lmKeyFile;
    Keys.KeyFile.assign(KeyFile.begin(), KeyFile.end());
    return Keys;
}

// Letter case is ignored: "AES-256-GCM" gives 0 and "ChaCha20-Poly1305" gives 1.
uint8_t CipherIndex(const std::string& Name) {
    for (size_t I = 0; I < std::size(CipherNames); ++I) {
        if (plat::SameTextAscii(Name, CipherNames[I])) {
            return static_cast<uint8_t>(I);
        }
    }
    throw EVelError("Unknown cipher: " + Name);
}

std::string CipherName(uint8_t Index) {
    if (Index >= std::size(CipherNames)) {
        throw EVelError("This file uses a cipher this version does not know");
    }
    return CipherNames[Index];
}

TBytes EncodeHeader(const THeader& Header) {
    TBytes B(HeaderLenV2, 0);
    std::copy(Magic.begin(), Magic.end(), B.begin());
    B[OfsVersion] = Header.Mode == lmPeople ? PeopleVersion : HeaderVersion;
    B[OfsMode] = Header.Mode;
    B[OfsCipher] = Header.CipherIdx;
    // Numbers are stored lowest byte first: 1000 (hex 3E8) becomes E8 03 00 00.
    plat::PutLE32(&B[OfsIterations], Header.Iterations);
    plat::PutLE32(&B[OfsChunk], Header.Chunk);
    PutField(B, OfsSalt1, Header.Salt1, SaltLen);
    PutField(B, OfsSalt2, Header.Salt2, SaltLen);
    PutField(B, OfsPrefix, Header.Prefix, PrefixLen);
    B[OfsFlags] = Header.Flags;
    if (Header.Mode == lmPeople) {
        AppendPeople(B, Header);
    }
    return B;
}

// Leaves Src at the first byte after a well-formed header, where the payload starts. Version 1 and
// unknown versions stay at the first 51 bytes, and DecodeHeader decides what they are.
TBytes ReadHeaderBytes(plat::TStream& Src) {
    TBytes Bytes(HeaderLenV1);
    Src.ReadBuffer(Bytes.data(), static_cast<int32_t>(HeaderLenV1));
    if (Bytes[OfsVersion] == HeaderVersion) {
        Bytes.resize(HeaderLenV2);
        Src.ReadBuffer(&Bytes[HeaderLenV1], 1);
    } else if (Bytes[OfsVersion] == PeopleVersion) {
        ReadPeopleBytes(Src, Bytes);
    }
    return Bytes;
}

// Reads only the first six bytes and leaves Src after them, so Src must be moved back before the
// whole header is read. The version is not judged here.
TVelMode ReadHeaderMode(plat::TStream& Src) {
    TBytes Bytes(OfsMode + 1);
    Src.ReadBuffer(Bytes.data(), static_cast<int32_t>(Bytes.size()));
    CheckMagic(Bytes, Bytes.size());
    switch (Bytes[OfsMode]) {
    case lmPassphrases:
        return lmPassphrases;
    case lmKeyFile:
        return lmKeyFile;
    case lmPeople:
        return lmPeople;
    default:
        throw EVelDamaged("Damaged header (mode)");
    }
}

void CheckHeaderFlags(uint8_t Flags, uint8_t Known) {
    // Any bit outside Known refuses the file: with Known 3, Flags 5 leaves 5 & ~3 = 4.
    if ((Flags & ~Known) != 0) {
        throw EVelError("This file uses a feature this version does not know");
    }
}

THeader DecodeHeader(const TBytes& Bytes) {
    THeader H;
    CheckMagic(Bytes, HeaderLenV1);
    const uint8_t Version = Bytes[OfsVersion];
    // Tested before any length or field, since a later version may lay these out differently; the
    // user hears of a newer version, not of damage.
    if (Version > PeopleVersion) {
        throw EVelError("This file was made by a newer version of qvel");
    }
    if (Version == 0) {
        throw EVelDamaged("Damaged header (version)");
    }
    // Version 1 ends before the flags byte, so its flags count as 0.
    if (Version == 1) {
        if (Bytes.size() != HeaderLenV1) {
            throw EVelDamaged("Damaged header (length)");
        }
        H.Flags = 0;
    } else {
        // A version-3 header's length is judged with its people, below.
        if (Version == HeaderVersion ? Bytes.size() != HeaderLenV2 : Bytes.size() < HeaderLenV2) {
            throw EVelDamaged("Damaged header (length)");
        }
        H.Flags = Bytes[OfsFlags];
        CheckHeaderFlags(H.Flags, KnownFlags);
    }
    H.Mode = Bytes[OfsMode];
    H.CipherIdx = Bytes[OfsCipher];
    // Version 3 and the people mode go only together; the earlier versions allow modes up to
    // lmKeyFile.
    if (Version == PeopleVersion ? H.Mode != lmPeople : H.Mode > lmKeyFile) {
        throw EVelDamaged("Damaged header (mode)");
    }
    // Called only for its exception on an unknown index; the name is not needed here.
    CipherName(H.CipherIdx);
    H.Iterations = plat::GetLE32(&Bytes[OfsIterations]);
    H.Chunk = plat::GetLE32(&Bytes[OfsChunk]);
    // Both numbers are bounded before key derivation and the chunk reader get them, so a damaged
    // field cannot demand endless work or huge chunks.
    if (H.Iterations < MinIterations || H.Iterations > MaxIterations) {
        throw EVelDamaged("Damaged header (iterations)");
    }
    if (H.Chunk < MinChunk || H.Chunk > MaxChunk) {
        throw EVelDamaged("Damaged header (chunk size)");
    }
    H.Salt1 = GetField(Bytes, OfsSalt1, SaltLen);
    H.Salt2 = GetField(Bytes, OfsSalt2, SaltLen);
    H.Prefix = GetField(Bytes, OfsPrefix, PrefixLen);
    if (Version == PeopleVersion) {
        DecodePeople(Bytes, H);
    }
    return H;
}

} // namespace vel
