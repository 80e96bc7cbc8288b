/*
 * Checks that codes of changing width are cut from the byte stream lowest bit first, and that
 * bytes are taken only as needed. The tests follow BITS_LEFT, the unused bits of the last byte,
 * and CONSUMED from code to code on the same reader pair.
 */
#include "decode/code_reader.h"

#include <gtest/gtest.h>

#include "support/pack_codes.h"

namespace unflosk {
namespace {

// Member order matters: PACKED takes the bytes first, then MEM is built from PACKED, not from the
// moved-out parameter.
struct Reading {
    std::vector<uint8_t> PACKED;
    MemoryInput MEM;
    BlockReader R;
    CodeReader C;
    explicit Reading(std::vector<uint8_t> bytes) : PACKED(std::move(bytes)), MEM{PACKED} {
        R.IN = memory_input(MEM);
    }
};

TEST(CodeReader, ReadsTheWorkedExampleAcrossAWidthChange) {
    const std::vector<uint8_t> packed = {0x41, 0x84, 0x04, 0x1C, 0x08, 0x20};
    Reading r(packed);
    struct Step { int16_t width, value, bits_left; int64_t consumed; };
    // Second code: 0x84 has 7 bits left, 0x84 >> 1 = 66, and the two low bits of 0x04 add nothing.
    // The fourth is 10 wide: 0x1C >> 3 = 3, plus 8 << 5 = 256, gives 259.
    const Step steps[] = {{9, 65, 7, 2}, {9, 66, 6, 3}, {9, 257, 5, 4}, {10, 259, 3, 5}, {10, 256, 1, 6}};
    for (const Step& s : steps) {
        EXPECT_EQ(read_code(r.C, r.R, s.width), s.value);
        EXPECT_EQ(r.C.BITS_LEFT, s.bits_left);
        EXPECT_EQ(r.R.CONSUMED, s.consumed);
    }
}

TEST(CodeReader, ReadsLowestBitFirst) {
    struct Case { std::vector<uint8_t> packed; int16_t value; };
    const Case cases[] = {{{0xFF, 0x00}, 255}, {{0x00, 0x01}, 256}, {{0xFF, 0x01}, 511}};
    for (const Case& c : cases) {
        Reading r(c.packed);
        EXPECT_EQ(read_code(r.C, r.R, 9), c.value);
    }
}

TEST(CodeReader, TakesOneOrTwoBytesPerCodeAtTwelveBits) {
    Reading r({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC});
    EXPECT_EQ(read_code(r.C, r.R, 12), 0x412);
    EXPECT_EQ(r.C.BITS_LEFT, 4);
    EXPECT_EQ(r.R.CONSUMED, 2);
    // The 4 bits left of 0x34 are the low digit 3; 0x56 goes above them.
    EXPECT_EQ(read_code(r.C, r.R, 12), 0x563);
    EXPECT_EQ(r.C.BITS_LEFT, 0);
    EXPECT_EQ(r.R.CONSUMED, 3);
    EXPECT_EQ(read_code(r.C, r.R, 12), 0xA78);  // begins with a fresh byte
    EXPECT_EQ(r.R.CONSUMED, 5);
}

// With lead bits left, 9 - lead more are needed, at most 8. For lead 3, five codes use 45 of 48
// bits.
TEST(CodeReader, NineBitCodeStartingMidByteTakesOneByte) {
    for (int lead = 1; lead <= 7; ++lead) {
        SCOPED_TRACE(lead);
        // After k nine-bit codes from a byte boundary, (8 - k) % 8 bits of a byte are left.
        std::vector<test::Code> codes(static_cast<size_t>(8 - lead), test::Code{0x0AA, 9});
        codes.push_back({0x1A5, 9});
        Reading r(test::pack_codes(codes));
        for (int k = 0; k < 8 - lead; ++k) read_code(r.C, r.R, 9);
        ASSERT_EQ(r.C.BITS_LEFT, lead);
        const int64_t before = r.R.CONSUMED;
        EXPECT_EQ(read_code(r.C, r.R, 9), 0x1A5);
        EXPECT_EQ(r.R.CONSUMED - before, 1);
    }
}

TEST(CodeReader, ReturnToNineBitsTakesEffectAtTheNextBit) {
    Reading r(test::pack_codes({{0xABC, 12}, {0x123, 9}, {0x0FF, 9}}));
    EXPECT_EQ(read_code(r.C, r.R, 12), 0xABC);
    EXPECT_EQ(read_code(r.C, r.R, 9), 0x123);
    EXPECT_EQ(read_code(r.C, r.R, 9), 0x0FF);
}

TEST(CodeReader, YieldsZeroCodesPastTheEnd) {
    Reading r({0xFF});
    EXPECT_EQ(read_code(r.C, r.R, 9), 0xFF);  // the real bits it has, then zeros
    // These take 15000 bytes, so the zeros must last across several block fills.
    for (int i = 0; i < 10000; ++i) ASSERT_EQ(read_code(r.C, r.R, 12), 0);
}

}  // namespace
}  // namespace unflosk
