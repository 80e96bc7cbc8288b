/*
 * Checks when bytes leave the block writer: a full block stays held until one more byte arrives,
 * and write_tail sends whatever is left. Each case compares the write sizes before and after the
 * tail, then the bytes themselves.
 */
#include "decode/block_writer.h"

#include <gtest/gtest.h>

namespace unflosk {
namespace {

TEST(BlockWriter, WritesAFullBlockWhenTheNextByteArrives) {
    struct Case { int32_t length; std::vector<int32_t> before_tail; std::vector<int32_t> all; };
    const Case cases[] = {
        {1, {}, {1}},
        {5000, {}, {5000}},
        {5001, {5000}, {5000, 1}},
        {10000, {5000}, {5000, 5000}},
        {10001, {5000, 5000}, {5000, 5000, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        MemoryOutput mem;
        BlockWriter W;
        W.OUT = memory_output(mem);
        // 251 does not divide 5000, so the second block starts at 231, and swapped or repeated
        // blocks would show.
        for (int32_t i = 0; i < c.length; ++i) put_byte(W, static_cast<int16_t>(i % 251));
        EXPECT_EQ(mem.WRITES, c.before_tail);
        write_tail(W);
        EXPECT_EQ(mem.WRITES, c.all);
        ASSERT_EQ(mem.BYTES.size(), static_cast<size_t>(c.length));
        for (int32_t i = 0; i < c.length; ++i) ASSERT_EQ(mem.BYTES[static_cast<size_t>(i)], i % 251);
    }
}

TEST(BlockWriter, KeepsTheLowEightBits) {
    MemoryOutput mem;
    BlockWriter W;
    W.OUT = memory_output(mem);
    // 0x141 is 321, and 321 - 256 = 65, or 0x41.
    put_byte(W, 0x141);
    put_byte(W, -1);
    write_tail(W);
    EXPECT_EQ(mem.BYTES, (std::vector<uint8_t>{0x41, 0xFF}));
}

}  // namespace
}  // namespace unflosk
