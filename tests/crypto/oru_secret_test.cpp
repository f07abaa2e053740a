#include "crypto/oru_secret.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

bool AllZero(const uint8_t* P, size_t N) {
    return std::all_of(P, P + N, [](uint8_t B) { return B == 0; });
}

// The pool's own pages stay mapped, so a block given back can be read to see
// what it was left holding; the first bytes of a free block link the free list.
constexpr size_t KLink = sizeof(void*);

TEST(SecretMemory, BlocksAreZeroedWhenGivenBackAndUsedAgain) {
    for (const size_t Size : {size_t{1}, size_t{32}, size_t{100}, size_t{16384}}) {
        auto* P = static_cast<uint8_t*>(oru::SecretAlloc(Size));
        std::memset(P, 0xA5, Size);
        oru::SecretFree(P, Size);
        if (Size > KLink) {
            EXPECT_TRUE(AllZero(P + KLink, Size - KLink)) << Size;
        }
        // The same class hands the same block out again.
        void* Again = oru::SecretAlloc(Size);
        EXPECT_EQ(Again, P) << Size;
        oru::SecretFree(Again, Size);
    }
}

TEST(SecretMemory, LargeBlocksHaveTheirOwnPages) {
    const size_t Size = 1048576 + 1;
    auto* P = static_cast<uint8_t*>(oru::SecretAlloc(Size));
    std::memset(P, 0x5A, Size);
    EXPECT_EQ(P[Size - 1], 0x5A);
    oru::SecretFree(P, Size);
}

TEST(SecretMemory, ShortTextIsNeverKeptInsideTheObject) {
    const oru::TSecretString Short = "ab";
    const auto* Object = reinterpret_cast<const char*>(&Short);
    EXPECT_FALSE(Short.data() >= Object && Short.data() < Object + sizeof Short);
    EXPECT_EQ(Short.View(), "ab");
    EXPECT_EQ(Short.c_str()[2], 0);
    EXPECT_TRUE(oru::TSecretString().empty());
    EXPECT_STREQ(oru::TSecretString().c_str(), "");
}

TEST(SecretMemory, TextChangesLeaveNothingBehind) {
    oru::TSecretString Text = "first secret";
    const char* Old = Text.data();
    Text += " and more";
    EXPECT_EQ(Text, "first secret and more");
    // The old storage was given back, zeroed past the free-list link.
    EXPECT_TRUE(AllZero(reinterpret_cast<const uint8_t*>(Old) + KLink, 13 - KLink));
    oru::TSecretString Copy = Text;
    Text.Clear();
    EXPECT_TRUE(Text.empty());
    EXPECT_EQ(Copy, "first secret and more");
    Copy = Copy.View().substr(6);
    EXPECT_EQ(Copy, "secret and more");
}

TEST(SecretMemory, WipingAllZeroesBlocksInUse) {
    oru::TSecretBytes Bytes(48, 0x77);
    oru::WipeAllSecrets();
    EXPECT_TRUE(AllZero(Bytes.data(), Bytes.size()));
}

} // namespace
