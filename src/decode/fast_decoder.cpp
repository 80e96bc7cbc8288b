#include "decode/fast_decoder.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace unflosk {

namespace {

// key << 12 | old code, where the key is PREFIX << 8 | SUFFIX: with a byte suffix it
// orders the entries exactly as PREFIX * 4096 + SUFFIX does.
uint32_t sort_word(const Dictionary& T, int16_t code) {
    const auto c = static_cast<size_t>(code);
    const auto key = static_cast<uint32_t>(T.PREFIX[c]) << 8 | static_cast<uint32_t>(T.SUFFIX[c]);
    return key << 12 | static_cast<uint32_t>(code);
}

// Stable two-pass radix sort of the words by their 20 key bits.
void radix_sort(uint32_t* words, uint32_t* spare, int32_t n) {
    std::array<int32_t, 1024> low{};
    std::array<int32_t, 1024> high{};
    for (int32_t i = 0; i < n; ++i) {
        ++low[(words[i] >> 12) & 1023];
        ++high[words[i] >> 22];
    }
    int32_t low_sum = 0;
    int32_t high_sum = 0;
    for (size_t b = 0; b < 1024; ++b) {
        low_sum += std::exchange(low[b], low_sum);
        high_sum += std::exchange(high[b], high_sum);
    }
    for (int32_t i = 0; i < n; ++i) spare[low[(words[i] >> 12) & 1023]++] = words[i];
    for (int32_t i = 0; i < n; ++i) words[high[spare[i] >> 22]++] = spare[i];
}

// Equal keys: the format's own procedure decides, on the entries in old-code order.
void exact_order(const Dictionary& T, FastPruneTables& P, const int16_t* marked, int32_t n) {
    std::copy_n(marked, n, P.SCRATCH_CODE.begin());
    std::sort(P.SCRATCH_CODE.begin(), P.SCRATCH_CODE.begin() + n);
    for (int32_t i = 0; i < n; ++i) {
        const auto c = static_cast<size_t>(P.SCRATCH_CODE[static_cast<size_t>(i)]);
        P.SCRATCH_KEY[static_cast<size_t>(i)] = int32_t{T.PREFIX[c]} * 4096 + int32_t{T.SUFFIX[c]};
    }
    std::iota(P.SCRATCH_ORDER.begin(), P.SCRATCH_ORDER.begin() + n, int16_t{0});
    sort_order(P.SCRATCH_KEY.data(), P.SCRATCH_ORDER.data(), static_cast<int16_t>(n - 1));
    for (int32_t p = 0; p < n; ++p) {
        const auto i = static_cast<size_t>(P.SCRATCH_ORDER[static_cast<size_t>(p)]);
        P.SORTED[static_cast<size_t>(p)] = sort_word(T, P.SCRATCH_CODE[i]);
    }
}

}  // namespace

void fast_start_decoding(FastDecoder& F, BlockReader& R, BlockWriter& W) {
    Decoder& D = F.D;
    D.NEXT = FIRST_CODE;
    D.WIDTH = START_WIDTH;
    const int16_t first = fast_read_code(F, R, D.WIDTH);
    D.OLD = first;
    D.FIN = first;
    if (first > 255) {
        // Its entry would name a slot that holds no entry (256..258) or none yet.
        F.LITERAL = true;
        put_byte(W, first);
        return;
    }
    F.OUT[0] = static_cast<uint8_t>(first);
    F.OUT_POS = 1;
    F.PREV_AT = 0;
}

// The retained entries are exactly the marked ones: on the fast path every count comes
// from a walk that marks a whole chain, so the marked set is closed under PREFIX and holds
// OLD whenever it holds anything. Their old codes are all below 4096, their suffixes
// bytes. With three or more entries and no equal keys, the format's sort ends in plain
// key order (its last pass is a complete insertion sort), which a radix sort gives in a
// few microseconds; a pair stays in old-code order; equal keys take the exact procedure.
void fast_prune_step(FastDecoder& F) {
    Decoder& D = F.D;
    Dictionary& T = D.DICT;
    FastPruneTables& P = F.PRUNE;
    const int32_t n = F.MARKED_COUNT;
    uint32_t* sorted = P.SORTED.data();
    for (int32_t i = 0; i < n; ++i) sorted[i] = sort_word(T, F.MARKED[static_cast<size_t>(i)]);
    if (n == 2) {
        if ((sorted[0] & 4095) > (sorted[1] & 4095)) std::swap(sorted[0], sorted[1]);
    } else if (n >= 3) {
        radix_sort(sorted, P.SPARE.data(), n);
        for (int32_t p = 1; p < n; ++p) {
            if ((sorted[p - 1] >> 12) == (sorted[p] >> 12)) {
                exact_order(T, P, F.MARKED.data(), n);
                break;
            }
        }
    }

    // Everything is read before any slot is rewritten: a slot's new entry may be the old
    // entry of a later one.
    for (int32_t p = 0; p < n; ++p) {
        const auto c = static_cast<size_t>(sorted[p] & 4095);
        P.NEW_CODE[c] = static_cast<int16_t>(FIRST_CODE + p);
        P.KEPT_LENGTH[static_cast<size_t>(p)] = F.LENGTH[c];
        P.KEPT_AT[static_cast<size_t>(p)] = F.AT[c];
        T.USES[c] = 0;
    }
    for (int32_t p = 0; p < n; ++p) {
        const auto slot = static_cast<size_t>(FIRST_CODE + p);
        const auto prefix = static_cast<int16_t>(sorted[p] >> 20);
        T.PREFIX[slot] = prefix >= FIRST_CODE ? P.NEW_CODE[static_cast<size_t>(prefix)] : prefix;
        T.SUFFIX[slot] = static_cast<int16_t>((sorted[p] >> 12) & 255);
        F.LENGTH[slot] = P.KEPT_LENGTH[static_cast<size_t>(p)];
        F.AT[slot] = P.KEPT_AT[static_cast<size_t>(p)];
    }
    // OLD, the last code decoded, is retained unless no code was decoded since the last
    // prune; then nothing is, and an entry code becomes FIRST_CODE.
    if (D.OLD >= FIRST_CODE) D.OLD = n == 0 ? FIRST_CODE : P.NEW_CODE[static_cast<size_t>(D.OLD)];
    F.MARKED_COUNT = 0;
    D.NEXT = static_cast<int16_t>(FIRST_CODE + n);
    D.WIDTH = START_WIDTH;
    D.SKIP = -1;
}

void fast_slide(FastDecoder& F) {
    const int32_t from = F.OUT_POS - FAST_HISTORY;  // the unwritten block lies within
    std::memmove(F.OUT.data(), F.OUT.data() + from, static_cast<size_t>(FAST_HISTORY));
    F.OUT_BASE += from;
    F.OUT_POS -= from;
    F.UNWRITTEN -= from;
}

// Back along the chain, last byte first, until an entry whose bytes still stand in the
// window gives the rest of the string in one copy.
void fast_walk(FastDecoder& F, uint8_t* out, int16_t code, int32_t length) {
    const Dictionary& T = F.D.DICT;
    int16_t c = code;
    int32_t i = length;
    while (c >= FIRST_CODE && i > 1) {
        const int64_t from = F.AT[static_cast<size_t>(c)];
        if (from >= F.OUT_BASE) {
            std::memcpy(out, F.OUT.data() + (from - F.OUT_BASE), static_cast<size_t>(i));
            return;
        }
        out[--i] = static_cast<uint8_t>(T.SUFFIX[static_cast<size_t>(c)]);
        c = T.PREFIX[static_cast<size_t>(c)];
    }
    out[0] = static_cast<uint8_t>(c);
}

void fast_hand_over(FastDecoder& F, BlockWriter& W) {
    const int32_t n = F.OUT_POS - F.UNWRITTEN;
    std::copy_n(F.OUT.data() + F.UNWRITTEN, n, W.OUT_BLOCK.begin());
    W.OUT_FILL = n;
    F.UNWRITTEN = F.OUT_POS;
}

}  // namespace unflosk
