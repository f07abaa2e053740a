// Fixed key material shared by the fuzz targets and their seed generator, so
// that seeds made once open under the keys every target process derives.
#pragma once

#include "core/vel_core.h"
#include "platform/plat_stream.h"
#include "platform/plat_zlib.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace fuzz {

using oru::TBytes;

// Small chunks, so that short inputs already span several frames.
inline constexpr uint32_t FuzzChunk = 1024;
inline constexpr uint32_t FuzzIterations = 100000;

// Input byte 0 of the sealed-stream and entry-stream targets picks the variant.
inline constexpr uint8_t OptChaCha = 0x01;
inline constexpr uint8_t OptCompressed = 0x02;
inline constexpr uint8_t OptOverwrite = 0x04;
// Entries carry times and attributes (the header's FlagEntryTimes).
inline constexpr uint8_t OptEntryTimes = 0x08;

// Key-file mode: its derivation is one HMAC, so a target can afford the real
// unlock path, key derivation included, for every input.
inline TBytes FixedKeyFile() {
    TBytes K(64);
    for (size_t I = 0; I < K.size(); ++I) {
        K[I] = static_cast<uint8_t>(0xA5 ^ (I * 29));
    }
    return K;
}

inline vel::THeader FixedHeader(uint8_t Options) {
    vel::THeader H;
    H.Mode = vel::lmKeyFile;
    H.CipherIdx = (Options & OptChaCha) ? 1 : 0;
    H.Iterations = FuzzIterations;
    H.Chunk = FuzzChunk;
    H.Flags = static_cast<uint8_t>(((Options & OptCompressed) ? vel::FlagCompressed : 0) |
                                   ((Options & OptEntryTimes) ? vel::FlagEntryTimes : 0));
    H.Salt1 = TBytes(16, 0x11);
    H.Salt2 = TBytes(16, 0x22);
    H.Prefix = {0x01, 0x02, 0x03, 0x04};
    return H;
}

// Header bytes and the file key they give under the fixed key file.
struct TFixedPayload {
    vel::THeader Header;
    TBytes HeaderBytes;
    oru::TSecretBytes Key;

    explicit TFixedPayload(uint8_t Options)
        : Header(FixedHeader(Options)), HeaderBytes(vel::EncodeHeader(Header)),
          Key(vel::DeriveKey(vel::KeysFromKeyFile(FixedKeyFile()), Header, HeaderBytes)) {}

    std::string Cipher() const { return vel::CipherName(Header.CipherIdx); }

    // The sealed frames of Plain, compressed first when the header says so.
    TBytes Frames(const uint8_t* Plain, size_t Count) const {
        plat::TMemoryStream Out;
        vel::TSealWriter W(Out, Cipher(), Key, HeaderBytes, Header.Prefix,
                           static_cast<int32_t>(Header.Chunk));
        vel::TSealOutStream Sealed(W);
        if (Header.Flags & vel::FlagCompressed) {
            plat::TZCompressionStream Z(Sealed);
            Z.WriteBuffer(Plain, static_cast<int32_t>(Count));
            Z.Finish();
        } else {
            Sealed.WriteBuffer(Plain, static_cast<int32_t>(Count));
        }
        W.Finish();
        return Out.Bytes();
    }

    // A whole payload: header, then the frames.
    TBytes Payload(const uint8_t* Plain, size_t Count) const {
        TBytes P = HeaderBytes;
        const TBytes F = Frames(Plain, Count);
        P.insert(P.end(), F.begin(), F.end());
        return P;
    }
};

// A private folder for one fuzzing process, removed when the process ends.
class TScratch {
public:
    TScratch() {
        std::string Tmpl = (std::filesystem::temp_directory_path() / "qvel-fuzz-XXXXXX").string();
        if (!mkdtemp(Tmpl.data())) {
            throw std::runtime_error("mkdtemp failed");
        }
        FPath = Tmpl;
    }
    TScratch(const TScratch&) = delete;
    TScratch& operator=(const TScratch&) = delete;
    ~TScratch() {
        std::error_code Ec;
        std::filesystem::remove_all(FPath, Ec);
    }

    const std::filesystem::path& Path() const { return FPath; }

    // Writes Data to a file in the folder and returns its path.
    std::string WriteFile(const std::string& Name, const uint8_t* Data, size_t Size) const {
        const std::string P = (FPath / Name).string();
        plat::TFileStream F(P, plat::TFileMode::fmCreate, 0600);
        if (Size > 0) {
            F.WriteBuffer(Data, static_cast<int32_t>(Size));
        }
        F.Close();
        return P;
    }

private:
    std::filesystem::path FPath;
};

} // namespace fuzz
