#include "decode/decoder.h"

#include <gtest/gtest.h>

#include "support/decode_run.h"
#include "support/pack_codes.h"

namespace unflosk {
namespace {

using test::decode;
using test::pack_stream;

struct Entry { int code, prefix, suffix, uses; };

void expect_entries(const Decoder& D, const std::vector<Entry>& entries) {
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.code);
        EXPECT_EQ(D.DICT.PREFIX[e.code], e.prefix);
        EXPECT_EQ(D.DICT.SUFFIX[e.code], e.suffix);
        EXPECT_EQ(D.DICT.USES[e.code], e.uses);
    }
}

TEST(Decoder, RestoresTheWorkedExampleAndBuildsItsEntries) {
    auto r = decode(pack_stream({65, 66, 259, 261, 260, 256}));
    EXPECT_EQ(r->END, StreamEnd::END);
    EXPECT_EQ(r->restored(), "ABABABABA");
    EXPECT_EQ(r->D.NEXT, 263);
    EXPECT_EQ(r->D.OLD, 260);
    EXPECT_EQ(r->D.FIN, 66);
    expect_entries(r->D, {{259, 65, 66, 2}, {260, 66, 65, 1}, {261, 259, 65, 1}, {262, 261, 66, 0}});
}

TEST(Decoder, RestoresThePackedBytesOfTheBitExample) {
    auto r = decode({0x41, 0x84, 0x04, 0x1C, 0x08, 0x20});
    EXPECT_EQ(r->END, StreamEnd::END);
    EXPECT_EQ(r->restored(), "ABAB");
    EXPECT_EQ(r->D.WIDTH, 10);
    expect_entries(r->D, {{259, 65, 66, 1}, {260, 66, 65, 0}});
}

TEST(Decoder, RestoresSmallStreams) {
    struct Case { const char* what; std::vector<int> codes; std::string restored; };
    const Case cases[] = {
        {"end right after the first code", {65, 256}, "A"},
        {"a code equal to NEXT second", {66, 259, 256}, "BBB"},
        {"a run of one byte", {98, 259, 260, 261, 256}, "bbbbbbbbbb"},
        {"first code 256 is the byte 0", {256, 65, 256}, std::string("\0A", 2)},
        {"first code 257 is the byte 1, no widening", {257, 65, 256}, "\x01" "A"},
        {"first code 258 is the byte 2, no prune", {258, 65, 256}, "\x02" "A"},
        {"a first code above 258 writes its low bits", {0x141, 256}, "A"},
        {"a widen between two codes keeps their entry", {65, 257, 66, 259, 256}, "ABAB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = decode(pack_stream(c.codes));
        EXPECT_EQ(r->END, StreamEnd::END);
        EXPECT_EQ(r->restored(), c.restored);
    }
}

TEST(Decoder, CountsTheChainOfARun) {
    auto r = decode(pack_stream({98, 259, 260, 261, 256}));
    expect_entries(r->D, {{259, 98, 98, 3}, {260, 259, 98, 2}, {261, 260, 98, 1}});
    EXPECT_EQ(r->D.NEXT, 262);
}

TEST(Decoder, ReservedFirstCodeBecomesAPrefixTheWalkPassesThrough) {
    // The first code 256 becomes OLD and so the PREFIX of 259; a walk from 259 continues
    // through 256 (above 255), whose slot holds no entry: SUFFIX 0, PREFIX 0.
    auto r = decode(pack_stream({256, 65, 259, 256}));
    EXPECT_EQ(r->END, StreamEnd::END);
    EXPECT_EQ(r->restored(), std::string("\0A\0\0A", 5));
    EXPECT_EQ(r->D.DICT.USES[256], 1);
}

TEST(Decoder, RejectsACodeAboveNextBeforeWritingIt) {
    struct Case { const char* what; std::vector<int> codes; std::string restored; };
    const Case cases[] = {
        {"second code 260", {65, 260}, "A"},
        {"second code 511", {65, 511}, "A"},
        {"after some entries", {65, 66, 259, 263}, "ABAB"},
        {"a fourth widen", {65, 257, 257, 257, 257}, "A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = decode(pack_stream(c.codes));
        EXPECT_EQ(r->END, StreamEnd::CORRUPT);
        EXPECT_EQ(r->restored(), c.restored);
    }
}

TEST(Decoder, PruneMakesNoEntryForTheNextCode) {
    // 65, prune (nothing counted), 66 makes no entry, 259 equals NEXT and restores BB.
    for (const auto& codes : {std::vector<int>{65, 258, 66, 259, 256},
                              std::vector<int>{65, 258, 257, 66, 259, 256}}) {
        auto r = decode(pack_stream(codes));
        EXPECT_EQ(r->END, StreamEnd::END);
        EXPECT_EQ(r->restored(), "ABBB");
        expect_entries(r->D, {{259, 66, 66, 1}});
        EXPECT_EQ(r->D.NEXT, 260);
    }
}

TEST(Decoder, ZerosPastTheEndFillTheDictionaryAndEndAsCorrupt) {
    // A stream cut short: the zero codes past its end make entries until the one at 4096
    // exists; the next decoded code would make an entry at 4097.
    auto r = decode(pack_stream({65, 66}));
    EXPECT_EQ(r->END, StreamEnd::CORRUPT);
    EXPECT_EQ(r->D.NEXT, 4097);
    const std::string restored = r->restored();
    ASSERT_EQ(restored.size(), 2u + (4097 - 260));
    EXPECT_EQ(restored.substr(0, 2), "AB");
}

TEST(Decoder, EndsACyclicChainAsCorrupt) {
    // Nothing retained, then 259 equal to NEXT: its slot is counted but no entry is made,
    // and the entry 259 made next extends 259 itself. Naming it walks a cycle.
    auto r = decode(pack_stream({65, 258, 259, 66, 259, 256}));
    EXPECT_EQ(r->END, StreamEnd::CORRUPT);
    EXPECT_EQ(r->D.DICT.PREFIX[259], 259);
    EXPECT_EQ(r->D.SP, 0);
}

}  // namespace
}  // namespace unflosk
