// DecodeResources over arbitrary section bytes: it either refuses, or what it
// returns encodes into a section that decodes to the same resources.
#include "platform/plat_res.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

namespace {

bool Same(const std::vector<plat::TResource>& A, const std::vector<plat::TResource>& B) {
    if (A.size() != B.size()) {
        return false;
    }
    for (size_t I = 0; I < A.size(); ++I) {
        if (A[I].Type != B[I].Type || !(A[I].Name == B[I].Name) || A[I].Lang != B[I].Lang ||
            A[I].Data != B[I].Data) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    std::vector<plat::TResource> R;
    try {
        R = plat::DecodeResources(std::vector<uint8_t>(Data, Data + Size));
    } catch (const std::runtime_error&) {
        return 0;
    }
    if (!Same(plat::DecodeResources(plat::EncodeResources(R)), R)) {
        std::abort();
    }
    return 0;
}
