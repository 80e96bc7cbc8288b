#include "decode/fast_prune.h"

#include <algorithm>
#include <numeric>

#include "decode/prune.h"

namespace unflosk {

namespace {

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

// Carries each retained entry's mark down to its prefix: see KeyedDictionary.
void close_chains(KeyedDictionary& D) {
    uint8_t* const mark = D.MARK.data();
    for (int32_t c = FIRST_CODE + D.KEPT - 1; c >= FIRST_CODE; --c) {
        mark[key_prefix(D.KEY[static_cast<size_t>(c)])] |= mark[c];
    }
}

// The marked entries' words in increasing old code, without a branch on the marks (about
// half are set); the marks are cleared on the way.
int32_t collect(KeyedDictionary& D, FastPruneTables& T, int32_t next) {
    const int32_t end = std::min(next, static_cast<int32_t>(PRUNE_SCAN_END));
    uint32_t* const words = T.WORDS.data();
    int32_t n = 0;
    for (int32_t c = FIRST_CODE; c < end; ++c) {
        words[n] = D.KEY[static_cast<size_t>(c)] << MAX_WIDTH | static_cast<uint32_t>(c);
        n += D.MARK[static_cast<size_t>(c)];
        D.MARK[static_cast<size_t>(c)] = 0;
    }
    return n;
}

bool has_equal_keys(const uint32_t* words, int32_t n) {
    uint32_t equal = 0;
    for (int32_t i = 1; i < n; ++i) equal |= static_cast<uint32_t>(word_key(words[i - 1]) == word_key(words[i]));
    return equal != 0;
}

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
void radix_sort(FastPruneTables& T, int32_t n) {
    uint32_t* const words = T.WORDS.data();
    uint32_t* const spare = T.SPARE.data();
    uint16_t* const low = T.LOW_COUNT.data();
    uint16_t* const high = T.HIGH_COUNT.data();
    for (int32_t i = 0; i < n; ++i) {
        ++low[(words[i] >> LOW_SHIFT) & DIGIT_MASK];
        ++high[words[i] >> HIGH_SHIFT];
    }
    uint16_t low_sum = 0, high_sum = 0;
    for (int32_t d = 0; d < FAST_DIGITS; ++d) {
        const uint16_t l = low[d], h = high[d];
        low[d] = low_sum;
        high[d] = high_sum;
        low_sum = static_cast<uint16_t>(low_sum + l);
        high_sum = static_cast<uint16_t>(high_sum + h);
    }
    for (int32_t i = 0; i < n; ++i) spare[low[(words[i] >> LOW_SHIFT) & DIGIT_MASK]++] = words[i];
    for (int32_t i = 0; i < n; ++i) words[high[spare[i] >> HIGH_SHIFT]++] = spare[i];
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
    for (int32_t p = 0; p < n; ++p) T.SPARE[static_cast<size_t>(p)] = words[T.EXACT_ORDER[static_cast<size_t>(p)]];
    std::copy_n(T.SPARE.begin(), n, words);
}

}  // namespace

// The format's sort ends in plain key order whenever three or more entries are retained
// and no two keys are equal (its last pass, with gap 1, is a complete insertion sort), so
// a radix sort gives its result in linear time; a pair keeps its old order, as the
// procedure leaves it; equal keys take the procedure itself.
int32_t fast_prune(KeyedDictionary& D, FastPruneTables& T, int32_t next, int32_t& old, uint32_t* payload) {
    close_chains(D);
    const int32_t n = collect(D, T, next);
    uint32_t* const words = T.WORDS.data();
    if (n >= 3) {
        if (n <= FEW) {
            insertion_sort(words, n);
        } else {
            radix_sort(T, n);
        }
        if (has_equal_keys(words, n)) exact_order(T, n);
    }
    if (payload != nullptr) {
        for (int32_t p = 0; p < n; ++p) T.KEPT_PAYLOAD[static_cast<size_t>(p)] = payload[word_code(words[p])];
        std::copy_n(T.KEPT_PAYLOAD.begin(), n, payload + FIRST_CODE);
    }
    // A parent sorts before its child, so its new code is known when the child's key is
    // rewritten; the words hold everything the rewrite reads.
    int16_t* const new_code = T.NEW_CODE.data();
    for (int32_t p = 0; p < n; ++p) {
        const uint32_t w = words[p];
        new_code[word_code(w)] = static_cast<int16_t>(FIRST_CODE + p);
        const uint32_t key = word_key(w);
        const int32_t prefix = key_prefix(key);
        D.KEY[static_cast<size_t>(FIRST_CODE + p)] =
            entry_key(prefix >= FIRST_CODE ? new_code[prefix] : prefix, key_suffix(key));
    }
    // OLD, the last code decoded, is retained unless nothing was decoded since the last
    // prune; then nothing is, and an entry code becomes FIRST_CODE, as in prune.
    if (old >= FIRST_CODE) old = n == 0 ? FIRST_CODE : new_code[old];
    D.KEPT = n;
    return n;
}

}  // namespace unflosk
