// src/decode/fast_decoder.h -- the decoder's results, exactly, at a fraction of its cost.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "decode/decoder.h"

namespace unflosk {

// The output is built in one window that holds the block not yet written and the bytes
// before it, so that a string is copied from where it last stood instead of walking its
// chain. A slide keeps the last FAST_HISTORY bytes once the window nears its end.
inline constexpr int32_t FAST_WINDOW = 1 << 18;
inline constexpr int32_t FAST_HISTORY = 1 << 16;
inline constexpr int32_t FAST_SLACK = TABLE_SIZE + 64;  // one string plus the copies' overrun
// Retained entries, at most the scanned codes FIRST_CODE..PRUNE_SCAN_END - 1.
inline constexpr int32_t FAST_KEPT_LIMIT = PRUNE_SCAN_END - FIRST_CODE;
inline constexpr int32_t FAST_BLOCK_BITS = BLOCK_SIZE * 8;

// Per entry, beside the format's tables, one 32-bit record: where in the window a copy of
// its string last stood (the low 20 bits; FAST_GONE once that copy has slid out) and the
// string's length (the high 12 bits, 1..3839). Small, so that the table of all entries
// stays in the first-level cache beside the format's own.
inline constexpr uint32_t FAST_AT_MASK = 0xFFFFF;
inline constexpr uint32_t FAST_GONE = FAST_AT_MASK;
static_assert(FAST_WINDOW + FAST_SLACK < static_cast<int32_t>(FAST_GONE));
inline uint32_t fast_entry(int32_t at, int32_t length) {
    return static_cast<uint32_t>(length) << 20 | static_cast<uint32_t>(at);
}
inline uint32_t fast_at(uint32_t entry) { return entry & FAST_AT_MASK; }
inline int32_t fast_length(uint32_t entry) { return static_cast<int32_t>(entry >> 20); }
inline uint32_t fast_moved(uint32_t entry, int32_t at) {
    return (entry & ~FAST_AT_MASK) | static_cast<uint32_t>(at);
}

// Working tables of the fast prune, kept for the whole run instead of obtained per prune.
struct FastDecoderPruneTables {
    std::array<uint32_t, FAST_KEPT_LIMIT> SORTED{};  // key << 12 | old code, in key order
    std::array<uint32_t, FAST_KEPT_LIMIT> SPARE{};   // the radix sort's other half
    std::array<int16_t, PRUNE_TABLE_SIZE> NEW_CODE{}; // by old code, for retained codes only
    std::array<uint32_t, FAST_KEPT_LIMIT> KEPT_ENTRY{};  // by new position
    std::array<int32_t, PRUNE_TABLE_SIZE> SCRATCH_KEY{};  // the exact sort, equal keys only
    std::array<int16_t, PRUNE_TABLE_SIZE> SCRATCH_ORDER{};
    std::array<int16_t, PRUNE_TABLE_SIZE> SCRATCH_CODE{};
};

// The hot state of the fast path. The loop works on a copy in registers and stores it
// back here only around the rare steps (reserved codes, NEXT, block writes, refills).
struct FastState {
    // The next code's first bit, counted from the first bit of READER.IN_BLOCK; the
    // block is used up at FAST_BLOCK_BITS. It stands in for the byte reader's IN_POS,
    // BITS_LEFT and CUR_BYTE: the bytes handed out are those of which a bit is used.
    int32_t BIT_POS = FAST_BLOCK_BITS;
    int64_t BLOCK_BASE = -BLOCK_SIZE;  // packed offset of IN_BLOCK[0]
    int32_t WIDTH = START_WIDTH;
    int32_t NEXT = FIRST_CODE;
    int32_t OLD = 0;
    int32_t OUT_POS = 0;     // where the next string goes in the window
    int32_t PREV_AT = 0;     // where the string of OLD begins
    int32_t PREV_LENGTH = 1; // its length
    int32_t MARKED_COUNT = 0;
    // A code below ENTRY_LIMIT other than 256..258 takes the plain step; everything else
    // takes the rare one. The limit is NEXT, or 0 for the first code after a prune (it
    // makes no entry) and once the tables are full (every code is then corrupt).
    int32_t ENTRY_LIMIT = FIRST_CODE;
    // The window offset past which the next block is due or the window must slide.
    int32_t CHECK_AT = BLOCK_SIZE;
};

// The literal decoder's state is kept in D, table for table and value for value, with
// these differences that no ending, byte or retained set can show: NEXT, OLD and WIDTH
// live in S while the fast path runs, and FIN in the window (D holds them whenever a rare
// step or the end comes); USES is filled in only when a prune, the literal steps or the
// end look at it (MARK keeps the counts meanwhile), and holds 1 for "counted since the
// last prune" instead of a count (a prune only asks for a count above 0, and no count the
// literal decoder keeps can wrap before the stream ends); D.STACK is used only on the
// literal path. A stream that leaves the shapes the shortcut relies on (a first code above 255;
// a code equal to NEXT right after a prune, which counts a slot that is no entry and
// makes an entry its own prefix) is finished with the literal steps from there on, from
// this same state.
struct FastDecoder {
    Decoder D;
    FastState S;
    std::array<uint32_t, TABLE_SIZE> ENTRY{};  // by code: see fast_entry
    // Counted since the last prune: MARK holds 1 for the codes decoded in this period (and
    // for every byte), MARKED lists the entries among them in the order first met; the
    // prune (or the end) adds their chains, which counting them whole would have counted.
    std::array<uint8_t, TABLE_SIZE> MARK{};
    std::array<int16_t, FAST_KEPT_LIMIT + 1> MARKED{};  // one more: the loop writes ahead
    bool LITERAL = false;  // the rest of the stream goes through the literal steps
    int32_t UNWRITTEN = 0; // window offset of the first byte not yet written (one block)

    // The output window: OUT[i] is restored byte OUT_BASE + i.
    std::array<uint8_t, FAST_WINDOW + FAST_SLACK> OUT{};
    int64_t OUT_BASE = 0;

    FastDecoderPruneTables PRUNE;
};

// Reads the first code and writes its byte, as start_decoding does.
void fast_start_decoding(FastDecoder& F, BlockReader& R, BlockWriter& W);

// What happens on the fast path to a code that the plain step does not take: the reserved
// codes, NEXT, the first code after a prune, anything once the tables are full, a code
// above NEXT. S and D are current; returns 0 to go on, 1 on END_CODE, 2 on a corrupt
// stream, 3 when the rest of the stream takes the literal steps.
int fast_rare_code(FastDecoder& F, BlockReader& R, BlockWriter& W, int32_t code);

// Writes the block that is due and slides the window when it nears its end.
void fast_check_output(FastDecoder& F, BlockReader& R, BlockWriter& W);

// A code of width that reaches the end of the input block, taken a byte at a time; the
// next block is read when the code needs its first bit, as the byte reader reads it.
int32_t fast_code_at_block_end(FastDecoder& F, BlockReader& R, int32_t width);

// The string of code, whose bytes no longer stand in the window, written at out.
void fast_walk(const FastDecoder& F, uint8_t* out, int32_t code, int32_t length);
// Adds to the codes counted in this period the entries on their chains, and sets USES
// for all of them, as the literal decoder's counts stand.
void fast_close_marks(FastDecoder& F);
// Hands the unwritten block to W, so that W's own steps (or write_tail) carry on.
void fast_hand_over(FastDecoder& F, BlockWriter& W);

// CONSUMED as the byte reader counts it: every byte of which a code has used a bit.
inline int64_t fast_consumed(const FastState& S) { return S.BLOCK_BASE + ((S.BIT_POS + 7) >> 3); }

// Codes stand back to back from the file's first bit, lowest bit first; eight bytes
// loaded at the code's first byte hold all of its 9 to 12 bits.
inline int32_t fast_code_at(const BlockReader& R, int32_t bit_pos, int32_t width) {
    uint64_t word;
    std::memcpy(&word, R.IN_BLOCK.data() + (bit_pos >> 3), 8);
    return static_cast<int32_t>((word >> (bit_pos & 7)) & ((uint64_t{1} << width) - 1));
}

inline int32_t fast_read_code(FastDecoder& F, BlockReader& R, int32_t width) {
    FastState& S = F.S;
    if ((S.BIT_POS >> 3) + 8 > BLOCK_SIZE) return fast_code_at_block_end(F, R, width);
    const int32_t code = fast_code_at(R, S.BIT_POS, width);
    S.BIT_POS += width;
    return code;
}

// Copies length bytes from an earlier place of the window, in 16-byte pieces that may
// run past both ends: from + length never passes to, and OUT has slack behind. A string
// can stand less than 16 bytes before its copy, so one piece may overlap its own source:
// memmove, which compilers turn into the same single load and store as memcpy here.
inline void fast_copy(uint8_t* to, const uint8_t* from, int32_t length) {
    do {
        std::memmove(to, from, 16);
        to += 16;
        from += 16;
        length -= 16;
    } while (length > 0);
}

// Decodes until END_CODE or a corrupt code, as decode_stream does: the same bytes, block
// writes, endings and tables, and READER.CONSUMED exact whenever tick() runs (before
// every code is read). On return W holds the unwritten block, as after decode_stream.
template <class Tick>
StreamEnd fast_decode_stream(FastDecoder& F, BlockReader& R, BlockWriter& W, Tick&& tick) {
    Decoder& D = F.D;
    if (!F.LITERAL) {
        // Tables are named through F, at fixed offsets from one register, which leaves the
        // registers to the state that changes with every code.
        auto& prefix = D.DICT.PREFIX;
        auto& suffix = D.DICT.SUFFIX;
        auto& entry = F.ENTRY;
        auto& window = F.OUT;
        // The state that changes with every code lives in locals; the rest is read from M,
        // which the rare steps change.
        FastState& M = F.S;
        int32_t bit_pos = M.BIT_POS;
        int32_t next = M.NEXT;
        int32_t limit = M.ENTRY_LIMIT;
        int32_t old = M.OLD;
        int32_t out_pos = M.OUT_POS;
        int32_t prev_length = M.PREV_LENGTH;  // OLD's string ends where the next begins
        int32_t marked = M.MARKED_COUNT;
        auto store = [&] {
            M.MARKED_COUNT = marked;
            M.BIT_POS = bit_pos;
            M.NEXT = next;
            M.ENTRY_LIMIT = limit;
            M.OLD = old;
            M.OUT_POS = out_pos;
            M.PREV_AT = out_pos - prev_length;
            M.PREV_LENGTH = prev_length;
        };
        auto load = [&] {
            marked = M.MARKED_COUNT;
            bit_pos = M.BIT_POS;
            next = M.NEXT;
            limit = M.ENTRY_LIMIT;
            old = M.OLD;
            out_pos = M.OUT_POS;
            prev_length = M.PREV_LENGTH;
        };
        int rare = 0;
        for (;;) {
            R.CONSUMED = M.BLOCK_BASE + ((bit_pos + 7) >> 3);
            tick();
            const int32_t width = M.WIDTH;
            int32_t code;
            if ((bit_pos >> 3) + 8 <= BLOCK_SIZE) {
                code = fast_code_at(R, bit_pos, width);
                bit_pos += width;
            } else {
                store();
                code = fast_code_at_block_end(F, R, width);
                load();
            }
            const int32_t at = out_pos;
            uint8_t* const out = window.data() + at;
            if (static_cast<uint32_t>(code) >= static_cast<uint32_t>(limit) ||
                static_cast<uint32_t>(code - END_CODE) <= 2u) {
                store();
                rare = fast_rare_code(F, R, W, code);
                load();
                if (rare != 0) break;
                continue;
            }
            int32_t length = 1;
            int32_t fin = code;  // the string's first byte, taken from where it is read
            if (code < 256) {
                *out = static_cast<uint8_t>(code);
            } else {
                const uint32_t e = entry[static_cast<size_t>(code)];
                length = fast_length(e);
                const auto from = static_cast<int32_t>(fast_at(e));
                if (from != static_cast<int32_t>(FAST_GONE)) {
                    fin = window[static_cast<size_t>(from)];
                    fast_copy(out, window.data() + from, length);
                    // Moved only once the copy is well behind: a copy just written may
                    // still be on its way to the cache, and reading it back then stalls.
                    if (from < at - FAST_HISTORY / 4) entry[static_cast<size_t>(code)] = fast_moved(e, at);
                } else {
                    fast_walk(F, out, code, length);
                    fin = *out;
                    entry[static_cast<size_t>(code)] = fast_moved(e, at);
                }
                // Counted: the code itself now, without a branch; its chain at the prune.
                const int32_t seen = F.MARK[static_cast<size_t>(code)];
                F.MARK[static_cast<size_t>(code)] = 1;
                F.MARKED[static_cast<size_t>(marked)] = static_cast<int16_t>(code);
                marked += 1 - seen;
            }
            // The entry of OLD followed by this string's first byte: its bytes are those
            // of OLD's string and the byte after it, where OLD was written.
            prefix[static_cast<size_t>(next)] = static_cast<int16_t>(old);
            suffix[static_cast<size_t>(next)] = static_cast<int16_t>(fin);
            entry[static_cast<size_t>(next)] = fast_entry(at - prev_length, prev_length + 1);
            ++next;
            limit = next <= TABLE_LIMIT ? next : 0;
            old = code;
            prev_length = length;
            out_pos = at + length;
            if (out_pos > M.CHECK_AT) {
                store();
                fast_check_output(F, R, W);
                load();
            }
        }
        R.CONSUMED = fast_consumed(M);
        if (rare != 3) {
            fast_close_marks(F);
            fast_hand_over(F, W);
            return rare == 1 ? StreamEnd::END : StreamEnd::CORRUPT;
        }
    }
    // The literal steps on the same state, the bits still read by the fast reader.
    FastState& S = F.S;
    for (;;) {
        R.CONSUMED = fast_consumed(S);
        tick();
        const int32_t code = fast_read_code(F, R, D.WIDTH);
        R.CONSUMED = fast_consumed(S);
        StreamEnd end = StreamEnd::END;
        if (!apply_code(D, W, static_cast<int16_t>(code), end)) return end;
    }
}

}  // namespace unflosk
