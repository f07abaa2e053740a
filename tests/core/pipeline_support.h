// Helpers for the pipeline tests: temporary trees, hand-written entry streams
// and payloads sealed around them.
#pragma once

#include "core/vel_core.h"
#include "platform/plat_bytes.h"
#include "platform/plat_zlib.h"
#include "tests/support/file_times.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qtest {

namespace fs = std::filesystem;
using oru::TBytes;

inline constexpr uint32_t TestIterations = 100000;

using qvel_test::TTempDir;

inline TBytes Bytes(std::string_view S) {
    return TBytes(S.begin(), S.end());
}

// Reproducible bytes that do not compress to nothing.
inline TBytes Pattern(size_t Count, uint32_t Seed) {
    TBytes Out(Count);
    uint32_t X = Seed * 2654435761u + 1;
    for (auto& B : Out) {
        X ^= X << 13;
        X ^= X >> 17;
        X ^= X << 5;
        B = static_cast<uint8_t>(X);
    }
    return Out;
}

// Paths are UTF-8 with "/" separators on every system; the system's path type
// takes them in and gives them back that way.
inline fs::path PathOf(const std::string& Utf8) {
    return fs::path(std::u8string(Utf8.begin(), Utf8.end()));
}

inline std::string Utf8Of(const fs::path& P) {
    const std::u8string Text = P.generic_u8string();
    return std::string(Text.begin(), Text.end());
}

inline void WriteFile(const std::string& Path, const TBytes& Data) {
    fs::create_directories(PathOf(Path).parent_path());
    std::ofstream F(PathOf(Path), std::ios::binary | std::ios::trunc);
    F.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
    if (!F) {
        throw std::runtime_error("cannot write " + Path);
    }
}

inline TBytes ReadFile(const std::string& Path) {
    std::ifstream F(PathOf(Path), std::ios::binary);
    if (!F) {
        throw std::runtime_error("cannot read " + Path);
    }
    return TBytes(std::istreambuf_iterator<char>(F), std::istreambuf_iterator<char>());
}

// Every folder (no content) and regular file (content) below Root, by
// relative name; links and anything else show up as "?".
using TTree = std::map<std::string, std::optional<TBytes>>;

inline TTree Snapshot(const std::string& Root) {
    TTree T;
    for (const auto& E : fs::recursive_directory_iterator(PathOf(Root))) {
        const std::string Rel = Utf8Of(fs::relative(E.path(), PathOf(Root)));
        if (E.is_symlink()) {
            T[Rel] = Bytes("?");
        } else if (E.is_directory()) {
            T[Rel] = std::nullopt;
        } else if (E.is_regular_file()) {
            T[Rel] = ReadFile(Utf8Of(E.path()));
        } else {
            T[Rel] = Bytes("?");
        }
    }
    return T;
}

// The message of what F raises, or "<no error>".
template <class F>
std::string ErrorOf(F&& Fn) {
    try {
        Fn();
    } catch (const std::exception& E) {
        return E.what();
    }
    return "<no error>";
}

inline void PutLE(TBytes& Out, uint64_t V, int Bytes) {
    for (int I = 0; I < Bytes; ++I) {
        Out.push_back(static_cast<uint8_t>(V >> (8 * I)));
    }
}

// One entry record written by hand from the layout, with its content.
inline TBytes Entry(uint8_t Kind, std::string_view Name, const TBytes& Content = {},
                    std::optional<uint64_t> Size = std::nullopt) {
    TBytes Out{Kind};
    PutLE(Out, Name.size(), 4);
    Out.insert(Out.end(), Name.begin(), Name.end());
    PutLE(Out, Size.value_or(Content.size()), 8);
    Out.insert(Out.end(), Content.begin(), Content.end());
    return Out;
}

// A time that every file system holds to the second: 2020-09-13 12:26:40 UTC.
inline constexpr int64_t StampTime = 1600000000LL * 1000000000;

using qvel_test::MTimeOf;
using qvel_test::SetMTime;

// Every item below Root (not Root itself) by relative name, with its time.
inline std::map<std::string, int64_t> TimesBelow(const std::string& Root) {
    std::map<std::string, int64_t> Out;
    for (const auto& E : fs::recursive_directory_iterator(PathOf(Root))) {
        Out[Utf8Of(fs::relative(E.path(), PathOf(Root)))] = MTimeOf(Utf8Of(E.path()));
    }
    return Out;
}

// Gives Root and everything below it the time Nanos, each folder after what
// it holds, so that a lock's entries carry a time known beforehand.
inline void StampTree(const std::string& Root, int64_t Nanos = StampTime) {
    std::vector<fs::path> Items{PathOf(Root)};
    if (fs::is_directory(Items.front())) {
        for (const auto& E : fs::recursive_directory_iterator(Items.front())) {
            if (!E.is_symlink()) {
                Items.push_back(E.path());
            }
        }
    }
    std::sort(Items.begin(), Items.end(), [](const fs::path& A, const fs::path& B) {
        return std::distance(A.begin(), A.end()) > std::distance(B.begin(), B.end());
    });
    for (const fs::path& P : Items) {
        SetMTime(Utf8Of(P), Nanos);
    }
}

// One entry record of a payload with entry times: the name, then the time and
// the attribute byte, then the size and the content.
inline TBytes StampedEntry(uint8_t Kind, std::string_view Name, const TBytes& Content = {},
                           uint8_t Attrs = 0, int64_t MTime = StampTime) {
    TBytes Out{Kind};
    PutLE(Out, Name.size(), 4);
    Out.insert(Out.end(), Name.begin(), Name.end());
    PutLE(Out, static_cast<uint64_t>(MTime), 8);
    Out.push_back(Attrs);
    PutLE(Out, Content.size(), 8);
    Out.insert(Out.end(), Content.begin(), Content.end());
    return Out;
}

inline TBytes Join(std::initializer_list<TBytes> Parts) {
    TBytes Out;
    for (const TBytes& P : Parts) {
        Out.insert(Out.end(), P.begin(), P.end());
    }
    return Out;
}

// Key-file keys: a single HMAC, so tests that do not care about the mode stay fast.
inline vel::TVelKeys FastKeys(uint8_t Fill = 0x5A) {
    return vel::KeysFromKeyFile(TBytes(64, Fill));
}

inline vel::THeader TestHeader(const vel::TVelKeys& Keys, bool Compress,
                               const std::string& Cipher = "aes-256-gcm", bool Stamped = false) {
    vel::THeader H;
    H.Mode = Keys.Mode;
    H.CipherIdx = vel::CipherIndex(Cipher);
    H.Iterations = TestIterations;
    H.Chunk = 65536;
    H.Flags = static_cast<uint8_t>((Compress ? vel::FlagCompressed : 0) |
                                   (Stamped ? vel::FlagEntryTimes : 0));
    H.Salt1 = TBytes(16, 1);
    H.Salt2 = TBytes(16, 2);
    H.Prefix = TBytes{9, 8, 7, 6};
    return H;
}

// A valid payload whose frames carry Plain (compressed first when asked);
// Stamped says its entries carry times.
inline TBytes SealPayload(const TBytes& Plain, const vel::TVelKeys& Keys, bool Compress,
                          const std::string& Cipher = "aes-256-gcm", bool Stamped = false) {
    const vel::THeader H = TestHeader(Keys, Compress, Cipher, Stamped);
    const TBytes HeaderBytes = vel::EncodeHeader(H);
    const oru::TSecretBytes Key = vel::DeriveKey(Keys, H, HeaderBytes);
    plat::TMemoryStream Out;
    Out.WriteBuffer(HeaderBytes.data(), static_cast<int32_t>(HeaderBytes.size()));
    vel::TSealWriter W(Out, vel::CipherName(H.CipherIdx), Key, HeaderBytes, H.Prefix, 65536);
    vel::TSealOutStream Sealed(W);
    if (Compress) {
        plat::TZCompressionStream Z(Sealed);
        Z.WriteBuffer(Plain.data(), static_cast<int32_t>(Plain.size()));
        Z.Finish();
    } else {
        Sealed.WriteBuffer(Plain.data(), static_cast<int32_t>(Plain.size()));
    }
    W.Finish();
    return Out.Bytes();
}

inline TBytes ReadAll(plat::TStream& S) {
    TBytes Out;
    uint8_t Buf[65536];
    for (int32_t N; (N = S.Read(Buf, sizeof Buf)) > 0;) {
        Out.insert(Out.end(), Buf, Buf + N);
    }
    return Out;
}

// The joined plaintext of a payload's frames, as the reader opens them.
inline TBytes OpenPayload(const TBytes& Payload, const vel::TVelKeys& Keys) {
    plat::TMemoryStream Src(Payload);
    const TBytes HeaderBytes = vel::ReadHeaderBytes(Src);
    const vel::THeader H = vel::DecodeHeader(HeaderBytes);
    const oru::TSecretBytes Key = vel::DeriveKey(Keys, H, HeaderBytes);
    vel::TSealReader R(Src, vel::CipherName(H.CipherIdx), Key, HeaderBytes, H.Prefix, H.Chunk);
    vel::TSealInStream In(R);
    return ReadAll(In);
}

inline TBytes Inflate(const TBytes& Zipped) {
    plat::TMemoryStream Src(Zipped);
    plat::TZDecompressionStream Z(Src);
    return ReadAll(Z);
}

// Unlocks Payload into Dest and returns the message it stops with, if any.
inline std::string UnlockError(const TBytes& Payload, const std::string& Dest,
                               const vel::TVelKeys& Keys, bool Overwrite = false,
                               const vel::TVelProgress& Progress = {}) {
    plat::TMemoryStream Src(Payload);
    return ErrorOf([&] { vel::UnlockToFolder(Src, Dest, Keys, Overwrite, Progress); });
}

// Whether any frame after the header at Offset, complete or cut, is flagged
// final: a payload without one is refused by every reader.
inline bool HasFinalFrame(const TBytes& Payload, size_t Offset) {
    size_t Pos = Offset + vel::HeaderLenV2;
    while (Pos < Payload.size()) {
        if (Payload[Pos] != 0) {
            return true;
        }
        if (Pos + 5 > Payload.size()) {
            return false;
        }
        const uint32_t Len = plat::GetLE32(&Payload[Pos + 1]);
        Pos += 5 + Len;
    }
    return false;
}

// Count of complete frames after the header at Offset.
inline size_t FrameCount(const TBytes& Payload, size_t Offset) {
    size_t Pos = Offset + vel::HeaderLenV2;
    size_t N = 0;
    while (Pos + 5 <= Payload.size()) {
        const uint32_t Len = plat::GetLE32(&Payload[Pos + 1]);
        Pos += 5 + Len;
        if (Pos <= Payload.size()) {
            ++N;
        }
    }
    return N;
}

} // namespace qtest
