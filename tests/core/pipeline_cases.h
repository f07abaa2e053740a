// What the lock and unlock tests share: fast keys, payloads locked and sealed with
// them, expected trees, and the names they use (using namespace qtest::cases).
#pragma once

#include "tests/core/pipeline_support.h"

namespace qtest::cases {

using qtest::Bytes;
using qtest::Entry;
using qtest::Join;
using qtest::StampedEntry;
using qtest::StampTree;
using qtest::TBytes;
using qtest::TTempDir;
using qtest::TTree;
using vel::EntryDir;
using vel::EntryFile;

inline const TBytes EndMarker{0};

inline const vel::TVelKeys& Keys() {
    static const vel::TVelKeys K = qtest::FastKeys();
    return K;
}

inline TBytes Seal(const TBytes& Plain, bool Compress = false) {
    return qtest::SealPayload(Plain, Keys(), Compress);
}

// A payload whose entries carry times (StampedEntry).
inline TBytes SealStamped(const TBytes& Plain, bool Compress = false) {
    return qtest::SealPayload(Plain, Keys(), Compress, "aes-256-gcm", true);
}

// Locks Source into a fresh memory stream.
inline TBytes Lock(const std::string& Source, bool Compress, const vel::TVelProgress& Progress = {},
                   const vel::TVelKeys& K = Keys(), const std::string& Cipher = "aes-256-gcm") {
    plat::TMemoryStream Dest;
    vel::LockToStream(Source, Dest, K, Cipher, qtest::TestIterations, Progress, Compress);
    return Dest.Bytes();
}

inline TBytes Plaintext(const TBytes& Payload, bool Compressed) {
    const TBytes Plain = qtest::OpenPayload(Payload, Keys());
    return Compressed ? qtest::Inflate(Plain) : Plain;
}

inline TTree
Tree(std::initializer_list<std::pair<const std::string, std::optional<TBytes>>> Items) {
    return TTree(Items);
}

// "Rel d" or "Rel size" per item, in listing order.
inline std::vector<std::string> Listing(const std::string& Path, int64_t& Total) {
    std::vector<std::string> Out;
    for (const vel::TVelFileInfo& I : vel::ListSource(Path, Total)) {
        std::string Line = I.Rel + " ";
        Line += I.IsDir ? "d" : std::to_string(I.Size);
        Out.push_back(Line);
        if (I.IsDir) {
            EXPECT_EQ(I.Size, 0);
        }
    }
    return Out;
}

} // namespace qtest::cases
