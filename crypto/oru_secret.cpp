/*
 * Hands out and takes back blocks of secret memory, and builds TSecretString's text. SecretAlloc
 * serves small sizes from per-class free lists or by cutting up a shared region, and SecretFree
 * wipes a block before it can be used again. Both change the one TPool under its lock, while
 * WipeAllSecrets walks the region list without it.
 */
#include "crypto/oru_secret.h"

#include "crypto/oru_crypto.h"
#include "crypto/oru_secret_pages.h"

#include <atomic>
#include <mutex>

namespace oru {

namespace {

// Small blocks come from shared regions in sizes of powers of two, so that a
// freed block is used again for one of the same class; a block larger than
// the largest class has a region of its own, given back when it is freed.
constexpr size_t KRegionSize = 65536;
constexpr size_t KMinBlock = 16;
constexpr size_t KMaxBlock = 16384;
// 16 << 10 is 16384, so the classes run from 0 to 10; this must change along with the block
// limits.
constexpr int KClasses = 11; // 16 .. 16384

// Every region starts with this header; the list is what a crash wipes.
struct TRegion {
    size_t Size;
    // Atomic because WipeAllSecrets follows it without the lock; Prev is used only with the lock
    // held.
    std::atomic<TRegion*> Next;
    TRegion* Prev;
};
// Rounded up to a multiple of 16 to keep blocks aligned: a 24-byte header takes 32 bytes.
constexpr size_t KHeader = (sizeof(TRegion) + KMinBlock - 1) / KMinBlock * KMinBlock;

// Lies in the first bytes of the freed block itself, so the free lists need no memory of their
// own.
struct TFreeBlock {
    TFreeBlock* Next;
};

struct TPool {
    std::mutex Lock;
    std::atomic<TRegion*> Regions{nullptr};
    TFreeBlock* Free[KClasses] = {};
    TRegion* Carving = nullptr;
    size_t Carved = 0;
};

TPool& Pool() {
    // Never destroyed: blocks may be freed by destructors that run after
    // main has returned.
    static TPool* const P = new TPool;
    return *P;
}

// Sizes from 0 to 16 give class 0; 100 gives class 3, a block of 128 bytes.
int ClassOf(size_t Size) {
    int C = 0;
    for (size_t B = KMinBlock; B < Size; B *= 2) {
        ++C;
    }
    return C;
}

size_t RoundToPages(size_t Size) {
    const size_t Page = pages::PageSize();
    return (Size + Page - 1) / Page * Page;
}

TRegion* NewRegion(TPool& P, size_t Size) {
    void* Base = pages::MapSecretPages(Size);
    if (Base == nullptr) {
        throw std::bad_alloc();
    }
    auto* R = new (Base) TRegion{Size, P.Regions.load(std::memory_order_relaxed), nullptr};
    if (TRegion* Old = R->Next.load(std::memory_order_relaxed)) {
        Old->Prev = R;
    }
    // Stored last, with release order, so a walker without the lock finds the header complete.
    P.Regions.store(R, std::memory_order_release);
    return R;
}

void Unlink(TPool& P, TRegion* R) {
    TRegion* Next = R->Next.load(std::memory_order_relaxed);
    if (Next != nullptr) {
        Next->Prev = R->Prev;
    }
    if (R->Prev != nullptr) {
        R->Prev->Next.store(Next, std::memory_order_release);
    } else {
        P.Regions.store(Next, std::memory_order_release);
    }
}

} // namespace

void* SecretAlloc(size_t Size) {
    TPool& P = Pool();
    const std::lock_guard<std::mutex> Hold(P.Lock);
    if (Size > KMaxBlock) {
        TRegion* R = NewRegion(P, RoundToPages(KHeader + Size));
        return reinterpret_cast<uint8_t*>(R) + KHeader;
    }
    const int C = ClassOf(Size);
    if (TFreeBlock* B = P.Free[C]) {
        P.Free[C] = B->Next;
        B->Next = nullptr;
        return B;
    }
    const size_t Block = KMinBlock << C;
    // With a 32-byte header, three blocks of 16384 end at 49184; a fourth would end at 65568, past
    // 65536, so a new region is started.
    if (P.Carving == nullptr || P.Carved + Block > KRegionSize) {
        P.Carving = NewRegion(P, KRegionSize);
        P.Carved = KHeader;
    }
    void* Out = reinterpret_cast<uint8_t*>(P.Carving) + P.Carved;
    P.Carved += Block;
    return Out;
}

// Size must be the one given to SecretAlloc, since it alone decides the block's class or that the
// block has its own region.
void SecretFree(void* Block, size_t Size) noexcept {
    if (Block == nullptr) {
        return;
    }
    TPool& P = Pool();
    const size_t Cleared = Size > KMaxBlock ? Size : KMinBlock << ClassOf(Size);
    // Done before the block joins a free list, where another thread could take it at once.
    WipeFill(Block, Cleared, 0);
    const std::lock_guard<std::mutex> Hold(P.Lock);
    if (Size > KMaxBlock) {
        auto* R = reinterpret_cast<TRegion*>(static_cast<uint8_t*>(Block) - KHeader);
        Unlink(P, R);
        pages::UnmapSecretPages(R, R->Size);
        return;
    }
    auto* B = static_cast<TFreeBlock*>(Block);
    const int C = ClassOf(Size);
    B->Next = P.Free[C];
    P.Free[C] = B;
}

void WipeAllSecrets() noexcept {
    for (TRegion* R = Pool().Regions.load(std::memory_order_acquire); R != nullptr;
         R = R->Next.load(std::memory_order_acquire)) {
        // Headers are spared so that the walk can go on; live blocks and free-list links are
        // zeroed alike.
        WipeFill(reinterpret_cast<uint8_t*>(R) + KHeader, R->Size - KHeader, 0);
    }
}

TSecretString& TSecretString::operator=(const TSecretString& Other) {
    if (this != &Other) {
        Assign(Other.View());
    }
    return *this;
}

TSecretString& TSecretString::operator=(std::string_view Value) {
    Assign(Value);
    return *this;
}

void TSecretString::Assign(std::string_view Value) {
    // Built aside and swapped in last, so Value may point into this string's own text, and an
    // allocation failure leaves the old text in place.
    TChars Fresh;
    if (!Value.empty()) {
        Fresh.reserve(Value.size() + 1);
        Fresh.assign(Value.begin(), Value.end());
        Fresh.push_back(0);
    }
    FChars.swap(Fresh);
}

TSecretString& TSecretString::operator+=(std::string_view More) {
    TChars Fresh;
    Fresh.reserve(size() + More.size() + 1);
    Fresh.assign(View().begin(), View().end());
    Fresh.insert(Fresh.end(), More.begin(), More.end());
    Fresh.push_back(0);
    FChars.swap(Fresh);
    return *this;
}

} // namespace oru
