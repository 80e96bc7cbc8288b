// flosk_repair_buffer: each kind of damage given back to the exact packed bytes, a stream
// without a check through a DOS-to-Unix transfer, nothing to repair, not packed, damage of
// other kinds refused, a tie reported with both candidates counted, and the call's
// contract (room, arguments, report).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "encode/encoder.h"
#include "flosk.h"
#include "lib/repair.h"
#include "support/inputs.h"
#include "support/transfers.h"

namespace unflosk {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes pack(const Bytes& input, bool check) {
    Bytes out;
    const flosk_pack_options options{sizeof(flosk_pack_options), 1, check ? 0 : 1};
    EXPECT_EQ(flosk_pack(input.data(), input.size(), &options, test::append_bytes, &out, nullptr),
              FLOSK_OK);
    return out;
}

// As the original tools packed: a prune only when the dictionary is full, no check.
Bytes pack_classic(const Bytes& input) {
    PackSettings settings;
    settings.PRUNE_WHEN_FULL = true;
    return pack_memory(input, settings);
}

using test::crlf_to_lf;
using test::every_lf_after_cr;
using test::flipped;
using test::unix2dos;

size_t pairs_in(const Bytes& p) { return test::crlf_pairs(p); }

struct Repaired {
    flosk_status STATUS = FLOSK_ERROR;
    flosk_repair_report REPORT = FLOSK_REPAIR_REPORT_INIT;
    Bytes BYTES;
};

Repaired repair(const Bytes& damaged, double limit = 0) {
    Repaired r;
    r.BYTES.resize(2 * damaged.size() + 1);
    size_t size = 0;
    flosk_repair_options options = FLOSK_REPAIR_OPTIONS_INIT;
    options.limit = limit;
    r.STATUS = flosk_repair_buffer(damaged.data(), damaged.size(), r.BYTES.data(), r.BYTES.size(),
                                   &size, &options, &r.REPORT);
    r.BYTES.resize(size);
    return r;
}

// Random bytes, which pack to about their own size: packed files of a few dozen KB that
// hold CR LF pairs, as a file does about once in 64 KiB.
const Bytes& random_input() {
    static const Bytes b = test::random_bytes(40000, 3);
    return b;
}

struct KindCase {
    const char* WHAT;
    Bytes ORIGINAL;
    Bytes DAMAGED;
    flosk_repair_kind KIND;
    uint64_t CHANGES;
    int VERIFIED;
};

std::vector<KindCase> kind_cases() {
    const Bytes text = pack(test::text_bytes(20000), true);
    const Bytes text_unchecked = pack(test::text_bytes(20000), false);
    const Bytes checked = pack(random_input(), true);
    const Bytes classic = pack_classic(random_input());
    const auto lfs = [](const Bytes& p) { return static_cast<uint64_t>(std::count(p.begin(), p.end(), '\n')); };
    return {
        {"every LF after a CR, with a check", text, every_lf_after_cr(text), FLOSK_REPAIR_LF_TO_CRLF,
         lfs(text), 1},
        {"every LF after a CR, no check", text_unchecked, every_lf_after_cr(text_unchecked),
         FLOSK_REPAIR_LF_TO_CRLF, lfs(text_unchecked), 0},
        {"unix2dos on CR LF pairs, with a check", checked, unix2dos(checked),
         FLOSK_REPAIR_LF_TO_CRLF, lfs(checked) - pairs_in(checked), 1},
        {"a DOS-to-Unix transfer, with a check", checked, crlf_to_lf(checked),
         FLOSK_REPAIR_CRLF_TO_LF, pairs_in(checked), 1},
        {"a classic stream (no check) through a DOS-to-Unix transfer", classic,
         crlf_to_lf(classic), FLOSK_REPAIR_CRLF_TO_LF, pairs_in(classic), 0},
        {"a bit of a code", text, flipped(text, {10000}), FLOSK_REPAIR_BIT, 1, 1},
        {"a bit of the first code", text, flipped(text, {3}), FLOSK_REPAIR_BIT, 1, 1},
        {"a bit of the check's CRC", text, flipped(text, {(text.size() - 2) * 8 + 5}),
         FLOSK_REPAIR_BIT, 1, 1},
        {"a bit of the check's tag", text, flipped(text, {(text.size() - 16) * 8}),
         FLOSK_REPAIR_BIT, 1, 1},
    };
}

TEST(Repair, GivesBackTheExactPackedBytesForEachKind) {
    for (const KindCase& c : kind_cases()) {
        SCOPED_TRACE(c.WHAT);
        ASSERT_NE(c.DAMAGED, c.ORIGINAL);
        if (c.KIND != FLOSK_REPAIR_LF_TO_CRLF && c.KIND != FLOSK_REPAIR_BIT) {
            ASSERT_GT(pairs_in(c.ORIGINAL), 0u);  // the fixture has what it is about
        }
        const Repaired r = repair(c.DAMAGED);
        EXPECT_EQ(r.STATUS, FLOSK_OK);
        EXPECT_EQ(r.REPORT.outcome, FLOSK_REPAIR_REPAIRED);
        EXPECT_EQ(r.REPORT.kind, c.KIND);
        EXPECT_EQ(r.REPORT.changes, c.CHANGES);
        EXPECT_EQ(r.REPORT.verified, c.VERIFIED);
        EXPECT_EQ(r.REPORT.candidates, 1u);
        EXPECT_STREQ(r.REPORT.reason, "");
        EXPECT_TRUE(r.BYTES == c.ORIGINAL);
        // The report also says how the damaged bytes themselves restore.
        EXPECT_EQ(r.REPORT.restore_status, FLOSK_DAMAGED);
    }
}

TEST(Repair, NamesEachKind) {
    const Bytes text = pack(test::text_bytes(3000), true);
    const struct {
        Bytes DAMAGED;
        const char* NAME;
    } cases[] = {{every_lf_after_cr(text), "lf-to-crlf"}, {flipped(text, {800}), "bit"}};
    for (const auto& c : cases) {
        const Repaired r = repair(c.DAMAGED);
        EXPECT_STREQ(r.REPORT.kind_name, c.NAME);
    }
    const Repaired none = repair(text);
    EXPECT_EQ(none.REPORT.kind_name, nullptr);
}

TEST(Repair, GivesBackAFileThatRestoresWholeAsItIs) {
    const Bytes packed = pack(test::text_bytes(9000), true);
    Bytes padded = packed;
    padded.insert(padded.end(), 100, 0x1A);  // padding is no damage
    for (const Bytes& b : {packed, padded, Bytes{}}) {
        SCOPED_TRACE(b.size());
        const Repaired r = repair(b);
        EXPECT_EQ(r.STATUS, FLOSK_OK);
        EXPECT_EQ(r.REPORT.outcome, FLOSK_REPAIR_NOTHING);
        EXPECT_EQ(r.REPORT.kind, FLOSK_REPAIR_KIND_NONE);
        EXPECT_EQ(r.REPORT.changes, 0u);
        EXPECT_EQ(r.REPORT.candidates, 0u);
        EXPECT_TRUE(r.BYTES == b);
        EXPECT_EQ(r.REPORT.restore_status, FLOSK_OK);
    }
}

TEST(Repair, RefusesWhatIsNoPackedFileAndWhatNoRepairOfItsKindsFixes) {
    const Bytes packed = pack(test::text_bytes(5000), true);
    const Bytes unchecked = pack_classic(test::text_bytes(5000));
    const Bytes plain = test::text_bytes(3000);
    // A 512-byte sector lost from a stream without a check (no flip is tried there).
    Bytes sector_lost = pack_classic(test::text_bytes(60000));
    ASSERT_GT(sector_lost.size(), 2048u);
    sector_lost.erase(sector_lost.begin() + 1024, sector_lost.begin() + 1536);
    const struct {
        const char* WHAT;
        Bytes DAMAGED;
        flosk_repair_outcome OUTCOME;
        const char* REASON;
    } cases[] = {
        {"text", plain, FLOSK_REPAIR_NOT_PACKED, "not a packed file"},
        {"two bits flipped", flipped(packed, {2000, 6000}), FLOSK_REPAIR_NOT_FOUND,
         "no repair of the kinds tried restores it whole"},
        {"a sector lost", sector_lost, FLOSK_REPAIR_NOT_FOUND,
         "no repair of the kinds tried restores it whole"},
        {"cut short", Bytes(packed.begin(), packed.begin() + packed.size() / 2),
         FLOSK_REPAIR_NOT_FOUND, "no repair of the kinds tried restores it whole"},
        // Many flips of a stream without a check restore whole: a bit is not tried there.
        {"a bit of a stream without a check", flipped(unchecked, {3035}), FLOSK_REPAIR_NOT_FOUND,
         "no repair of the kinds tried restores it whole"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.WHAT);
        const Repaired r = repair(c.DAMAGED, 30);
        EXPECT_EQ(r.STATUS, FLOSK_DAMAGED);
        EXPECT_EQ(r.REPORT.outcome, c.OUTCOME);
        EXPECT_STREQ(r.REPORT.reason, c.REASON);
        EXPECT_TRUE(r.BYTES.empty());
        EXPECT_EQ(r.REPORT.restore_status, FLOSK_DAMAGED);
    }
}

const Bytes& TIE = test::TIED_REPAIRS;

TEST(Repair, ReportsATieAndNeverGuesses) {
    const Repaired r = repair(TIE);
    EXPECT_EQ(r.STATUS, FLOSK_DAMAGED);
    EXPECT_EQ(r.REPORT.outcome, FLOSK_REPAIR_TIE);
    EXPECT_EQ(r.REPORT.kind, FLOSK_REPAIR_CRLF_TO_LF);
    EXPECT_EQ(r.REPORT.candidates, 2u);
    EXPECT_STREQ(r.REPORT.reason, "2 repairs restore it whole with different bytes");
    EXPECT_TRUE(r.BYTES.empty());
    // Both are counted: each restores whole, and their bytes differ.
    Bytes restored[2];
    for (size_t lf : {9, 10}) {
        Bytes candidate = TIE;
        candidate.insert(candidate.begin() + static_cast<ptrdiff_t>(lf), '\r');
        EXPECT_EQ(flosk_restore(candidate.data(), candidate.size(), test::append_bytes,
                                &restored[lf - 9], nullptr),
                  FLOSK_OK);
    }
    EXPECT_NE(restored[0], restored[1]);
}

TEST(Repair, SaysWhatRoomItNeedsAndKeepsItsContract) {
    const Bytes text = pack(test::text_bytes(3000), true);
    const Bytes damaged = every_lf_after_cr(text);
    // Too little room: the outcome all the same, the first bytes, and the size needed.
    Bytes room(10);
    size_t size = 0;
    flosk_repair_report r = FLOSK_REPAIR_REPORT_INIT;
    EXPECT_EQ(flosk_repair_buffer(damaged.data(), damaged.size(), room.data(), room.size(), &size,
                                  nullptr, &r),
              FLOSK_ERROR);
    EXPECT_EQ(r.error, FLOSK_ERROR_SPACE);
    EXPECT_EQ(r.outcome, FLOSK_REPAIR_REPAIRED);
    EXPECT_EQ(size, text.size());
    EXPECT_TRUE(std::equal(room.begin(), room.end(), text.begin()));

    // Arguments that are refused, and a report that is too small to be written.
    flosk_repair_options options = FLOSK_REPAIR_OPTIONS_INIT;
    const struct {
        const char* WHAT;
        const void* PACKED;
        size_t SIZE;
        void* OUT;
        size_t CAPACITY;
        double LIMIT;
        int THREADS;
        size_t OPTIONS_SIZE;
    } bad[] = {
        {"no packed bytes", nullptr, 5, room.data(), room.size(), 0, 0, sizeof options},
        {"no room", damaged.data(), damaged.size(), nullptr, 5, 0, 0, sizeof options},
        {"a negative limit", damaged.data(), damaged.size(), room.data(), room.size(), -1, 0,
         sizeof options},
        {"threads out of range", damaged.data(), damaged.size(), room.data(), room.size(), 0, 1025,
         sizeof options},
        {"options of a wrong size", damaged.data(), damaged.size(), room.data(), room.size(), 0, 0,
         sizeof options - 1},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.WHAT);
        options = FLOSK_REPAIR_OPTIONS_INIT;
        options.limit = c.LIMIT;
        options.threads = c.THREADS;
        options.size = c.OPTIONS_SIZE;
        r = FLOSK_REPAIR_REPORT_INIT;
        size = 99;
        EXPECT_EQ(flosk_repair_buffer(c.PACKED, c.SIZE, c.OUT, c.CAPACITY, &size, &options, &r),
                  FLOSK_ERROR);
        EXPECT_EQ(r.error, FLOSK_ERROR_ARGUMENT);
        EXPECT_EQ(r.outcome, FLOSK_REPAIR_NONE);
        EXPECT_EQ(size, 0u);
        EXPECT_GT(std::strlen(r.reason), 0u);
    }
    flosk_repair_report small = FLOSK_REPAIR_REPORT_INIT;
    small.size = sizeof small - 1;
    small.candidates = 77;
    EXPECT_EQ(flosk_repair_buffer(damaged.data(), damaged.size(), nullptr, 0, nullptr, nullptr,
                                  &small),
              FLOSK_ERROR);
    EXPECT_EQ(small.candidates, 77u);  // not written
    // The report and the count may be left out.
    EXPECT_EQ(flosk_repair_buffer(damaged.data(), damaged.size(), nullptr, 0, nullptr, nullptr,
                                  nullptr),
              FLOSK_ERROR);
}

// Random bytes pack to about their own size with the dictionary full most of the time,
// where the decoder refuses little: many choices at the LFs around a CR LF pair survive,
// and come back into step with each other (the same dictionary and bits from some site
// on), with other bytes before it. The search follows such branches once, in less room
// than they take each on its own, and judges each where they end: by the check, or
// without one, by the bytes each restores whole, two of which differ here.
TEST(Repair, FollowsOnceTheBranchesThatComeBackIntoStep) {
    const struct {
        const char* WHAT;
        uint32_t SEED;
        bool CHECK;
        RepairOutcome OUTCOME;
    } cases[] = {
        {"with a check: the right one is one that met another", 0, true, RepairOutcome::REPAIRED},
        {"with a check: the right one went on for the others", 4, true, RepairOutcome::REPAIRED},
        {"no check: a tie with one that met it", 0, false, RepairOutcome::TIE},
        {"no check: a tie, again", 4, false, RepairOutcome::TIE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.WHAT);
        const Bytes original = pack(test::random_bytes(100000, c.SEED), c.CHECK);
        ASSERT_GT(pairs_in(original), 0u);
        RepairSettings settings;
        settings.MAX_SAVED = 64;
        const RepairResult r = repair_packed(crlf_to_lf(original), settings);
        EXPECT_EQ(r.OUTCOME, c.OUTCOME);
        EXPECT_EQ(r.KIND, RepairKind::CRLF_TO_LF);
        EXPECT_EQ(r.VERIFIED, c.CHECK);
        EXPECT_EQ(r.CANDIDATES, c.CHECK ? 1 : 2);
        EXPECT_TRUE(c.CHECK ? r.BYTES == original : r.BYTES.empty());
    }
}

// A branch that went wrong and came back into step runs ahead of the right one, which the
// search then drops for being behind; with a check, which refuses the wrong one at the
// end, the branches dropped go on. A window of a few bytes makes that happen here.
TEST(Repair, GoesOnWithTheBranchesDroppedBehindOneTheCheckRefuses) {
    const Bytes original = pack(test::random_bytes(100000, 0), true);
    RepairSettings settings;
    settings.BEHIND = 16;
    const RepairResult r = repair_packed(crlf_to_lf(original), settings);
    EXPECT_EQ(r.OUTCOME, RepairOutcome::REPAIRED);
    EXPECT_TRUE(r.VERIFIED);
    EXPECT_TRUE(r.BYTES == original);
}

TEST(Repair, StopsAtItsLimit) {
    // Two flips in a checked stream: every bit is tried, none verifies, until the limit.
    const Bytes packed = pack(test::text_bytes(400000), true);
    const Repaired r = repair(flipped(packed, {40000, 200000}), 0.05);
    EXPECT_EQ(r.STATUS, FLOSK_DAMAGED);
    EXPECT_EQ(r.REPORT.outcome, FLOSK_REPAIR_LIMIT);
    EXPECT_STREQ(r.REPORT.reason, "the search reached its limit");
}

}  // namespace
}  // namespace unflosk
