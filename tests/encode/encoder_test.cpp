#include "encode/encoder.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "run/memory_run.h"
#include "support/decode_run.h"
#include "support/pack_codes.h"

namespace unflosk {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes random_bytes(size_t n, uint32_t seed, int alphabet = 256) {
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(gen() % static_cast<uint32_t>(alphabet));
    return b;
}

Bytes run_of(size_t n, uint8_t value) { return Bytes(n, value); }

// Words from a small vocabulary with spaces and line ends: repeats at many lengths.
Bytes text_bytes(size_t n, uint32_t seed) {
    static const char* const WORDS[] = {"the",    "packed", "stream", "of",     "codes",  "dictionary",
                                        "entry",  "prune",  "width",  "restore", "a",     "byte",
                                        "string", "first",  "next",   "old",    "table", "#include"};
    std::mt19937 gen(seed);
    std::string s;
    while (s.size() < n) {
        s += WORDS[gen() % std::size(WORDS)];
        s += gen() % 9 == 0 ? '\n' : ' ';
    }
    s.resize(n);
    return {s.begin(), s.end()};
}

// Little-endian records with a counter, a few flags and sparse noise, as in executables.
Bytes binary_bytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes b;
    for (uint32_t i = 0; b.size() < n; ++i) {
        const uint32_t words[4] = {i * 16, 0x00400000u + (i % 64) * 8, gen() % 4 == 0 ? static_cast<uint32_t>(gen()) : 0u,
                                   0xE8000000u | (i & 0xFF)};
        for (uint32_t w : words)
            for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(w >> (8 * k)));
    }
    b.resize(n);
    return b;
}

// What the restorer makes of a packed stream, seen code by code.
struct Observed {
    StreamEnd END = StreamEnd::CORRUPT;
    std::map<int, int64_t> KEPT;  // entries retained -> prunes that retained that many
    int64_t PRUNES = 0;
    int64_t FULL_PRUNES = 0;      // prunes that came once the entry at 4096 existed
    int64_t NEEDLESS_WIDENS = 0;  // widens not needed by the code that follows them
    int MAX_WIDTH_SEEN = 9;
    // Entries made with the prefix and suffix of another entry in the dictionary: the
    // encoder sent a shorter string than the longest its dictionary held, which the
    // restorer restores all the same, so only this shows it.
    int64_t DUPLICATE_ENTRIES = 0;
};

Observed observe(const Bytes& packed) {
    Observed o;
    auto run = std::make_unique<test::DecodeRun>(packed);
    Decoder& D = run->D;
    start_decoding(D, run->C, run->R, run->W);
    int widened_from = 0;  // the width before the first of the widens just read; 0: none
    std::unordered_set<int32_t> keys;  // PREFIX * 256 + SUFFIX of every entry
    const auto key = [&D](int32_t c) {
        return D.DICT.PREFIX[static_cast<size_t>(c)] * 256 + D.DICT.SUFFIX[static_cast<size_t>(c)];
    };
    for (int64_t codes = 0; codes < 100'000'000; ++codes) {
        const int16_t code = read_code(run->C, run->R, D.WIDTH);
        if (code == WIDEN_CODE) {
            if (D.WIDTH == MAX_WIDTH) return o;
            if (widened_from == 0) widened_from = D.WIDTH;
            ++D.WIDTH;
            o.MAX_WIDTH_SEEN = std::max<int>(o.MAX_WIDTH_SEEN, D.WIDTH);
            continue;
        }
        // A widen is needed only if the code after it would not have fit one bit narrower.
        if (widened_from != 0 && (code == END_CODE || code == PRUNE_CODE || code < 1 << (D.WIDTH - 1)))
            ++o.NEEDLESS_WIDENS;
        widened_from = 0;
        if (code == END_CODE) {
            o.END = StreamEnd::END;
            return o;
        }
        if (code == PRUNE_CODE) {
            if (D.NEXT == TABLE_LIMIT + 1) ++o.FULL_PRUNES;
            prune_step(D);
            ++o.KEPT[D.NEXT - FIRST_CODE];
            ++o.PRUNES;
            keys.clear();
            for (int32_t c = FIRST_CODE; c < D.NEXT; ++c) keys.insert(key(c));
            continue;
        }
        const int32_t next = D.NEXT;
        if (!decode_step(D, run->W, code)) return o;
        if (D.NEXT > next && !keys.insert(key(next)).second) ++o.DUPLICATE_ENTRIES;
    }
    return o;
}

// Restores byte for byte with both decoders, sends no widen that the next code does not
// need, and sends the longest string the dictionary holds at every step.
Observed expect_round_trip(const Bytes& input, const PackSettings& settings = {}) {
    const Bytes packed = pack_memory(input, settings);
    for (const bool literal : {false, true}) {
        SCOPED_TRACE(literal ? "literal decoder" : "fast decoder");
        const MemoryRestore r = literal ? restore_memory_literal(packed) : restore_memory(packed);
        EXPECT_EQ(r.END, Ending::RESTORED);
        EXPECT_EQ(r.BYTES.size(), input.size());
        EXPECT_TRUE(r.BYTES == input) << "restored bytes differ";
    }
    Observed o = observe(packed);
    EXPECT_EQ(o.END, StreamEnd::END);
    EXPECT_EQ(o.NEEDLESS_WIDENS, 0);
    EXPECT_EQ(o.DUPLICATE_ENTRIES, 0);
    return o;
}

// The benchmarks' setting: the compressor prunes only once its dictionary is full, where
// its own policy prunes earlier too.
TEST(Encoder, PrunesOnlyWhenFullIfAsked) {
    PackSettings full;
    full.PIECE = 0;
    full.PRUNE_WHEN_FULL = true;
    PackSettings own;
    own.PIECE = 0;
    for (const Bytes& input : {text_bytes(600'000, 11), binary_bytes(600'000, 12)}) {
        const Observed when_full = expect_round_trip(input, full);
        EXPECT_GT(when_full.PRUNES, 2);
        EXPECT_EQ(when_full.FULL_PRUNES, when_full.PRUNES);
    }
    // Records with sparse noise: few codes need the width's top bit, so the policy prunes
    // early there.
    const Observed policy = expect_round_trip(binary_bytes(600'000, 12), own);
    EXPECT_LT(policy.FULL_PRUNES, policy.PRUNES);
}

TEST(Encoder, RoundTripsATableOfInputs) {
    struct Case { const char* what; Bytes input; };
    const Case cases[] = {
        {"one byte", {0x41}},
        {"one zero byte", {0x00}},
        {"bytes of the reserved codes' low bits", {0, 1, 2, 0, 1, 2, 3, 0, 1, 2}},
        {"4999 bytes", text_bytes(4999, 1)},
        {"5000 bytes", text_bytes(5000, 2)},
        {"5001 bytes", text_bytes(5001, 3)},
        {"10000 bytes", binary_bytes(10000, 4)},
        {"random, many prunes", random_bytes(300'000, 5)},
        {"random over four values", random_bytes(300'000, 6, 4)},
        {"text, fills and prunes", text_bytes(1'000'000, 7)},
        {"binary records", binary_bytes(1'000'000, 8)},
        {"a run up to the longest chains, and on", run_of(8'000'000, 'x')},
        {"short runs of two values", [] {
             Bytes b;
             for (int i = 0; b.size() < 200'000; ++i) b.insert(b.end(), 1 + i % 37, i % 3 ? 0xFF : 0x00);
             return b;
         }()},
    };
    PackSettings one_piece;
    one_piece.PIECE = 0;  // the long run's chains grow past a piece
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_round_trip(c.input);
        if (static_cast<int64_t>(c.input.size()) > PACK_PIECE) expect_round_trip(c.input, one_piece);
    }
}

TEST(Encoder, PacksTheWorkedExamplesCodes) {
    // Greedy matching of ABABABA sends 65, 66, 259 (AB) and 261, the entry its own code
    // makes (ABA); then END_CODE, all 9 bits wide.
    struct Case { const char* what; std::string input; int32_t prune_every; std::vector<int> codes; };
    const Case cases[] = {
        {"one byte", "A", 0, {65, 256}},
        {"a code equal to NEXT", "ABABABA", 0, {65, 66, 259, 261, 256}},
        // After 66 and 259 a prune retains AB only (renumbered to 259); the code after the
        // prune, AB again, makes no entry.
        {"a prune, then a retained entry", "ABABAB", 2, {65, 66, 259, 258, 259, 256}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PackSettings s;
        s.PRUNE_EVERY = c.prune_every;
        EXPECT_EQ(pack_memory(test::bytes(c.input), s), test::pack_stream(c.codes));
    }
}

TEST(Encoder, FrequentPrunesRetainEveryCount) {
    const Bytes inputs[] = {text_bytes(40'000, 11), binary_bytes(20'000, 12), run_of(20'000, 7)};
    std::map<int, int64_t> kept;
    int64_t prunes = 0;
    for (int32_t every : {1, 2, 3, 4, 7, 60, 500}) {
        for (const Bytes& input : inputs) {
            SCOPED_TRACE(every);
            PackSettings s;
            s.PRUNE_EVERY = every;
            const Observed o = expect_round_trip(input, s);
            for (auto [k, n] : o.KEPT) kept[k] += n;
            prunes += o.PRUNES;
        }
    }
    EXPECT_GT(prunes, 10'000);
    for (int k : {0, 1, 2, 3}) EXPECT_GE(kept[k], 10) << "prunes retaining " << k;
    EXPECT_GT(kept.rbegin()->first, 300);
}

TEST(Encoder, ALongRunRetainsAllEntries) {
    // Each code of a run extends the one before, so the last one before a full dictionary
    // has every entry on its chain. Its strings fill the dictionary after 7.4 MB, more
    // than a piece holds.
    PackSettings one_piece;
    one_piece.PIECE = 0;
    Observed o = expect_round_trip(run_of(20'000'000, 0xAA), one_piece);
    EXPECT_GT(o.KEPT[3837], 1);
    EXPECT_EQ(o.MAX_WIDTH_SEEN, 12);
}

TEST(Encoder, Compresses) {
    // A round trip passes even for an encoder that sends only byte codes; these bounds
    // do not.
    struct Case { const char* what; Bytes input; double at_most; };
    const Case cases[] = {
        {"a run", run_of(1'000'000, 0), 0.002},
        {"text", text_bytes(1'000'000, 21), 0.40},
        {"random over four values", random_bytes(1'000'000, 22, 4), 0.40},
        // Pruning only when the dictionary is full sends 12-bit codes of about one byte
        // each (1.35 times the input); the policy prunes rather than widen for entries
        // that few codes use.
        {"random bytes", random_bytes(1'000'000, 23), 1.20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_LE(static_cast<double>(pack_memory(c.input).size()), c.at_most * c.input.size());
    }
}

TEST(Encoder, RoundTripsRandomInputs) {
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 gen(seed);
        const size_t n = 1 + gen() % 30'000;
        Bytes input;
        while (input.size() < n) {
            // Pieces of noise, runs and copies of earlier bytes, over a random alphabet.
            const uint32_t kind = gen() % 3, len = 1 + gen() % 600;
            const int alphabet = 1 + static_cast<int>(gen() % 256);
            if (kind == 0) {
                const Bytes r = random_bytes(len, gen(), alphabet);
                input.insert(input.end(), r.begin(), r.end());
            } else if (kind == 1) {
                input.insert(input.end(), len, static_cast<uint8_t>(gen()));
            } else if (!input.empty()) {
                const size_t from = gen() % input.size();
                for (size_t i = 0; i < len; ++i) input.push_back(input[from + i % (input.size() - from)]);
            }
        }
        PackSettings s;
        s.PRUNE_EVERY = gen() % 2 ? 0 : static_cast<int32_t>(1 + gen() % 300);
        expect_round_trip(input, s);
    }
}

TEST(Encoder, OutputDependsOnlyOnTheInput) {
    const Bytes input = text_bytes(200'000, 31);
    const Bytes whole = pack_memory(input);
    EXPECT_EQ(pack_memory(input), whole);
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}, size_t{65536}}) {
        SCOPED_TRACE(chunk);
        MemoryOutput sink;
        auto E = encoder_start(memory_output(sink));
        for (size_t i = 0; i < input.size(); i += chunk)
            encode_bytes(*E, input.data() + i, std::min(chunk, input.size() - i));
        encode_bytes(*E, input.data(), 0);
        encoder_finish(*E);
        EXPECT_EQ(sink.BYTES, whole);
        // Full blocks, then the rest in one write.
        ASSERT_FALSE(sink.WRITES.empty());
        for (size_t w = 0; w + 1 < sink.WRITES.size(); ++w) EXPECT_EQ(sink.WRITES[w], BLOCK_SIZE);
        EXPECT_GT(sink.WRITES.back(), 0);
        EXPECT_LE(sink.WRITES.back(), BLOCK_SIZE);
    }
}

TEST(Encoder, PiecesStartFromAnEmptyDictionary) {
    // Pieces of 50,000 bytes: a piece boundary after every 50,000th byte, the last piece
    // whole or one byte long, packed on one thread or several, in calls that cut across
    // the pieces.
    const Bytes text = text_bytes(300'001, 41);
    for (const size_t n : {size_t{150'000}, size_t{150'001}, size_t{300'001}}) {
        SCOPED_TRACE(n);
        const Bytes input(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
        PackSettings one_thread;
        one_thread.PIECE = 50'000;
        one_thread.THREADS = 1;
        const Observed o = expect_round_trip(input, one_thread);
        // Two prunes end each piece but the last; the second retains nothing.
        EXPECT_GE(o.KEPT.at(0), static_cast<int64_t>((n - 1) / 50'000));
        const Bytes packed = pack_memory(input, one_thread);
        PackSettings threads = one_thread;
        threads.THREADS = 3;
        MemoryOutput sink;
        auto E = encoder_start(memory_output(sink), threads);
        for (size_t i = 0; i < input.size(); i += 7'777)
            encode_bytes(*E, input.data() + i, std::min<size_t>(7'777, input.size() - i));
        encoder_finish(*E);
        EXPECT_EQ(sink.BYTES, packed);
    }
}

// Where each code of a packed stream ends, counted in bits from the stream's first, and
// how many bytes are restored once it is read, for every code to END_CODE.
struct CodeEnd {
    int64_t BIT = 0;
    int64_t RESTORED = 0;
};

std::vector<CodeEnd> code_ends(const Bytes& packed) {
    std::vector<CodeEnd> ends;
    auto run = std::make_unique<test::DecodeRun>(packed);
    Decoder& D = run->D;
    start_decoding(D, run->C, run->R, run->W);
    const auto restored = [&] {
        return static_cast<int64_t>(run->SINK.BYTES.size()) + run->W.OUT_FILL;
    };
    ends.push_back({run->R.CONSUMED * 8 - run->C.BITS_LEFT, restored()});  // the first code
    for (;;) {
        const int16_t code = read_code(run->C, run->R, D.WIDTH);
        if (code == WIDEN_CODE) {
            ++D.WIDTH;
        } else if (code == PRUNE_CODE) {
            prune_step(D);
        } else if (code == END_CODE || !decode_step(D, run->W, code)) {
            break;
        }
        ends.push_back({run->R.CONSUMED * 8 - run->C.BITS_LEFT, restored()});
    }
    return ends;
}

// After a flush at byte n of the input, the codes of every string that ends before the
// last one begun are out, to their last whole byte, so that the bytes so far restore all
// of the input but its last two strings; the last string stays (the next byte may extend
// it). Held against the codes of the whole stream, for small pieces packed here and on
// threads, with the compressor's prunes and frequent ones, flushed across the pieces and
// at their ends; the packed bytes stay those of no flush.
TEST(Encoder, FlushWritesEveryByteThatTheInputSoFarDetermines) {
    const struct {
        const char* WHAT;
        Bytes INPUT;
    } inputs[] = {
        {"text", text_bytes(20'000, 51)},
        {"binary records", binary_bytes(20'000, 52)},
        {"random bytes", random_bytes(20'000, 53)},
        {"a run", run_of(20'000, 'r')},
    };
    for (const auto& in : inputs) {
        for (const int32_t threads : {1, 3}) {
            for (const int32_t prune_every : {0, 5}) {
                PackSettings settings;
                settings.PIECE = 3'000;
                settings.THREADS = threads;
                settings.PRUNE_EVERY = prune_every;
                const Bytes whole = pack_memory(in.INPUT, settings);
                const std::vector<CodeEnd> ends = code_ends(whole);
                for (const size_t every :
                     {size_t{1}, size_t{13}, size_t{2'999}, size_t{3'000}, size_t{4'500}}) {
                    SCOPED_TRACE(std::string(in.WHAT) + ", " + std::to_string(threads) +
                                 " threads, a prune every " + std::to_string(prune_every) +
                                 " codes, a flush every " + std::to_string(every) + " bytes");
                    MemoryOutput sink;
                    auto E = encoder_start(memory_output(sink), settings);
                    encoder_flush(*E);  // nothing given yet: nothing to write
                    EXPECT_TRUE(sink.BYTES.empty());
                    std::vector<std::pair<int64_t, int64_t>> flushes;  // input bytes, packed
                    for (size_t i = 0; i < in.INPUT.size(); i += every) {
                        const size_t n = std::min(every, in.INPUT.size() - i);
                        encode_bytes(*E, in.INPUT.data() + i, n);
                        encoder_flush(*E);
                        flushes.emplace_back(static_cast<int64_t>(i + n),
                                             static_cast<int64_t>(sink.BYTES.size()));
                    }
                    encoder_finish(*E);
                    ASSERT_EQ(sink.BYTES, whole);
                    // Both n and the packed bytes grow from one flush to the next.
                    size_t begun = 0;  // the code that ends the last string begun before n
                    size_t read = 0;   // the codes wholly in the packed bytes so far
                    for (const auto& [n, packed] : flushes) {
                        SCOPED_TRACE("after " + std::to_string(n) + " bytes");
                        while (begun + 1 < ends.size() && ends[begun + 1].RESTORED < n) ++begun;
                        while (read < ends.size() && ends[read].BIT <= packed * 8) ++read;
                        if (ends[begun].RESTORED >= n) continue;  // within the first string
                        // The string that ends where the last one begun starts, and the one
                        // before it: the code of the first is out to its last whole byte...
                        size_t before = begun;
                        while (before > 0 && ends[before - 1].RESTORED == ends[begun].RESTORED)
                            --before;
                        ASSERT_GE(packed, ends[before].BIT / 8);
                        // ...and the second restores.
                        const int64_t restorable = read > 0 ? ends[read - 1].RESTORED : 0;
                        ASSERT_GE(restorable, before > 0 ? ends[before - 1].RESTORED : 0);
                    }
                }
            }
        }
    }
}

TEST(Encoder, RefusesAnEmptyInput) {
    EXPECT_THROW(pack_memory({}), std::invalid_argument);
    MemoryOutput sink;
    auto E = encoder_start(memory_output(sink));
    encode_bytes(*E, nullptr, 0);
    EXPECT_THROW(encoder_finish(*E), std::invalid_argument);
    EXPECT_TRUE(sink.BYTES.empty());
}

}  // namespace
}  // namespace unflosk
