// The fast decoder against the literal one: the same bytes, block writes, CONSUMED at
// every tick, endings and tables, on hand-made and random streams.
#include "decode/fast_decoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "encode/encoder.h"
#include "run/memory_run.h"
#include "support/decode_run.h"
#include "support/pack_codes.h"

namespace unflosk {
namespace {

using test::Code;
using test::pack_codes;
using test::pack_stream;

// What a decoder leaves that anyone can see, and the tables it leaves behind.
struct Outcome {
    StreamEnd END = StreamEnd::CORRUPT;
    std::vector<uint8_t> BYTES;       // written, then the block still held
    std::vector<int32_t> WRITES;
    std::vector<int64_t> AT_TICKS;    // CONSUMED, and the writes so far, at every tick
    int64_t CONSUMED = 0;
    const Decoder* D = nullptr;
};

// The session's run, seen from outside, with CONSUMED and the writes so far at every tick.
std::unique_ptr<test::SessionRun> run_session(const std::vector<uint8_t>& packed, bool literal, int32_t every,
                                              Outcome& out) {
    auto run = std::make_unique<test::SessionRun>(packed, literal, every);
    test::SessionRun& r = *run;
    out.END = r.run([&] {
        out.AT_TICKS.push_back(r.S.READER.CONSUMED);
        out.AT_TICKS.push_back(static_cast<int64_t>(r.SINK.WRITES.size()));
    });
    out.BYTES = r.restored();
    out.WRITES = r.SINK.WRITES;
    out.CONSUMED = r.S.READER.CONSUMED;
    out.D = &r.decoder();
    return run;
}

// -1 when a and b are equal, else the first place where they differ (in length at least).
template <class T>
int64_t first_difference(const std::vector<T>& a, const std::vector<T>& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return static_cast<int64_t>(i);
    }
    return a.size() == b.size() ? -1 : static_cast<int64_t>(n);
}

// Everything but the counts themselves: the fast decoder keeps "counted", not how often.
// Returns whether the fast decoder finished the stream with the literal steps.
bool expect_same(const std::vector<uint8_t>& packed) {
    Outcome a;
    const auto literal = run_session(packed, true, PROGRESS_INTERVAL, a);
    bool went_literal = false;
    // A report before every code, then at the run's own cadence and at an odd one.
    for (const int32_t every : {1, static_cast<int32_t>(PROGRESS_INTERVAL), 37}) {
        SCOPED_TRACE("a report every " + std::to_string(every) + " codes");
        Outcome b;
        const auto fast = run_session(packed, false, every, b);
        went_literal = fast->S.DEC.LITERAL;
        EXPECT_EQ(a.END, b.END);
        EXPECT_EQ(first_difference(a.BYTES, b.BYTES), -1) << "restored bytes";
        EXPECT_EQ(a.WRITES, b.WRITES);
        // The literal ticks that a report every `every` codes falls on.
        std::vector<int64_t> due;
        for (size_t k = static_cast<size_t>(every); 2 * k <= a.AT_TICKS.size(); k += static_cast<size_t>(every)) {
            due.push_back(a.AT_TICKS[2 * k - 2]);
            due.push_back(a.AT_TICKS[2 * k - 1]);
        }
        EXPECT_EQ(first_difference(due, b.AT_TICKS), -1) << "CONSUMED and writes at the reports";
        EXPECT_EQ(a.CONSUMED, b.CONSUMED);
        const Decoder& x = *a.D;
        const Decoder& y = *b.D;
        EXPECT_EQ(x.NEXT, y.NEXT);
        EXPECT_EQ(x.OLD, y.OLD);
        EXPECT_EQ(x.FIN, y.FIN);
        EXPECT_EQ(x.WIDTH, y.WIDTH);
        EXPECT_EQ(x.SKIP, y.SKIP);
        for (int c = 0; c < TABLE_SIZE; ++c) {
            const bool same = x.DICT.PREFIX[c] == y.DICT.PREFIX[c] &&
                              x.DICT.SUFFIX[c] == y.DICT.SUFFIX[c] &&
                              (x.DICT.USES[c] > 0) == (y.DICT.USES[c] > 0);
            if (!same) {
                ADD_FAILURE() << "slot " << c << ": " << x.DICT.PREFIX[c] << "/" << y.DICT.PREFIX[c]
                              << " " << x.DICT.SUFFIX[c] << "/" << y.DICT.SUFFIX[c] << " "
                              << x.DICT.USES[c] << "/" << y.DICT.USES[c];
                break;
            }
        }
    }
    return went_literal;
}

TEST(FastDecoder, MatchesTheLiteralDecoderOnHandMadeStreams) {
    struct Case { const char* what; std::vector<int> codes; };
    const Case cases[] = {
        {"worked example", {65, 66, 259, 261, 260, 256}},
        {"prune worked example", {66, 65, 259, 66, 262, 263, 261, 65, 266, 258, 260, 68, 67, 66, 256}},
        {"a pair stays in old order", {83, 69, 69, 83, 65, 87, 259, 261, 258, 260, 259, 256}},
        {"two prunes in a row", {66, 65, 259, 260, 258, 258, 65, 66, 259, 256}},
        // 259 = AB is kept alone; 260 is then NEXT, but its slot still holds BA from before.
        {"first code after a prune equal to NEXT", {65, 66, 259, 258, 260, 67, 256}},
        {"then its self-prefixed entry named", {65, 66, 259, 258, 260, 67, 260, 256}},
        {"then NEXT again, from the stale slot", {65, 66, 259, 258, 260, 261, 256}},
        {"equal to NEXT after a prune that kept nothing", {65, 66, 259, 258, 258, 259, 65, 256}},
        // AB AB AA BA BB by old code: the sort leaves the second AB first, so OLD, the
        // second AB, becomes 260, where a plain stable sort would make it 261.
        {"equal keys", {65, 66, 65, 66, 65, 65, 66, 66, 65, 65, 66, 66, 259, 263, 266, 269, 261, 258, 256}},
        {"first code 256 walks through its slot", {256, 65, 259, 256}},
        {"first code above 258", {300, 65, 259, 260, 256}},
        {"a fourth widen", {65, 257, 257, 257, 257, 66, 256}},
        {"a code above NEXT", {65, 66, 262, 256}},
        {"no end code: zeros past the end", {65, 66, 259}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_same(pack_stream(c.codes));
    }
}

TEST(FastDecoder, MatchesTheLiteralDecoderWhenAStringHasLeftTheWindow) {
    // AB and BA, then a run of c's longer than the window holds, then AB and BA again,
    // whose bytes must come from their chains.
    std::vector<int> codes = {65, 66, 67};
    for (int c = 261; c < 1400; ++c) {
        if (c == 511 || c == 1023) codes.push_back(WIDEN_CODE);
        codes.push_back(c);
    }
    codes.insert(codes.end(), {259, 260, 1400, END_CODE});
    expect_same(pack_stream(codes));
}

// Random streams, made with a literal decoder alongside so that most codes are valid:
// byte codes of a small alphabet, entries, NEXT, widens as the dictionary grows, prunes
// (also right after a prune, and with NEXT right after one), and some garbage.
// With trap_after >= 0 the stream is clean (no garbage, no early end, not cut) and, once
// trap_after codes are out, prunes and names NEXT right after the prune, once.
std::vector<uint8_t> random_stream(std::mt19937& rng, int length, bool long_strings = false,
                                   int trap_after = -1) {
    auto model = std::make_unique<test::DecodeRun>(std::vector<uint8_t>{});
    Decoder& D = model->D;
    BlockWriter& W = model->W;
    auto chance = [&](int per_mille) { return static_cast<int>(rng() % 1000) < per_mille; };
    const int alphabet = 2 + static_cast<int>(rng() % 255);
    const bool clean = long_strings || trap_after >= 0;
    const int garbage = clean ? 0 : static_cast<int>(rng() % 4);  // per mille
    const int prunes = static_cast<int>(rng() % (long_strings ? 3 : 40));  // per mille
    std::vector<Code> codes;
    const int first = chance(980) ? static_cast<int>(rng() % alphabet) : static_cast<int>(rng() % 512);
    codes.push_back({first, 9});
    D.NEXT = FIRST_CODE;
    D.WIDTH = START_WIDTH;
    D.OLD = D.FIN = static_cast<int16_t>(first);
    bool ended = false;
    for (int i = 0; i < length && !ended; ++i) {
        const int limit = (1 << D.WIDTH) - 1;
        int code;
        if (trap_after >= 0 && i >= trap_after) {
            // The prune, then NEXT as the next code decoded (after the widens it needs),
            // which the literal steps must finish.
            if (D.SKIP == 0) {
                code = PRUNE_CODE;
            } else if (D.NEXT > limit) {
                code = WIDEN_CODE;
            } else {
                code = D.NEXT;
                trap_after = -1;
            }
        } else if (chance(garbage)) {
            code = static_cast<int>(rng() % (limit + 1));
        } else if (D.WIDTH < MAX_WIDTH && D.NEXT >= limit - static_cast<int>(rng() % 3)) {
            code = WIDEN_CODE;
        } else if (chance(prunes) || (D.NEXT > TABLE_LIMIT && (clean || chance(900)))) {
            code = PRUNE_CODE;
        } else if (D.SKIP != 0 && chance(long_strings ? 0 : 15)) {
            code = std::min(static_cast<int>(D.NEXT), limit);  // the trap, and its neighbours
        } else if (long_strings && D.SKIP == 0 && D.NEXT > FIRST_CODE && chance(950)) {
            code = std::min(static_cast<int>(D.NEXT) - static_cast<int>(rng() % 2), limit);
        } else if (chance(20) && !long_strings) {
            code = std::min(static_cast<int>(D.NEXT), limit);
        } else if (chance(long_strings ? 5 : 300) || D.NEXT == FIRST_CODE) {
            code = static_cast<int>(rng() % alphabet);
        } else {
            const int top = std::min(static_cast<int>(D.NEXT) - 1, limit);
            const int span = top - FIRST_CODE + 1;
            // Recent entries more often, as a compressor names them.
            code = top - static_cast<int>(rng() % static_cast<unsigned>(chance(500) ? std::min(span, 64) : span));
        }
        if (chance(clean ? 0 : 1)) code = END_CODE;
        codes.push_back({code, D.WIDTH});
        if (code == END_CODE) {
            ended = true;
        } else if (code == WIDEN_CODE) {
            if (D.WIDTH == MAX_WIDTH) break;
            ++D.WIDTH;
        } else if (code == PRUNE_CODE) {
            prune_step(D);
        } else if (!decode_step(D, W, code)) {
            break;
        }
        W.OUT_FILL = 0;  // the model's bytes are not kept
    }
    if (!ended && (clean || chance(700))) codes.push_back({END_CODE, D.WIDTH});
    std::vector<uint8_t> packed = pack_codes(codes);
    if (clean) return packed;
    if (chance(50)) packed.resize(rng() % (packed.size() + 1));
    if (chance(50)) {
        for (int k = static_cast<int>(rng() % 40); k > 0; --k) packed.push_back(static_cast<uint8_t>(rng()));
    }
    return packed;
}

TEST(FastDecoder, MatchesTheLiteralDecoderOnRandomStreams) {
    std::mt19937 rng(6);
    for (int i = 0; i < 3000; ++i) {
        SCOPED_TRACE(i);
        const int length = i % 20 == 0 ? 10000 + static_cast<int>(rng() % 20000)
                                       : static_cast<int>(rng() % 3000);
        expect_same(random_stream(rng, length));
        if (HasFailure()) return;
    }
}

TEST(FastDecoder, MatchesTheLiteralDecoderOnRandomStreamsOfLongStrings) {
    // Megabytes each, so that the window slides and old strings leave it.
    std::mt19937 rng(60);
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        const auto packed = random_stream(rng, 4000 + static_cast<int>(rng() % 4000), true);
        expect_same(packed);
        if (HasFailure()) return;
    }
}

TEST(FastDecoder, MatchesTheLiteralDecoderOnRandomBytes) {
    std::mt19937 rng(66);
    for (int i = 0; i < 300; ++i) {
        SCOPED_TRACE(i);
        std::vector<uint8_t> packed(rng() % 20000);
        for (auto& b : packed) b = static_cast<uint8_t>(rng() % (i % 2 ? 256 : 4));
        expect_same(packed);
        if (HasFailure()) return;
    }
}

TEST(FastDecoder, MatchesTheLiteralDecoderWhenTheCodeAfterAPruneIsNext) {
    // The trap: NEXT right after a prune counts a slot that is no entry, and the entry the
    // next code makes is its own prefix. The fast decoder must notice and finish with the
    // literal steps; the streams go on for thousands of codes after it, prunes included.
    std::mt19937 rng(61);
    for (int i = 0; i < 60; ++i) {
        SCOPED_TRACE(i);
        const int trap_after = i % 3 == 0 ? 0 : static_cast<int>(rng() % 6000);
        const auto packed = random_stream(rng, trap_after + 2000 + static_cast<int>(rng() % 8000), false, trap_after);
        EXPECT_TRUE(expect_same(packed)) << "the trap was not taken";
        if (HasFailure()) return;
    }
}

// Input for the compressor: text of a few hundred words, bytes of a small alphabet, or
// long runs of a few values.
std::vector<uint8_t> sample_input(std::mt19937& rng, int kind, size_t size) {
    std::vector<std::string> words;
    for (int w = 0; w < 400; ++w) {
        std::string word;
        for (int k = 1 + static_cast<int>(rng() % 9); k > 0; --k) word += static_cast<char>('a' + rng() % 26);
        words.push_back(word + (rng() % 8 == 0 ? ";\n" : " "));
    }
    std::vector<uint8_t> out;
    while (out.size() < size) {
        if (kind == 0) {
            const std::string& w = words[rng() % (rng() % 4 == 0 ? words.size() : 20)];
            out.insert(out.end(), w.begin(), w.end());
        } else if (kind == 1) {
            out.push_back(static_cast<uint8_t>(rng() % 24 * 11));
        } else {
            out.insert(out.end(), 1 + rng() % 300, static_cast<uint8_t>(rng() % 3));
        }
    }
    out.resize(size);
    return out;
}

// Both decoders as whole runs: endings, bytes, block writes, CONSUMED and the screen with
// every report.
void expect_same_run(const std::vector<uint8_t>& packed) {
    const MemoryRestore a = restore_memory_literal(packed);
    const MemoryRestore b = restore_memory(packed);
    EXPECT_EQ(a.END, b.END);
    EXPECT_EQ(first_difference(a.BYTES, b.BYTES), -1) << "restored bytes";
    EXPECT_EQ(a.WRITES, b.WRITES);
    EXPECT_EQ(a.CONSUMED, b.CONSUMED);
    EXPECT_EQ(a.SCREEN, b.SCREEN);
}

TEST(FastDecoder, MatchesTheLiteralDecoderOnPackedFilesWithFrequentPrunes) {
    // The compressor prunes after every few codes here, so prunes keep 0, 1, 2, 3... up to
    // thousands of entries; the longer inputs make the window slide many times.
    std::mt19937 rng(16);
    for (const int every : {1, 2, 3, 5, 17, 300, 2100, 0}) {
        for (const int kind : {0, 1, 2}) {
            SCOPED_TRACE("prune every " + std::to_string(every) + ", input kind " + std::to_string(kind));
            const auto input = sample_input(rng, kind, every <= 5 ? 50000 : 600000);
            PackSettings settings;
            settings.PRUNE_EVERY = every;
            const auto packed = pack_memory(input, settings);
            expect_same(packed);
            const MemoryRestore restored = restore_memory(packed);
            EXPECT_EQ(first_difference(restored.BYTES, input), -1) << "the input itself";
            if (kind == 0) expect_same_run(packed);
            if (HasFailure()) return;
        }
    }
}

TEST(FastDecoder, MatchesTheLiteralDecoderOnDamagedPackedFiles) {
    // Packed files with a bit flipped, bytes overwritten, cut short or with bytes added:
    // most end as corrupt streams somewhere, some restore other bytes, some never end.
    std::mt19937 rng(17);
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(i);
        PackSettings settings;
        settings.PRUNE_EVERY = i % 4 == 0 ? 0 : static_cast<int32_t>(1 + rng() % 400);
        auto packed = pack_memory(sample_input(rng, i % 3, 5000 + rng() % 60000), settings);
        switch (i % 4) {
            case 0: packed[rng() % packed.size()] ^= static_cast<uint8_t>(1 << (rng() % 8)); break;
            case 1:
                for (size_t at = rng() % packed.size(), k = 1 + rng() % 8; k > 0 && at < packed.size(); --k, ++at) {
                    packed[at] = static_cast<uint8_t>(rng());
                }
                break;
            case 2: packed.resize(rng() % packed.size()); break;
            default:
                for (int k = 1 + static_cast<int>(rng() % 30); k > 0; --k) packed.push_back(static_cast<uint8_t>(rng()));
        }
        expect_same(packed);
        if (i % 10 == 0) expect_same_run(packed);
        if (HasFailure()) return;
    }
}

TEST(FastDecoder, RunsEndAlikeWhenTheOutputFills) {
    // A run of one byte: long strings, so the blocks fill fast. Failing writes show on the
    // screen as the reports made before them.
    std::vector<int> codes = {97};
    for (int c = 259; c < 1300; ++c) {
        if (c == 511 || c == 1023) codes.push_back(WIDEN_CODE);
        codes.push_back(c);
    }
    codes.push_back(END_CODE);
    const auto packed = pack_stream(codes);
    for (const int64_t capacity : {int64_t{-1}, int64_t{0}, int64_t{4999}, int64_t{12000}, int64_t{600000}}) {
        SCOPED_TRACE(capacity);
        const MemoryRestore a = restore_memory_literal(packed, capacity);
        const MemoryRestore b = restore_memory(packed, capacity);
        EXPECT_EQ(a.END, b.END);
        EXPECT_EQ(a.BYTES, b.BYTES);
        EXPECT_EQ(a.WRITES, b.WRITES);
        EXPECT_EQ(a.CONSUMED, b.CONSUMED);
        EXPECT_EQ(a.SCREEN, b.SCREEN);
    }
    const MemoryRestore empty_a = restore_memory_literal({});
    const MemoryRestore empty_b = restore_memory({});
    EXPECT_EQ(empty_a.SCREEN, empty_b.SCREEN);
    EXPECT_EQ(empty_a.CONSUMED, empty_b.CONSUMED);
}

}  // namespace
}  // namespace unflosk
