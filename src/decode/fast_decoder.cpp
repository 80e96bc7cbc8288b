#include "decode/fast_decoder.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace unflosk {

namespace {

// Up to this many retained entries are sorted by insertion.
constexpr int32_t FAST_FEW = 24;

// key << 12 | old code, where the key is PREFIX << 8 | SUFFIX: with a byte suffix it
// orders the entries exactly as PREFIX * 4096 + SUFFIX does.
uint32_t sort_word(const Dictionary& T, int16_t code) {
    const auto c = static_cast<size_t>(code);
    const auto key = static_cast<uint32_t>(T.PREFIX[c]) << 8 | static_cast<uint32_t>(T.SUFFIX[c]);
    return key << 12 | static_cast<uint32_t>(code);
}

// The sort words of the marked entries in key order, by a stable two-pass radix sort of
// their 20 key bits; the last pass also records each entry's new code and record, which
// the rewrite needs before it overwrites any slot, and clears its mark. False when two
// keys are equal.
bool radix_sort(FastDecoder& F, int32_t n) {
    const Dictionary& T = F.D.DICT;
    FastDecoderPruneTables& P = F.PRUNE;
    uint32_t* const words = P.SORTED.data();
    uint32_t* const spare = P.SPARE.data();
    // Each pass takes the two halves of its input side by side, each half with its own
    // places, so that a run of one digit does not wait on one counter; the counting goes
    // the same way. The first pass counts the second pass's digits by the half they land in.
    const int32_t half = n / 2;
    std::array<int32_t, 1024> low_a{};
    std::array<int32_t, 1024> low_b{};
    std::array<int32_t, 1024> high_a{};
    std::array<int32_t, 1024> high_b{};
    auto count_low = [&](std::array<int32_t, 1024>& low, int32_t i) {
        const uint32_t w = sort_word(T, F.MARKED[static_cast<size_t>(i)]);
        words[i] = w;
        ++low[(w >> 12) & 1023];
    };
    for (int32_t i = 0; i < half; ++i) {
        count_low(low_a, i);
        count_low(low_b, half + i);
    }
    if (n % 2 != 0) count_low(low_b, n - 1);
    int32_t sum = 0;
    for (size_t b = 0; b < 1024; ++b) {
        sum += std::exchange(low_a[b], sum);
        sum += std::exchange(low_b[b], sum);
    }
    auto low_pass = [&](std::array<int32_t, 1024>& low, uint32_t w) {
        const int32_t p = low[(w >> 12) & 1023]++;
        spare[p] = w;
        ++(p < half ? high_a : high_b)[w >> 22];
    };
    for (int32_t i = 0; i < half; ++i) {
        low_pass(low_a, words[i]);
        low_pass(low_b, words[half + i]);
    }
    if (n % 2 != 0) low_pass(low_b, words[n - 1]);
    sum = 0;
    for (size_t b = 0; b < 1024; ++b) {
        sum += std::exchange(high_a[b], sum);
        sum += std::exchange(high_b[b], sum);
    }
    auto high_pass = [&](std::array<int32_t, 1024>& high, uint32_t w) {
        const int32_t p = high[w >> 22]++;
        words[p] = w;
        P.NEW_CODE[w & 4095] = static_cast<int16_t>(FIRST_CODE + p);
        P.KEPT_ENTRY[static_cast<size_t>(p)] = F.ENTRY[w & 4095];
        F.MARK[w & 4095] = 0;
    };
    for (int32_t i = 0; i < half; ++i) {
        high_pass(high_a, spare[i]);
        high_pass(high_b, spare[half + i]);
    }
    if (n % 2 != 0) high_pass(high_b, spare[n - 1]);
    uint32_t equal = 0;
    for (int32_t i = 1; i < n; ++i) equal |= static_cast<uint32_t>((words[i - 1] >> 12) == (words[i] >> 12));
    return equal == 0;
}

// A few entries: a plain insertion sort of their words, quicker than clearing the radix
// sort's counts. False when two keys are equal.
bool insertion_sort(FastDecoder& F, int32_t n) {
    uint32_t* const words = F.PRUNE.SORTED.data();
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t w = sort_word(F.D.DICT, F.MARKED[static_cast<size_t>(i)]);
        int32_t j = i;
        for (; j > 0 && words[j - 1] > w; --j) words[j] = words[j - 1];
        words[j] = w;
    }
    uint32_t equal = 0;
    for (int32_t i = 1; i < n; ++i) equal |= static_cast<uint32_t>((words[i - 1] >> 12) == (words[i] >> 12));
    return equal == 0;
}

// The new code and record of each entry placed in SORTED; its mark is cleared.
void place(FastDecoder& F, int32_t n) {
    FastDecoderPruneTables& P = F.PRUNE;
    for (int32_t p = 0; p < n; ++p) {
        const auto c = static_cast<size_t>(P.SORTED[static_cast<size_t>(p)] & 4095);
        P.NEW_CODE[c] = static_cast<int16_t>(FIRST_CODE + p);
        P.KEPT_ENTRY[static_cast<size_t>(p)] = F.ENTRY[c];
        F.MARK[c] = 0;
    }
}

// Equal keys: the format's own procedure decides, on the entries in old-code order.
void exact_order(const Dictionary& T, FastDecoderPruneTables& P, const int16_t* marked, int32_t n) {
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

// The first byte of the string decoded last: it begins where OLD's string was written.
void sync_decoder(FastDecoder& F) {
    Decoder& D = F.D;
    const FastState& S = F.S;
    D.NEXT = static_cast<int16_t>(S.NEXT);
    D.OLD = static_cast<int16_t>(S.OLD);
    D.WIDTH = static_cast<int16_t>(S.WIDTH);
    D.FIN = F.OUT[static_cast<size_t>(S.PREV_AT)];
}

// Closed for the code after a prune (it makes no entry) and once an entry at TABLE_LIMIT
// exists (every code is then corrupt); see FastState.
void set_limits(FastDecoder& F) {
    FastState& S = F.S;
    const bool closed = F.D.SKIP != 0 || S.NEXT > TABLE_LIMIT;
    S.ENTRY_LIMIT = closed ? 0 : S.NEXT;
}

// Adds the entries on the chains of the codes counted in this period. MARKED is its own
// work list: each listed entry's prefix is appended when not yet marked, and is taken in
// its turn, so every chain is followed to its first marked entry. One flat loop without
// a branch on the data, where walking each chain would mispredict at most of its ends.
// A byte's mark is always set, so a chain stops at a byte if not before.
void close_chains(FastDecoder& F) {
    const int16_t* const prefix = F.D.DICT.PREFIX.data();
    uint8_t* const mark = F.MARK.data();
    int16_t* const marked = F.MARKED.data();
    int32_t n = F.S.MARKED_COUNT;
    for (int32_t i = 0; i < n; ++i) {
        const auto p = static_cast<size_t>(prefix[static_cast<size_t>(marked[i])]);
        const int32_t seen = mark[p];
        mark[p] = 1;
        marked[n] = static_cast<int16_t>(p);  // kept only when new; MARKED has room for one more
        n += 1 - seen;
    }
    F.S.MARKED_COUNT = n;
}

// The code is counted in this period; the entries on its chain are added at the prune.
void count(FastDecoder& F, int32_t code) {
    if (F.MARK[static_cast<size_t>(code)] != 0) return;
    F.MARK[static_cast<size_t>(code)] = 1;
    F.MARKED[static_cast<size_t>(F.S.MARKED_COUNT++)] = static_cast<int16_t>(code);
}

// The retained entries are exactly the marked ones once their chains are added: the
// literal decoder counts every code decoded with its whole chain, so its counted set is
// the decoded codes closed under PREFIX, and holds OLD whenever it holds anything. Their old codes are all below 4096, their suffixes
// bytes. With three or more entries and no equal keys, the format's sort ends in plain
// key order (its last pass is a complete insertion sort), which a radix sort gives in
// linear time; a pair stays in old-code order; equal keys take the exact procedure.
void fast_prune_step(FastDecoder& F) {
    Decoder& D = F.D;
    Dictionary& T = D.DICT;
    FastState& S = F.S;
    FastDecoderPruneTables& P = F.PRUNE;
    // USES stays 0 on the fast path: only the marks are closed here, and cleared below.
    close_chains(F);
    const int32_t n = S.MARKED_COUNT;
    uint32_t* sorted = P.SORTED.data();
    bool distinct = true;
    if (n == 2) {
        // A pair stays in old-code order.
        sorted[0] = sort_word(T, std::min(F.MARKED[0], F.MARKED[1]));
        sorted[1] = sort_word(T, std::max(F.MARKED[0], F.MARKED[1]));
    } else if (n == 1) {
        sorted[0] = sort_word(T, F.MARKED[0]);
    } else if (n >= 3) {
        distinct = n <= FAST_FEW ? insertion_sort(F, n) : radix_sort(F, n);
    }
    if (!distinct) exact_order(T, P, F.MARKED.data(), n);
    // The radix sort has placed the entries itself.
    if (n <= FAST_FEW || !distinct) place(F, n);
    // Everything is read before any slot is rewritten: a slot's new entry may be the old
    // entry of a later one. The marks were cleared as the entries were placed.
    for (int32_t p = 0; p < n; ++p) {
        const auto slot = static_cast<size_t>(FIRST_CODE + p);
        const auto prefix = static_cast<int16_t>(sorted[p] >> 20);
        T.PREFIX[slot] = prefix >= FIRST_CODE ? P.NEW_CODE[static_cast<size_t>(prefix)] : prefix;
        T.SUFFIX[slot] = static_cast<int16_t>((sorted[p] >> 12) & 255);
    }
    std::copy_n(P.KEPT_ENTRY.begin(), n, F.ENTRY.begin() + FIRST_CODE);
    // OLD, the last code decoded, is retained unless no code was decoded since the last
    // prune; then nothing is, and an entry code becomes FIRST_CODE.
    if (S.OLD >= FIRST_CODE) S.OLD = n == 0 ? FIRST_CODE : P.NEW_CODE[static_cast<size_t>(S.OLD)];
    S.MARKED_COUNT = 0;
    S.NEXT = FIRST_CODE + n;
    S.WIDTH = START_WIDTH;
    D.SKIP = -1;
    sync_decoder(F);
    set_limits(F);
}

void fast_slide(FastDecoder& F) {
    FastState& S = F.S;
    const int32_t from = S.OUT_POS - FAST_HISTORY;  // the unwritten block lies within
    std::memmove(F.OUT.data(), F.OUT.data() + from, static_cast<size_t>(FAST_HISTORY));
    F.OUT_BASE += from;
    S.OUT_POS -= from;
    S.PREV_AT -= from;
    F.UNWRITTEN -= from;
    const auto cut = static_cast<uint32_t>(from);
    for (size_t c = FIRST_CODE; c < F.ENTRY.size(); ++c) {
        uint32_t& e = F.ENTRY[c];
        const uint32_t at = fast_at(e);
        e = at != FAST_GONE && at >= cut ? fast_moved(e, static_cast<int32_t>(at - cut)) : (e | FAST_GONE);
    }
}

}  // namespace

void fast_start_decoding(FastDecoder& F, BlockReader& R, BlockWriter& W) {
    Decoder& D = F.D;
    FastState& S = F.S;
    S = FastState{};
    const int32_t first = fast_read_code(F, R, START_WIDTH);
    D.NEXT = FIRST_CODE;
    D.WIDTH = START_WIDTH;
    D.OLD = static_cast<int16_t>(first);
    D.FIN = static_cast<int16_t>(first);
    if (first > 255) {
        // Its entry would name a slot that holds no entry (256..258) or none yet.
        F.LITERAL = true;
        put_byte(W, static_cast<int16_t>(first));
        return;
    }
    std::fill_n(F.MARK.begin(), 256, uint8_t{1});  // a byte code counts nothing
    F.OUT[0] = static_cast<uint8_t>(first);
    S.OLD = first;
    S.OUT_POS = 1;
    S.PREV_AT = 0;
    S.PREV_LENGTH = 1;
    F.UNWRITTEN = 0;
    S.CHECK_AT = BLOCK_SIZE;
    set_limits(F);
}

int fast_rare_code(FastDecoder& F, BlockReader& R, BlockWriter& W, int32_t code) {
    Decoder& D = F.D;
    Dictionary& T = D.DICT;
    FastState& S = F.S;
    sync_decoder(F);
    if (code == END_CODE) return 1;
    if (code == WIDEN_CODE) {
        // The tables serve 12 bits at most; a wider code cannot be read.
        if (S.WIDTH == MAX_WIDTH) return 2;
        D.WIDTH = static_cast<int16_t>(++S.WIDTH);
        return 0;
    }
    if (code == PRUNE_CODE) {
        fast_prune_step(F);
        return 0;
    }
    if (code > S.NEXT) return 2;
    if (D.SKIP == 0 && S.NEXT > TABLE_LIMIT) return 2;
    if (code == S.NEXT && D.SKIP != 0) {
        // The slot at NEXT is no entry, and the next entry will be its own prefix.
        fast_close_marks(F);
        fast_hand_over(F, W);
        F.LITERAL = true;
        return decode_step(D, W, static_cast<int16_t>(code)) ? 3 : 2;
    }
    const int32_t at = S.OUT_POS;
    uint8_t* const out = F.OUT.data() + at;
    int32_t length;
    const bool is_next = code == S.NEXT;
    if (code < 256) {
        *out = static_cast<uint8_t>(code);
        length = 1;
    } else if (!is_next) {
        const uint32_t e = F.ENTRY[static_cast<size_t>(code)];
        length = fast_length(e);
        if (fast_at(e) != FAST_GONE) {
            fast_copy(out, F.OUT.data() + fast_at(e), length);
        } else {
            fast_walk(F, out, code, length);
        }
        F.ENTRY[static_cast<size_t>(code)] = fast_moved(e, at);
        count(F, code);
    } else {
        // Not made yet: the string of OLD, just written before it, and its first byte.
        fast_copy(out, F.OUT.data() + S.PREV_AT, S.PREV_LENGTH);
        out[S.PREV_LENGTH] = out[0];
        length = S.PREV_LENGTH + 1;
    }
    if (D.SKIP != 0) {
        D.SKIP = 0;
    } else {
        const auto next = static_cast<size_t>(S.NEXT);
        T.PREFIX[next] = static_cast<int16_t>(S.OLD);
        T.SUFFIX[next] = out[0];
        F.ENTRY[next] = fast_entry(is_next ? at : S.PREV_AT, S.PREV_LENGTH + 1);
        ++S.NEXT;
        if (is_next) count(F, code);
    }
    S.OLD = code;
    S.PREV_AT = at;
    S.PREV_LENGTH = length;
    S.OUT_POS = at + length;
    sync_decoder(F);
    set_limits(F);
    if (S.OUT_POS > S.CHECK_AT) fast_check_output(F, R, W);
    return 0;
}

void fast_check_output(FastDecoder& F, BlockReader& R, BlockWriter& W) {
    FastState& S = F.S;
    if (S.OUT_POS - F.UNWRITTEN > BLOCK_SIZE) {
        // The one full block that a string can complete, when a byte follows it.
        R.CONSUMED = fast_consumed(S);  // what a failing write leaves on view
        W.OUT.WRITE(W.OUT.CTX, F.OUT.data() + F.UNWRITTEN, BLOCK_SIZE);
        F.UNWRITTEN += BLOCK_SIZE;
    }
    if (S.OUT_POS > FAST_WINDOW) fast_slide(F);
    S.CHECK_AT = std::min(F.UNWRITTEN + BLOCK_SIZE, FAST_WINDOW);
}

int32_t fast_code_at_block_end(FastDecoder& F, BlockReader& R, int32_t width) {
    FastState& S = F.S;
    int32_t code = 0;
    for (int32_t got = 0; got < width;) {
        if (S.BIT_POS == FAST_BLOCK_BITS) {
            R.CONSUMED = fast_consumed(S);  // what a failing read leaves on view
            fill_block(R);
            S.BIT_POS = 0;
            S.BLOCK_BASE += BLOCK_SIZE;
        }
        const int32_t shift = S.BIT_POS & 7;
        const int32_t take = std::min(8 - shift, width - got);
        const int32_t byte = R.IN_BLOCK[static_cast<size_t>(S.BIT_POS >> 3)];
        code |= ((byte >> shift) & ((1 << take) - 1)) << got;
        got += take;
        S.BIT_POS += take;
    }
    R.IN_POS = (S.BIT_POS + 7) >> 3;
    return code;
}

// Back along the chain, last byte first, until an entry whose bytes still stand in the
// window gives the rest of the string in one copy.
void fast_walk(const FastDecoder& F, uint8_t* out, int32_t code, int32_t length) {
    const Dictionary& T = F.D.DICT;
    int32_t c = code;
    int32_t i = length;
    while (c >= FIRST_CODE && i > 1) {
        const uint32_t from = fast_at(F.ENTRY[static_cast<size_t>(c)]);
        if (from != FAST_GONE) {
            std::memcpy(out, F.OUT.data() + from, static_cast<size_t>(i));
            return;
        }
        out[--i] = static_cast<uint8_t>(T.SUFFIX[static_cast<size_t>(c)]);
        c = T.PREFIX[static_cast<size_t>(c)];
    }
    out[0] = static_cast<uint8_t>(c);
}

void fast_close_marks(FastDecoder& F) {
    close_chains(F);
    for (int32_t i = 0; i < F.S.MARKED_COUNT; ++i) {
        F.D.DICT.USES[static_cast<size_t>(F.MARKED[static_cast<size_t>(i)])] = 1;
    }
}

void fast_hand_over(FastDecoder& F, BlockWriter& W) {
    const int32_t n = F.S.OUT_POS - F.UNWRITTEN;
    std::copy_n(F.OUT.data() + F.UNWRITTEN, n, W.OUT_BLOCK.begin());
    W.OUT_FILL = n;
    F.UNWRITTEN = F.S.OUT_POS;
}

}  // namespace unflosk
