#include "decode/fast_prune.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <numeric>
#include <utility>

#include "decode/prune.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace unflosk {

#ifdef UNFLOSK_PRUNE_CLOCK
thread_local PruneClock PRUNE_CLOCK;
#endif

namespace {

// A clock reading in nanoseconds where the prune is clocked, else nothing to compute.
int64_t clock_ns() {
#ifdef UNFLOSK_PRUNE_CLOCK
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
#else
    return 0;
#endif
}

// A word is key << MAX_WIDTH | old code: 20 key bits above 12 code bits. Words compare as
// their keys do, and equal keys by old code.
constexpr uint32_t CODE_MASK_BITS = (1u << MAX_WIDTH) - 1;
uint32_t word_key(uint32_t word) { return word >> MAX_WIDTH; }
int32_t word_code(uint32_t word) { return static_cast<int32_t>(word & CODE_MASK_BITS); }

constexpr int32_t LOW_SHIFT = MAX_WIDTH;
constexpr int32_t HIGH_SHIFT = MAX_WIDTH + FAST_DIGIT_BITS;
constexpr uint32_t DIGIT_MASK = FAST_DIGITS - 1;
static_assert(HIGH_SHIFT + FAST_DIGIT_BITS == 32, "two digits cover the key");

// Up to this many retained entries are sorted by insertion, quicker than the radix sort's
// counts.
constexpr int32_t FEW = 24;

// The retained entries' words, without a branch on the marks (about half are set): the
// entries the last prune retained, downward, closing their chains on the way (when the
// pass reaches an entry, every entry that extends it has been passed, so its mark is
// final), and beside them the entries made since, upward (their marks are final: no
// older entry extends them). Side by side, so that the one pass's waits on its marks
// overlap the other's work. The words of the last prune's entries are written from the
// end of their part backward, those of the new ones forward from there, so that they
// stand back to back in WORDS from begin on. The marks are cleared.
int32_t collect(KeyedDictionary& D, FastPruneTables& T, int32_t next, int32_t& begin) {
    // Unsigned indices throughout: the loops then need no sign extensions.
    const auto end = static_cast<uint32_t>(std::min(next, static_cast<int32_t>(PRUNE_SCAN_END)));
    const uint32_t* const key = D.KEY.data();
    uint8_t* const mark = D.MARK.data();
    const auto kept_count = static_cast<uint32_t>(D.KEPT);
    uint32_t* const kept_end = T.WORDS.data() + kept_count;
    uint32_t* const made = kept_end;
    uint16_t* const low = T.LOW_COUNT.data();
    const auto first_made = static_cast<uint32_t>(FIRST_CODE + D.KEPT);
    const uint32_t made_count = end > first_made ? end - first_made : 0;
    size_t n_kept = 0, n_made = 0;
    auto take_kept = [&](uint32_t c) {
        const uint32_t k = key[c];
        const uint32_t m = mark[c];
        // One place before the last one taken: an entry not retained is written over.
        kept_end[-1 - static_cast<ptrdiff_t>(n_kept)] = k << MAX_WIDTH | c;
        n_kept += m;
        mark[k >> KEY_SUFFIX_BITS] = static_cast<uint8_t>(mark[k >> KEY_SUFFIX_BITS] | m);
        low[k & DIGIT_MASK] = static_cast<uint16_t>(low[k & DIGIT_MASK] + m);
    };
    auto take_made = [&](uint32_t c) {
        const uint32_t k = key[c];
        const uint32_t m = mark[c];
        made[n_made] = k << MAX_WIDTH | c;
        n_made += m;
        low[k & DIGIT_MASK] = static_cast<uint16_t>(low[k & DIGIT_MASK] + m);
    };
    // Eight new entries at a time, passed over when none is marked: where the codes are
    // mostly bytes (random data), few entries are named and prunes come often.
    auto take_eight_made = [&](uint32_t c) {
        uint64_t marks;
        std::memcpy(&marks, mark + c, sizeof marks);
        if (marks == 0) return;
#pragma GCC unroll 8
        for (uint32_t k = 0; k < 8; ++k) take_made(c + k);
    };
    const uint32_t both = std::min(kept_count, made_count) & ~7u;
    for (uint32_t i = 0; i < both; i += 8) {
#pragma GCC unroll 8
        for (uint32_t k = 0; k < 8; ++k) take_kept(first_made - 1 - i - k);
        take_eight_made(first_made + i);
    }
    for (uint32_t i = both; i < kept_count; ++i) take_kept(first_made - 1 - i);
    uint32_t i = both;
    for (; i + 8 <= made_count; i += 8) take_eight_made(first_made + i);
    for (; i < made_count; ++i) take_made(first_made + i);
    if (end > FIRST_CODE) std::fill(mark + FIRST_CODE, mark + end, uint8_t{0});
    begin = static_cast<int32_t>(kept_count - n_kept);
    return static_cast<int32_t>(n_kept + n_made);
}

// Each digit's count becomes the place where its words begin. Eight counts at a time
// where the processor has 16-byte vectors (x86-64 always does): the running sum is one
// chain of additions, and by digit it was a fifth of the sort's time.
#ifdef __SSE2__
void starts_from_counts(uint16_t* counts) {
    static_assert(FAST_DIGITS % 8 == 0, "whole groups of eight counts");
    __m128i before = _mm_setzero_si128();  // the sum of the groups before, in every lane
    for (size_t d = 0; d < FAST_DIGITS; d += 8) {
        auto* const group = reinterpret_cast<__m128i*>(counts + d);
        const __m128i x = _mm_loadu_si128(group);
        // Sums within the group, each lane with the lanes below it.
        __m128i sums = _mm_add_epi16(x, _mm_slli_si128(x, 2));
        sums = _mm_add_epi16(sums, _mm_slli_si128(sums, 4));
        sums = _mm_add_epi16(sums, _mm_slli_si128(sums, 8));
        _mm_storeu_si128(group, _mm_add_epi16(before, _mm_sub_epi16(sums, x)));
        const __m128i last = _mm_shufflehi_epi16(sums, 0xFF);  // lane 7 into lanes 4..7
        before = _mm_add_epi16(before, _mm_unpackhi_epi64(last, last));
    }
}
#else
void starts_from_counts(uint16_t* counts) {
    uint16_t sum = 0;
    for (size_t d = 0; d < FAST_DIGITS; ++d)
        sum = static_cast<uint16_t>(sum + std::exchange(counts[d], sum));
}
#endif

void insertion_sort(uint32_t* words, int32_t n) {
    for (int32_t i = 1; i < n; ++i) {
        const uint32_t w = words[i];
        int32_t j = i;
        for (; j > 0 && words[j - 1] > w; --j) words[j] = words[j - 1];
        words[j] = w;
    }
}

// A stable two-pass radix sort of the words by their 20 key bits; the counts of both
// digits are taken in one pass and left at zero for the next prune.
// The words from collected (within WORDS) into WORDS from its start.
void radix_sort(FastPruneTables& T, const uint32_t* collected, int32_t count) {
    const auto n = static_cast<size_t>(count);
    uint32_t* const words = T.WORDS.data();
    uint32_t* const spare = T.SPARE.data();
    uint16_t* const low = T.LOW_COUNT.data();
    uint16_t* const high = T.HIGH_COUNT.data();
    starts_from_counts(low);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t w = collected[i];
        spare[low[(w >> LOW_SHIFT) & DIGIT_MASK]++] = w;
    }
    // Counted in the order of the low digit, where equal high digits seldom follow one
    // another: in the words' own order they do, and each count would wait on the last.
    for (size_t i = 0; i < n; ++i) ++high[spare[i] >> HIGH_SHIFT];
    starts_from_counts(high);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t w = spare[i];
        words[high[w >> HIGH_SHIFT]++] = w;
    }
    std::fill(T.LOW_COUNT.begin(), T.LOW_COUNT.end(), uint16_t{0});
    std::fill(T.HIGH_COUNT.begin(), T.HIGH_COUNT.end(), uint16_t{0});
}

// Equal keys, whose order only the format's own procedure fixes: it runs on the entries
// in increasing old code, as prune's scan lists them.
void exact_order(FastPruneTables& T, int32_t n) {
    uint32_t* const words = T.WORDS.data();
    std::sort(words, words + n, [](uint32_t a, uint32_t b) { return word_code(a) < word_code(b); });
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t key = word_key(words[i]);
        T.EXACT_KEY[static_cast<size_t>(i)] = key_prefix(key) * SORT_KEY_SCALE + key_suffix(key);
    }
    std::iota(T.EXACT_ORDER.begin(), T.EXACT_ORDER.begin() + n, int16_t{0});
    sort_order(T.EXACT_KEY.data(), T.EXACT_ORDER.data(), static_cast<int16_t>(n - 1));
    for (int32_t p = 0; p < n; ++p)
        T.SPARE[static_cast<size_t>(p)] = words[T.EXACT_ORDER[static_cast<size_t>(p)]];
    std::copy_n(T.SPARE.begin(), n, words);
}

// The new keys, from the words in their final order. A parent sorts before its
// child, so its new code is known when the child's key is rewritten; the words hold
// everything the rewrite reads.
template <bool WITH_PAYLOAD>
void rewrite(KeyedDictionary& D, FastPruneTables& T, int32_t n, const uint32_t* payload) {
    const uint32_t* const words = T.WORDS.data();
    int16_t* const new_code = T.NEW_CODE.data();
    for (int32_t p = 0; p < n; ++p) {
        const uint32_t w = words[p];
        const int32_t code = word_code(w);
        new_code[code] = static_cast<int16_t>(FIRST_CODE + p);
        const uint32_t key = word_key(w);
        D.KEY[static_cast<size_t>(FIRST_CODE + p)] =
            entry_key(new_code[key_prefix(key)], key_suffix(key));
        if constexpr (WITH_PAYLOAD) T.SPARE[static_cast<size_t>(p)] = payload[code];
    }
}

// Whether two of the sorted words have equal keys: they stand side by side. Four pairs
// at a time, in the compilers' vector type (one compare for four).
bool has_equal_keys(const uint32_t* words, int32_t n) {
    using Four = uint32_t __attribute__((vector_size(16)));
    Four equal = {};
    int32_t i = 1;
    for (; i + 4 <= n; i += 4) {
        Four a, b;
        std::memcpy(&a, words + i - 1, sizeof a);
        std::memcpy(&b, words + i, sizeof b);
        equal |= reinterpret_cast<Four>((a >> MAX_WIDTH) == (b >> MAX_WIDTH));
    }
    uint32_t any = equal[0] | equal[1] | equal[2] | equal[3];
    for (; i < n; ++i) any |= static_cast<uint32_t>(word_key(words[i - 1]) == word_key(words[i]));
    return any != 0;
}

}  // namespace

// Carries each retained entry's mark down to its prefix: see KeyedDictionary.
void close_marks(KeyedDictionary& D) {
    uint8_t* const mark = D.MARK.data();
    for (int32_t c = FIRST_CODE + D.KEPT - 1; c >= FIRST_CODE; --c) {
        mark[key_prefix(D.KEY[static_cast<size_t>(c)])] |= mark[c];
    }
}

// The format's sort ends in plain key order whenever three or more entries are retained
// and no two keys are equal (its last pass, with gap 1, is a complete insertion sort), so
// a radix sort gives its result in linear time; a pair keeps its old order, as the
// procedure leaves it; equal keys take the procedure itself.
int32_t fast_prune(KeyedDictionary& D, FastPruneTables& T, int32_t next, int32_t& old,
                   uint32_t* payload) {
    [[maybe_unused]] const int64_t started = clock_ns();
    int32_t begin = 0;
    const int32_t n = collect(D, T, next, begin);
    [[maybe_unused]] const int64_t collected = clock_ns();
    uint32_t* const words = T.WORDS.data();
    if (n > FEW) {
        radix_sort(T, words + begin, n);
    } else {
        std::memmove(words, words + begin, static_cast<size_t>(n) * sizeof *words);
        // The counts of the low digit that collect took go unused.
        for (int32_t i = 0; i < n; ++i) T.LOW_COUNT[(words[i] >> LOW_SHIFT) & DIGIT_MASK] = 0;
        if (n == 2) {
            if (word_code(words[0]) > word_code(words[1])) std::swap(words[0], words[1]);
        } else {
            insertion_sort(words, n);
        }
    }
    if (n >= 3 && has_equal_keys(words, n)) exact_order(T, n);
    [[maybe_unused]] const int64_t sorted = clock_ns();
    if (payload != nullptr) {
        rewrite<true>(D, T, n, payload);
    } else {
        rewrite<false>(D, T, n, payload);
    }
    if (payload != nullptr) std::copy_n(T.SPARE.begin(), n, payload + FIRST_CODE);
    // OLD, the last code decoded, is retained unless nothing was decoded since the last
    // prune; then nothing is, and an entry code becomes FIRST_CODE, as in prune.
    if (old >= FIRST_CODE) old = n == 0 ? FIRST_CODE : T.NEW_CODE[static_cast<size_t>(old)];
    D.KEPT = n;
#ifdef UNFLOSK_PRUNE_CLOCK
    PruneClock& clock = PRUNE_CLOCK;
    ++clock.CALLS;
    clock.KEPT += n;
    clock.COLLECT_NS += collected - started;
    clock.SORT_NS += sorted - collected;
    clock.REWRITE_NS += clock_ns() - sorted;
#endif
    return n;
}

}  // namespace unflosk
