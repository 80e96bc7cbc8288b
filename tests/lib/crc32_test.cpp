// The CRC-32 of the checks: the build's own (libdeflate's or the tables) and the tables,
// against a bit-at-a-time CRC, over lengths and alignments that reach every path.
#include "lib/crc32.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "support/checks.h"

namespace unflosk {
namespace {

// Pins the checksum to the well-known value for the digits 1 to 9, then holds it to the slow
// reference on random bytes from fixed seeds, so a failure repeats. Chaining passes an earlier
// result back in as the starting value; combining joins two finished CRCs without touching the
// data again.
TEST(Crc32, GivesTheCatalogueValue) {
    const std::vector<uint8_t> digits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(crc32(0, digits.data(), digits.size()), 0xCBF43926u);
    EXPECT_EQ(crc32_tables(0, digits.data(), digits.size()), 0xCBF43926u);
    EXPECT_EQ(crc32(0, nullptr, 0), 0u);
}

TEST(Crc32, AgreesWithTheBitwiseCrcAtEveryLengthAndAlignment) {
    std::mt19937 rng(7);
    // Just long enough for the furthest read: start 8 plus length 4991 ends at 4999.
    std::vector<uint8_t> data(5000);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    // Eight starts in a row meet every address modulo 8, wherever the vector's storage begins.
    for (size_t start = 0; start < 9; ++start) {
        for (size_t n : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{63},
                         size_t{64}, size_t{65}, size_t{1000}, size_t{4991}}) {
            SCOPED_TRACE(std::to_string(start) + " + " + std::to_string(n));
            // Only the reference gets a copy; the functions under test read in place, since a copy
            // would lose the offset.
            const std::vector<uint8_t> part(data.begin() + static_cast<ptrdiff_t>(start),
                                            data.begin() + static_cast<ptrdiff_t>(start + n));
            const uint32_t expected = test::crc32_bitwise(part);
            EXPECT_EQ(crc32(0, data.data() + start, n), expected);
            EXPECT_EQ(crc32_tables(0, data.data() + start, n), expected);
        }
    }
}

TEST(Crc32, ChainsOverCalls) {
    std::vector<uint8_t> data(10007);
    std::mt19937 rng(8);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    const uint32_t whole = test::crc32_bitwise(data);
    // The outer splits leave a single byte to the first call or to the second.
    for (size_t split : {size_t{1}, size_t{5000}, size_t{10006}}) {
        SCOPED_TRACE(split);
        EXPECT_EQ(crc32(crc32(0, data.data(), split), data.data() + split, data.size() - split),
                  whole);
        EXPECT_EQ(crc32_tables(crc32_tables(0, data.data(), split), data.data() + split,
                               data.size() - split),
                  whole);
    }
}

TEST(Crc32, CombinesTheCrcsOfTwoParts) {
    std::vector<uint8_t> data(70001);
    std::mt19937 rng(9);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    // At 0 and 70001 one part is empty, with CRC 0, and the result must be the other part's CRC.
    for (size_t split : {size_t{0}, size_t{1}, size_t{3}, size_t{4096}, size_t{69999},
                         size_t{70001}}) {
        SCOPED_TRACE(split);
        const std::vector<uint8_t> a(data.begin(), data.begin() + static_cast<ptrdiff_t>(split));
        const std::vector<uint8_t> b(data.begin() + static_cast<ptrdiff_t>(split), data.end());
        // The length is that of the second part: split 69999 passes 2.
        EXPECT_EQ(crc32_combine(test::crc32_bitwise(a), test::crc32_bitwise(b),
                                static_cast<int64_t>(b.size())),
                  test::crc32_bitwise(data));
    }
}

}  // namespace
}  // namespace unflosk
