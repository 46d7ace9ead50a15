/*
 * Checks the fixed-width readers and the 32-bit writer against literal bytes, two of them with the
 * top bit set, so a swapped order or a sign extension shows.
 */
#include "foundation/ByteOrder.h"

#include <gtest/gtest.h>

TEST(ByteOrder, ReadsEachWidthInItsOrder) {
    const unsigned char bytes[] = {0x01, 0x02, 0x83, 0xF4};
    EXPECT_EQ(GetLE16(bytes), 0x0201);
    EXPECT_EQ(GetBE16(bytes), 0x0102);
    EXPECT_EQ(GetLE16(bytes + 2), 0xF483);  // high bits are not sign-extended
    EXPECT_EQ(GetLE32(bytes), 0xF4830201u);
}

TEST(ByteOrder, WritesLowByteFirst) {
    unsigned char bytes[4] = {};
    PutLE32(bytes, 0xF4830201u);
    EXPECT_EQ(bytes[0], 0x01);
    EXPECT_EQ(bytes[1], 0x02);
    EXPECT_EQ(bytes[2], 0x83);
    EXPECT_EQ(bytes[3], 0xF4);
}
