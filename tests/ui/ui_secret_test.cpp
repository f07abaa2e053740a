// Secret text: its value, and that no value it stops holding is left in the
// memory it gives back. Every C++ deallocation of this program passes through
// the operator delete below, so a test sees what a block held when it went.
#include "ui/ui_controls.h"
#include "ui/ui_secret.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>

namespace {

// Longer than any string kept inside its own object, so that it is on the heap.
const std::string Needle = "correct horse battery staple";

bool GWatching = false;
bool GNeedleSeen = false;

void InspectFreed(const void* P, size_t Size) {
    if (!GWatching) {
        return;
    }
    const auto* Bytes = static_cast<const char*>(P);
    if (Size >= Needle.size() &&
        std::search(Bytes, Bytes + Size, Needle.begin(), Needle.end()) != Bytes + Size) {
        GNeedleSeen = true;
    }
}

// The usable size of a block the C library handed out.
size_t BlockSize(void* P) {
#ifdef _WIN32
    return _msize(P);
#else
    return malloc_usable_size(P);
#endif
}

} // namespace

__attribute__((noinline)) void* operator new(size_t Size) {
    if (void* P = std::malloc(Size == 0 ? 1 : Size)) {
        return P;
    }
    throw std::bad_alloc();
}

__attribute__((noinline)) void operator delete(void* P) noexcept {
    if (P != nullptr) {
        InspectFreed(P, BlockSize(P));
    }
    std::free(P);
}

__attribute__((noinline)) void operator delete(void* P, size_t Size) noexcept {
    if (P != nullptr) {
        InspectFreed(P, Size);
    }
    std::free(P);
}

namespace {

TEST(SecretText, HoldsComparesAndCopiesItsText) {
    ui::TSecretText A = "first";
    EXPECT_EQ(A, "first");
    EXPECT_EQ(A.Str(), "first");
    EXPECT_EQ(std::string(A.c_str()), "first");
    EXPECT_FALSE(A.empty());
    A = std::string("second");
    const ui::TSecretText B = A;
    EXPECT_EQ(B, A);
    EXPECT_EQ(B.size(), 6U);
    A.Clear();
    EXPECT_TRUE(A.empty());
    EXPECT_EQ(B, "second");
}

TEST(SecretText, NoReplacedValueIsLeftInFreedMemory) {
    const struct {
        const char* Name;
        std::function<void(ui::TSecretText&)> Replace;
    } Cases[] = {
        {"a longer text", [](ui::TSecretText& T) { T = std::string(60, 'y'); }},
        {"a shorter text", [](ui::TSecretText& T) { T = "short"; }},
        {"cleared", [](ui::TSecretText& T) { T.Clear(); }},
        {"copied over", [](ui::TSecretText& T) { T = ui::TSecretText(std::string(40, 'x')); }},
    };
    for (const auto& Case : Cases) {
        ui::TSecretText Text = Needle;
        GNeedleSeen = false;
        GWatching = true;
        Case.Replace(Text);
        GWatching = false;
        EXPECT_FALSE(GNeedleSeen) << Case.Name;
    }
}

TEST(SecretText, NothingLeftWhenItsHolderGoes) {
    GNeedleSeen = false;
    {
        auto Edit = std::make_unique<ui::TControl>();
        Edit->Text = Needle;
        ui::TSecretText Copy = Edit->Text;
        GWatching = true;
    }
    GWatching = false;
    EXPECT_FALSE(GNeedleSeen);
}

} // namespace
