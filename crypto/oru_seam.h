// The cipher provider's test seam. While a TProviderSeam lives, the provider's calls
// are counted, so are the handles, keys and hashes they create and release, and one
// chosen call can be made to fail. Worker threads may call the provider meanwhile:
// the seam's state is guarded, and calls are counted in the order they arrive.
// Without a seam each call pays one atomic load.
#pragma once

#include "crypto/oru_bcrypt.h"

#include <cstddef>
#include <cstdint>

namespace oru::bcrypt {

enum class TCall : uint8_t {
    OpenAlgorithmProvider,
    SetProperty,
    GetProperty,
    GenerateSymmetricKey,
    Encrypt,
    Decrypt,
    DeriveKeyPBKDF2,
    CreateHash,
    HashData,
    FinishHash,
    GenRandom,
    DestroyKey,
    DestroyHash,
    CloseAlgorithmProvider,
};
inline constexpr size_t KCallKinds = static_cast<size_t>(TCall::CloseAlgorithmProvider) + 1;

// One seam at a time. It must outlive the calls it watches: join the threads that
// call the provider before the seam goes.
class TProviderSeam {
public:
    TProviderSeam() noexcept;
    ~TProviderSeam();
    TProviderSeam(const TProviderSeam&) = delete;
    TProviderSeam& operator=(const TProviderSeam&) = delete;

    // The call of that kind after the next Skip ones returns Status without doing its
    // work. Destroy and close calls still release, then return Status.
    void FailNext(TCall Call, NTSTATUS Status, uint32_t Skip = 0) noexcept;
    // The Encrypt or Decrypt after the next Skip ones does its work but reports one
    // byte fewer than it wrote.
    void MiscountNext(TCall Call, uint32_t Skip = 0) noexcept;

    // Whether the planned fault has happened.
    bool Fired() const noexcept;
    uint32_t Calls(TCall Call) const noexcept;
    uint32_t TotalCalls() const noexcept;
    // Handles, keys and hashes created while this seam lives and not yet released.
    int32_t LiveObjects() const noexcept;

private:
    friend struct TSeamAccess;

    bool FPlanned = false;
    bool FFired = false;
    bool FMiscount = false;
    TCall FCall = TCall::OpenAlgorithmProvider;
    NTSTATUS FStatus = KStatusSuccess;
    uint32_t FSkip = 0;
    uint32_t FCalls[KCallKinds] = {};
    int32_t FLive = 0;
};

// What the provider implementations call; each is a no-op without a seam.
namespace seam {

struct THit {
    NTSTATUS Status;
    bool Miscount;
};

// Counts the call and says whether it is the planned fault.
THit Enter(TCall Call) noexcept;
void Created() noexcept;
void Released() noexcept;

} // namespace seam

} // namespace oru::bcrypt
