// Any bytes at all as a packed file end in one of the run's endings, within a bounded
// number of codes, without touching memory outside a table (run under the sanitizers).
#include <gtest/gtest.h>

#include <random>

#include "run/memory_run.h"
#include "support/pack_codes.h"

namespace unflosk {
namespace {

// Past the end of the file only zero codes come: each makes an entry until the one at
// 4096 exists, so at most 3839 codes of at most 12 bits follow the last real byte.
constexpr int64_t PAST_THE_END = 3839 * 12 / 8 + 2;

void check(const std::vector<uint8_t>& packed) {
    const MemoryRestore r = restore_memory(packed);
    ASSERT_TRUE(r.END == Ending::RESTORED || r.END == Ending::CORRUPT || r.END == Ending::FAILURE);
    ASSERT_LE(r.CONSUMED, static_cast<int64_t>(packed.size()) + PAST_THE_END);
    if (r.END == Ending::RESTORED) {
        ASSERT_FALSE(r.BYTES.empty());
    }
    if (r.END == Ending::FAILURE) {
        ASSERT_TRUE(packed.empty());  // nothing else can fail in memory
    }
}

std::vector<std::vector<uint8_t>> seeds() {
    std::vector<int> run = {97};
    for (int c = 259; c < 511; ++c) run.push_back(c);
    run.insert(run.end(), {257, 600, 258, 259, 66, 259, 256});
    return {
        test::pack_stream({66, 65, 259, 66, 262, 263, 261, 65, 266, 258, 260, 68, 67, 66, 256}),
        test::pack_stream({83, 69, 69, 83, 65, 87, 259, 261, 258, 260, 259, 256}),
        test::pack_stream({65, 257, 257, 257, 66, 259, 258, 259, 256}),
        test::pack_stream(run),
    };
}

TEST(BadInput, RandomBytesEndInAnEnding) {
    std::mt19937 rng(20261222);
    for (int i = 0; i < 2000; ++i) {
        std::vector<uint8_t> packed(rng() % 3000);
        for (auto& b : packed) b = static_cast<uint8_t>(rng());
        check(packed);
    }
}

TEST(BadInput, MutatedStreamsEndInAnEnding) {
    std::mt19937 rng(7);
    const auto base = seeds();
    for (int i = 0; i < 4000; ++i) {
        std::vector<uint8_t> packed = base[static_cast<size_t>(i) % base.size()];
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits && !packed.empty(); ++e) {
            const size_t at = rng() % packed.size();
            switch (rng() % 3) {
                case 0: packed[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
                case 1: packed.resize(at); break;
                default: packed.insert(packed.begin() + static_cast<long>(at), static_cast<uint8_t>(rng()));
            }
        }
        check(packed);
    }
}

TEST(BadInput, TwelveBitStreamsOfRandomCodesEndInAnEnding) {
    // Random codes after three widens reach the whole 12-bit range, prunes included.
    std::mt19937 rng(99);
    for (int i = 0; i < 1000; ++i) {
        std::vector<int> codes = {static_cast<int>(rng() % 512), 257, 257, 257};
        const int n = static_cast<int>(rng() % 5000);
        for (int k = 0; k < n; ++k) {
            int c = static_cast<int>(rng() % 4096);
            if (c == 257) c = 258;
            codes.push_back(rng() % 3 == 0 ? static_cast<int>(rng() % 256) : c);
        }
        check(test::pack_stream(codes));
    }
}

}  // namespace
}  // namespace unflosk
