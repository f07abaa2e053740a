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
constexpr size_t SaltLen = 16;
constexpr size_t PrefixLen = 4;

// Field offsets of the header.
constexpr size_t OfsVersion = 4;
constexpr size_t OfsMode = 5;
constexpr size_t OfsCipher = 6;
constexpr size_t OfsIterations = 7;
constexpr size_t OfsChunk = 11;
constexpr size_t OfsSalt1 = 15;
constexpr size_t OfsSalt2 = 31;
constexpr size_t OfsPrefix = 47;
constexpr size_t OfsFlags = 51;

constexpr const char* CipherNames[] = {"aes-256-gcm", "chacha20-poly1305"};

void PutField(TBytes& B, size_t At, const TBytes& Field, size_t Len) {
    // A short salt or prefix would silently weaken the file; refuse it.
    if (Field.size() < Len) {
        throw EVelError("Internal error: header salt or prefix too short");
    }
    std::copy(Field.begin(), Field.begin() + static_cast<std::ptrdiff_t>(Len),
              B.begin() + static_cast<std::ptrdiff_t>(At));
}

// Refuses bytes that are fewer than Least or do not start with the magic.
void CheckMagic(const TBytes& Bytes, size_t Least) {
    if (Bytes.size() < Least || !std::equal(Magic.begin(), Magic.end(), Bytes.begin())) {
        throw EVelDamaged("This is not a qvel file");
    }
}

TBytes GetField(const TBytes& B, size_t At, size_t Len) {
    return TBytes(B.begin() + static_cast<std::ptrdiff_t>(At),
                  B.begin() + static_cast<std::ptrdiff_t>(At + Len));
}

} // namespace

void CheckStop() {
    if (plat::StopRequested()) {
        throw EVelStopped();
    }
}

TVelKeys KeysFromPassphrases(std::string_view Pass1, std::string_view Pass2) {
    TVelKeys Keys;
    Keys.Mode = lmPassphrases;
    Keys.Pass1 = Pass1;
    Keys.Pass2 = Pass2;
    return Keys;
}

TVelKeys KeysFromKeyFile(oru::TKeyView KeyFile) {
    TVelKeys Keys;
    Keys.Mode = lmKeyFile;
    Keys.KeyFile.assign(KeyFile.begin(), KeyFile.end());
    return Keys;
}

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
    B[OfsVersion] = HeaderVersion;
    B[OfsMode] = Header.Mode;
    B[OfsCipher] = Header.CipherIdx;
    plat::PutLE32(&B[OfsIterations], Header.Iterations);
    plat::PutLE32(&B[OfsChunk], Header.Chunk);
    PutField(B, OfsSalt1, Header.Salt1, SaltLen);
    PutField(B, OfsSalt2, Header.Salt2, SaltLen);
    PutField(B, OfsPrefix, Header.Prefix, PrefixLen);
    B[OfsFlags] = Header.Flags;
    return B;
}

TBytes ReadHeaderBytes(plat::TStream& Src) {
    TBytes Bytes(HeaderLenV1);
    Src.ReadBuffer(Bytes.data(), static_cast<int32_t>(HeaderLenV1));
    if (Bytes[OfsVersion] == 2) {
        Bytes.resize(HeaderLenV2);
        Src.ReadBuffer(&Bytes[HeaderLenV1], 1);
    }
    return Bytes;
}

TVelMode ReadHeaderMode(plat::TStream& Src) {
    TBytes Bytes(OfsMode + 1);
    Src.ReadBuffer(Bytes.data(), static_cast<int32_t>(Bytes.size()));
    CheckMagic(Bytes, Bytes.size());
    switch (Bytes[OfsMode]) {
    case lmPassphrases:
        return lmPassphrases;
    case lmKeyFile:
        return lmKeyFile;
    default:
        throw EVelDamaged("Damaged header (mode)");
    }
}

void CheckHeaderFlags(uint8_t Flags, uint8_t Known) {
    if ((Flags & ~Known) != 0) {
        throw EVelError("This file uses a feature this version does not know");
    }
}

THeader DecodeHeader(const TBytes& Bytes) {
    THeader H;
    CheckMagic(Bytes, HeaderLenV1);
    const uint8_t Version = Bytes[OfsVersion];
    if (Version > HeaderVersion) {
        throw EVelError("This file was made by a newer version of qvel");
    }
    if (Version == 0) {
        throw EVelDamaged("Damaged header (version)");
    }
    if (Version == 1) {
        if (Bytes.size() != HeaderLenV1) {
            throw EVelDamaged("Damaged header (length)");
        }
        H.Flags = 0;
    } else {
        if (Bytes.size() != HeaderLenV2) {
            throw EVelDamaged("Damaged header (length)");
        }
        H.Flags = Bytes[OfsFlags];
        CheckHeaderFlags(H.Flags, KnownFlags);
    }
    H.Mode = Bytes[OfsMode];
    H.CipherIdx = Bytes[OfsCipher];
    if (H.Mode > lmKeyFile) {
        throw EVelDamaged("Damaged header (mode)");
    }
    CipherName(H.CipherIdx);
    H.Iterations = plat::GetLE32(&Bytes[OfsIterations]);
    H.Chunk = plat::GetLE32(&Bytes[OfsChunk]);
    if (H.Iterations < MinIterations || H.Iterations > MaxIterations) {
        throw EVelDamaged("Damaged header (iterations)");
    }
    if (H.Chunk < MinChunk || H.Chunk > MaxChunk) {
        throw EVelDamaged("Damaged header (chunk size)");
    }
    H.Salt1 = GetField(Bytes, OfsSalt1, SaltLen);
    H.Salt2 = GetField(Bytes, OfsSalt2, SaltLen);
    H.Prefix = GetField(Bytes, OfsPrefix, PrefixLen);
    return H;
}

} // namespace vel
