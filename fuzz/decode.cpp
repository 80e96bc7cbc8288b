// fuzz/decode.cpp -- any bytes as a packed file: the restore reaches one of its endings
// within a bound of codes that follows from the format, no code writes more than a
// string of the dictionary can hold, and the fast decoder gives what the literal one
// gives: the same bytes and block writes, CONSUMED at every tick, ending and tables; and
// the checked restore on the fast decoder gives what the one on the literal decoder does.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "decode/checked_restore.h"
#include "decode/decoder.h"
#include "decode/fast_decoder.h"
#include "run/memory_run.h"
#include "support/checked_run.h"
#include "support/decode_run.h"

namespace unflosk {
namespace {

// Why every stream ends, and how soon: a code takes at least 9 bits, so at most
// ceil(8n / 9) codes begin inside n packed bytes. Every code that begins past the end is
// all zero bits, the byte code 0: never reserved, so past the end nothing widens or
// prunes, and each such code makes an entry (after at most one that a prune spares)
// until the entry at 4096 exists; the next one is refused. So at most 1 + 3838 + 1 codes
// begin past the end, whatever came before.
constexpr int64_t PAST_END_CODES = 1 + (TABLE_LIMIT + 1 - FIRST_CODE) + 1;

// A code's string is its chain of PREFIX links. Every PREFIX is a code read at 12 bits
// or less, or a prune's new code, so below 4096; a chain that does not cycle (a cycle is
// refused) visits each of 256..4095 at most once, then ends in its byte, and a code equal
// to NEXT adds the first byte of OLD's string.
constexpr int64_t MAX_STRING = (TABLE_LIMIT - END_CODE) + 1 + 1;

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "decode harness: %s\n", what);
    std::abort();
}

// At every tick: CONSUMED, then how many blocks have been written so far.
using Ticks = std::vector<int64_t>;

void note_tick(Ticks& ticks, const BlockReader& R, const MemoryOutput& sink) {
    ticks.push_back(R.CONSUMED);
    ticks.push_back(static_cast<int64_t>(sink.WRITES.size()));
}

// The literal decoder's run, and what it counted.
struct DirectRun {
    test::SessionRun RUN;
    int64_t CODES = 0;  // codes read, the first one included
    int64_t BITS = 0;   // their widths added up
    Ticks TICKS;

    explicit DirectRun(std::span<const uint8_t> packed)
        : RUN({packed.begin(), packed.end()}, true) {}
    int64_t produced() const {
        return static_cast<int64_t>(RUN.SINK.BYTES.size()) + RUN.S.WRITER.OUT_FILL;
    }
};

// The decoder's own loop on the bytes, watched code by code.
std::unique_ptr<DirectRun> decode_watched(std::span<const uint8_t> packed) {
    auto run = std::make_unique<DirectRun>(packed);
    DirectRun& X = *run;
    RestoreSession& S = X.RUN.S;
    const Decoder& D = S.DEC.D;
    const int64_t bound = (static_cast<int64_t>(packed.size()) * 8 + 8) / 9 + PAST_END_CODES;

    X.TICKS.reserve(static_cast<size_t>(2 * bound));
    session_start(S);
    X.CODES = 1;
    X.BITS = START_WIDTH;
    check(X.produced() == 1, "the first code writes one byte");
    int64_t before = X.produced();
    X.RUN.run([&] {
        // The code about to be read is WIDTH bits wide.
        check(X.produced() - before <= MAX_STRING, "a code wrote more than a string can hold");
        check(D.WIDTH >= START_WIDTH && D.WIDTH <= MAX_WIDTH, "width outside 9..12");
        check(D.NEXT >= FIRST_CODE && D.NEXT <= TABLE_LIMIT + 1, "NEXT outside its range");
        check(D.SP == 0, "the string stack is not empty between codes");
        before = X.produced();
        note_tick(X.TICKS, S.READER, X.RUN.SINK);
        ++X.CODES;
        X.BITS += D.WIDTH;
        check(X.CODES <= bound, "more codes than the format allows");
    });
    // END_CODE and a refused code write nothing.
    check(X.produced() == before, "the last code wrote bytes");
    // Whole bytes are handed out: the one holding the last code's last bit included.
    check(S.READER.CONSUMED == (X.BITS + 7) / 8, "CONSUMED is not the bytes the codes took");
    return run;
}

// The same bytes through the fast decoder; every tick must find what the literal run's
// tick of the same number found.
// With a report every `every` codes: 1 holds every code against a literal tick; with more,
// most codes take the plain loop's own reading, and each report the tick it falls on.
std::unique_ptr<test::SessionRun> decode_fast(std::span<const uint8_t> packed, const Ticks& literal,
                                              int32_t every) {
    auto run = std::make_unique<test::SessionRun>(
        std::vector<uint8_t>(packed.begin(), packed.end()), false, every);
    test::SessionRun& X = *run;
    const size_t step = 2 * static_cast<size_t>(every);  // literal holds two values a tick
    size_t ticks = 0;
    X.run([&] {
        const size_t at = ticks + step - 2;
        check(at + 2 <= literal.size(), "the fast decoder reports more often");
        check(literal[at] == X.S.READER.CONSUMED &&
                  literal[at + 1] == static_cast<int64_t>(X.SINK.WRITES.size()),
              "the decoders report at different CONSUMED or writes");
        ticks += step;
    });
    check(literal.size() - ticks < step, "the fast decoder reports less often");
    return run;
}

// Everything either decoder leaves on view, and its tables. The fast one keeps
// "counted since the last prune" where the literal one keeps a count.
void check_same(const DirectRun& direct, const test::SessionRun& b) {
    const test::SessionRun& a = direct.RUN;
    check(a.END == b.END, "the decoders end differently");
    check(a.S.READER.CONSUMED == b.S.READER.CONSUMED, "the decoders end at different CONSUMED");
    check(a.SINK.WRITES == b.SINK.WRITES, "the decoders write different blocks");
    check(a.restored() == b.restored(), "the decoders restore different bytes");
    const Decoder& x = a.decoder();
    const Decoder& y = b.decoder();
    check(x.NEXT == y.NEXT && x.OLD == y.OLD && x.FIN == y.FIN && x.WIDTH == y.WIDTH &&
              x.SKIP == y.SKIP,
          "the decoders end in different states");
    for (size_t c = 0; c < TABLE_SIZE; ++c) {
        check(x.DICT.PREFIX[c] == y.DICT.PREFIX[c] && x.DICT.SUFFIX[c] == y.DICT.SUFFIX[c] &&
                  (x.DICT.USES[c] > 0) == (y.DICT.USES[c] > 0),
              "the decoders end with different tables");
    }
}

// The checked restore on the fast decoder against the literal one: ending, damage, its
// place, value and width, NEXT, the bytes, the ticks, and the bytes after the stream.
void check_same_checked(std::span<const uint8_t> packed) {
    const test::CheckedRun a = test::run_checked(restore_checked_literal, packed);
    const test::CheckedRun b = test::run_checked(restore_checked, packed);
    const StreamCheck& x = a.REPORT;
    const StreamCheck& y = b.REPORT;
    check(x.DAMAGE == y.DAMAGE, "the checked restores find different damage");
    check(x.RESTORED == y.RESTORED && a.BYTES == b.BYTES,
          "the checked restores restore different bytes");
    check(x.BAD_BIT == y.BAD_BIT && x.BAD_CODE == y.BAD_CODE && x.BAD_WIDTH == y.BAD_WIDTH &&
              x.NEXT == y.NEXT,
          "the checked restores report different bad codes");
    check(a.TICKS == b.TICKS, "the checked restores tick differently");
    if (x.DAMAGE == Damage::NONE) {
        check(x.PACKED == y.PACKED, "the checked restores end the stream at different bytes");
        check(a.AFTER_ALL == b.AFTER_ALL, "the checked restores hand back different bytes");
        check(!y.INPUT_ENDED || x.INPUT_ENDED,
              "the fast checked restore saw the end the literal one did not");
    }
}

int64_t count(std::string_view text, std::string_view what) {
    int64_t n = 0;
    for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

}  // namespace
}  // namespace unflosk

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace unflosk;
    const std::span<const uint8_t> packed(data, size);
    const auto direct = decode_watched(packed);
    check_same(*direct, *decode_fast(packed, direct->TICKS, 1));
    // And at an odd cadence, which the input picks.
    check_same(*direct, *decode_fast(packed, direct->TICKS, size > 0 ? 2 + data[0] % 100 : 2));
    check_same_checked(packed);

    // The run's own restore: the same ending, bytes, count and reports.
    const MemoryRestore run = restore_memory(packed);
    if (size == 0) {
        // Nothing to divide the first report by.
        check(run.END == Ending::FAILURE, "an empty packed file does not fail");
        return 0;
    }
    check(run.END != Ending::FAILURE, "a failure without a file to fail");
    check((run.END == Ending::RESTORED) == (direct->RUN.END == StreamEnd::END), "endings differ");
    check(run.CONSUMED == direct->RUN.S.READER.CONSUMED, "CONSUMED differs");
    check(count(run.SCREEN, "% done") == (direct->CODES - 1) / PROGRESS_INTERVAL,
          "not one report per 1024 codes after the first");
    if (run.END == Ending::RESTORED) {
        check(run.BYTES == direct->RUN.restored(), "restored bytes differ");
    } else {
        check(run.BYTES.empty(), "a corrupt stream left bytes");
    }
    return 0;
}
