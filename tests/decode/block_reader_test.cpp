/*
 * Checks that the block reader hands out a file byte by byte and then zeros without end, with
 * CONSUMED counting the zeros too. The first test compares values for lengths around the 5000-byte
 * block; the second counts how often the input is asked for more.
 */
#include "decode/block_reader.h"

#include <gtest/gtest.h>

namespace unflosk {
namespace {

struct CountingInput {
    MemoryInput MEM;
    int READS = 0;
};

TEST(BlockReader, HandsOutTheFileThenZerosAndCountsEveryByte) {
    struct Case { const char* what; size_t length; };
    const Case cases[] = {{"empty", 0}, {"three bytes", 3}, {"one block", 5000}, {"a block and one", 5001}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> file(c.length);
        // Starts 1, 8, 15, so a file's first byte cannot pass for the zeros after its end; the
        // pattern repeats only after 256 bytes.
        for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 7 + 1);
        MemoryInput mem{file};
        BlockReader R;
        R.IN = memory_input(mem);
        for (size_t k = 0; k < 12000; ++k) {
            const int16_t expected = k < file.size() ? file[k] : 0;
            ASSERT_EQ(next_byte(R), expected) << "byte " << k;
            ASSERT_EQ(R.CONSUMED, static_cast<int64_t>(k + 1));
        }
    }
}

TEST(BlockReader, FillsOnlyWhenTheBlockIsUsedUp) {
    // Two full reads of 5000 and a short one of 2000.
    std::vector<uint8_t> file(12000, 0x5A);
    CountingInput in{{file}};
    BlockReader R;
    R.IN = {&in, [](void* ctx, uint8_t* bytes, int32_t n) {
                auto& c = *static_cast<CountingInput*>(ctx);
                ++c.READS;
                return memory_input(c.MEM).READ(&c.MEM, bytes, n);
            }};
    EXPECT_EQ(in.READS, 0);
    next_byte(R);
    EXPECT_EQ(in.READS, 1);
    EXPECT_EQ(R.CONSUMED, 1);  // the fill read 5000 bytes, but one was handed out
    for (int i = 1; i < 5000; ++i) next_byte(R);
    EXPECT_EQ(in.READS, 1);
    next_byte(R);
    EXPECT_EQ(in.READS, 2);
    for (int i = 0; i < 20000; ++i) next_byte(R);
    EXPECT_EQ(in.READS, 3);  // the short third read ends the file; later fills read nothing
}

}  // namespace
}  // namespace unflosk
