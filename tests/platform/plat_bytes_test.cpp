/*
 * Checks that the plat_bytes helpers read, write and append 16-, 32- and 64-bit numbers with the
 * lowest byte first, whatever the byte order of the machine.
 */
#include "platform/plat_bytes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Every width, with the top bit set so that a sign or a lost high byte shows.
TEST(PlatBytes, LittleEndianAtEveryWidth) {
    const Bytes Raw = {0x01, 0x82, 0x03, 0x84, 0x05, 0x86, 0x07, 0xF8};
    EXPECT_EQ(plat::GetLE16(Raw.data()), 0x8201u);
    EXPECT_EQ(plat::GetLE32(Raw.data()), 0x84038201u);
    EXPECT_EQ(plat::GetLE64(Raw.data()), 0xF807860584038201u);

    // The 0xEE filler shows how far each write reaches: PutLE16 must leave six of the eight bytes
    // alone, PutLE32 four.
    Bytes Out(8, 0xEE);
    plat::PutLE16(Out.data(), 0x8201);
    EXPECT_EQ(Out, (Bytes{0x01, 0x82, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
    plat::PutLE32(Out.data(), 0x84038201u);
    EXPECT_EQ(Out, (Bytes{0x01, 0x82, 0x03, 0x84, 0xEE, 0xEE, 0xEE, 0xEE}));
    plat::PutLE64(Out.data(), 0xF807860584038201u);
    EXPECT_EQ(Out, Raw);

    // Starts with one byte already there, so that an append which overwrote it would show.
    Bytes Appended = {0xAA};
    plat::AppendLE16(Appended, 0x8201);
    plat::AppendLE32(Appended, 0x84038201u);
    EXPECT_EQ(Appended, (Bytes{0xAA, 0x01, 0x82, 0x01, 0x82, 0x03, 0x84}));
    Appended.clear();
    plat::AppendLE64(Appended, 0xF807860584038201u);
    EXPECT_EQ(Appended, Raw);
}

} // namespace
