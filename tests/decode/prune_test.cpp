/*
 * Checks the prune at three levels: sort_order on bare keys, prune on a dictionary that was
 * decoded or filled in directly, and whole code streams that go on after a prune. The streams are
 * packed from lists of codes and decoded, so a wrong renumbering shows in the tables or in the
 * restored text. The sort's worked example uses the keys of the entries that the dictionary's
 * worked example retains, so the order expected in one is the numbering expected in the other.
 */
#include "decode/prune.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>

#include "support/decode_run.h"
#include "support/pack_codes.h"

namespace unflosk {
namespace {

using test::decode;
using test::pack_stream;

// Returns order, where order[p] is the index in keys of the key placed at p: {3, 2, 1} gives {2,
// 1, 0}. The last argument of sort_order is the index of the last key, not the number of keys.
std::vector<int16_t> sorted(std::vector<int32_t> keys) {
    std::vector<int16_t> order(keys.size());
    std::iota(order.begin(), order.end(), int16_t{0});
    sort_order(keys.data(), order.data(), static_cast<int16_t>(keys.size() - 1));
    return order;
}

TEST(Prune, SortFollowsTheFormatsProcedure) {
    struct Case { const char* what; std::vector<int32_t> keys; std::vector<int16_t> order; };
    // A key here is prefix * 4096 + suffix: 270401 is 66 * 4096 + 65. The five worked keys belong
    // to old codes 259, 261, 262, 263 and 266, so the order {4, 0, 2, 1, 3} makes 266 the new 259
    // and 259 the new 260. The equal keys end with index 1 before index 0: the sort is not stable,
    // and a stable replacement would number such entries differently.
    const Case cases[] = {
        {"worked example", {270401, 1060930, 270402, 1073218, 266305}, {4, 0, 2, 1, 3}},
        {"equal keys end where the passes leave them",
         {266306, 266306, 266305, 270401, 270402}, {2, 1, 0, 3, 4}},
        {"a pair is never reordered", {340037, 282707}, {0, 1}},
        {"one entry", {5}, {0}},
        {"three entries are sorted", {3, 2, 1}, {2, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sorted(c.keys), c.order);
    }
}

// The procedure itself, on distinct keys as on equal ones: its passes must end in key
// order, whatever order the keys come in.
TEST(Prune, ThreeOrMoreEntriesEndInKeyOrder) {
    struct Case { const char* what; std::vector<int32_t> keys; };
    std::vector<int32_t> descending, organ;
    // The factor keeps the keys distinct, as the strict ASSERT_LT below needs.
    for (int32_t k = MAX_KEPT; k > 0; --k) descending.push_back(k * 4099);
    for (int32_t k = 0; k < 1001; ++k) organ.push_back(k < 500 ? k : 1000 - k + 100000);
    const Case fixed[] = {{"all the scanned codes, descending", descending},
                          {"rising, then falling", organ}};
    for (const Case& c : fixed) {
        SCOPED_TRACE(c.what);
        const auto order = sorted(c.keys);
        for (size_t p = 1; p < order.size(); ++p) ASSERT_LT(c.keys[order[p - 1]], c.keys[order[p]]);
    }

    uint32_t seed = 12345;
    for (int trial = 0; trial < 200; ++trial) {
        // At least 3 keys, since a pair is left as it came and could fail the order check.
        const size_t n = 3 + trial * 7 % 500;
        std::vector<int32_t> keys(n);
        for (auto& k : keys) {
            seed = seed * 1103515245 + 12345;
            // Odd trials draw from only 50 values, so that larger ones are full of equal keys;
            // even trials spread over a wide range.
            k = static_cast<int32_t>((seed >> 8) % (trial % 2 ? 50 : 16773376));
        }
        const auto order = sorted(keys);
        for (size_t p = 1; p < n; ++p) ASSERT_LE(keys[order[p - 1]], keys[order[p]]);
        // The order check alone would pass if one index were repeated and another lost; this shows
        // that each index occurs exactly once.
        std::vector<int16_t> all(order);
        std::sort(all.begin(), all.end());
        for (size_t p = 0; p < n; ++p) ASSERT_EQ(all[p], static_cast<int16_t>(p));
    }
}

TEST(Prune, RenumbersTheWorkedExample) {
    const std::vector<int> before = {66, 65, 259, 66, 262, 263, 261, 65, 266};
    std::vector<int> upto = before;
    upto.push_back(256);
    auto r = decode(pack_stream(upto));
    ASSERT_EQ(r->restored(), "BABABBBBBBBABAAA");
    // Code 259 has two uses, one when it is sent and one as the prefix of 261 when that is sent.
    // 260, 264 and 265 have none and will be dropped.
    struct Entry { int code, prefix, suffix, uses; };
    const Entry dictionary[] = {{259, 66, 65, 2}, {260, 65, 66, 0}, {261, 259, 66, 1}, {262, 66, 66, 2},
                                {263, 262, 66, 1}, {264, 263, 66, 0}, {265, 261, 65, 0}, {266, 65, 65, 1}};
    for (const Entry& e : dictionary) {
        SCOPED_TRACE(e.code);
        EXPECT_EQ(r->D.DICT.PREFIX[e.code], e.prefix);
        EXPECT_EQ(r->D.DICT.SUFFIX[e.code], e.suffix);
        EXPECT_EQ(r->D.DICT.USES[e.code], e.uses);
    }
    EXPECT_EQ(r->D.NEXT, 267);
    EXPECT_EQ(r->D.OLD, 266);

    // prune works on the decoded dictionary in place but on a copy of OLD, so the decoder's own
    // OLD and NEXT stay as they were.
    int16_t old = r->D.OLD;
    Dictionary& D = r->D.DICT;
    EXPECT_EQ(prune(D, old), 5);
    EXPECT_EQ(old, 259);
    // Prefixes are renumbered too: old 261 was (259, 66) and becomes 262 with prefix 260, because
    // old 259 is now 260. Slots 264 to 266 lie past the five kept entries and still hold their old
    // prefixes and suffixes.
    const Entry rewritten[] = {{259, 65, 65, 0}, {260, 66, 65, 0}, {261, 66, 66, 0}, {262, 260, 66, 0},
                               {263, 261, 66, 0}, {264, 263, 66, 0}, {265, 261, 65, 0}, {266, 65, 65, 0}};
    for (const Entry& e : rewritten) {
        SCOPED_TRACE(e.code);
        EXPECT_EQ(D.PREFIX[e.code], e.prefix);
        EXPECT_EQ(D.SUFFIX[e.code], e.suffix);
        EXPECT_EQ(D.USES[e.code], e.uses);
    }

    // The same stream with the prune in it. NEXT falls to 264; 260 makes no entry, being the first
    // code after the prune, and 68, 67 and 66 make 264 to 266, which brings NEXT back to 267.
    std::vector<int> whole = before;
    whole.insert(whole.end(), {258, 260, 68, 67, 66, 256});
    auto all = decode(pack_stream(whole));
    EXPECT_EQ(all->END, StreamEnd::END);
    EXPECT_EQ(all->restored(), "BABABBBBBBBABAAABADCB");
    EXPECT_EQ(all->D.WIDTH, 9);
    EXPECT_EQ(all->D.NEXT, 267);
    EXPECT_EQ(all->D.DICT.PREFIX[264], 260);
    EXPECT_EQ(all->D.DICT.SUFFIX[264], 68);
    EXPECT_EQ(all->D.DICT.PREFIX[265], 68);
    EXPECT_EQ(all->D.DICT.PREFIX[266], 67);
}

TEST(Prune, RestoresTheStatedEdgeStreams) {
    struct Case { const char* what; std::vector<int> codes; std::string restored; int next; };
    // In the second case the first prune keeps 259 and 260 and clears their counts, so the second
    // prune finds nothing in use while OLD is still 260. Then 65 makes no entry, 66 makes 259 and
    // 259 makes 260, leaving NEXT at 261.
    const Case cases[] = {
        {"prune as the second code retains nothing", {65, 258, 66, 259, 256}, "ABBB", 260},
        {"nothing retained while OLD is an entry code",
         {66, 65, 259, 260, 258, 258, 65, 66, 259, 256}, "BABAABABAB", 261},
        {"a pair stays in old-code order",
         {83, 69, 69, 83, 65, 87, 259, 261, 258, 260, 259, 256}, "SEESAWSEESESSE", 262},
        {"one retained entry becomes 259", {65, 66, 259, 258, 259, 67, 260, 256}, "ABABABCABC", 262},
        {"widths go back to nine after a prune at twelve",
         {65, 257, 257, 257, 66, 259, 258, 259, 256}, "ABABAB", 260},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = decode(pack_stream(c.codes));
        EXPECT_EQ(r->END, StreamEnd::END);
        EXPECT_EQ(r->restored(), c.restored);
        EXPECT_EQ(r->D.NEXT, c.next);
    }
}

TEST(Prune, KeepsAPairInOldOrderAndRenumbersOld) {
    auto r = decode(pack_stream({83, 69, 69, 83, 65, 87, 259, 261, 256}));
    int16_t old = r->D.OLD;
    ASSERT_EQ(old, 261);
    EXPECT_EQ(prune(r->D.DICT, old), 2);
    EXPECT_EQ(old, 260);
    EXPECT_EQ(r->D.DICT.PREFIX[259], 83);  // SE keeps 259 although ES has the lower key
    EXPECT_EQ(r->D.DICT.SUFFIX[259], 69);
    EXPECT_EQ(r->D.DICT.PREFIX[260], 69);
    EXPECT_EQ(r->D.DICT.SUFFIX[260], 83);
}

TEST(Prune, NothingRetainedTurnsAnEntryOldIntoFirstCode) {
    auto D = std::make_unique<Dictionary>();
    // No use count is set, so this entry is not retained although OLD names it.
    D->PREFIX[300] = 65;
    D->SUFFIX[300] = 66;
    int16_t old = 300;
    EXPECT_EQ(prune(*D, old), 0);
    EXPECT_EQ(old, FIRST_CODE);
    EXPECT_EQ(D->PREFIX[300], 65);  // untouched: no longer an entry
    int16_t byte_old = 65;
    EXPECT_EQ(prune(*D, byte_old), 0);
    EXPECT_EQ(byte_old, 65);
}

TEST(Prune, RetainsAllOfTheScannedRangeAndLeavesTheLastSlot) {
    auto D = std::make_unique<Dictionary>();
    // Entries whose keys fall as their codes rise: the whole range is rewritten reversed.
    for (int b = FIRST_CODE; b < 4096; ++b) {
        // Each 256 codes share a prefix while the suffix falls from 255 to 0: 259 is (4095, 255),
        // 514 is (4095, 0) and 515 is (4094, 255). All keys are therefore distinct.
        D->PREFIX[b] = static_cast<int16_t>(4095 - (b - FIRST_CODE) / 256);
        D->SUFFIX[b] = static_cast<int16_t>(255 - (b - FIRST_CODE) % 256);
        D->USES[b] = 1;
    }
    // Slot 4096 has a count above 0 but lies past the scan, which ends at 4095; it must be neither
    // retained nor cleared.
    D->PREFIX[4096] = 77;
    D->USES[4096] = 5;
    int16_t old = 4095;
    EXPECT_EQ(prune(*D, old), 3837);
    EXPECT_EQ(old, FIRST_CODE);  // the last code had the lowest key
    // New code 259 + p holds old code 4095 - p; its prefix, an old entry code, is renumbered
    // the same way, and its suffix is copied.
    for (int p = 0; p < 3837; ++p) {
        SCOPED_TRACE(p);
        const int was = 4095 - p;
        // For p = 0 the old code is 4095, whose entry was (4081, 3); prefix 4081 becomes 273, and
        // the suffix stays 3.
        ASSERT_EQ(D->SUFFIX[FIRST_CODE + p], 255 - (was - FIRST_CODE) % 256);
        ASSERT_EQ(D->PREFIX[FIRST_CODE + p], FIRST_CODE + (was - FIRST_CODE) / 256);
        ASSERT_EQ(D->USES[FIRST_CODE + p], 0);
    }
    EXPECT_EQ(D->PREFIX[4096], 77);
    EXPECT_EQ(D->USES[4096], 5);
}

TEST(Prune, LeavesByteCodeCountsAlone) {
    auto D = std::make_unique<Dictionary>();
    // 256 is below FIRST_CODE, so even a positive count there is not scanned.
    D->USES[256] = 3;
    D->USES[259] = -2;  // a count that wrapped: not above 0, so not retained
    int16_t old = 65;
    EXPECT_EQ(prune(*D, old), 0);
    EXPECT_EQ(D->USES[256], 3);
    EXPECT_EQ(D->USES[259], -2);
}

}  // namespace
}  // namespace unflosk
