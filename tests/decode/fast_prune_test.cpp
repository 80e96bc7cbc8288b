// The fast prune against the format's own, at every prune of streams decoded step by step:
// the same retained set, numbering, tables and OLD.
#include "decode/fast_prune.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

#include "decode/prune.h"
#include "encode/encoder.h"
#include "support/decode_run.h"
#include "support/pack_codes.h"

namespace unflosk {
namespace {

using test::pack_stream;

// Which of the fast prune's ways a prune took, by what it retained.
struct Seen {
    int PRUNES = 0;
    int FEW = 0;       // 3..24 entries
    int MANY = 0;      // more
    int EQUAL = 0;     // two keys equal
    int PAIRS = 0;
    int FULL = 0;      // every scanned code
};

// Decodes packed with the literal decoder and keeps a keyed copy of its dictionary beside
// it, marked as the fast paths mark. At every prune both prunes run, the format's on the
// literal decoder and the fast one on the copy, and must leave the same tables and OLD;
// a payload table must move with its entries.
void expect_same_prunes(const std::vector<uint8_t>& packed, Seen& seen) {
    auto run = std::make_unique<test::DecodeRun>(packed);
    auto keyed = std::make_unique<KeyedDictionary>();
    auto tables = std::make_unique<FastPruneTables>();
    std::vector<uint32_t> payload(TABLE_SIZE);
    Decoder& D = run->D;
    start_decoding(D, run->C, run->R, run->W);
    ASSERT_LT(D.FIN, 256) << "the fast paths begin with a byte code";
    for (;;) {
        const int16_t code = read_code(run->C, run->R, D.WIDTH);
        run->W.OUT_FILL = 0;  // the bytes are not kept
        if (code == END_CODE) return;
        if (code == WIDEN_CODE) {
            if (D.WIDTH == MAX_WIDTH) return;
            ++D.WIDTH;
            continue;
        }
        if (code == PRUNE_CODE) {
            for (int c = 0; c < TABLE_SIZE; ++c) payload[c] = static_cast<uint32_t>(c) * 7919u;
            int32_t fast_old = D.OLD;
            const int32_t kept = fast_prune(*keyed, *tables, D.NEXT, fast_old, payload.data());
            const Dictionary before = D.DICT;
            const int16_t old_before = D.OLD;
            std::vector<int32_t> keys;
            std::vector<int> retained;
            for (int c = FIRST_CODE; c < PRUNE_SCAN_END; ++c) {
                if (D.DICT.USES[c] <= 0) continue;
                keys.push_back(D.DICT.PREFIX[c] * SORT_KEY_SCALE + D.DICT.SUFFIX[c]);
                retained.push_back(c);
            }
            prune_step(D);
            ++seen.PRUNES;
            const auto n = static_cast<int32_t>(keys.size());
            if (n == 2) ++seen.PAIRS;
            if (n >= 3 && n <= 24) ++seen.FEW;
            if (n > 24) ++seen.MANY;
            if (n == MAX_KEPT) ++seen.FULL;
            std::sort(keys.begin(), keys.end());
            if (std::adjacent_find(keys.begin(), keys.end()) != keys.end()) ++seen.EQUAL;
            ASSERT_EQ(kept, n);
            ASSERT_EQ(FIRST_CODE + kept, D.NEXT);
            ASSERT_EQ(fast_old, D.OLD);
            int differs = -1;
            for (int c = TABLE_SIZE - 1; c >= 0; --c) {
                const bool same = keyed->KEY[c] == entry_key(D.DICT.PREFIX[c], D.DICT.SUFFIX[c]) &&
                                  (c < FIRST_CODE || keyed->MARK[c] == 0);
                if (!same) differs = c;
            }
            ASSERT_EQ(differs, -1) << "the first slot whose key or mark differs";
            // Each retained entry's payload went with it: read back as old code -> new code,
            // it is a renumbering under which every new entry is its old one.
            std::vector<int> renumbered(CODE_COUNT, -1);
            for (int p = 0; p < n; ++p) {
                const uint32_t was = payload[FIRST_CODE + p] / 7919u;
                ASSERT_TRUE(std::binary_search(retained.begin(), retained.end(), static_cast<int>(was)));
                ASSERT_EQ(renumbered[was], -1) << "two entries carry the payload of " << was;
                renumbered[was] = FIRST_CODE + p;
            }
            auto translate = [&](int x) { return x >= FIRST_CODE ? renumbered[x] : x; };
            for (const int was : retained) {
                const int now = renumbered[was];
                ASSERT_EQ(D.DICT.SUFFIX[now], before.SUFFIX[was]);
                ASSERT_EQ(D.DICT.PREFIX[now], translate(before.PREFIX[was]));
            }
            if (n > 0) {
                ASSERT_EQ(D.OLD, translate(old_before));
            }
            continue;
        }
        const bool trap = D.SKIP != 0 && code == D.NEXT;
        const int16_t next = D.NEXT;
        if (!decode_step(D, run->W, code)) return;
        // The first code after a prune equal to NEXT makes an entry its own prefix: the
        // fast paths hand such a stream to the literal steps, and never prune it.
        if (trap) return;
        if (D.NEXT != next) keyed->KEY[next] = entry_key(D.DICT.PREFIX[next], D.DICT.SUFFIX[next]);
        keyed->MARK[static_cast<size_t>(code)] = 1;
    }
}

// Text of a few hundred words, or a small alphabet: the compressor's streams retain
// distinct keys, many at a time.
std::vector<uint8_t> sample(std::mt19937& rng, int kind, size_t size) {
    std::vector<uint8_t> out;
    while (out.size() < size) {
        if (kind == 0) {
            for (int k = 1 + static_cast<int>(rng() % 7); k > 0; --k) out.push_back(static_cast<uint8_t>('a' + rng() % 12));
            out.push_back(rng() % 5 == 0 ? '\n' : ' ');
        } else {
            out.push_back(static_cast<uint8_t>(rng() % 5 * 31));
        }
    }
    out.resize(size);
    return out;
}

TEST(FastPrune, RetainsAndNumbersAsTheFormatsPruneOnHandMadeStreams) {
    struct Case { const char* what; std::vector<int> codes; };
    std::vector<int> all = {65};  // every entry on the chain of the last: all 3837 retained
    for (int c = FIRST_CODE; c < PRUNE_SCAN_END; ++c) {
        if (c == 511 || c == 1023 || c == 2047) all.push_back(WIDEN_CODE);
        all.push_back(c);
    }
    all.insert(all.end(), {PRUNE_CODE, 259, 66, END_CODE});
    const Case cases[] = {
        {"worked example", {66, 65, 259, 66, 262, 263, 261, 65, 266, 258, 260, 68, 67, 66, 256}},
        {"a pair stays in old order", {83, 69, 69, 83, 65, 87, 259, 261, 258, 260, 259, 256}},
        {"prune as the second code", {65, 258, 66, 259, 256}},
        {"two prunes in a row", {66, 65, 259, 260, 258, 258, 65, 66, 259, 256}},
        {"one retained entry", {65, 66, 259, 258, 259, 67, 260, 256}},
        {"equal keys", {65, 66, 65, 66, 65, 65, 66, 66, 65, 65, 66, 66, 259, 263, 266, 269, 261, 258, 256}},
        {"all of the scanned range", all},
    };
    Seen seen;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_same_prunes(pack_stream(c.codes), seen);
    }
    EXPECT_EQ(seen.PRUNES, 8);
    EXPECT_GT(seen.PAIRS, 0);
    EXPECT_GT(seen.EQUAL, 0);
    EXPECT_GT(seen.FULL, 0);
}

TEST(FastPrune, RetainsAndNumbersAsTheFormatsPruneOnPackedFiles) {
    std::mt19937 rng(21);
    Seen seen;
    for (const int every : {1, 2, 3, 4, 7, 30, 300, 2000, 0}) {
        for (const int kind : {0, 1}) {
            SCOPED_TRACE("prune every " + std::to_string(every) + ", input kind " + std::to_string(kind));
            PackSettings settings;
            settings.PRUNE_EVERY = every;
            expect_same_prunes(pack_memory(sample(rng, kind, every < 30 ? 8000 : 200000), settings), seen);
            if (HasFailure()) return;
        }
    }
    EXPECT_GT(seen.FEW, 0);
    EXPECT_GT(seen.MANY, 0);
    EXPECT_GT(seen.PAIRS, 0);
}

// Random code streams, most codes valid: bytes of a small alphabet make entries with equal
// keys, which only the format's procedure orders.
TEST(FastPrune, RetainsAndNumbersAsTheFormatsPruneWithEqualKeys) {
    std::mt19937 rng(22);
    Seen seen;
    for (int i = 0; i < 300; ++i) {
        SCOPED_TRACE(i);
        std::vector<int> codes = {65};
        int next = FIRST_CODE, width = 9;
        const int alphabet = 2 + static_cast<int>(rng() % 4);
        const int length = 20 + static_cast<int>(rng() % 3000);
        bool after_prune = false;
        for (int k = 0; k < length && next <= TABLE_LIMIT; ++k) {
            int code;
            if (rng() % 300 == 0 || next == TABLE_LIMIT) {
                code = PRUNE_CODE;
            } else if (rng() % 3 == 0 || next == FIRST_CODE) {
                code = 65 + static_cast<int>(rng() % alphabet);
            } else {
                code = next - 1 - static_cast<int>(rng() % std::min(next - FIRST_CODE, 40));
            }
            while (code >= (1 << width)) {
                codes.push_back(WIDEN_CODE);
                ++width;
            }
            codes.push_back(code);
            if (code == PRUNE_CODE) {
                width = 9;
                after_prune = true;
                next = FIRST_CODE;  // at least: the kept entries are not tracked here
            } else if (after_prune) {
                after_prune = false;
            } else {
                ++next;
            }
        }
        codes.push_back(END_CODE);
        expect_same_prunes(pack_stream(codes), seen);
        if (HasFailure()) return;
    }
    EXPECT_GT(seen.EQUAL, 10);
    EXPECT_GT(seen.MANY, 10);
}

}  // namespace
}  // namespace unflosk
