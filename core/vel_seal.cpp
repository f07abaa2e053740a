#include "core/vel_core.h"

#include "crypto/oru_suites.h"
#include "platform/plat_bytes.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vel {

namespace {

constexpr size_t PrefixLen = 4;
constexpr uint32_t TagLen = 16;
constexpr const char* FinishedText = "Internal error: the sealed stream is already finished";

// Refuses, before any key is copied, what would make frames no reader can
// open: a suite a header cannot name (its sealed length is not plaintext + 16)
// or a nonce prefix too short to tell files apart.
void CheckSealArgs(const std::string& Cipher, const TBytes& Prefix) {
    CipherIndex(Cipher);
    if (Prefix.size() < PrefixLen) {
        throw EVelError("Internal error: nonce prefix too short");
    }
}

} // namespace

TBytes ChunkNonce(const TBytes& Prefix, uint64_t Index) {
    if (Prefix.size() < PrefixLen) {
        throw EVelError("Internal error: nonce prefix too short");
    }
    TBytes Nonce(Prefix.begin(), Prefix.begin() + PrefixLen);
    plat::AppendLE64(Nonce, Index);
    return Nonce;
}

TBytes ChunkAad(const TBytes& Header, bool Final, uint64_t Index) {
    TBytes Aad;
    Aad.reserve(Header.size() + 9);
    Aad.insert(Aad.end(), Header.begin(), Header.end());
    plat::AppendLE64(Aad, Index);
    Aad.push_back(Final ? 1 : 0);
    return Aad;
}

// ---- TSealWriter ------------------------------------------------------------

TSealWriter::TSealWriter(plat::TStream& ADest, std::string ACipher, oru::TKeyView AKey,
                         const TBytes& AHeader, const TBytes& APrefix, int32_t AChunk)
    : FDest(ADest), FCipher(std::move(ACipher)), FHeader(AHeader), FPrefix(APrefix) {
    CheckSealArgs(FCipher, FPrefix);
    if (AChunk < 1) {
        throw EVelError("Internal error: invalid chunk size");
    }
    FBuf.assign(static_cast<size_t>(AChunk), 0);
    // Last, so that nothing after it can throw and leave the copy unwiped.
    FKey.assign(AKey.begin(), AKey.end());
}

TSealWriter::~TSealWriter() {
    oru::Wipe(FKey);
    oru::Wipe(FBuf);
}

void TSealWriter::Write(const uint8_t* Data, int32_t Count) {
    if (Count <= 0) {
        return;
    }
    // Frames after the final one would never be read: the data would be lost.
    if (FBuf.empty()) {
        throw EVelError(FinishedText);
    }
    const auto Size = static_cast<int32_t>(FBuf.size());
    while (Count > 0) {
        // A full buffer waits for more data, so the final chunk is never empty
        // unless nothing was written at all.
        if (FFill == Size) {
            SealChunk(false);
        }
        const int32_t N = std::min(Count, Size - FFill);
        std::memcpy(FBuf.data() + FFill, Data, static_cast<size_t>(N));
        FFill += N;
        Data += N;
        Count -= N;
    }
}

void TSealWriter::Finish() {
    if (FBuf.empty()) {
        throw EVelError(FinishedText);
    }
    SealChunk(true);
    oru::Wipe(FBuf);
}

void TSealWriter::SealChunk(bool Final) {
    TBytes Sealed;
    {
        TBytes Plain(FBuf.begin(), FBuf.begin() + FFill);
        oru::TWipeGuard PlainGuard(Plain);
        Sealed = oru::SuiteSeal(FCipher, Plain, FKey, ChunkNonce(FPrefix, FIndex),
                                ChunkAad(FHeader, Final, FIndex));
    }
    const uint8_t Flag = Final ? 1 : 0;
    const auto Len = static_cast<uint32_t>(Sealed.size());
    uint8_t LenBytes[4];
    plat::PutLE32(LenBytes, Len);
    FDest.WriteBuffer(&Flag, 1);
    FDest.WriteBuffer(LenBytes, 4);
    FDest.WriteBuffer(Sealed.data(), static_cast<int32_t>(Sealed.size()));
    ++FIndex;
    FFill = 0;
}

// ---- TSealOutStream ---------------------------------------------------------

int32_t TSealOutStream::Read(void*, int32_t) {
    throw EVelError("Internal error: write-only stream");
}

int32_t TSealOutStream::Write(const void* Buffer, int32_t Count) {
    if (Count <= 0) {
        return 0;
    }
    FW.Write(static_cast<const uint8_t*>(Buffer), Count);
    FPos += Count;
    return Count;
}

int64_t TSealOutStream::Seek(int64_t, plat::TSeekOrigin) {
    // The position is the count written; a compressor that compares it with
    // its own count always finds them equal.
    return FPos;
}

// ---- TSealReader ------------------------------------------------------------

TSealReader::TSealReader(plat::TStream& ASrc, std::string ACipher, oru::TKeyView AKey,
                         const TBytes& AHeader, const TBytes& APrefix, uint32_t AChunk)
    : FSrc(ASrc), FCipher(std::move(ACipher)), FHeader(AHeader), FPrefix(APrefix),
      // Capped so that one exact read can take any accepted frame.
      FMaxSealed(static_cast<uint32_t>(std::min<uint64_t>(
          uint64_t{AChunk} + TagLen, uint64_t{std::numeric_limits<int32_t>::max()}))) {
    CheckSealArgs(FCipher, FPrefix);
    FKey.assign(AKey.begin(), AKey.end());
}

TSealReader::~TSealReader() {
    oru::Wipe(FKey);
    oru::Wipe(FPlain);
}

void TSealReader::OpenChunk() {
    // Asking for more after the final chunk means the stream was cut short of
    // what its content announced.
    if (FFinalSeen) {
        throw EVelDamaged("The file ended unexpectedly (damaged or tampered with)");
    }
    uint8_t Flag = 0;
    uint8_t LenBytes[4];
    FSrc.ReadBuffer(&Flag, 1);
    FSrc.ReadBuffer(LenBytes, 4);
    const uint32_t Len = plat::GetLE32(LenBytes);
    // Checked before anything is allocated or decrypted: a forged length must
    // not make the reader take a huge buffer.
    if (Flag > 1 || Len < TagLen || Len > FMaxSealed) {
        throw EVelDamaged("Damaged data");
    }
    TBytes Sealed(Len);
    FSrc.ReadBuffer(Sealed.data(), static_cast<int32_t>(Len));
    oru::Wipe(FPlain);
    FPos = 0;
    const bool Final = Flag == 1;
    TBytes Plain;
    try {
        Plain = oru::SuiteOpen(FCipher, Sealed, FKey, ChunkNonce(FPrefix, FIndex),
                               ChunkAad(FHeader, Final, FIndex));
    } catch (const oru::EOruAuth&) {
        // The key and every chunk's associated data depend on the header, so
        // only chunk 0 can tell a wrong key; a later failure means damage.
        if (FIndex == 0) {
            throw EVelWrongKey("Wrong passphrases or keyfile (or the file was altered)");
        }
        throw EVelDamaged("Damaged or tampered data");
    }
    FPlain = std::move(Plain);
    FFinalSeen = Final;
    ++FIndex;
    FPos = 0;
}

void TSealReader::Read(uint8_t* Buf, int32_t Count) {
    while (Count > 0) {
        if (FPos >= static_cast<int32_t>(FPlain.size())) {
            OpenChunk();
        }
        const int32_t N = std::min(Count, static_cast<int32_t>(FPlain.size()) - FPos);
        std::memcpy(Buf, FPlain.data() + FPos, static_cast<size_t>(N));
        FPos += N;
        Buf += N;
        Count -= N;
    }
}

int32_t TSealReader::ReadSome(uint8_t* Buf, int32_t Count) {
    if (Count <= 0) {
        return 0;
    }
    // Also steps over empty chunks.
    while (FPos >= static_cast<int32_t>(FPlain.size()) && !FFinalSeen) {
        OpenChunk();
    }
    if (FPos >= static_cast<int32_t>(FPlain.size())) {
        return 0;
    }
    const int32_t N = std::min(Count, static_cast<int32_t>(FPlain.size()) - FPos);
    std::memcpy(Buf, FPlain.data() + FPos, static_cast<size_t>(N));
    FPos += N;
    return N;
}

// ---- TSealInStream ----------------------------------------------------------

int32_t TSealInStream::Read(void* Buffer, int32_t Count) {
    auto* P = static_cast<uint8_t*>(Buffer);
    int32_t Total = 0;
    while (Total < Count) {
        const int32_t N = FR.ReadSome(P + Total, Count - Total);
        if (N == 0) {
            break;
        }
        Total += N;
    }
    FPos += Total;
    return Total;
}

int32_t TSealInStream::Write(const void*, int32_t) {
    throw EVelError("Internal error: read-only stream");
}

int64_t TSealInStream::Seek(int64_t, plat::TSeekOrigin) {
    return FPos;
}

} // namespace vel
