// The checked restore: the same bytes as unflosk, and for damaged streams the first code
// that cannot be right, found on fixtures written code by code.
#include "decode/checked_restore.h"

#include <gtest/gtest.h>

#include <random>

#include "decode/format.h"
#include "run/memory_run.h"
#include "support/checked_run.h"
#include "support/pack_codes.h"

namespace unflosk {
namespace {

using test::pack_stream;
using test::with_widths;

struct Unpacked {
    StreamCheck REPORT;
    std::vector<uint8_t> BYTES;
};

Unpacked unpack(const std::vector<uint8_t>& packed) {
    MemoryInput in{packed};
    MemoryOutput out;
    Unpacked u;
    u.REPORT = restore_checked(memory_input(in), memory_output(out));
    u.BYTES = std::move(out.BYTES);
    return u;
}

int64_t bit_of(const std::vector<test::Code>& codes, size_t index) {
    int64_t bit = 0;
    for (size_t i = 0; i < index; ++i) bit += codes[i].WIDTH;
    return bit;
}

// What must be kept before the code at index: the codes before it, closed with END_CODE,
// restored by unflosk's own run.
std::vector<uint8_t> restored_before(const std::vector<test::Code>& codes, size_t index) {
    if (index == 0) return {};  // the first code restores a byte whatever it is
    std::vector<test::Code> head(codes.begin(), codes.begin() + static_cast<ptrdiff_t>(index));
    head.push_back({END_CODE, codes[index].WIDTH});
    const MemoryRestore r = restore_memory(test::pack_codes(head));
    EXPECT_EQ(r.END, Ending::RESTORED);
    return r.BYTES;
}

std::vector<int> one_byte_run(int count) {  // 65, then count more 65s: one entry each
    return std::vector<int>(static_cast<size_t>(count) + 1, 65);
}

const std::vector<std::vector<int>> GOOD_STREAMS = {
    {65, 66, 259, 261, 260, 256},
    {66, 65, 259, 66, 262, 263, 261, 65, 266, 258, 260, 68, 67, 66, 256},
    {83, 69, 69, 83, 65, 87, 259, 261, 258, 260, 259, 256},
    {66, 65, 259, 260, 258, 258, 65, 66, 259, 256},
    {65, 66, 257, 259, 257, 257, 256},  // END_CODE at 12 bits
    {65, 256},
    // END_CODE at bit 47, 10 bits wide: its top bit, a zero, is the only bit of the last byte.
    {65, 66, 257, 259, 65, 256},
};

TEST(CheckedRestore, RestoresWhatUnfloskRestores) {
    for (const auto& values : GOOD_STREAMS) {
        SCOPED_TRACE(::testing::PrintToString(values));
        const auto codes = with_widths(values);
        const auto packed = test::pack_codes(codes);
        const Unpacked u = unpack(packed);
        const MemoryRestore r = restore_memory(packed);
        ASSERT_EQ(r.END, Ending::RESTORED);
        EXPECT_EQ(u.REPORT.DAMAGE, Damage::NONE);
        EXPECT_EQ(u.BYTES, r.BYTES);
        EXPECT_EQ(u.REPORT.RESTORED, static_cast<int64_t>(r.BYTES.size()));
        EXPECT_EQ(u.REPORT.PACKED, static_cast<int64_t>(packed.size()));
    }
}

struct DamageCase {
    const char* WHAT;
    std::vector<int> VALUES;
    size_t BAD;  // index of the first code that cannot be right
    Damage DAMAGE;
};

std::vector<DamageCase> damage_cases() {
    auto full = one_byte_run(3839);  // entries 259..4096 made; the next code has no room
    full.push_back(256);
    return {
        {"a code above NEXT", {65, 66, 300, 256}, 2, Damage::CODE_ABOVE_NEXT},
        {"a code above NEXT after a prune", {65, 66, 259, 258, 261, 256}, 4,
         Damage::CODE_ABOVE_NEXT},
        {"a fourth widen code", {65, 257, 257, 257, 257, 66, 256}, 4, Damage::FOURTH_WIDEN},
        {"a byte code once the entry at 4096 exists", full, 3839, Damage::DICTIONARY_FULL},
        // Two prunes leave OLD = NEXT = 259; 259 then decodes from the stale slot, and 65
        // makes 259 = (259, 65), its own prefix: the next 259 never reaches a byte.
        {"a cyclic chain", {66, 65, 259, 260, 258, 258, 259, 65, 259, 256}, 8,
         Damage::CYCLIC_CHAIN},
    };
}

TEST(CheckedRestore, FindsTheFirstCodeThatCannotBeRight) {
    for (const DamageCase& c : damage_cases()) {
        SCOPED_TRACE(c.WHAT);
        const auto codes = with_widths(c.VALUES);
        const Unpacked u = unpack(test::pack_codes(codes));
        EXPECT_EQ(u.REPORT.DAMAGE, c.DAMAGE);
        EXPECT_EQ(u.REPORT.BAD_BIT, bit_of(codes, c.BAD));
        EXPECT_EQ(u.REPORT.BAD_CODE, c.VALUES[c.BAD]);
        EXPECT_EQ(u.REPORT.BAD_WIDTH, codes[c.BAD].WIDTH);
        EXPECT_EQ(u.BYTES, restored_before(codes, c.BAD));
        EXPECT_EQ(u.REPORT.RESTORED, static_cast<int64_t>(u.BYTES.size()));
    }
}

// Cut at every length: the first code that the file does not hold in full is the damage,
// unless it is END_CODE whose missing bits are zeros, which unflosk reads as the end too.
TEST(CheckedRestore, ReportsWhereATruncatedFileRunsOut) {
    for (const auto& values : GOOD_STREAMS) {
        const auto codes = with_widths(values);
        const auto packed = test::pack_codes(codes);
        for (size_t length = 0; length < packed.size(); ++length) {
            SCOPED_TRACE(::testing::PrintToString(values) + " cut to " + std::to_string(length));
            const std::vector<uint8_t> cut(packed.begin(), packed.begin() + static_cast<ptrdiff_t>(length));
            const int64_t bits = static_cast<int64_t>(length) * 8;
            size_t bad = 0;
            while (bit_of(codes, bad) + codes[bad].WIDTH <= bits) ++bad;
            const int64_t start = bit_of(codes, bad);
            const int64_t present = std::max<int64_t>(bits - start, 0);
            const int seen = codes[bad].VALUE & ((1 << present) - 1);
            const Unpacked u = unpack(cut);
            if (bad == codes.size() - 1 && seen == END_CODE) {
                EXPECT_EQ(u.REPORT.DAMAGE, Damage::NONE);
                EXPECT_EQ(restore_memory(cut).END, Ending::RESTORED);
                continue;
            }
            EXPECT_EQ(u.REPORT.DAMAGE, Damage::PAST_END);
            EXPECT_EQ(u.REPORT.BAD_BIT, start);
            EXPECT_EQ(u.REPORT.BAD_CODE, seen);
            EXPECT_EQ(u.BYTES, restored_before(codes, bad));
        }
    }
}

// A long stream, so that the cut falls in a later block than the code reader's first.
TEST(CheckedRestore, ReportsATruncationPastTheFirstBlock) {
    auto values = one_byte_run(3000);
    values.push_back(256);
    const auto codes = with_widths(values);
    auto packed = test::pack_codes(codes);
    ASSERT_GT(packed.size(), static_cast<size_t>(BLOCK_SIZE) / 2);
    for (const size_t length : {static_cast<size_t>(3000), packed.size() - 2}) {
        SCOPED_TRACE(length);
        const std::vector<uint8_t> cut(packed.begin(), packed.begin() + static_cast<ptrdiff_t>(length));
        const Unpacked u = unpack(cut);
        size_t bad = 0;
        while (bit_of(codes, bad) + codes[bad].WIDTH <= static_cast<int64_t>(length) * 8) ++bad;
        EXPECT_EQ(u.REPORT.DAMAGE, Damage::PAST_END);
        EXPECT_EQ(u.REPORT.BAD_BIT, bit_of(codes, bad));
        EXPECT_EQ(u.REPORT.RESTORED, static_cast<int64_t>(bad));  // one byte per code
    }
}

// Any mutation: flosk finds no damage exactly when unflosk restores, with the same bytes;
// otherwise the bits before the bad code, closed with END_CODE at its width, are a sound
// stream that unflosk restores to exactly the kept bytes.
TEST(CheckedRestore, KeepsExactlyWhatTheSoundPartRestores) {
    std::mt19937 rng(5);
    auto long_run = one_byte_run(600);
    long_run.insert(long_run.end(), {257, 700, 258, 259, 66, 259, 256});
    std::vector<std::vector<uint8_t>> bases;
    for (const auto& v : GOOD_STREAMS) bases.push_back(pack_stream(v));
    bases.push_back(pack_stream(long_run));
    for (int i = 0; i < 3000; ++i) {
        std::vector<uint8_t> packed = bases[static_cast<size_t>(i) % bases.size()];
        const int edits = 1 + static_cast<int>(rng() % 3);
        for (int e = 0; e < edits && !packed.empty(); ++e) {
            const size_t at = rng() % packed.size();
            if (rng() % 4 == 0) packed.resize(at);
            else packed[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
        }
        SCOPED_TRACE(i);
        const Unpacked u = unpack(packed);
        const MemoryRestore r = restore_memory(packed);
        if (u.REPORT.DAMAGE == Damage::NONE) {
            ASSERT_EQ(r.END, Ending::RESTORED);
            ASSERT_EQ(u.BYTES, r.BYTES);
            continue;
        }
        ASSERT_NE(r.END, Ending::RESTORED);
        std::vector<test::Code> head;
        for (int64_t b = 0; b < u.REPORT.BAD_BIT; ++b) {
            const size_t at = static_cast<size_t>(b / 8);
            head.push_back({at < packed.size() ? (packed[at] >> (b % 8)) & 1 : 0, 1});
        }
        if (u.REPORT.BAD_BIT == 0) {
            ASSERT_TRUE(u.BYTES.empty());
            continue;
        }
        head.push_back({END_CODE, u.REPORT.BAD_WIDTH});
        const MemoryRestore sound = restore_memory(test::pack_codes(head));
        ASSERT_EQ(sound.END, Ending::RESTORED);
        ASSERT_EQ(u.BYTES, sound.BYTES);
    }
}

// Bytes after the end code's last byte are never decoded: those read ahead come back in
// AFTER, in order, and the input's next read continues behind them.
TEST(CheckedRestore, HandsBackTheBytesAfterTheStream) {
    const auto stream = pack_stream({65, 66, 259, 261, 260, 256});
    for (const size_t extra : {size_t{0}, size_t{3}, size_t{20000}}) {
        SCOPED_TRACE(extra);
        auto packed = stream;
        for (size_t i = 0; i < extra; ++i) packed.push_back(static_cast<uint8_t>(i * 7));
        MemoryInput in{packed};
        MemoryOutput out;
        const StreamCheck r = restore_checked(memory_input(in), memory_output(out));
        EXPECT_EQ(r.DAMAGE, Damage::NONE);
        EXPECT_EQ(test::text(out.BYTES), "ABABABABA");
        EXPECT_EQ(r.PACKED, static_cast<int64_t>(stream.size()));
        std::vector<uint8_t> after = r.AFTER;
        after.insert(after.end(), packed.begin() + static_cast<ptrdiff_t>(in.POS), packed.end());
        EXPECT_EQ(after, std::vector<uint8_t>(packed.begin() + static_cast<ptrdiff_t>(stream.size()), packed.end()));
        EXPECT_EQ(r.INPUT_ENDED, in.POS == packed.size() && extra < BLOCK_SIZE);
    }
}

// The progress ticks as the restorer's display does: after every 1024 codes, with the
// bytes consumed then.
TEST(CheckedRestore, TicksEveryThousandAndTwentyFourCodes) {
    auto values = one_byte_run(2500);  // 2501 byte codes, then END_CODE: 2502 codes
    values.push_back(256);
    const auto packed = pack_stream(values);
    MemoryInput in{packed};
    MemoryOutput out;
    std::vector<int64_t> seen;
    restore_checked(memory_input(in), memory_output(out),
                    {&seen, [](void* ctx, int64_t consumed) {
                         static_cast<std::vector<int64_t>*>(ctx)->push_back(consumed);
                     }});
    // k codes of 9 bits read: the bytes of which a bit is used.
    std::vector<int64_t> shown;
    for (const int64_t k : {1024, 2048}) shown.push_back((k * 9 + 7) / 8);
    EXPECT_EQ(seen, shown);
}

void expect_same_check(const std::vector<uint8_t>& packed) {
    const test::CheckedRun a = test::run_checked(restore_checked_literal, packed);
    const test::CheckedRun b = test::run_checked(restore_checked, packed);
    EXPECT_EQ(a.REPORT.DAMAGE, b.REPORT.DAMAGE);
    EXPECT_EQ(a.REPORT.RESTORED, b.REPORT.RESTORED);
    EXPECT_EQ(a.REPORT.PACKED, b.REPORT.PACKED);
    EXPECT_EQ(a.REPORT.BAD_BIT, b.REPORT.BAD_BIT);
    EXPECT_EQ(a.REPORT.BAD_CODE, b.REPORT.BAD_CODE);
    EXPECT_EQ(a.REPORT.BAD_WIDTH, b.REPORT.BAD_WIDTH);
    EXPECT_EQ(a.REPORT.NEXT, b.REPORT.NEXT);
    EXPECT_TRUE(a.BYTES == b.BYTES) << "restored bytes";
    EXPECT_EQ(a.TICKS, b.TICKS);
    if (a.REPORT.DAMAGE == Damage::NONE) {
        EXPECT_TRUE(a.AFTER_ALL == b.AFTER_ALL) << "the bytes after the stream";
        // The literal restore reads ahead, so it may learn of the end first, never later.
        EXPECT_TRUE(!b.REPORT.INPUT_ENDED || a.REPORT.INPUT_ENDED);
    }
}

// Sound and damaged streams of every kind, with bytes after them: the fast restore gives
// what the literal one gives.
TEST(CheckedRestore, MatchesTheLiteralRestore) {
    std::mt19937 rng(15);
    std::vector<std::vector<uint8_t>> bases;
    for (const auto& v : GOOD_STREAMS) bases.push_back(pack_stream(v));
    for (const DamageCase& c : damage_cases()) bases.push_back(pack_stream(c.VALUES));
    auto long_run = one_byte_run(3000);
    long_run.insert(long_run.end(), {258, 65, 259, 260, 258, 261, 256});
    bases.push_back(pack_stream(long_run));
    // The first code after a prune equal to NEXT: the literal steps finish the stream.
    bases.push_back(pack_stream({65, 66, 259, 258, 260, 67, 260, 256}));
    bases.push_back(pack_stream({300, 65, 259, 260, 256}));  // a first code above 255
    for (int i = 0; i < 4000; ++i) {
        SCOPED_TRACE(i);
        std::vector<uint8_t> packed = bases[static_cast<size_t>(i) % bases.size()];
        switch (i % 5) {
            case 0: break;
            case 1: packed.resize(rng() % (packed.size() + 1)); break;
            case 2:
                if (!packed.empty()) packed[rng() % packed.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
                break;
            case 3:
                for (size_t k = rng() % 12000; k > 0; --k) packed.push_back(static_cast<uint8_t>(rng()));
                break;
            default:
                for (auto& b : packed) b = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : b);
        }
        expect_same_check(packed);
        if (HasFailure()) return;
    }
}

TEST(CheckedRestore, RefusesAFileTooShortForTheFirstCode) {
    for (const std::vector<uint8_t>& packed : {std::vector<uint8_t>{}, std::vector<uint8_t>{0x41}}) {
        SCOPED_TRACE(packed.size());
        const Unpacked u = unpack(packed);
        EXPECT_EQ(u.REPORT.DAMAGE, Damage::PAST_END);
        EXPECT_EQ(u.REPORT.BAD_BIT, 0);
        EXPECT_TRUE(u.BYTES.empty());
    }
}

}  // namespace
}  // namespace unflosk
