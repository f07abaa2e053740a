/*
 * Counts provider calls and live objects for the one registered TProviderSeam, and tells a call
 * when it should fail. The provider side comes in through seam::Enter, Created and Released, which
 * look at GArmed first and take GLock only when a seam is armed. TSeamAccess then updates the
 * seam's private fields, which the seam's own methods read under the same lock.
 */
#include "crypto/oru_seam.h"

#include <atomic>
#include <mutex>

namespace oru::bcrypt {

namespace {

// The live seam and its state are only touched under GLock; GArmed lets calls made
// without a seam skip the lock.
std::mutex GLock;
std::atomic<bool> GArmed{false};
TProviderSeam* GSeam = nullptr;

} // namespace

// Enter and Count expect the caller to hold GLock. Plan takes it itself and must not be called
// with it held, as the mutex is not recursive.
struct TSeamAccess {
    static seam::THit Enter(TProviderSeam& S, TCall Call) noexcept {
        ++S.FCalls[static_cast<size_t>(Call)];
        if (!S.FPlanned || Call != S.FCall)
            return {KStatusSuccess, false};
        // With a Skip of 2, two calls of the planned kind pass and the third is hit.
        if (S.FSkip > 0) {
            --S.FSkip;
            return {KStatusSuccess, false};
        }
        // A plan fires once; later calls succeed until a new one is made.
        S.FPlanned = false;
        S.FFired = true;
        return {S.FStatus, S.FMiscount};
    }
    static void Count(TProviderSeam& S, int32_t Change) noexcept { S.FLive += Change; }
    static void Plan(TProviderSeam& S, TCall Call, NTSTATUS Status, uint32_t Skip,
                     bool Miscount) noexcept {
        const std::lock_guard<std::mutex> Hold(GLock);
        S.FPlanned = true;
        S.FFired = false;
        S.FMiscount = Miscount;
        S.FCall = Call;
        S.FStatus = Status;
        S.FSkip = Skip;
    }
};

TProviderSeam::TProviderSeam() noexcept {
    const std::lock_guard<std::mutex> Hold(GLock);
    GSeam = this;
    GArmed.store(true, std::memory_order_release);
}

TProviderSeam::~TProviderSeam() {
    const std::lock_guard<std::mutex> Hold(GLock);
    GSeam = nullptr;
    GArmed.store(false, std::memory_order_release);
}

void TProviderSeam::FailNext(TCall Call, NTSTATUS Status, uint32_t Skip) noexcept {
    TSeamAccess::Plan(*this, Call, Status, Skip, false);
}

void TProviderSeam::MiscountNext(TCall Call, uint32_t Skip) noexcept {
    TSeamAccess::Plan(*this, Call, KStatusSuccess, Skip, true);
}

bool TProviderSeam::Fired() const noexcept {
    const std::lock_guard<std::mutex> Hold(GLock);
    return FFired;
}

uint32_t TProviderSeam::Calls(TCall Call) const noexcept {
    const std::lock_guard<std::mutex> Hold(GLock);
    return FCalls[static_cast<size_t>(Call)];
}

uint32_t TProviderSeam::TotalCalls() const noexcept {
    const std::lock_guard<std::mutex> Hold(GLock);
    uint32_t Sum = 0;
    for (const uint32_t N : FCalls)
        Sum += N;
    return Sum;
}

int32_t TProviderSeam::LiveObjects() const noexcept {
    const std::lock_guard<std::mutex> Hold(GLock);
    return FLive;
}

namespace seam {

THit Enter(TCall Call) noexcept {
    if (!GArmed.load(std::memory_order_acquire)) [[likely]]
        return {KStatusSuccess, false};
    const std::lock_guard<std::mutex> Hold(GLock);
    // The seam may have gone between the load above and taking the lock.
    if (GSeam == nullptr)
        return {KStatusSuccess, false};
    return TSeamAccess::Enter(*GSeam, Call);
}

namespace {

// The count is signed: releasing an object created before the seam takes it below zero.
void CountLive(int32_t Change) noexcept {
    if (!GArmed.load(std::memory_order_acquire)) [[likely]]
        return;
    const std::lock_guard<std::mutex> Hold(GLock);
    if (GSeam != nullptr)
        TSeamAccess::Count(*GSeam, Change);
}

} // namespace

void Created() noexcept {
    CountLive(1);
}

void Released() noexcept {
    CountLive(-1);
}

} // namespace seam

} // namespace oru::bcrypt
