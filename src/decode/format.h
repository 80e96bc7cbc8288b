// src/decode/format.h -- the constants of the packed format.
#pragma once

#include <cstdint>

namespace unflosk {

// Codes 0..255 stand for single bytes; three reserved codes follow them.
inline constexpr int16_t END_CODE = 256;    // the stream ends; its remaining bits are never read
inline constexpr int16_t WIDEN_CODE = 257;  // the following codes are one bit wider
inline constexpr int16_t PRUNE_CODE =
    258;  // keep the entries used since the last prune, renumbered
inline constexpr int16_t FIRST_CODE = 259;  // the first dictionary entry

inline constexpr int16_t START_WIDTH = 9;  // at the start and after every prune
inline constexpr int16_t MAX_WIDTH = 12;   // the widest code the tables serve

// Codes are at most MAX_WIDTH bits wide, so they name 0..CODE_COUNT - 1. The tables'
// sizes, the prune's range and its key all follow from this one number.
inline constexpr int32_t CODE_COUNT = 1 << MAX_WIDTH;

// The dictionary and string stack hold indices 0..TABLE_LIMIT, one past the last code:
// an entry can be made at 4096 but never named, since no 12-bit code reaches it.
inline constexpr int16_t TABLE_LIMIT = CODE_COUNT;  // the last index
inline constexpr int32_t TABLE_SIZE = TABLE_LIMIT + 1;

// A prune scans the codes a code can name, FIRST_CODE..PRUNE_SCAN_END - 1, so it keeps
// at most MAX_KEPT entries and leaves NEXT at 4096 at most.
inline constexpr int16_t PRUNE_SCAN_END = CODE_COUNT;  // exclusive
inline constexpr int32_t MAX_KEPT = PRUNE_SCAN_END - FIRST_CODE;

// Both files move in blocks of this many bytes: a decimal size, not a power of two.
inline constexpr int32_t BLOCK_SIZE = 5000;

inline constexpr int16_t PROGRESS_INTERVAL = 1024;  // codes between two progress reports

}  // namespace unflosk
