// The restore's rules (checks, further streams, padding, every kind of damage, inputs that
// are not packed) on streams written code by code, and the restorer context that every
// restore is built on: whatever the ending, the output holds exactly what salvage keeps,
// and the same bytes, status and report come out for every way of cutting the input and
// every room for the output, from the one-shot calls and from a context used again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "encode/encoder.h"
#include "flosk.h"
#include "run/memory_run.h"
#include "support/checks.h"
#include "support/context_run.h"
#include "support/inputs.h"
#include "support/pack_codes.h"

namespace unflosk {
namespace {

using test::concat;
using test::pack_stream;
using test::with_check;
using test::with_widths;
using Bytes = std::vector<uint8_t>;

// What unflosk restores from a whole stream.
Bytes restored(const Bytes& packed) {
    const MemoryRestore r = restore_memory_literal(packed);
    // EXPECT rather than ASSERT, since a function that returns a value cannot use gtest's fatal
    // checks. A restore that ends otherwise is reported here, and its bytes still go back to the
    // caller for comparison.
    EXPECT_EQ(r.END, Ending::RESTORED);
    return r.BYTES;
}

using test::after_lead;
using test::LEAD_BITS;
using test::LEAD_LETTERS;
// Damage inside the first FLOSK_NOT_PACKED_WITHIN bytes is reported as FLOSK_DAMAGE_NOT_PACKED
// with an empty sink. The lead has to be longer than that, or the cases built on
// damaged_after_lead would end as not packed instead of with the kind they name.
static_assert(LEAD_BITS > FLOSK_NOT_PACKED_WITHIN * 8);

// A stream that is damaged at the code at index: where that code starts, and what unflosk
// restores from the codes before it, closed with END_CODE.
struct Damaged {
    Bytes PACKED;
    // Counted from the start of PACKED. A case that puts other streams first has to add their
    // length, as after_a + big_damaged.BIT does further down.
    int64_t BIT = 0;
    Bytes BEFORE;
};

// The position is the sum of the widths before index, not 9 * index, because a 257 widens the
// codes after it. For {65, 66, 257, 257, 257, 67, 257} and index 6 that is 3 * 9 + 10 + 11 + 12 =
// 60. The expected bytes come from restoring the sound codes alone, so index must be below
// values.size() and the codes before it must be good.
Damaged damaged_at(const std::vector<int>& values, size_t index) {
    const auto codes = with_widths(values);
    Damaged d{test::pack_codes(codes), 0, {}};
    for (size_t i = 0; i < index; ++i) d.BIT += codes[i].WIDTH;
    // With index 0 BEFORE stays empty. A stream holding just the end code could not stand in for
    // it, because 256 as the first code restores a zero byte instead of ending the stream.
    if (index > 0) {
        std::vector<test::Code> head(codes.begin(), codes.begin() + static_cast<ptrdiff_t>(index));
        // The end code takes the width of the code it replaces, which is the width in force at
        // that place; with another width the reader would see different bits. It makes no entry,
        // so this also works where the dictionary is already full.
        head.push_back({256, codes[index].WIDTH});
        d.BEFORE = restored(test::pack_codes(head));
    }
    return d;
}

// The same, with the lead before the codes.
Damaged damaged_after_lead(const std::vector<int>& values, size_t index) {
    // The lead puts LEAD_LETTERS + 2 codes in front, and index counts within values, so it moves
    // by as much. The lead's entries do not count for the codes after it: after 65, 66, 67 NEXT is
    // 261, just as in a new stream.
    return damaged_at(after_lead(values), index + LEAD_LETTERS + 2);
}

// 'a', then every code equal to NEXT from 259 to last, widening where NEXT needs it: each
// restores one 'a' more than the one before.
std::vector<int> a_run(int last) {
    // Small input, large output: a_run(1800) has 1542 codes after the first, restoring 2, 3, ...
    // 1543 bytes, so 1543 * 1544 / 2 = 1191196 bytes in total. That is how the hold limit tests
    // get past 1 << 20 bytes.
    std::vector<int> codes = {97};
    for (int c = 259; c <= last; ++c) {
        // 512, 1024 and 2048 are the first codes that need 10, 11 and 12 bits. The widen code has
        // to come before them, still in the old width. A fourth widen is damage, so last must stay
        // below 4096.
        if (c == 512 || c == 1024 || c == 2048) codes.push_back(257);
        codes.push_back(c);
    }
    return codes;
}
std::vector<int> plus(std::vector<int> codes, std::initializer_list<int> more) {
    codes.insert(codes.end(), more);
    return codes;
}

// n letters at 9 bits, a widen, then m letters at 10 bits: the next code starts at bit
// 9 * (n + 1) + 10 * m.
std::vector<int> letters_then_wider(int n, int m) {
    std::vector<int> codes;
    for (int i = 0; i < n; ++i) codes.push_back('a' + i % 26);
    codes.push_back(257);
    for (int i = 0; i < m; ++i) codes.push_back('a' + i % 26);
    return codes;
}

// 66 after 65 makes the first entry, 259, which stands for AB; 259 then restores it again. These
// streams have no check. Constants in one file are initialised from top to bottom, so S1 to S3 and
// R1 to R3 must stay above A, B and C, which are built from them.
const Bytes S1 = pack_stream({65, 66, 259, 256});  // ABAB
const Bytes S2 = pack_stream({67, 68, 69, 256});   // CDE
const Bytes S3 = pack_stream({70, 256});           // F
const Bytes R1 = test::bytes("ABAB");
const Bytes R2 = test::bytes("CDE");
const Bytes R3 = test::bytes("F");
// The stream followed by the check of its restored bytes. The check begins on the byte after the
// stream, so bits(S1) is both where the stream ends and where a bad check is reported.
const Bytes A = with_check(S1, R1);
const Bytes B = with_check(S2, R2);
const Bytes C = with_check(S3, R3);

Bytes wrong_crc(Bytes checked) {
    // The CRC reaches to the last byte of the check, so one flipped bit there leaves the tag and
    // the length right and the CRC wrong. The input must end with its check.
    checked.back() ^= 0x01;
    return checked;
}
Bytes retagged(Bytes check) {
    // The fourth byte belongs to the tag. With it changed the 16 bytes are no check at all, so the
    // case ends as an unchecked tail and not as a wrong check.
    check[3] = '2';
    return check;
}
Bytes cut(Bytes bytes, size_t n) {
    // n must not exceed the size: the subtraction is unsigned and would wrap to a huge length.
    bytes.resize(bytes.size() - n);
    return bytes;
}
Bytes repeated(uint8_t value, size_t n) { return Bytes(n, value); }
int64_t bits(const Bytes& b) { return static_cast<int64_t>(b.size()) * 8; }

// The expected end of one input, compared field by field in expect_case. The defaults suit a
// stream that is damaged before it ends: it is counted neither in STREAMS nor in CHECKED, and
// nothing is reported as trailing.
struct RuleCase {
    std::string WHAT;
    Bytes INPUT;
    flosk_status STATUS;
    Bytes SINK;  // exactly what the sink must hold
    flosk_damage DAMAGE = FLOSK_DAMAGE_NONE;
    int64_t DAMAGE_BIT = 0;  // in the whole input, when DAMAGED
    unsigned STREAMS = 0;
    unsigned CHECKED = 0;
    uint64_t TRAILING = 0;
    int PADDING = 0;
};

RuleCase damage_case(const std::string& what, const Damaged& d, flosk_damage kind) {
    // The sink is expected to hold what the codes before the bad one restore. Salvage keeps that
    // part although the stream never reached its end code.
    return {what, d.PACKED, FLOSK_DAMAGED, d.BEFORE, kind, d.BIT};
}
RuleCase not_packed_case(const std::string& what, const Damaged& d) {
    // The sink is expected to be empty even where d.BEFORE holds bytes. Damage this early means
    // the input is not taken for a packed file, so what its first codes restored is not handed
    // out.
    return {what, d.PACKED, FLOSK_DAMAGED, {}, FLOSK_DAMAGE_NOT_PACKED, d.BIT};
}

std::vector<RuleCase> rule_cases() {
    const Damaged above = damaged_after_lead({65, 66, 67, 263}, 3);  // NEXT is 261 when 263 comes
    // Three widen codes go from 9 to 12 bits, the widest. The 67 between shows that 12-bit codes
    // are still read well; the 257 at index 6 is the fourth widen.
    const Damaged widen = damaged_after_lead({65, 66, 257, 257, 257, 67, 257}, 6);
    // The first code makes no entry and each later letter makes one, so after k codes NEXT is 258
    // + k. After 3839 codes it is 4097, and the letter at index 3839 finds no room. The code
    // itself is an ordinary 65: what is wrong is the full dictionary, not its value.
    std::vector<int> full(3840, 65);  // the 3840th would make entry 4097
    const Damaged dictionary_full = damaged_after_lead(full, 3839);
    // From the catalogue of bad streams: the cycle at 260 is retained by the prune.
    const Damaged cycle = damaged_after_lead({65, 66, 259, 258, 260, 67, 258, 260}, 7);
    // No end code follows, so the restore runs out of bits after four codes of 9 bits, at
    // LEAD_BITS + 36. What those four restored is kept.
    const Bytes truncated = pack_stream(after_lead({65, 66, 67, 68}));
    // After one code NEXT is 259, the highest value the second code may have, so 260 is the
    // smallest that is damage.
    const Damaged second = damaged_at({65, 260}, 1);
    const Damaged early_widen = damaged_at({65, 66, 257, 257, 257, 67, 257}, 6);
    // The bad code's first bit just inside the first 128 bytes, and just past them.
    const std::vector<int> inside = letters_then_wider(106, 6),
                           outside = letters_then_wider(105, 7);
    // 9 * 107 + 10 * 6 = 1023, the last bit of the first 128 bytes, and 9 * 106 + 10 * 7 = 1024,
    // the first bit past them. 1000 fits in 10 bits and lies far above NEXT, which is 370 after
    // 112 letters. The 256 after it keeps the input from ending at the bad code, so the damage
    // cannot be a truncation.
    const Damaged last_inside = damaged_at(plus(inside, {1000, 256}), inside.size());
    const Damaged first_outside = damaged_at(plus(outside, {1000, 256}), outside.size());
    // The two cases below are worth something only if they sit on both sides of the limit, so the
    // positions are checked here rather than trusted to the arithmetic.
    EXPECT_EQ(last_inside.BIT, FLOSK_NOT_PACKED_WITHIN * 8 - 1);
    EXPECT_EQ(first_outside.BIT, FLOSK_NOT_PACKED_WITHIN * 8);
    // Rules the rows share: one value, 0 or 0x1A, repeated to the end is padding and the restore
    // is OK; a mixture of both is damage. A small further stream counts only when its check holds;
    // otherwise the damage lies where the last verified stream ended and all bytes from there on
    // are TRAILING, even if they begin with zeros. A wrong CRC on the first stream is reported at
    // the start of its check, with nothing trailing, whatever follows it.
    return {
        {"one stream without a check", S1, FLOSK_OK, R1, FLOSK_DAMAGE_NONE, 0, 1, 0},
        {"one stream and its check", A, FLOSK_OK, R1, FLOSK_DAMAGE_NONE, 0, 1, 1},
        {"two streams, each with its check", concat({A, B}), FLOSK_OK, concat({R1, R2}),
         FLOSK_DAMAGE_NONE, 0, 2, 2},
        {"three streams", concat({A, B, C}), FLOSK_OK, concat({R1, R2, R3}), FLOSK_DAMAGE_NONE, 0,
         3, 3},
        {"the first code 256 restores a zero byte, as unflosk restores it",
         pack_stream({256, 259, 256}), FLOSK_OK, Bytes(3, 0), FLOSK_DAMAGE_NONE, 0, 1, 0},
        {"the empty input: the empty file", {}, FLOSK_OK, {}, FLOSK_DAMAGE_NONE, 0, 0, 0},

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
        {"a further stream that is not packed", concat({A, test::bytes("hello, world\n")}),
         FLOSK_DAMAGED, R1, FLOSK_DAMAGE_AFTER_CHECK, bits(A), 1, 1, 13},

        damage_case("a code above the next entry", above, FLOSK_DAMAGE_CODE_ABOVE_NEXT),
        damage_case("a fourth widen code", widen, FLOSK_DAMAGE_FOURTH_WIDEN),
        damage_case("a code after the dictionary is full", dictionary_full,
                    FLOSK_DAMAGE_DICTIONARY_FULL),
        damage_case("a chain that never ends", cycle, FLOSK_DAMAGE_CYCLIC_CHAIN),
        // Four codes after the lead, then no END_CODE: the next code would need the bits
        // that follow them.
        {"the input ends before the end code", truncated, FLOSK_DAMAGED,
         restored(pack_stream(after_lead({65, 66, 67, 68, 256}))), FLOSK_DAMAGE_TRUNCATED,
         LEAD_BITS + 36},
        damage_case("damage from the first byte past the first 128 on is damage", first_outside,
                    FLOSK_DAMAGE_CODE_ABOVE_NEXT),

        not_packed_case("the second code above the next entry", second),
        not_packed_case("a fourth widen code within the first 128 bytes", early_widen),
        not_packed_case("damage at the last bit of the first 128 bytes", last_inside),
        {"one byte", {0x41}, FLOSK_DAMAGED, {}, FLOSK_DAMAGE_NOT_PACKED, 0},
        {"text", test::bytes("hello, world\n"), FLOSK_DAMAGED, {}, FLOSK_DAMAGE_NOT_PACKED, 18},
        {"a stream cut short within the first 128 bytes",
         pack_stream({65, 66, 67, 68}),
         FLOSK_DAMAGED,
         {},
         FLOSK_DAMAGE_NOT_PACKED,
         36},
    };
}

// Everything a restore hands out and reports.
struct Outcome {
    // Starts as an error, so that an outcome nobody filled in cannot pass for a good one.
    flosk_status STATUS = FLOSK_ERROR;
    flosk_report REPORT = FLOSK_REPORT_INIT;
    Bytes SINK;
};

// The sink given to the library, for restoring and for packing. It appends, so the pieces must
// come in order, and a call with no bytes is a failure of the library. Returning 0 lets the run go
// on.
int collect(void* ctx, const void* data, size_t size) {
    auto& sink = *static_cast<Bytes*>(ctx);
    EXPECT_GT(size, 0u);
    const auto* p = static_cast<const uint8_t*>(data);
    sink.insert(sink.end(), p, p + size);
    return 0;
}

Outcome restore(const Bytes& input) {
    Outcome r;
    // For the empty input data() may be null with a size of 0, and that has to restore to the
    // empty file.
    r.STATUS = flosk_restore(input.data(), input.size(), collect, &r.SINK, &r.REPORT);
    return r;
}

// Hands out the input in pieces of the sizes given, in turn: the library must not care.
struct Pieces {
    // Not owned: the input must outlive the run.
    const Bytes* INPUT = nullptr;
    std::vector<size_t> SIZES;
    size_t POS = 0;
    size_t TURN = 0;
};

ptrdiff_t read_pieces(void* ctx, void* buffer, size_t size) {
    auto& p = *static_cast<Pieces*>(ctx);
    // Limited by the room in the buffer, by the size whose turn it is and by what is left. SIZES
    // must not be empty, as the modulo needs a divisor, nor hold a 0, because returning 0 before
    // the end would tell the library that the input is over. At the real end the last limit gives
    // that 0.
    const size_t want =
        std::min({size, p.SIZES[p.TURN++ % p.SIZES.size()], p.INPUT->size() - p.POS});
    std::copy_n(p.INPUT->data() + p.POS, want, static_cast<uint8_t*>(buffer));
    p.POS += want;
    return static_cast<ptrdiff_t>(want);
}

Outcome restore_in_pieces(const Bytes& input, std::vector<size_t> sizes) {
    Outcome r;
    Pieces p{&input, std::move(sizes)};
    r.STATUS = flosk_restore_stream(read_pieces, &p, collect, &r.SINK, nullptr, nullptr, &r.REPORT);
    return r;
}

using test::every;
using test::Feeding;
using test::random_sizes;

// Does not reset r, so a caller that uses a context again must do that first. CONTRACT_KEPT is
// checked here, which makes every test that feeds a context through this function check it too.
Outcome run_context(flosk_restorer* r, const Bytes& input, const Feeding& f) {
    const test::ContextRun run = test::run_restorer(r, input, f);
    EXPECT_TRUE(run.CONTRACT_KEPT);
    return {run.STATUS, run.REPORT, run.OUT};
}

Outcome restore_by_context(const Bytes& input, const Feeding& f) {
    flosk_restorer* r = flosk_restorer_new();
    EXPECT_NE(r, nullptr);
    Outcome o = run_context(r, input, f);
    flosk_restorer_free(r);
    return o;
}

// Reasons are C strings: compared as pointers they could differ though the text is the same. A
// missing reason gets a text of its own, so that null compares like any other value and can be
// printed.
std::string reason_text(const flosk_report& r) { return r.reason != nullptr ? r.reason : "(none)"; }

// Two restores of the same input: the same bytes, status and every field of the report.
void expect_same(const Outcome& got, const Outcome& want) {
    EXPECT_EQ(got.STATUS, want.STATUS);
    EXPECT_EQ(got.SINK, want.SINK);
    const flosk_report &g = got.REPORT, &w = want.REPORT;
    EXPECT_EQ(g.restored, w.restored);
    EXPECT_EQ(g.consumed, w.consumed);
    EXPECT_EQ(g.damage_byte, w.damage_byte);
    EXPECT_EQ(g.damage_bit, w.damage_bit);
    EXPECT_EQ(reason_text(g), reason_text(w));
    EXPECT_EQ(g.streams, w.streams);
    EXPECT_EQ(g.checked, w.checked);
    EXPECT_EQ(g.trailing, w.trailing);
    EXPECT_EQ(g.padding, w.padding);
    EXPECT_EQ(g.damage, w.damage);
    EXPECT_EQ(g.bad_code, w.bad_code);
    EXPECT_EQ(g.next_entry, w.next_entry);
    EXPECT_EQ(g.error, w.error);
    EXPECT_EQ(g.classic_status, w.classic_status);
    EXPECT_EQ(g.sound, w.sound);
}

// unflosk's own run on the same bytes: how it ends, as its exit status.
int classic_status_of(const Bytes& input) {
    const MemoryRestore m = restore_memory(input);
    // An ending other than RESTORED and FAILURE gives 2.
    return m.END == Ending::RESTORED ? 0 : m.END == Ending::FAILURE ? 1 : 2;
}

// Compares a restore with its row, and derives what the row leaves out (sound, consumed, the place
// as byte and bit) from STATUS, DAMAGE, DAMAGE_BIT and TRAILING.
void expect_case(const RuleCase& c, const Outcome& r) {
    EXPECT_EQ(r.STATUS, c.STATUS) << reason_text(r.REPORT);
    EXPECT_EQ(r.SINK, c.SINK);
    EXPECT_EQ(r.REPORT.restored, c.SINK.size());
    EXPECT_EQ(r.REPORT.damage, c.DAMAGE);
    EXPECT_EQ(r.REPORT.streams, c.STREAMS);
    EXPECT_EQ(r.REPORT.checked, c.CHECKED);
    EXPECT_EQ(r.REPORT.trailing, c.TRAILING);
    EXPECT_EQ(r.REPORT.padding, c.PADDING);
    EXPECT_EQ(r.REPORT.error, FLOSK_ERROR_NONE);
    // Damage after a check still counts as sound: in those cases STREAMS equals CHECKED, so the
    // bytes in the sink all come from streams whose check held.
    EXPECT_EQ(r.REPORT.sound, c.STATUS == FLOSK_OK || c.DAMAGE == FLOSK_DAMAGE_AFTER_CHECK);
    EXPECT_EQ(r.REPORT.classic_status, classic_status_of(c.INPUT));
    if (c.STATUS == FLOSK_DAMAGED) {
        // A place in bits is split into a byte and a bit within it, and consumed rounds up to
        // count a byte that was begun. The text case is damaged at bit 18: byte 2, bit 2, consumed
        // 3. At a byte boundary, as after a check, consumed equals damage_byte.
        EXPECT_EQ(r.REPORT.damage_byte, static_cast<uint64_t>(c.DAMAGE_BIT / 8));
        EXPECT_EQ(r.REPORT.damage_bit, static_cast<unsigned>(c.DAMAGE_BIT % 8));
        EXPECT_EQ(r.REPORT.consumed, static_cast<uint64_t>((c.DAMAGE_BIT + 7) / 8));
        ASSERT_NE(r.REPORT.reason, nullptr);
    } else {
        // On success what was not consumed is padding, and padding is also the one thing that
        // gives a good restore a reason.
        EXPECT_EQ(r.REPORT.consumed, c.INPUT.size() - c.TRAILING);
        EXPECT_EQ(r.REPORT.reason != nullptr, c.PADDING == 1);
    }
}

// The expected texts are written by hand and most rules build on them, so a failure here explains
// many of the others.
TEST(Restorer, FixturesRestoreAsStated) {
    EXPECT_EQ(restored(S1), R1);
    EXPECT_EQ(restored(S2), R2);
    EXPECT_EQ(restored(S3), R3);
}

TEST(Restorer, EachRuleEndsAsStatedWithTheSalvageInTheSink) {
    for (const RuleCase& c : rule_cases()) {
        SCOPED_TRACE(c.WHAT);
        expect_case(c, restore(c.INPUT));
    }
}

TEST(Restorer, StreamingInAnyPiecesEqualsMemory) {
    // One byte at a time, small uneven pieces, pieces that drift across round buffer sizes, and
    // pieces longer than any input in rule_cases, where the library's own buffer sets the limit.
    const std::vector<std::vector<size_t>> patterns = {{1}, {7, 1, 3}, {4999, 5001}, {1 << 20}};
    for (const RuleCase& c : rule_cases()) {
        for (const auto& sizes : patterns) {
            SCOPED_TRACE(c.WHAT + ", pieces of " + std::to_string(sizes[0]));
            expect_case(c, restore_in_pieces(c.INPUT, sizes));
        }
    }
}

// The context in every cut the callers of the library make, into every room from one byte.
TEST(Restorer, AContextGivesTheSameForEveryCutAndRoom) {
    const Feeding feedings[] = {
        {every(1), every(1)},
        {every(2), every(65536)},
        {every(3), every(7)},
        {every(7), every(3), true},
        {every(4096), every(1)},
        {every(4096), every(65536), true},
        {random_sizes(1, 9000), random_sizes(2, 9000)},
        {every(65536), every(65536)},
    };
    for (const RuleCase& c : rule_cases()) {
        // The one-shot result is the reference here. That it is itself right is what the tests
        // above show, so this one compares every report field and needs no expected values.
        const Outcome whole = restore(c.INPUT);
        for (size_t i = 0; i < std::size(feedings); ++i) {
            SCOPED_TRACE(c.WHAT + ", feeding " + std::to_string(i));
            expect_same(restore_by_context(c.INPUT, feedings[i]), whole);
        }
    }
}

// Packed files as flosk writes them, and their concatenations, beside the fixtures.
Bytes packed_by_flosk(const Bytes& data, int no_check = 0) {
    Bytes out;
    // The struct's first member states its own size.
    const flosk_pack_options options{sizeof(flosk_pack_options), 0, no_check};
    EXPECT_EQ(flosk_pack(data.data(), data.size(), &options, collect, &out, nullptr), FLOSK_OK);
    return out;
}

Bytes read_file(const std::filesystem::path& p) {
    // Binary mode keeps the bytes as they are on platforms that translate line ends. A file that
    // cannot be opened gives an empty vector, not an error.
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

struct Sample {
    std::string WHAT;
    Bytes INPUT;
};

std::vector<Sample> samples() {
    std::vector<Sample> all;
    // A directory is listed in no particular order, so these samples are told apart by file name
    // and not by position. A folder that is missing throws.
    for (const char* folder : {"good", "bad"})
        for (const auto& e :
             std::filesystem::directory_iterator(std::string(UNFLOSK_TEST_DATA) + "/" + folder))
            if (e.path().extension() == ".pak")
                all.push_back({e.path().filename().string(), read_file(e.path())});
    const Bytes sample = read_file(std::string(UNFLOSK_SAMPLES) + "/sample.pak");
    const Bytes text = packed_by_flosk(test::text_bytes(700000));
    const Bytes binary = packed_by_flosk(test::random_bytes(300000, 4));
    const Bytes unchecked = packed_by_flosk(test::text_bytes(50000), 1);
    all.push_back({"the bundled sample", sample});
    all.push_back({"text packed by flosk", text});
    all.push_back({"random bytes packed by flosk", binary});
    all.push_back(
        {"three concatenated", concat({text, binary, packed_by_flosk(test::bytes("x"))})});
    all.push_back(
        {"a checked stream, then the sample, which has no check", concat({binary, sample})});
    all.push_back(
        {"a stream without a check, then padding", concat({unchecked, repeated(0x1A, 5000)})});
    // What kind of damage this makes is not stated: the tests on samples ask just that the ways of
    // restoring agree, and that classic_status matches unflosk's own run.
    Bytes flipped = text;
    flipped[flipped.size() / 2] ^= 0x10;
    all.push_back({"text with a bit flipped", flipped});
    all.push_back({"text cut short", cut(text, text.size() / 3)});
    return all;
}

TEST(Restorer, AContextGivesTheSameOnFixturesAndPackedFiles) {
    const Feeding feedings[] = {
        {every(1), every(65536)},         {every(2), every(1)},
        {every(3), every(4096)},          {every(7), every(7)},
        {every(4096), every(4096), true}, {random_sizes(5, 70000), random_sizes(6, 70000)},
    };
    for (const Sample& s : samples()) {
        const Outcome whole = restore(s.INPUT);
        EXPECT_EQ(whole.REPORT.classic_status, classic_status_of(s.INPUT)) << s.WHAT;
        for (size_t i = 0; i < std::size(feedings); ++i) {
            SCOPED_TRACE(s.WHAT + ", feeding " + std::to_string(i));
            expect_same(restore_by_context(s.INPUT, feedings[i]), whole);
        }
    }
}

// One context, reset between inputs, gives what a new one gives, whatever the last input
// ended with.
TEST(Restorer, AResetContextIsAsGoodAsANewOne) {
    std::vector<Bytes> inputs;
    for (const RuleCase& c : rule_cases()) inputs.push_back(c.INPUT);
    for (const Sample& s : samples()) inputs.push_back(s.INPUT);
    flosk_restorer* r = flosk_restorer_new();
    ASSERT_NE(r, nullptr);
    const Feeding f{every(4096), every(65536)};
    // The second round puts the first inputs after the last ones, so that they too run on a
    // context that has ended before.
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < inputs.size(); ++i) {
            // The samples come after the rule cases, in the order the directories list them, so an
            // index in a failure message may name another file on another machine.
            SCOPED_TRACE("input " + std::to_string(i));
            flosk_restorer_reset(r);
            expect_same(run_context(r, inputs[i], f), restore(inputs[i]));
            if (i % 3 == 0) {
                // An error ends it too; reset makes it whole again.
                flosk_restorer_reset(r);
                // The position is one past the size, which no caller may pass, so the run has to
                // refuse it. The reset at the top of the next turn must then clear the error.
                flosk_in in{inputs[i].data(), inputs[i].size(), inputs[i].size() + 1};
                Bytes room(10);
                flosk_out out{room.data(), room.size(), 0};
                EXPECT_EQ(flosk_restorer_run(r, &in, &out, 1), FLOSK_ERROR);
            }
        }
    }
    flosk_restorer_free(r);
}

// bad_code and next_entry must be the code as read and NEXT at that moment. The streams stop at
// the bad code without an end code, so it has to be recognised from its own bits.
TEST(Restorer, DamageKindsNameTheirCodeAndNextEntry) {
    const struct {
        const char* WHAT;
        std::vector<int> CODES;
        int CODE;
        int NEXT;
    } cases[] = {
        {"above the next entry", after_lead({65, 66, 67, 263}), 263, 261},
        {"the second code", {65, 260}, 260, 259},
        {"after the dictionary is full", after_lead(std::vector<int>(3840, 65)), 65, 4097},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.WHAT);
        const Outcome r = restore(pack_stream(c.CODES));
        EXPECT_EQ(r.STATUS, FLOSK_DAMAGED);
        EXPECT_EQ(r.REPORT.bad_code, c.CODE);
        EXPECT_EQ(r.REPORT.next_entry, c.NEXT);
    }
}

// A further stream that restores more than the library holds back is passed on as a stream
// of its own: its failures are then damage at their own place, and the sink holds what
// salvage keeps.
TEST(Restorer, AFurtherStreamPastTheHoldLimitIsTakenAsAStream) {
    // Compare with the small further streams in rule_cases: there a wrong CRC ends as damage after
    // the check of A, with R1 alone in the sink. Here the bytes were already passed on when the
    // check is read, so they stay in the sink, the stream is counted, and the damage lies at its
    // own check.
    const Bytes big = pack_stream(plus(a_run(1800), {256}));
    const Bytes big_restored = restored(big);
    // Guards the premise. A stream that stayed below the limit would be held back, and the rows
    // below would describe the wrong rule.
    ASSERT_GT(big_restored.size(), 1u << 20);
    const Bytes big_checked = with_check(big, big_restored);
    // a_run(1800) has two widen codes, for 512 and 1024, so codes are 11 bits wide at its end and
    // 1900 fits. NEXT is 1801 there, which makes 1900 a code above the next entry.
    const Damaged big_damaged = damaged_at(plus(a_run(1800), {1900}), a_run(1800).size());
    ASSERT_GT(big_damaged.BEFORE.size(), 1u << 20);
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
        expect_same(restore_by_context(c.INPUT, {every(4096), every(1000)}), restore(c.INPUT));
    }
}

struct Ticks {
    std::vector<uint64_t> CONSUMED;
};

std::vector<uint64_t> ticks_of(const Bytes& input) {
    Ticks t;
    Bytes sink;
    // The progress calls are wanted here, not the bytes; the sink is filled because the call needs
    // one, and the report is left out.
    Pieces p{&input, {4096}};
    const flosk_status s = flosk_restore_stream(
        read_pieces, &p, collect, &sink,
        [](void* ctx, uint64_t consumed) {
            static_cast<Ticks*>(ctx)->CONSUMED.push_back(consumed);
        },
        &t, nullptr);
    EXPECT_EQ(s, FLOSK_OK);
    return t.CONSUMED;
}

TEST(Restorer, ProgressCountsFromTheStartOfTheWholeInput) {
    const Bytes first = test::letter_stream(2500, {256});
    const Bytes second = test::letter_stream(1500, {256});
    const Bytes a = with_check(first, restored(first));
    const Bytes b = with_check(second, restored(second));
    const auto alone_a = ticks_of(a);
    const auto alone_b = ticks_of(b);
    ASSERT_EQ(alone_a.size(), 2u);  // 2500 codes and a few reserved ones tick twice
    ASSERT_EQ(alone_b.size(), 1u);
    // Each stream counts its codes from its own start: what was left over of the first stream's
    // codes does not bring the ticks of the second forward. They come where they come when it is
    // restored alone, moved by the whole length of a, its check included.
    std::vector<uint64_t> expected = alone_a;
    for (uint64_t t : alone_b) expected.push_back(a.size() + t);
    EXPECT_EQ(ticks_of(concat({a, b})), expected);
}

// The CRC-32s of the verified streams, in order, for a listing.
TEST(Restorer, TellsTheCrcOfEachVerifiedStream) {
    flosk_restorer* r = flosk_restorer_new();
    ASSERT_NE(r, nullptr);
    const Bytes input = concat({A, B, repeated(0, 3)});
    EXPECT_EQ(run_context(r, input, {every(5), every(2)}).STATUS, FLOSK_OK);
    // Room for one more than the two expected, so that the number returned tells how many streams
    // were verified and not how much room there was. The padding adds none.
    uint32_t crcs[3] = {};
    ASSERT_EQ(flosk_restorer_checks(r, crcs, 3), 2u);
    EXPECT_EQ(crcs[0], test::crc32_bitwise(R1));
    EXPECT_EQ(crcs[1], test::crc32_bitwise(R2));
    // With no room at all the call still gives the count, which lets a caller ask first and then
    // make room.
    EXPECT_EQ(flosk_restorer_checks(r, nullptr, 0), 2u);
    // The two CRCs from before must be gone after the reset, or the stream without a check would
    // show them.
    flosk_restorer_reset(r);
    EXPECT_EQ(run_context(r, S1, {every(5), every(2)}).STATUS, FLOSK_OK);
    EXPECT_EQ(flosk_restorer_checks(r, crcs, 3), 0u);  // no check stored
    flosk_restorer_free(r);
}

}  // namespace
}  // namespace unflosk

namespace unflosk {
namespace {

// One stream and its check, as a decompressor of one stream takes them: the bytes after
// them are given back, whatever they are, and whatever the cuts.
struct OneStream {
    Outcome OUTCOME;
    Bytes UNUSED;  // given back, then what the caller never gave
};

// Drives one context in the mode that stops after one stream. in.data stays at the start of the
// input and in.size grows by piece, so in.pos counts from the start of the whole input and shows
// at the end which bytes were not taken.
OneStream restore_one_stream(const Bytes& input, size_t piece, bool end_at_once) {
    flosk_restorer* r = flosk_restorer_new();
    EXPECT_NE(r, nullptr);
    EXPECT_EQ(flosk_restorer_set(r, FLOSK_PARAM_ONE_STREAM, 1), FLOSK_OK);
    OneStream o;
    flosk_in in{input.data(), 0, 0};
    // Less than the four bytes of R1, so the output needs more than one call and the run must go
    // on where it stopped.
    Bytes room(3);
    // The limit turns a run that makes no progress into a failed comparison, since the status is
    // then still FLOSK_MORE, instead of a test that hangs.
    for (int calls = 0; calls < 1'000'000; ++calls) {
        // More input is given just when the last has been used up: a call may also return because
        // the room was full, with input left to take.
        if (in.pos == in.size) in.size = std::min(input.size(), in.size + piece);
        flosk_out out{room.data(), room.size(), 0};
        const int end = end_at_once || in.size == input.size() ? 1 : 0;
        o.OUTCOME.STATUS = flosk_restorer_run(r, &in, &out, end && in.size == input.size());
        o.OUTCOME.SINK.insert(o.OUTCOME.SINK.end(), room.begin(),
                              room.begin() + static_cast<ptrdiff_t>(out.pos));
        if (o.OUTCOME.STATUS != FLOSK_MORE) break;
    }
    // The report and the bytes given back are read before the context is freed, and the latter are
    // copied, as the pointer leads into memory that is not ours.
    flosk_restorer_report(r, &o.OUTCOME.REPORT);
    const void* unused = nullptr;
    const size_t n = flosk_restorer_unused(r, &unused);
    const auto* u = static_cast<const uint8_t*>(unused);
    if (n > 0) o.UNUSED.assign(u, u + n);
    // The bytes given back were taken before those from in.pos on, so in this order UNUSED is the
    // end of the input without a gap or an overlap.
    o.UNUSED.insert(o.UNUSED.end(), input.begin() + static_cast<ptrdiff_t>(in.pos), input.end());
    flosk_restorer_free(r);
    return o;
}

TEST(Restorer, OneStreamEndsAtItsCheckAndGivesBackWhatFollows) {
    const Bytes junk = test::bytes("and then some bytes that are not the check");
    const Bytes check = test::check_of(R1);
    // Nine of the 16 bytes: enough to look like a check, too few to be one. They have to be held
    // until the end is known and then given back.
    const Bytes check_begun(check.begin(), check.begin() + 9);
    const struct {
        const char* WHAT;
        Bytes INPUT;
        flosk_status STATUS;
        Bytes RESTORED;
        size_t CONSUMED;  // the stream and its check
        unsigned CHECKED;
    } cases[] = {
        {"a stream and its check, then more", concat({A, junk}), FLOSK_OK, R1, A.size(), 1},
        {"a stream and its check, then another", concat({A, B}), FLOSK_OK, R1, A.size(), 1},
        {"a stream without a check, then more", concat({S1, junk}), FLOSK_OK, R1, S1.size(), 0},
        {"a stream without a check, alone", S1, FLOSK_OK, R1, S1.size(), 0},
        {"a stream, then zeros", concat({S1, repeated(0, 20)}), FLOSK_OK, R1, S1.size(), 0},
        {"a stream, then the start of a check", concat({S1, check_begun}), FLOSK_OK, R1, S1.size(),
         0},
        {"the empty input", {}, FLOSK_OK, {}, 0, 0},
        {"a wrong check", concat({wrong_crc(A), junk}), FLOSK_DAMAGED, R1, 0, 0},
    };
    // In this mode what follows is neither padding nor damage: the 20 zeros and the stream B are
    // given back untouched, where the usual restore would take them as part of the input.
    for (const auto& c : cases) {
        for (size_t piece : {size_t{1}, size_t{5}, size_t{4096}}) {
            for (bool end_at_once : {false, true}) {
                SCOPED_TRACE(std::string(c.WHAT) + ", pieces of " + std::to_string(piece) +
                             (end_at_once ? ", end at once" : ""));
                const OneStream o = restore_one_stream(c.INPUT, piece, end_at_once);
                EXPECT_EQ(o.OUTCOME.STATUS, c.STATUS);
                EXPECT_EQ(o.OUTCOME.SINK, c.RESTORED);
                EXPECT_EQ(o.OUTCOME.REPORT.checked, c.CHECKED);
                // For the wrong check just the status, the bytes and the count are compared; its
                // CONSUMED of 0 is a filler.
                if (c.STATUS != FLOSK_OK) continue;
                EXPECT_EQ(o.OUTCOME.REPORT.consumed, c.CONSUMED);
                EXPECT_EQ(o.UNUSED, Bytes(c.INPUT.begin() + static_cast<ptrdiff_t>(c.CONSUMED),
                                          c.INPUT.end()));
            }
        }
    }
}

// Bytes that cannot begin its check end the stream at once; bytes that may, wait for more.
TEST(Restorer, OneStreamDecidesAsSoonAsTheBytesTell) {
    flosk_restorer* r = flosk_restorer_new();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(flosk_restorer_set(r, FLOSK_PARAM_ONE_STREAM, 1), FLOSK_OK);
    Bytes room(100);
    // The first two bytes agree with the tag of a check and the third does not. The run must end
    // there with FLOSK_OK although the last argument, 0, says that more may come.
    const Bytes not_a_check = concat({S1, test::bytes("FLX")});
    flosk_in in{not_a_check.data(), not_a_check.size(), 0};
    flosk_out out{room.data(), room.size(), 0};
    EXPECT_EQ(flosk_restorer_run(r, &in, &out, 0), FLOSK_OK);
    const Bytes may_be = concat({S1, test::bytes("FLK")});
    // The one-stream setting outlasts the reset. It is not set again, yet the three bytes left
    // over below are given back instead of being reported as an unchecked tail.
    flosk_restorer_reset(r);
    in = {may_be.data(), may_be.size(), 0};
    out = {room.data(), room.size(), 0};
    EXPECT_EQ(flosk_restorer_run(r, &in, &out, 0), FLOSK_MORE);
    // The three bytes were taken in although nothing is decided, so the caller need not offer them
    // again. The next call brings no new input, just the word that this was the end, and that
    // settles it.
    EXPECT_EQ(in.pos, in.size);
    EXPECT_EQ(flosk_restorer_run(r, &in, &out, 1), FLOSK_OK);
    const void* unused = nullptr;
    EXPECT_EQ(flosk_restorer_unused(r, &unused), 3u);
    EXPECT_EQ(std::memcmp(unused, "FLK", 3), 0);
    flosk_restorer_free(r);
}

}  // namespace
}  // namespace unflosk

namespace unflosk {
namespace {

// A stream no compressor writes, whose first code is above 255: its entry 259 extends that
// code, so restoring it walks into slots that are no entry, which hold zeros in a new
// restorer, as in the format's tables at the start. A restorer used again must hold them
// too, whatever the entries of the input before.
TEST(Restorer, AReusedContextForgetsTheEntriesOfEarlierInputs) {
    std::vector<int> letters;
    // 200 letters make the entries 259 to 457, all within 9 bits, so no widen code is needed.
    // Entry 322, made by the 65th letter, is among them: it is the slot that the stream below uses
    // before it has been made.
    for (int i = 0; i < 200; ++i) letters.push_back('A' + i % 50);
    letters.push_back(256);
    const Bytes many_entries = pack_stream(letters);
    // 322 is taken as the first code although NEXT is not that far. 66 then makes entry 259, which
    // extends 322, and restoring 259 looks into slot 322. If the pair of letters from the other
    // stream were still there, other bytes would come out.
    const Bytes first_code_above = pack_stream({322, 66, 259, 256});
    const Outcome fresh = restore(first_code_above);
    EXPECT_EQ(fresh.STATUS, FLOSK_OK);
    EXPECT_EQ(fresh.SINK, restore_memory(first_code_above).BYTES);  // as unflosk restores it
    flosk_restorer* r = flosk_restorer_new();
    ASSERT_NE(r, nullptr);
    // The stream runs after one with many entries, after itself, and after the many entries again,
    // so leavings of both kinds are covered.
    for (const Bytes& before : {many_entries, first_code_above, many_entries}) {
        flosk_restorer_reset(r);
        // The outcome is not looked at: this run is there to fill the tables.
        run_context(r, before, {every(4096), every(4096)});
        flosk_restorer_reset(r);
        expect_same(run_context(r, first_code_above, {every(4096), every(4096)}), fresh);
    }
    flosk_restorer_free(r);
}

}  // namespace
}  // namespace unflosk
