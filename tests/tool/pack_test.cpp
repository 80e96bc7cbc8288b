// Packing through the tool's stream path: what the encoder makes of the whole input at
// once, and a round trip through the tool's own restore and through unflosk's.
#include "tool/pack.h"

#include <gtest/gtest.h>

#include <random>

#include "run/memory_run.h"
#include "support/pack_codes.h"
#include "decode/checked_restore.h"

namespace unflosk {
namespace {

// Collects the whole packed output in memory; `report` may be null when a test needs only the
// bytes.
std::vector<uint8_t> pack(const std::vector<uint8_t>& raw, PackReport* report = nullptr) {
    MemoryInput in{raw};
    MemoryOutput out;
    const PackReport r = pack_stream(memory_input(in), memory_output(out));
    if (report != nullptr) *report = r;
    return out.BYTES;
}

struct Input {
    const char* WHAT;
    std::vector<uint8_t> BYTES;
};

std::vector<Input> inputs() {
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(11);
    std::vector<uint8_t> random(300000);
    for (auto& b : random) b = static_cast<uint8_t>(rng());
    std::string text;
    // The line number steps by 919 modulo 1000 (0, 919, 838, ...), so neighbouring lines differ
    // while the rest repeats. The last line may carry the text past 200000 bytes.
    for (int i = 0; text.size() < 200000; ++i)
        text += "line " + std::to_string(i * 7919 % 1000) + ": the quick brown fox\n";
    // Lengths 4999 and 5001 fall on either side of 5000, so an error at the block's edge shows up.
    return {
        {"one byte", {0x41}},
        {"a block less one", std::vector<uint8_t>(4999, 'x')},
        {"a block and one", test::bytes(text.substr(0, 5001))},
        {"random, several reads", random},
        {"text, several reads and prunes", test::bytes(text)},
    };
}

TEST(Pack, RoundTripsThroughBothRestorers) {
    for (const Input& c : inputs()) {
        SCOPED_TRACE(c.WHAT);
        PackReport r;
        const auto packed = pack(c.BYTES, &r);
        EXPECT_EQ(r.READ, static_cast<int64_t>(c.BYTES.size()));
        EXPECT_EQ(r.WRITTEN, static_cast<int64_t>(packed.size()));
        EXPECT_EQ(packed, pack_memory(c.BYTES));  // read in pieces, packed as one input

        MemoryInput in{packed};
        MemoryOutput out;
        // Besides matching bytes, the restorer must report no damage and count every packed byte,
        // so nothing may be left over at the end.
        const StreamCheck u = restore_checked(memory_input(in), memory_output(out));
        EXPECT_EQ(u.DAMAGE, Damage::NONE);
        EXPECT_EQ(u.PACKED, static_cast<int64_t>(packed.size()));
        EXPECT_EQ(out.BYTES, c.BYTES);
        const MemoryRestore m = restore_memory(packed);
        EXPECT_EQ(m.END, Ending::RESTORED);
        EXPECT_EQ(m.BYTES, c.BYTES);
    }
}

TEST(Pack, RefusesAnEmptyInputAndWritesNothing) {
    PackReport r;
    // `{}` becomes an empty vector here; the output must have no bytes at all, not even a header.
    EXPECT_TRUE(pack({}, &r).empty());
    EXPECT_EQ(r.READ, 0);
}

}  // namespace
}  // namespace unflosk
