// src/decode/fast_prune.h -- prune's retained set and numbering, in linear time, on the
// tables that the fast decoder and the compressor's mirror keep.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "decode/format.h"

namespace unflosk {

// A key's suffix takes its low 8 bits: PREFIX << KEY_SUFFIX_BITS | SUFFIX orders entries
// as the format's sort key PREFIX * 4096 + SUFFIX does, since a suffix is a byte.
inline constexpr int32_t KEY_SUFFIX_BITS = 8;
inline constexpr uint32_t KEY_SUFFIX_MASK = (1u << KEY_SUFFIX_BITS) - 1;
inline uint32_t entry_key(int32_t prefix, int32_t suffix) {
    return static_cast<uint32_t>(prefix) << KEY_SUFFIX_BITS | static_cast<uint32_t>(suffix);
}
inline int32_t key_prefix(uint32_t key) { return static_cast<int32_t>(key >> KEY_SUFFIX_BITS); }
inline int32_t key_suffix(uint32_t key) { return static_cast<int32_t>(key & KEY_SUFFIX_MASK); }

// The dictionary as the fast paths keep it: one key per slot instead of the format's
// PREFIX and SUFFIX tables, and a mark instead of a count.
//
// The marks stand for the counts: MARK is 1 for each entry decoded since the last prune,
// and the prune adds the entries on their chains, which the format's counting would have
// counted with them; the format only asks whether a count is above 0. Adding the chains
// takes one pass over the entries the last prune retained, downward, because of two facts
// of every stream these paths decode: each entry's prefix is a lower code (an entry is
// made at NEXT from OLD, below it, and a prune numbers a parent before its child, whose
// key holds the parent's code), and each entry made since the last prune extends a code
// decoded since then (OLD; the first code after a prune makes no entry), so only a
// retained entry can be marked while its prefix is not.
struct KeyedDictionary {
    std::array<uint32_t, TABLE_SIZE> KEY{};  // entry_key(PREFIX, SUFFIX) of every slot
    std::array<uint8_t, TABLE_SIZE> MARK{};  // 1: decoded since the last prune; bytes' unread
    int32_t KEPT = 0;  // entries the last prune retained, now FIRST_CODE..FIRST_CODE + KEPT - 1
};

// The radix sort's digits: a key has 12 prefix bits and 8 suffix bits.
inline constexpr int32_t FAST_DIGIT_BITS = 10;
inline constexpr int32_t FAST_DIGITS = 1 << FAST_DIGIT_BITS;

// NEW_CODE's start: a byte code is its own new code, so that a prefix is translated
// without a test of whether it is a byte.
constexpr std::array<int16_t, CODE_COUNT> bytes_as_themselves() {
    std::array<int16_t, CODE_COUNT> codes{};
    for (int16_t b = 0; b < 256; ++b) codes[static_cast<size_t>(b)] = b;
    return codes;
}

// Working tables, kept for the whole run instead of obtained for each prune.
struct FastPruneTables {
    // key << MAX_WIDTH | old code of each retained entry; one more, as the collection
    // writes one place ahead.
    std::array<uint32_t, MAX_KEPT + 1> WORDS{};
    // The sort's other half; then the payload by new position. Few tables, so that a
    // prune between stretches of decoding finds more of them in the cache.
    std::array<uint32_t, MAX_KEPT> SPARE{};
    // By old code: the new code of each retained entry, and of each byte itself.
    std::array<int16_t, CODE_COUNT> NEW_CODE = bytes_as_themselves();
    std::array<uint16_t, FAST_DIGITS> LOW_COUNT{};  // all zero between prunes
    std::array<uint16_t, FAST_DIGITS> HIGH_COUNT{};
    std::array<int32_t, MAX_KEPT> EXACT_KEY{};  // the format's own sort, equal keys only
    std::array<int16_t, MAX_KEPT> EXACT_ORDER{};
};

#ifdef UNFLOSK_PRUNE_CLOCK
// Benchmarks only (a build configured with UNFLOSK_PRUNE_CLOCK): the prunes' own time in
// place, by phase, on this thread, for bench/split_bench. Four clock reads a prune, about
// 1 % of one.
struct PruneClock {
    int64_t CALLS = 0;
    int64_t KEPT = 0;        // entries retained, over all the calls
    int64_t COLLECT_NS = 0;  // the retained entries gathered, their chains closed
    int64_t SORT_NS = 0;     // into the format's order
    int64_t REWRITE_NS = 0;  // the new keys, the payload and OLD
};
extern thread_local PruneClock PRUNE_CLOCK;
#endif

// Adds to the marked entries those on their chains: then the marks are exactly the
// entries whose counts the format would hold above 0. The prune begins with this.
void close_marks(KeyedDictionary& D);

// What prune does to the format's tables, done on D: retains the entries counted since
// the last prune, numbers them from FIRST_CODE in the order of the format's sort, rewrites
// their keys and old into the new numbering, clears the marks and returns KEPT, the same
// set in the same order as prune. Slots above the retained ones keep their keys, stale as
// in the format's tables. payload, if given, is a table by code whose values move with
// their entries. next is the decoder's NEXT.
int32_t fast_prune(KeyedDictionary& D, FastPruneTables& T, int32_t next, int32_t& old,
                   uint32_t* payload = nullptr);

}  // namespace unflosk
