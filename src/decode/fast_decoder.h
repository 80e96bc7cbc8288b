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
inline constexpr int32_t FAST_WINDOW = 1 << 19;
inline constexpr int32_t FAST_HISTORY = 1 << 17;
inline constexpr int32_t FAST_SLACK = TABLE_SIZE + 64;  // one string plus the copies' overrun
// Retained entries, at most the scanned codes FIRST_CODE..PRUNE_SCAN_END - 1.
inline constexpr int32_t FAST_KEPT_LIMIT = PRUNE_SCAN_END - FIRST_CODE;

// Working tables of the fast prune, kept for the whole run instead of obtained per prune.
struct FastPruneTables {
    std::array<uint32_t, FAST_KEPT_LIMIT> SORTED{};  // key << 12 | old code, in key order
    std::array<uint32_t, FAST_KEPT_LIMIT> SPARE{};   // the radix sort's other half
    std::array<int16_t, PRUNE_TABLE_SIZE> NEW_CODE{}; // by old code, for retained codes only
    std::array<int16_t, FAST_KEPT_LIMIT> KEPT_LENGTH{};
    std::array<int64_t, FAST_KEPT_LIMIT> KEPT_AT{};
    std::array<int32_t, PRUNE_TABLE_SIZE> SCRATCH_KEY{};  // the exact sort, equal keys only
    std::array<int16_t, PRUNE_TABLE_SIZE> SCRATCH_ORDER{};
    std::array<int16_t, PRUNE_TABLE_SIZE> SCRATCH_CODE{};
};

// The literal decoder's state is kept in D, table for table and value for value, with
// two differences that no ending, byte or retained set can show: USES holds 1 for
// "counted since the last prune" instead of a count (a prune only asks for a count
// above 0, and no count the literal decoder keeps can wrap before the stream ends), and
// D.STACK is used only on the literal path. A stream that leaves the shapes the shortcut
// relies on (a first code above 255; a code equal to NEXT right after a prune, which
// counts a slot that is no entry and makes an entry its own prefix) is finished with
// the literal steps from there on, from this same state.
struct FastDecoder {
    Decoder D;
    // Per entry, beside the format's tables: its length and where its bytes last stood.
    std::array<int16_t, TABLE_SIZE> LENGTH{};  // 1..3839 bytes in the string of the entry
    std::array<int64_t, TABLE_SIZE> AT{};      // output position of a copy of that string
    std::array<int16_t, FAST_KEPT_LIMIT> MARKED{};  // codes counted since the last prune
    int32_t MARKED_COUNT = 0;
    bool LITERAL = false;  // the rest of the stream goes through the literal steps

    // The bit reader: bits are taken from READER.IN_BLOCK several bytes at a time, but a
    // block is read only when a code needs its first bit, as the byte reader would.
    uint64_t BITS = 0;       // bits not yet used, the next code's lowest first
    int32_t BIT_COUNT = 0;   // 0..63 of them are valid
    int64_t BLOCK_BASE = -BLOCK_SIZE;  // packed offset of IN_BLOCK[0]

    // The output window: OUT[i] is restored byte OUT_BASE + i.
    std::array<uint8_t, FAST_WINDOW + FAST_SLACK> OUT{};
    int64_t OUT_BASE = 0;
    int32_t OUT_POS = 0;      // where the next string goes
    int32_t UNWRITTEN = 0;    // first byte not yet written: one block, 1..BLOCK_SIZE bytes
    int64_t PREV_AT = 0;      // where the string of OLD begins

    FastPruneTables PRUNE;
};

// Reads the first code and writes its byte, as start_decoding does.
void fast_start_decoding(FastDecoder& F, BlockReader& R, BlockWriter& W);

// What PRUNE_CODE does, on the fast path's state: the same retained set, numbering,
// OLD, NEXT, WIDTH and SKIP as prune_step.
void fast_prune_step(FastDecoder& F);

// Moves the last FAST_HISTORY bytes (and the unwritten block) to the window's start.
void fast_slide(FastDecoder& F);
// The string of code, whose bytes no longer stand in the window, written at out.
void fast_walk(FastDecoder& F, uint8_t* out, int16_t code, int32_t length);
// Hands the unwritten block to W, so that W's own steps (or write_tail) carry on.
void fast_hand_over(FastDecoder& F, BlockWriter& W);

// CONSUMED as the byte reader counts it: every byte of which a code has used a bit.
inline int64_t fast_consumed(const FastDecoder& F, const BlockReader& R) {
    return F.BLOCK_BASE + R.IN_POS - (F.BIT_COUNT >> 3);
}

// Loads whole bytes while at least one fits; reads the next block only when the code
// still lacks bits and the current block has none left.
inline void fast_refill(FastDecoder& F, BlockReader& R, int32_t width) {
    for (;;) {
        if (R.IN_POS + 8 <= BLOCK_SIZE) {
            // Eight bytes at once: those beyond the whole bytes taken are loaded again later
            // at the same place, so OR-ing them in now changes nothing.
            uint64_t word;
            std::memcpy(&word, R.IN_BLOCK.data() + R.IN_POS, 8);
            F.BITS |= word << F.BIT_COUNT;
            const int32_t take = (63 - F.BIT_COUNT) >> 3;
            R.IN_POS += take;
            F.BIT_COUNT += take * 8;
        } else {
            while (F.BIT_COUNT <= 56 && R.IN_POS < BLOCK_SIZE) {
                F.BITS |= uint64_t{R.IN_BLOCK[static_cast<size_t>(R.IN_POS++)]} << F.BIT_COUNT;
                F.BIT_COUNT += 8;
            }
        }
        if (F.BIT_COUNT >= width) return;
        R.CONSUMED = fast_consumed(F, R);  // what a failing read leaves on view
        fill_block(R);
        F.BLOCK_BASE += BLOCK_SIZE;
    }
}

inline int16_t fast_read_code(FastDecoder& F, BlockReader& R, int32_t width) {
    if (F.BIT_COUNT < width) fast_refill(F, R, width);
    const auto code = static_cast<int16_t>(F.BITS & ((uint64_t{1} << width) - 1));
    F.BITS >>= width;
    F.BIT_COUNT -= width;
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

// Writes the one full block that a string can complete, when a byte follows it.
inline void fast_write_block(FastDecoder& F, BlockReader& R, BlockWriter& W) {
    R.CONSUMED = fast_consumed(F, R);  // what a failing write leaves on view
    W.OUT.WRITE(W.OUT.CTX, F.OUT.data() + F.UNWRITTEN, BLOCK_SIZE);
    F.UNWRITTEN += BLOCK_SIZE;
}

// Marks code and the entries on its chain not yet counted since the last prune. A chain
// is always counted whole, so the first entry found counted has its chain counted too.
// Every entry passed is a prefix of the string just written at at: remember that copy.
inline void fast_mark(FastDecoder& F, int16_t code, int64_t at) {
    Dictionary& T = F.D.DICT;
    int16_t c = code;
    while (c >= FIRST_CODE && T.USES[static_cast<size_t>(c)] == 0) {
        T.USES[static_cast<size_t>(c)] = 1;
        F.AT[static_cast<size_t>(c)] = at;
        F.MARKED[static_cast<size_t>(F.MARKED_COUNT++)] = c;
        c = T.PREFIX[static_cast<size_t>(c)];
    }
}

// One code other than 256..258 on the fast path; false when the stream is corrupt, with
// nothing of the code written. The caller has sent a code equal to NEXT right after a
// prune to the literal path.
inline bool fast_decode_step(FastDecoder& F, BlockReader& R, BlockWriter& W, int16_t code) {
    Decoder& D = F.D;
    Dictionary& T = D.DICT;
    if (code > D.NEXT) return false;
    if (D.SKIP == 0 && D.NEXT > TABLE_LIMIT) return false;
    const bool is_next = code == D.NEXT;
    if (F.OUT_POS > FAST_WINDOW) fast_slide(F);
    uint8_t* out = F.OUT.data() + F.OUT_POS;
    const int64_t at = F.OUT_BASE + F.OUT_POS;
    int32_t length;
    if (code < 256) {
        *out = static_cast<uint8_t>(code);
        length = 1;
    } else if (code < D.NEXT) {
        length = F.LENGTH[static_cast<size_t>(code)];
        const int64_t from = F.AT[static_cast<size_t>(code)];
        if (from >= F.OUT_BASE) {
            fast_copy(out, F.OUT.data() + (from - F.OUT_BASE), length);
        } else {
            fast_walk(F, out, code, length);
        }
        F.AT[static_cast<size_t>(code)] = at;
        fast_mark(F, code, at);
    } else {
        // Not made yet: the string of OLD, just written before it, and its first byte.
        const int32_t old_length = D.OLD < 256 ? 1 : F.LENGTH[static_cast<size_t>(D.OLD)];
        fast_copy(out, F.OUT.data() + (F.PREV_AT - F.OUT_BASE), old_length);
        out[old_length] = out[0];
        length = old_length + 1;
    }
    D.FIN = out[0];
    F.OUT_POS += length;
    if (D.SKIP != 0) {
        D.SKIP = 0;
    } else {
        const auto next = static_cast<size_t>(D.NEXT);
        T.PREFIX[next] = D.OLD;
        T.SUFFIX[next] = D.FIN;
        F.LENGTH[next] = static_cast<int16_t>((D.OLD < 256 ? 1 : F.LENGTH[static_cast<size_t>(D.OLD)]) + 1);
        F.AT[next] = F.PREV_AT;
        ++D.NEXT;
        if (is_next) {
            F.AT[next] = at;
            fast_mark(F, code, at);
        }
    }
    F.PREV_AT = at;
    D.OLD = code;
    if (F.OUT_POS - F.UNWRITTEN > BLOCK_SIZE) fast_write_block(F, R, W);
    return true;
}

// Decodes until END_CODE or a corrupt code, as decode_stream does: the same bytes, block
// writes, endings and tables, and READER.CONSUMED exact whenever tick() runs (before
// every code is read). On return W holds the unwritten block, as after decode_stream.
template <class Tick>
StreamEnd fast_decode_stream(FastDecoder& F, BlockReader& R, BlockWriter& W, Tick&& tick) {
    Decoder& D = F.D;
    StreamEnd end = StreamEnd::END;
    while (!F.LITERAL) {
        R.CONSUMED = fast_consumed(F, R);
        tick();
        const int16_t code = fast_read_code(F, R, D.WIDTH);
        if (code == END_CODE) {
            end = StreamEnd::END;
            break;
        }
        if (code == WIDEN_CODE) {
            if (D.WIDTH == MAX_WIDTH) {
                end = StreamEnd::CORRUPT;
                break;
            }
            ++D.WIDTH;
        } else if (code == PRUNE_CODE) {
            fast_prune_step(F);
        } else if (code == D.NEXT && D.SKIP != 0) {
            // The slot at NEXT is no entry, and the next entry will be its own prefix.
            fast_hand_over(F, W);
            F.LITERAL = true;
            if (!decode_step(D, W, code)) {
                R.CONSUMED = fast_consumed(F, R);
                return StreamEnd::CORRUPT;
            }
        } else if (!fast_decode_step(F, R, W, code)) {
            end = StreamEnd::CORRUPT;
            break;
        }
    }
    if (!F.LITERAL) {
        R.CONSUMED = fast_consumed(F, R);
        fast_hand_over(F, W);
        return end;
    }
    for (;;) {
        R.CONSUMED = fast_consumed(F, R);
        tick();
        const int16_t code = fast_read_code(F, R, D.WIDTH);
        R.CONSUMED = fast_consumed(F, R);
        if (code == END_CODE) return StreamEnd::END;
        if (code == WIDEN_CODE) {
            if (D.WIDTH == MAX_WIDTH) return StreamEnd::CORRUPT;
            ++D.WIDTH;
        } else if (code == PRUNE_CODE) {
            prune_step(D);
        } else if (!decode_step(D, W, code)) {
            return StreamEnd::CORRUPT;
        }
    }
}

}  // namespace unflosk
