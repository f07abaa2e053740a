// What the unlock tests share: fast keys, payloads sealed with them, expected trees,
// and the names they use (using namespace qtest::unlock).
#pragma once

#include "tests/core/pipeline_support.h"

namespace qtest::unlock {

using qtest::Bytes;
using qtest::Entry;
using qtest::Join;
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

inline TTree
Tree(std::initializer_list<std::pair<const std::string, std::optional<TBytes>>> Items) {
    return TTree(Items);
}

} // namespace qtest::unlock
