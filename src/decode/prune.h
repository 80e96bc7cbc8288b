// src/decode/prune.h -- keeps the entries used since the last prune and renumbers them.
#pragma once

#include <array>
#include <cstdint>

#include "decode/dictionary.h"

namespace unflosk {

// Each working table has one element per code a code can name (by old code) or per
// retained entry (by compact index or sorted position, fewer still).
inline constexpr int32_t PRUNE_TABLE_SIZE = CODE_COUNT;
// The sort key is PREFIX * SORT_KEY_SCALE + SUFFIX: prefix code first, suffix byte second.
inline constexpr int32_t SORT_KEY_SCALE = CODE_COUNT;

// The six working tables of one prune, all zero when it begins (57,344 bytes).
struct PruneTables {
    std::array<int16_t, PRUNE_TABLE_SIZE> KEPT_PREFIX{};  // by compact index, old numbering
    std::array<int16_t, PRUNE_TABLE_SIZE> KEPT_SUFFIX{};  // by compact index
    std::array<int32_t, PRUNE_TABLE_SIZE>
        SORT_KEY{};  // PREFIX * SORT_KEY_SCALE + SUFFIX, old numbering
    std::array<int16_t, PRUNE_TABLE_SIZE> ORDER{};    // by sorted position: a compact index
    std::array<int16_t, PRUNE_TABLE_SIZE> COMPACT{};  // by old code: compact index, 0 if dropped
    std::array<int16_t, PRUNE_TABLE_SIZE> RANK{};     // by compact index: the sorted position
};

// Retains every entry of FIRST_CODE..PRUNE_SCAN_END - 1 whose count is above 0 and clears
// its count, numbers the retained entries from FIRST_CODE in key order, rewrites their
// PREFIX links and old into the new numbering, and returns how many were retained
// (0..MAX_KEPT). A code that was not retained translates to the new code of the lowest
// retained old code (to FIRST_CODE when nothing was retained). Throws Failure when its
// tables cannot be had. This is the format's procedure step by step, sort included, for
// the literal decoder: the oracle that fast_prune, which the fast decoder and the
// compressor use, is held against.
int16_t prune(Dictionary& D, int16_t& old);

// The format's diminishing-gap exchange sort of ORDER[0..last] by SORT_KEY[ORDER[p]], on
// every input. Not any sort on the same key: with exactly two entries it leaves them in
// their old order, and entries with equal keys end where its passes leave them.
void sort_order(const int32_t* sort_key, int16_t* order, int16_t last);

}  // namespace unflosk
