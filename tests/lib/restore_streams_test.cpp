// The stream rules of flosk_restore: checks, further streams, padding and every kind of
// damage, on streams written code by code. Whatever the ending, the sink must hold exactly
// what salvage keeps, and the same must come through flosk_restore_stream in any pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "flosk.h"
#include "run/memory_run.h"
#include "support/checks.h"
#include "support/pack_codes.h"

namespace unflosk {
namespace {

using test::concat;
using test::pack_stream;
using test::with_widths;
using test::with_check;
using Bytes = std::vector<uint8_t>;

// What unflosk restores from a whole stream.
Bytes restored(const Bytes& packed) {
    const MemoryRestore r = restore_memory_literal(packed);
    // A stream that does not end well fails the test here but still hands back its bytes, so the
    // caller goes on. Expected bytes come through restore_memory_literal and not through the
    // flosk_restore calls under test.
    EXPECT_EQ(r.END, Ending::RESTORED);
    return r.BYTES;
}

// A stream that is damaged at the code at index: where that code starts, and what unflosk
// restores from the codes before it, closed with END_CODE.
struct Damaged {
    Bytes PACKED;
    // Counted from the first bit of PACKED; a case that puts another stream in front has to add
    // that stream's bits.
    int64_t BIT = 0;
    // Stays empty when the damaged code is the first one.
    Bytes BEFORE;
};

// BIT is the sum of the widths before index. For {65, 66, 67, 263} at index 3 that is 3 * 9 = 27,
// and BEFORE is "ABC". The index must name a code in values, since its width is read for the
// closing code.
Damaged damaged_at(const std::vector<int>& values, size_t index) {
    const auto codes = with_widths(values);
    Damaged d{test::pack_codes(codes), 0, {}};
    for (size_t i = 0; i < index; ++i) d.BIT += codes[i].WIDTH;
    if (index > 0) {
        // The head keeps the widths worked out for the full list, so its bits equal those of
        // PACKED up to BIT.
        std::vector<test::Code> head(codes.begin(), codes.begin() + static_cast<ptrdiff_t>(index));
        // END_CODE takes the width of the code it replaces, the width a reader has reached at that
        // point. Any other width would be read as a different code.
        head.push_back({256, codes[index].WIDTH});
        d.BEFORE = restored(test::pack_codes(head));
    }
    return d;
}

// 'a', then every code equal to NEXT from 259 to last, widening where NEXT needs it: each
// restores one 'a' more than the one before.
std::vector<int> a_run(int last) {
    // The first code restores one byte and code c restores c - 257, so 259 gives 2 bytes and 1800
    // gives 1543.
    std::vector<int> codes = {97};
    for (int c = 259; c <= last; ++c) {
        // The widen code has to come before the first code that no longer fits: 512 needs 10 bits,
        // 1024 needs 11 and 2048 needs 12.
        if (c == 512 || c == 1024 || c == 2048) codes.push_back(257);
        codes.push_back(c);
    }
    return codes;
}
// Works on its own copy of codes, so the caller's list stays as it was.
std::vector<int> plus(std::vector<int> codes, std::initializer_list<int> more) {
    codes.insert(codes.end(), more);
    return codes;
}

// The fixtures build on one another, and globals in one source file are initialised in the order
// they are written: the streams and their bytes must stay above the checked forms. In S1, code 259
// is the entry made from the first two letters, so three codes before the end give four bytes.
const Bytes S1 = pack_stream({65, 66, 259, 256});  // ABAB
const Bytes S2 = pack_stream({67, 68, 69, 256});   // CDE
const Bytes S3 = pack_stream({70, 256});           // F
const Bytes R1 = test::bytes("ABAB");
const Bytes R2 = test::bytes("CDE");
const Bytes R3 = test::bytes("F");
const Bytes A = with_check(S1, R1);
const Bytes B = with_check(S2, R2);
const Bytes C = with_check(S3, R3);

// Flips one bit in the last byte, which belongs to the check because the check ends the stream.
// The stream and the length of the whole stay the same.
Bytes wrong_crc(Bytes checked) {
    checked.back() ^= 0x01;
    return checked;
}
// Takes the check alone, not a stream with its check: index 3 counts from the check's first byte.
Bytes retagged(Bytes check) {
    check[3] = '2';
    return check;
}
// n must not be more than the size: the subtraction is unsigned and would wrap to a huge length.
Bytes cut(Bytes bytes, size_t n) {
    bytes.resize(bytes.size() - n);
    return bytes;
}
// Round brackets are needed: with braces this would be a list of two bytes, n and value.
Bytes repeated(uint8_t value, size_t n) { return Bytes(n, value); }
int64_t bits(const Bytes& b) { return static_cast<int64_t>(b.size()) * 8; }

struct RuleCase {
    std::string WHAT;
    Bytes INPUT;
    flosk_status STATUS;
    Bytes SINK;  // exactly what the sink must hold
    flosk_damage DAMAGE = FLOSK_DAMAGE_NONE;
    int64_t DAMAGE_BIT = 0;  // in the whole input, when DAMAGED
    // Counts streams that were read to their end and accepted. One that breaks off inside its
    // codes is not counted, so damage in the first stream leaves 0.
    unsigned STREAMS = 0;
    // Can be lower than STREAMS: a first stream with a wrong check still counts as a stream, but
    // not as a checked one.
    unsigned CHECKED = 0;
    // Bytes after the last thing accepted, whether they are padding or damage.
    uint64_t TRAILING = 0;
    // 1 when the trailing bytes are all zero or all 0x1A. A mix of the two is damage, not padding.
    int PADDING = 0;
};

// Fits damage inside the first stream only: BIT is used without an offset, and the stream, check
// and trailing counts keep their zeros.
RuleCase damage_case(const std::string& what, const Damaged& d, flosk_damage kind) {
    return {what, d.PACKED, FLOSK_DAMAGED, d.BEFORE, kind, d.BIT};
}

// A short further stream is accepted only when it restores whole and its check matches. Otherwise
// nothing of it reaches the sink, the damage lies where the last accepted check ended, and the
// rest is trailing. For A followed by S2 that means R1 in the sink, damage at bits(A) and
// S2.size() trailing bytes.
std::vector<RuleCase> rule_cases() {
    const Damaged above = damaged_at({65, 66, 67, 263}, 3);  // NEXT is 261 when 263 comes
    // Three widen codes take the width from 9 to 12 bits, so the fourth has nowhere to go. It
    // starts at bit 9 + 9 + 9 + 10 + 11 + 12 = 60.
    const Damaged widen = damaged_at({65, 66, 257, 257, 257, 67, 257}, 6);
    // The first code makes no entry and the second makes 259, so code number k makes entry 257 +
    // k. The codes are all 65 and never widen, which puts the damage at bit 3839 * 9 = 34551.
    std::vector<int> full(3840, 65);  // the 3840th would make entry 4097
    const Damaged dictionary_full = damaged_at(full, 3839);
    // From the catalogue of bad streams: the cycle at 260 is retained by the prune.
    const Damaged cycle = damaged_at({65, 66, 259, 258, 260, 67, 258, 260}, 7);
    // After one code NEXT is 259, so 260 is already out of reach. Damage this early is reported as
    // input that is not packed, though the first byte is still in the sink.
    const Damaged second = damaged_at({65, 260}, 1);
    const Damaged first_impossible = damaged_at({300, 66, 263}, 2);  // NEXT is 260
    // The last case shows how plain text reads as 9-bit codes, lowest bits first. "hell" gives
    // 360, 50 and 283. The first restores its low byte, 104 or 'h', the second is '2', and the
    // third is above NEXT, then 260, so the damage is at bit 18.
    return {
        {"one stream without a check", S1, FLOSK_OK, R1, FLOSK_DAMAGE_NONE, 0, 1, 0},
        {"one stream and its check", A, FLOSK_OK, R1, FLOSK_DAMAGE_NONE, 0, 1, 1},
        {"two streams, each with its check", concat({A, B}), FLOSK_OK, concat({R1, R2}),
         FLOSK_DAMAGE_NONE, 0, 2, 2},
        {"three streams", concat({A, B, C}), FLOSK_OK, concat({R1, R2, R3}), FLOSK_DAMAGE_NONE, 0,
         3, 3},
        {"the first code 256 restores a zero byte, as unflosk restores it",
         pack_stream({256, 259, 256}), FLOSK_OK, Bytes(3, 0), FLOSK_DAMAGE_NONE, 0, 1, 0},

        {"a check, then one zero byte", concat({A, {0}}), FLOSK_OK, R1, FLOSK_DAMAGE_NONE, 0, 1, 1,
         1, 1},
        {"two checks, then 0x1A to the end of a block", concat({A, B, repeated(0x1A, 93)}),
         FLOSK_OK, concat({R1, R2}), FLOSK_DAMAGE_NONE, 0, 2, 2, 93, 1},
        {"no check, then zeros", concat({S1, repeated(0, 300)}), FLOSK_OK, R1, FLOSK_DAMAGE_NONE, 0,
         1, 0, 300, 1},
        {"no check, then one 0x1A", concat({S1, {0x1A}}), FLOSK_OK, R1, FLOSK_DAMAGE_NONE, 0, 1, 0,
         1, 1},
        {"zeros longer than a read", concat({A, repeated(0, 200000)}), FLOSK_OK, R1,
         FLOSK_DAMAGE_NONE, 0, 1, 1, 200000, 1},

        {"a check, then zeros and 0x1A mixed", concat({A, {0, 0, 0x1A}}), FLOSK_DAMAGED, R1,
         FLOSK_DAMAGE_AFTER_CHECK, bits(A), 1, 1, 3},
        {"no check, then zeros and 0x1A mixed", concat({S1, {0, 0x1A}}), FLOSK_DAMAGED, R1,
         FLOSK_DAMAGE_UNCHECKED_TAIL, bits(S1), 1, 0, 2},
        {"a check, then text", concat({A, test::bytes("junk\n")}), FLOSK_DAMAGED, R1,
         FLOSK_DAMAGE_AFTER_CHECK, bits(A), 1, 1, 5},
        {"no check, then text", concat({S1, test::bytes("junk\n")}), FLOSK_DAMAGED, R1,
         FLOSK_DAMAGE_UNCHECKED_TAIL, bits(S1), 1, 0, 5},
        {"a check, then zeros, then a stream with its check", concat({A, repeated(0, 5), B}),
         FLOSK_DAMAGED, R1, FLOSK_DAMAGE_AFTER_CHECK, bits(A), 1, 1, 5 + B.size()},
        {"two streams, then a zero run longer than a read and text",
         concat({A, B, repeated(0, 150000), test::bytes("x")}), FLOSK_DAMAGED, concat({R1, R2}),
         FLOSK_DAMAGE_AFTER_CHECK, bits(concat({A, B})), 2, 2, 150001},

        {"the only check cut short", concat({S1, cut(test::check_of(R1), 8)}), FLOSK_DAMAGED, R1,
         FLOSK_DAMAGE_UNCHECKED_TAIL, bits(S1), 1, 0, 8},
        {"a further stream's check cut short", concat({A, cut(B, 1)}), FLOSK_DAMAGED, R1,
         FLOSK_DAMAGE_AFTER_CHECK, bits(A), 1, 1, B.size() - 1},
        {"a check with the wrong CRC", wrong_crc(A), FLOSK_DAMAGED, R1, FLOSK_DAMAGE_WRONG_CHECK,
         bits(S1), 1, 0},
        {"a check with the wrong CRC, then more", concat({wrong_crc(A), B}), FLOSK_DAMAGED, R1,
         FLOSK_DAMAGE_WRONG_CHECK, bits(S1), 1, 0},
        {"a check of another length is not the stream's", with_check(S1, test::bytes("ABA")),
         FLOSK_DAMAGED, R1, FLOSK_DAMAGE_UNCHECKED_TAIL, bits(S1), 1, 0, 16},
        {"a check with another tag is not one", concat({S1, retagged(test::check_of(R1))}),
         FLOSK_DAMAGED, R1, FLOSK_DAMAGE_UNCHECKED_TAIL, bits(S1), 1, 0, 16},
        {"a further stream with the wrong CRC", concat({A, wrong_crc(B)}), FLOSK_DAMAGED, R1,
         FLOSK_DAMAGE_AFTER_CHECK, bits(A), 1, 1, B.size()},
        {"a further stream without a check", concat({A, S2}), FLOSK_DAMAGED, R1,
         FLOSK_DAMAGE_AFTER_CHECK, bits(A), 1, 1, S2.size()},
        {"a further stream with a damaged code", concat({A, B, above.PACKED}), FLOSK_DAMAGED,
         concat({R1, R2}), FLOSK_DAMAGE_AFTER_CHECK, bits(concat({A, B})), 2, 2,
         above.PACKED.size()},

        damage_case("a code above the next entry", above, FLOSK_DAMAGE_CODE_ABOVE_NEXT),
        damage_case("a fourth widen code", widen, FLOSK_DAMAGE_FOURTH_WIDEN),
        damage_case("a code after the dictionary is full", dictionary_full,
                    FLOSK_DAMAGE_DICTIONARY_FULL),
        damage_case("a chain that never ends", cycle, FLOSK_DAMAGE_CYCLIC_CHAIN),
        // Four codes in 36 bits, then no END_CODE: the next code would need bits 36 to 44.
        {"the input ends before the end code", pack_stream({65, 66, 67, 68}), FLOSK_DAMAGED,
         test::bytes("ABCD"), FLOSK_DAMAGE_TRUNCATED, 36},
        damage_case("the second code above the next entry", second, FLOSK_DAMAGE_NOT_PACKED),
        damage_case("a first code above 255 in a damaged stream", first_impossible,
                    FLOSK_DAMAGE_NOT_PACKED),
        {"an empty input", {}, FLOSK_DAMAGED, {}, FLOSK_DAMAGE_NOT_PACKED, 0},
        {"one byte", {0x41}, FLOSK_DAMAGED, {}, FLOSK_DAMAGE_NOT_PACKED, 0},
        {"text", test::bytes("hello, world\n"), FLOSK_DAMAGED, test::bytes("h2"),
         FLOSK_DAMAGE_NOT_PACKED, 18},
    };
}

struct Restore {
    flosk_status STATUS = FLOSK_ERROR;
    flosk_report REPORT{};
    Bytes SINK;
};

// ctx must point to a Bytes. Pieces are appended in the order they come, an empty piece fails the
// test, and returning 0 lets the restore go on.
int collect(void* ctx, const void* data, size_t size) {
    auto& sink = *static_cast<Bytes*>(ctx);
    EXPECT_GT(size, 0u);
    const auto* p = static_cast<const uint8_t*>(data);
    sink.insert(sink.end(), p, p + size);
    return 0;
}

Restore restore(const Bytes& input) {
    Restore r;
    r.STATUS = flosk_restore(input.data(), input.size(), collect, &r.SINK, &r.REPORT);
    return r;
}

// Hands out the input in pieces of the sizes given, in turn: the library must not care.
struct Pieces {
    // Borrowed, not copied: the input must outlive the reading.
    const Bytes* INPUT = nullptr;
    // Must hold at least one size, as the turn is taken modulo the count. No size may be 0,
    // because a read of 0 bytes also marks the end of the input.
    std::vector<size_t> SIZES;
    size_t POS = 0;
    size_t TURN = 0;
};

ptrdiff_t read_pieces(void* ctx, void* buffer, size_t size) {
    auto& p = *static_cast<Pieces*>(ctx);
    // The smallest of buffer, turn and remainder wins. Ten bytes in sizes {7, 1, 3} come as 7, 1,
    // 2 and then 0, given a buffer of at least 7. A turn is used up by each call, even when the
    // buffer cut it short.
    const size_t want =
        std::min({size, p.SIZES[p.TURN++ % p.SIZES.size()], p.INPUT->size() - p.POS});
    std::copy_n(p.INPUT->data() + p.POS, want, static_cast<uint8_t*>(buffer));
    p.POS += want;
    return static_cast<ptrdiff_t>(want);
}

Restore restore_in_pieces(const Bytes& input, std::vector<size_t> sizes) {
    Restore r;
    Pieces p{&input, std::move(sizes)};
    // The two null arguments before the report are the progress callback and its context.
    r.STATUS = flosk_restore_stream(read_pieces, &p, collect, &r.SINK, nullptr, nullptr, &r.REPORT);
    return r;
}

// Judges memory and streaming runs alike, so both are held to the same report as well as the same
// bytes.
void expect_case(const RuleCase& c, const Restore& r) {
    EXPECT_EQ(r.STATUS, c.STATUS) << (r.REPORT.reason != nullptr ? r.REPORT.reason : "");
    EXPECT_EQ(r.SINK, c.SINK);
    EXPECT_EQ(r.REPORT.restored, c.SINK.size());
    EXPECT_EQ(r.REPORT.damage, c.DAMAGE);
    EXPECT_EQ(r.REPORT.streams, c.STREAMS);
    EXPECT_EQ(r.REPORT.checked, c.CHECKED);
    EXPECT_EQ(r.REPORT.trailing, c.TRAILING);
    EXPECT_EQ(r.REPORT.padding, c.PADDING);
    if (c.STATUS == FLOSK_DAMAGED) {
        // The bit position is split into a byte and a bit within it, and consumed is rounded up to
        // whole bytes. Bit 27 gives byte 3, bit 3 and 4 bytes consumed; damage on a byte boundary
        // adds nothing.
        EXPECT_EQ(r.REPORT.damage_byte, static_cast<uint64_t>(c.DAMAGE_BIT / 8));
        EXPECT_EQ(r.REPORT.damage_bit, static_cast<unsigned>(c.DAMAGE_BIT % 8));
        EXPECT_EQ(r.REPORT.consumed, static_cast<uint64_t>((c.DAMAGE_BIT + 7) / 8));
        ASSERT_NE(r.REPORT.reason, nullptr);
    } else {
        // Padding is not counted as consumed, and on success it is the one thing that leaves a
        // reason in the report.
        EXPECT_EQ(r.REPORT.consumed, c.INPUT.size() - c.TRAILING);
        EXPECT_EQ(r.REPORT.reason != nullptr, c.PADDING == 1);
    }
}

// The other tests take R1, R2 and R3 on trust as the contents of S1, S2 and S3; a wrong fixture
// shows up here first.
TEST(RestoreStreams, FixturesRestoreAsStated) {
    EXPECT_EQ(restored(S1), R1);
    EXPECT_EQ(restored(S2), R2);
    EXPECT_EQ(restored(S3), R3);
}

TEST(RestoreStreams, EachRuleEndsAsStatedWithTheSalvageInTheSink) {
    for (const RuleCase& c : rule_cases()) {
        SCOPED_TRACE(c.WHAT);
        expect_case(c, restore(c.INPUT));
    }
}

TEST(RestoreStreams, StreamingInAnyPiecesEqualsMemory) {
    // Single bytes split each code and check across reads, the uneven sizes move the cuts about,
    // and the last pattern offers more than these inputs hold, so the library's own buffer sets
    // the pace.
    const std::vector<std::vector<size_t>> patterns = {{1}, {7, 1, 3}, {4999, 5001}, {1 << 20}};
    for (const RuleCase& c : rule_cases()) {
        for (const auto& sizes : patterns) {
            SCOPED_TRACE(c.WHAT + ", pieces of " + std::to_string(sizes[0]));
            expect_case(c, restore_in_pieces(c.INPUT, sizes));
        }
    }
}

// The bad code comes last, so no END_CODE is needed. Without widen codes NEXT is 258 plus the
// number of good codes before it: 3 give 261, 1 gives 259 and 3839 give 4097.
TEST(RestoreStreams, DamageKindsNameTheirCodeAndNextEntry) {
    const struct {
        const char* WHAT;
        std::vector<int> CODES;
        int CODE;
        int NEXT;
    } cases[] = {
        {"above the next entry", {65, 66, 67, 263}, 263, 261},
        {"the second code", {65, 260}, 260, 259},
        {"after the dictionary is full", std::vector<int>(3840, 65), 65, 4097},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.WHAT);
        const Restore r = restore(pack_stream(c.CODES));
        EXPECT_EQ(r.STATUS, FLOSK_DAMAGED);
        EXPECT_EQ(r.REPORT.bad_code, c.CODE);
        EXPECT_EQ(r.REPORT.next_entry, c.NEXT);
    }
}

// A further stream that restores more than the library holds back is passed on as a stream
// of its own: its failures are then damage at their own place, and the sink holds what
// salvage keeps.
TEST(RestoreStreams, AFurtherStreamPastTheHoldLimitIsTakenAsAStream) {
    // The run restores 1 + 2 + ... + 1543 = 1191196 bytes, while its codes stay few.
    const Bytes big = pack_stream(plus(a_run(1800), {256}));
    const Bytes big_restored = restored(big);
    // Guards the premise: a smaller stream would be held back and judged by the rule for short
    // further streams, with other expected results.
    ASSERT_GT(big_restored.size(), 1u << 20);
    const Bytes big_checked = with_check(big, big_restored);
    // The size of the run is the index of the code added after it. NEXT is 1801 there, so 1900 is
    // too high though it still fits in 11 bits.
    const Damaged big_damaged = damaged_at(plus(a_run(1800), {1900}), a_run(1800).size());
    ASSERT_GT(big_damaged.BEFORE.size(), 1u << 20);
    // Positions count from the start of the whole input, so each place inside the big stream is
    // moved on by the length of A.
    const int64_t after_a = bits(A);
    const RuleCase cases[] = {
        {"with its check", concat({A, big_checked}), FLOSK_OK, concat({R1, big_restored}),
         FLOSK_DAMAGE_NONE, 0, 2, 2},
        {"with the wrong CRC", concat({A, wrong_crc(big_checked)}), FLOSK_DAMAGED,
         concat({R1, big_restored}), FLOSK_DAMAGE_WRONG_CHECK, after_a + bits(big), 2, 1},
        {"without its check", concat({A, big}), FLOSK_DAMAGED, concat({R1, big_restored}),
         FLOSK_DAMAGE_MISSING_CHECK, after_a + bits(big), 2, 1},
        {"with a damaged code", concat({A, big_damaged.PACKED}), FLOSK_DAMAGED,
         concat({R1, big_damaged.BEFORE}), FLOSK_DAMAGE_CODE_ABOVE_NEXT, after_a + big_damaged.BIT,
         1, 1},
        {"with its check, then text", concat({A, big_checked, test::bytes("junk")}), FLOSK_DAMAGED,
         concat({R1, big_restored}), FLOSK_DAMAGE_AFTER_CHECK, after_a + bits(big_checked), 2, 2,
         4},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.WHAT);
        expect_case(c, restore(c.INPUT));
        expect_case(c, restore_in_pieces(c.INPUT, {65536, 3}));
    }
}

struct Ticks {
    std::vector<uint64_t> CONSUMED;
};

std::vector<uint64_t> ticks_of(const Bytes& input) {
    Ticks t;
    Bytes sink;
    Pieces p{&input, {4096}};
    // The lambda captures nothing, as it must to become a plain function pointer; it reaches the
    // list through its context.
    const flosk_status s = flosk_restore_stream(
        read_pieces, &p, collect, &sink,
        [](void* ctx, uint64_t consumed) {
            static_cast<Ticks*>(ctx)->CONSUMED.push_back(consumed);
        },
        &t, nullptr);
    EXPECT_EQ(s, FLOSK_OK);
    return t.CONSUMED;
}

TEST(RestoreStreams, ProgressCountsFromTheStartOfTheWholeInput) {
    const Bytes first = test::letter_stream(2500, {256});
    const Bytes second = test::letter_stream(1500, {256});
    const Bytes a = with_check(first, restored(first));
    const Bytes b = with_check(second, restored(second));
    const auto alone_a = ticks_of(a);
    const auto alone_b = ticks_of(b);
    // Both streams must tick when read alone, or the comparison at the end would prove nothing
    // about the second one's offset.
    ASSERT_EQ(alone_a.size(), 2u);  // 2500 codes and a few reserved ones tick twice
    ASSERT_EQ(alone_b.size(), 1u);
    std::vector<uint64_t> expected = alone_a;
    // A tick at t in the second stream alone is expected at a.size() + t. The match also shows
    // that the spacing of ticks starts afresh with each stream.
    for (uint64_t t : alone_b) expected.push_back(a.size() + t);
    EXPECT_EQ(ticks_of(concat({a, b})), expected);
}

}  // namespace
}  // namespace unflosk
