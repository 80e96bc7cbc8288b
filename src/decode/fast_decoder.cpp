#include "decode/fast_decoder.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace unflosk {

namespace {

// Defined below.
void walk(const FastDecoder& F, uint8_t* out, int32_t code, int32_t length);
void hand_over(FastDecoder& F, BlockReader& R, BlockWriter& W);
void copy_tables(FastDecoder& F);

// Copies length bytes from an earlier place of the window, in 16-byte pieces that may run
// past both ends: OUT has slack behind, and what lands past the string is written over
// later. A piece may overlap its own source, so each is a memmove, which compilers turn
// into one load and one store here; a string of NEXT overlaps its source by one byte,
// which string_step writes before the copy.
[[gnu::always_inline]] inline void copy_pieces(uint8_t* to, const uint8_t* from, int32_t length) {
    do {
        std::memmove(to, from, 16);
        to += 16;
        from += 16;
        length -= 16;
    } while (length > 0);
}

// The bytes of the reader's block that the codes read so far have used.
int32_t bytes_used(const FastState& S) { return (S.BIT_POS + 7) >> 3; }

// Whether a code's bits past the block's filled bytes are missing ones, not the zeros the
// restorer reads past the end: in a checked run at the end, or while input in pieces has
// not all come.
bool filled_part_counts(const FastDecoder& F, const BlockReader& R) {
    return (F.CHECKED && R.AT_END) || partly_filled(R);
}

// The first bit from which a code is not taken with one load: where the load would pass
// the block, and where a code could pass the filled bytes' last bit when that counts.
// Also the first code after the step that makes the entry at TABLE_LIMIT, from which
// every code is corrupt, so that the plain step needs no test of its own for it: each
// step makes one entry, and the count is taken as if the code just read were still to
// make its own. That is exact when the event is set between a code's read and its step,
// and one code early otherwise (after a step, or before the code after a prune, which
// makes none): an early event only costs a look.
void set_input_event(FastDecoder& F, const BlockReader& R) {
    FastState& S = F.S;
    int32_t end = FAST_LOAD_END;
    if (filled_part_counts(F, R)) end = std::min(end, R.IN_FILLED * 8 - MAX_WIDTH + 1);
    if (S.NEXT <= TABLE_LIMIT) end = std::min(end, S.BIT_POS + (TABLE_LIMIT - S.NEXT) * S.WIDTH);
    S.INPUT_EVENT = std::min(end, S.REPORT_AT);
}

// A new width from the next code on. The report stays as many codes away as it was.
void set_width(FastDecoder& F, const BlockReader& R, int32_t width) {
    FastState& S = F.S;
    const int32_t codes = (S.REPORT_AT - S.BIT_POS) / S.WIDTH;
    S.WIDTH = width;
    S.REPORT_AT = S.BIT_POS + codes * width;
    set_input_event(F, R);
}

// A prune that retains under 1 / BYTES_APART_SHARE of the dictionary ends a stretch where
// the codes were mostly bytes (random data: almost no entry is named twice); then the
// plain step takes byte codes apart, which costs a branch per code and saves their copies.
constexpr int32_t BYTES_APART_SHARE = 8;

// Where the string of OLD begins: see fast_entry.
int32_t last_at(const FastDecoder& F) { return fast_at(F.ENTRY[static_cast<size_t>(F.S.NEXT)]); }

void note_code(FastState& S, int32_t code, int32_t width) {
    S.CODE = code;
    S.CODE_WIDTH = width;
    S.CODE_BIT = S.BLOCK_BASE * 8 + S.BIT_POS - width;
}

// What read_next_code returns instead of a code.
constexpr int32_t CODE_PAST_END = -1;  // a checked run's input ends before the code's last bit
constexpr int32_t CODE_NOT_YET = -2;   // the code needs the next block, not ready: nothing read
constexpr int32_t CODE_PAUSED = -3;    // the output asked for a pause: nothing read

// A code of width bits taken a byte at a time, the next block read when the code needs
// its first bit, as the byte reader reads it. CODE_PAST_END in a checked run when the
// input ends before the code's last bit, unless the code reads as END_CODE with zeros for
// the rest.
int32_t code_at_block_end(FastDecoder& F, BlockReader& R, int32_t width) {
    FastState& S = F.S;
    // Input in pieces: the code is read only once all its bits are there, in this block
    // and, for a code that runs past it, at the start of the next.
    if (partly_filled(R) && S.BIT_POS + width > R.IN_FILLED * 8) {
        top_up_block(R);
        set_input_event(F, R);
        if (partly_filled(R) && S.BIT_POS + width > R.IN_FILLED * 8) return CODE_NOT_YET;
    }
    const int32_t past_block = S.BIT_POS + width - FAST_BLOCK_BITS;
    if (past_block > 0 && !R.AT_END && !input_has(R.IN, (past_block + 7) / 8)) return CODE_NOT_YET;
    int32_t code = 0;
    for (int32_t got = 0; got < width;) {
        if (S.BIT_POS == FAST_BLOCK_BITS) {
            hand_out_to(R, BLOCK_SIZE);  // what a failing read leaves on view
            fill_block(R);
            S.BIT_POS = 0;
            S.BLOCK_BASE += BLOCK_SIZE;
            S.REPORT_AT -= FAST_BLOCK_BITS;
        }
        const int32_t shift = S.BIT_POS & 7;
        const int32_t take = std::min(8 - shift, width - got);
        const int32_t byte = R.IN_BLOCK[static_cast<size_t>(S.BIT_POS >> 3)];
        code |= ((byte >> shift) & ((1 << take) - 1)) << got;
        got += take;
        S.BIT_POS += take;
    }
    if (F.CHECKED && R.AT_END && S.BIT_POS > R.IN_FILLED * 8 && code != END_CODE) {
        note_code(S, code, width);
        return CODE_PAST_END;
    }
    return code;
}

// The next code as the fast reader takes it, whatever its place in the block.
int32_t read_next_code(FastDecoder& F, BlockReader& R, int32_t width) {
    FastState& S = F.S;
    if (S.BIT_POS >= FAST_LOAD_END ||
        (filled_part_counts(F, R) && S.BIT_POS + width > R.IN_FILLED * 8))
        return code_at_block_end(F, R, width);
    uint64_t bits;
    std::memcpy(&bits, R.IN_BLOCK.data() + (S.BIT_POS >> 3), 8);
    const int32_t code =
        static_cast<int32_t>((bits >> (S.BIT_POS & 7)) & ((uint64_t{1} << width) - 1));
    S.BIT_POS += width;
    return code;
}

// The report due before the next code, with CONSUMED as the byte reader counts it.
void report_if_due(FastDecoder& F, BlockReader& R, void (*report)(void*), void* ctx) {
    FastState& S = F.S;
    if (S.BIT_POS != S.REPORT_AT) return;
    S.REPORT_AT = S.BIT_POS + F.REPORT_EVERY * S.WIDTH;
    hand_out_to(R, bytes_used(S));
    report(ctx);
}

// The string of a code that the plain step would take, at OUT_POS, and the byte after it;
// the entry's record moves to this copy. Returns its length.
int32_t copy_string(FastDecoder& F, int32_t code) {
    FastState& S = F.S;
    const int32_t at = S.OUT_POS;
    uint8_t* const out = F.OUT.data() + at;
    uint32_t e = F.ENTRY[static_cast<size_t>(code)];
    const int32_t length = fast_length(e);
    if (fast_at(e) == static_cast<int32_t>(FAST_GONE)) {
        walk(F, out, code, length);
    } else {
        copy_pieces(out, F.OUT.data() + fast_at(e), length);
    }
    out[length] = out[0];
    if (code >= FIRST_CODE) F.ENTRY[static_cast<size_t>(code)] = fast_moved(e, at);
    return length;
}

void slide(FastDecoder& F) {
    FastState& S = F.S;
    const int32_t from = S.OUT_POS - FAST_HISTORY;  // the unwritten block lies within
    std::memmove(F.OUT.data(), F.OUT.data() + from, static_cast<size_t>(FAST_HISTORY));
    S.OUT_POS -= from;
    S.UNWRITTEN -= from;
    for (size_t c = FIRST_CODE; c < F.ENTRY.size(); ++c) {
        uint32_t& e = F.ENTRY[c];
        const int32_t at = fast_at(e);
        e = at != static_cast<int32_t>(FAST_GONE) && at >= from ? fast_moved(e, at - from)
                                                                : (e | FAST_GONE);
    }
}

// What the steps around the plain loop need besides the decoder, kept in memory so that
// the loop's registers hold only what changes with every code.
struct Around {
    BlockReader* R;
    BlockWriter* W;
    void (*REPORT)(void*);
    void* CTX;
};

// Writes the block that is due and slides the window when it nears its end.
void output_event(FastDecoder& F, const Around& A) {
    BlockReader& R = *A.R;
    BlockWriter& W = *A.W;
    FastState& S = F.S;
    if (S.OUT_POS - S.UNWRITTEN > BLOCK_SIZE) {
        // The one full block that a string can complete, when a byte follows it.
        hand_out_to(R, bytes_used(S));  // what a failing write leaves on view
        put_block(W, F.OUT.data() + S.UNWRITTEN);
        S.UNWRITTEN += BLOCK_SIZE;
    }
    if (S.OUT_POS > FAST_WINDOW) slide(F);
    S.OUTPUT_EVENT = std::min(S.UNWRITTEN + BLOCK_SIZE, FAST_WINDOW);
    // A pause is taken before the next code, where the input event comes at once: so the
    // plain step has no test of its own for it.
    if (F.PAUSE) S.INPUT_EVENT = 0;
}

// Reads the code at the input event: makes the report if one is due, reads the code across
// the block's end if it must, and sets the next event. Returns the code, or what
// read_next_code returns instead. A report made before a code that is not there yet is
// not made again: the next one is due a report's codes later.
int32_t input_event(FastDecoder& F, const Around& A) {
    BlockReader& R = *A.R;
    if (F.PAUSE) return CODE_PAUSED;  // the next call sets the event again
    report_if_due(F, R, A.REPORT, A.CTX);
    const int32_t code = read_next_code(F, R, F.S.WIDTH);
    set_input_event(F, R);
    return code;
}

// The plain step for the strings that the plain loop leaves to the state: a code equal to
// NEXT, which names the entry that this very step makes (OLD's string and its first byte;
// the plain step writes nothing past a string, so that byte is put behind OLD's string
// before the copy), and a code whose string has slid out of the window (walked).
FastStep string_step(FastDecoder& F, const Around& A, int32_t code) {
    FastState& S = F.S;
    const int32_t at = S.OUT_POS;
    if (code == S.NEXT) F.OUT[static_cast<size_t>(at)] = F.OUT[static_cast<size_t>(last_at(F))];
    const int32_t length = copy_string(F, code);
    const uint8_t fin = F.OUT[static_cast<size_t>(at)];
    F.DICT.MARK[static_cast<size_t>(code)] = 1;
    F.DICT.KEY[static_cast<size_t>(S.NEXT)] = entry_key(S.OLD, fin);
    ++S.NEXT;
    F.ENTRY[static_cast<size_t>(S.NEXT)] = fast_entry(at, length + 1);
    S.OLD = code;
    S.OUT_POS = at + length;
    if (S.OUT_POS > S.OUTPUT_EVENT) output_event(F, A);
    return FastStep::GO_ON;
}

// A code that the plain step does not take: the reserved codes, the first code after a
// prune, anything once the tables are full, a code of NEXT or above.
FastStep rare_code(FastDecoder& F, const Around& A, int32_t code) {
    BlockReader& R = *A.R;
    BlockWriter& W = *A.W;
    FastState& S = F.S;
    note_code(S, code, S.WIDTH);
    if (code == END_CODE) return FastStep::END;
    if (code == WIDEN_CODE) {
        // The tables serve 12 bits at most; a wider code cannot be read.
        if (S.WIDTH == MAX_WIDTH) {
            F.REFUSED = Damage::FOURTH_WIDEN;
            return FastStep::CORRUPT;
        }
        set_width(F, R, S.WIDTH + 1);
        return FastStep::GO_ON;
    }
    if (code == PRUNE_CODE) {
        // The record of OLD's string and the byte after it moves to the new NEXT, a free slot.
        const uint32_t last = F.ENTRY[static_cast<size_t>(S.NEXT)];
        const int32_t made = S.NEXT - FIRST_CODE;
        S.MADE_BELOW = std::max(S.MADE_BELOW, S.NEXT);
        const int32_t kept = fast_prune(F.DICT, F.PRUNE, S.NEXT, S.OLD, F.ENTRY.data());
        S.BYTES_APART = kept * BYTES_APART_SHARE < made;
        S.NEXT = FIRST_CODE + kept;
        F.ENTRY[static_cast<size_t>(S.NEXT)] = last;
        S.SKIP = true;
        set_width(F, R, START_WIDTH);
        return FastStep::GO_ON;
    }
    F.REFUSED = code_refusal(code, S.NEXT, S.SKIP);
    if (F.REFUSED != Damage::NONE) return FastStep::CORRUPT;
    if (code == S.NEXT && !S.SKIP) return string_step(F, A, code);
    // The first code after a prune: it makes no entry.
    if (code == S.NEXT) {
        // The slot at NEXT is no entry, and the next entry will be its own prefix.
        hand_over(F, R, W);
        F.LITERAL = true;
        if (decode_step(F.D, W, static_cast<int16_t>(code))) return FastStep::LITERAL;
        F.REFUSED = F.D.REFUSED;
        return FastStep::CORRUPT;
    }
    const int32_t at = S.OUT_POS;
    const int32_t length = copy_string(F, code);
    F.DICT.MARK[static_cast<size_t>(code)] = 1;
    F.ENTRY[static_cast<size_t>(S.NEXT)] = fast_entry(at, length + 1);
    S.SKIP = false;
    S.OLD = code;
    S.OUT_POS = at + length;
    if (S.OUT_POS > S.OUTPUT_EVENT) output_event(F, A);
    return FastStep::GO_ON;
}

// The plain loop, until a step it does not take ends the stream or hands it over, or a
// prune changes the way byte codes go (BYTES_APART; see FastState).
//
// The plain step: a code names a record of where its string last stood; it is copied from
// there, its first byte becomes the suffix of the entry at NEXT, made from OLD, and the
// record of the entry that the next code will make is set at once: this string and the
// byte after it, which is where that entry's string will stand, once the next string is
// written. A code equal to NEXT reads that byte before it is there: it takes the rare step
// (string_step), so that the plain step writes nothing past its string.
// NEXT as the plain loop holds it: -1 while no entry may be made (the code after a prune
// makes none, and once the entry at TABLE_LIMIT exists every code is corrupt), so that
// every code is above it and takes the rare step; S.NEXT holds NEXT then. A function, not
// a lambda of the loop: a lambda left as a call would keep the loop's locals in memory.
ptrdiff_t plain_next(const FastState& S) {
    return S.SKIP || S.NEXT > TABLE_LIMIT ? -1 : S.NEXT;
}

template <bool BYTES_APART>
FastStep plain_loop(FastDecoder& F, const Around& A) {
    // The tables are named through F, at fixed offsets from one register, and the events
    // are read from M: that leaves the registers to what changes with every code.
    FastState& M = F.S;
    const uint8_t* const in = A.R->IN_BLOCK.data();
    // The width is read from M as the code is: one register fewer for the step.
    int32_t bit_pos = M.BIT_POS;
    uint64_t code_mask = (uint64_t{1} << M.WIDTH) - 1;
    // Codes, NEXT and window offsets are as wide as the addresses they index (64 bits
    // natively, 32 in WebAssembly), so that none is widened or narrowed for each use.
    ptrdiff_t next = plain_next(M);
    ptrdiff_t out_pos = M.OUT_POS;
    auto store = [&] {
        M.BIT_POS = bit_pos;
        if (next >= 0) M.NEXT = static_cast<int32_t>(next);
        M.OUT_POS = static_cast<int32_t>(out_pos);
    };
    auto load = [&] {
        bit_pos = M.BIT_POS;
        code_mask = (uint64_t{1} << M.WIDTH) - 1;
        next = plain_next(M);
        out_pos = M.OUT_POS;
    };
    for (;;) {
        ptrdiff_t code;
        if (bit_pos < M.INPUT_EVENT) {
            // Codes stand back to back from the file's first bit, lowest bit first; eight
            // bytes loaded at the code's first byte hold all of its 9 to 12 bits.
            uint64_t bits;
            std::memcpy(&bits, in + (static_cast<uint32_t>(bit_pos) >> 3), 8);
            code = static_cast<ptrdiff_t>((bits >> (bit_pos & 7)) & code_mask);
            bit_pos += M.WIDTH;
        } else {
            store();
            code = input_event(F, A);
            load();
            if (code < 0) {
                return code == CODE_PAST_END  ? FastStep::PAST_END
                       : code == CODE_NOT_YET ? FastStep::NEED_INPUT
                                              : FastStep::PAUSED;
            }
        }
        if (static_cast<size_t>(code - END_CODE) <= 2u || code >= next) {
            store();
            const FastStep step = rare_code(F, A, static_cast<int32_t>(code));
            load();
            if (step != FastStep::GO_ON || M.BYTES_APART != BYTES_APART) return step;
            continue;
        }
        const ptrdiff_t at = out_pos;
        uint8_t* const out = F.OUT.data() + at;
        // What every string's step ends with; inlined into each way, with its constants.
        auto finish = [&](ptrdiff_t length, uint8_t fin) {
            // Counted: the code itself now; its chain at the prune.
            F.DICT.MARK[static_cast<size_t>(code)] = 1;
            // OLD lives in M: only this store reads it, and the registers are all taken.
            F.DICT.KEY[static_cast<size_t>(next)] = entry_key(M.OLD, fin);
            ++next;
            F.ENTRY[static_cast<size_t>(next)] =
                fast_entry(static_cast<int32_t>(at), static_cast<int32_t>(length + 1));
            M.OLD = static_cast<int32_t>(code);
            out_pos = at + length;
        };
        if (BYTES_APART && code < 256) [[likely]] {  // the loop of random data: keep it in line
            out[0] = static_cast<uint8_t>(code);
            finish(1, static_cast<uint8_t>(code));
        } else {
            const uint32_t e = F.ENTRY[static_cast<size_t>(code)];
            const ptrdiff_t from = fast_at(e);
            if (from == FAST_GONE) [[unlikely]] {
                // Taken through the state, so that no call in this step keeps values alive.
                store();
                string_step(F, A, static_cast<int32_t>(code));
                load();
                continue;
            }
            // The step in the order that lets each value go as soon as it is used: the
            // tables first, then the copy, for which only its two ends and length are left.
            const uint8_t* const from_at = F.OUT.data() + from;
            const uint8_t fin = *from_at;
            F.DICT.MARK[static_cast<size_t>(code)] = 1;
            F.DICT.KEY[static_cast<size_t>(next)] = entry_key(M.OLD, fin);
            M.OLD = static_cast<int32_t>(code);
            const uint32_t here = fast_moved(e, static_cast<int32_t>(at));
            // Moved to this copy only once the old one is well behind: a copy just written
            // may still be on its way to the cache, and reading it back then stalls.
            if (from < at - FAST_HISTORY / 4) F.ENTRY[static_cast<size_t>(code)] = here;
            ++next;
            // This string and the byte after it: the record moved here, one byte longer.
            F.ENTRY[static_cast<size_t>(next)] = here + (1u << FAST_LENGTH_SHIFT);
            const ptrdiff_t length = fast_length(e);
            out_pos = at + length;
            std::memmove(out, from_at, 16);  // most strings: one piece
            if (length > 16)
                copy_pieces(out + 16, from_at + 16, static_cast<int32_t>(length - 16));
        }
        if (static_cast<int32_t>(out_pos) > M.OUTPUT_EVENT) {
            store();
            output_event(F, A);
            load();
        }
    }
}

// Back along the chain, last byte first, until an entry whose bytes still stand in the
// window gives the rest of the string in one copy.
void walk(const FastDecoder& F, uint8_t* out, int32_t code, int32_t length) {
    int32_t c = code;
    int32_t i = length;
    while (c >= FIRST_CODE && i > 1) {
        const int32_t from = fast_at(F.ENTRY[static_cast<size_t>(c)]);
        if (from != static_cast<int32_t>(FAST_GONE)) {
            std::memcpy(out, F.OUT.data() + from, static_cast<size_t>(i));
            return;
        }
        const uint32_t key = F.DICT.KEY[static_cast<size_t>(c)];
        out[--i] = static_cast<uint8_t>(key_suffix(key));
        c = key_prefix(key);
    }
    out[0] = static_cast<uint8_t>(c);
}

// Fills D's state, R and W from the fast state; see FastDecoder. The tables follow only
// where the literal steps go on from here (hand_over): at an ending nobody reads them but
// a test, which asks for them (fast_literal_tables).
void hand_over_state(FastDecoder& F, BlockReader& R, BlockWriter& W) {
    FastState& S = F.S;
    Decoder& D = F.D;
    D.NEXT = static_cast<int16_t>(S.NEXT);
    D.OLD = static_cast<int16_t>(S.OLD);
    D.WIDTH = static_cast<int16_t>(S.WIDTH);
    D.SKIP = S.SKIP ? int16_t{-1} : int16_t{0};
    D.FIN = F.OUT[static_cast<size_t>(last_at(F))];
    hold_bytes(W, F.OUT.data() + S.UNWRITTEN, S.OUT_POS - S.UNWRITTEN);
    S.UNWRITTEN = S.OUT_POS;
    hand_out_to(R, bytes_used(S));
}

void copy_tables(FastDecoder& F) {
    const FastState& S = F.S;
    Decoder& D = F.D;
    close_marks(F.DICT);
    const auto made_below = static_cast<size_t>(std::max(S.MADE_BELOW, S.NEXT));
    for (size_t c = 0; c < TABLE_SIZE; ++c) {
        const uint32_t key = c >= FIRST_CODE && c < made_below ? F.DICT.KEY[c] : 0;
        D.DICT.PREFIX[c] = static_cast<int16_t>(key_prefix(key));
        D.DICT.SUFFIX[c] = static_cast<int16_t>(key_suffix(key));
        D.DICT.USES[c] = c >= FIRST_CODE ? F.DICT.MARK[c] : int16_t{0};
    }
}

void hand_over(FastDecoder& F, BlockReader& R, BlockWriter& W) {
    hand_over_state(F, R, W);
    copy_tables(F);
}

// The literal steps on D for the rest of the stream, the bits still read at F.S.BIT_POS.
StreamEnd literal_steps(FastDecoder& F, BlockReader& R, BlockWriter& W, void (*report)(void*),
                        void* ctx) {
    FastState& S = F.S;
    Decoder& D = F.D;
    S.WIDTH = D.WIDTH;
    for (;;) {
        report_if_due(F, R, report, ctx);
        const int32_t width = D.WIDTH;
        const int32_t code = read_next_code(F, R, width);
        if (code == CODE_PAST_END) return StreamEnd::PAST_END;
        if (code == CODE_NOT_YET) return StreamEnd::NEED_INPUT;
        note_code(S, code, width);
        hand_out_to(R, bytes_used(S));
        StreamEnd end = StreamEnd::END;
        if (!apply_code(D, W, static_cast<int16_t>(code), end)) {
            if (end == StreamEnd::CORRUPT) F.REFUSED = D.REFUSED;
            return end;
        }
        if (D.WIDTH != width) set_width(F, R, D.WIDTH);
        if (F.PAUSE) {
            F.PAUSE = false;
            return StreamEnd::PAUSED;
        }
    }
}

}  // namespace

bool fast_start_decoding(FastDecoder& F, BlockReader& R, BlockWriter& W) {
    FastState& S = F.S;
    S = FastState{};
    const int32_t first = read_next_code(F, R, START_WIDTH);
    S.REPORT_AT = S.BIT_POS + (F.REPORT_EVERY - 1) * START_WIDTH;
    set_input_event(F, R);
    if (first < 0) return false;
    note_code(S, first, START_WIDTH);
    S.OLD = first;
    if (first > 255) {
        // Its entry would extend a slot that holds no entry (256..258) or none yet.
        hand_over(F, R, W);
        F.LITERAL = true;
        put_byte(W, static_cast<int16_t>(first));
        F.D.FIN = static_cast<int16_t>(first);
        return true;
    }
    for (int32_t b = 0; b < 256; ++b) {
        F.OUT[static_cast<size_t>(FAST_ALPHABET + b)] = static_cast<uint8_t>(b);
        F.ENTRY[static_cast<size_t>(b)] = fast_entry(FAST_ALPHABET + b, 1);
    }
    F.OUT[0] = static_cast<uint8_t>(first);
    F.OUT[1] = static_cast<uint8_t>(first);
    F.ENTRY[FIRST_CODE] = fast_entry(0, 2);
    S.OUT_POS = 1;
    return true;
}

void fast_literal_tables(FastDecoder& F) {
    if (!F.LITERAL) copy_tables(F);
}

void fast_reset(FastDecoder& F) {
    // A mark is set only on a code below NEXT, or on a prefix of an entry, lower still.
    const auto marked = static_cast<size_t>(std::max(F.S.MADE_BELOW, F.S.NEXT));
    std::fill_n(F.DICT.MARK.begin(), std::min(marked, F.DICT.MARK.size()), uint8_t{0});
    F.S = FastState{};
    F.DICT.KEPT = 0;
    // The record at NEXT before any string: a first code above 255 hands over at once, and
    // the hand-over reads it.
    F.ENTRY[FIRST_CODE] = 0;
    F.LITERAL = false;
    F.PAUSE = false;
    F.REFUSED = Damage::NONE;
    // The literal decoder's state as before a first hand-over; its tables are filled whole
    // by one.
    Decoder& D = F.D;
    D.SP = D.NEXT = D.OLD = D.FIN = D.WIDTH = D.SKIP = 0;
    D.REFUSED = Damage::NONE;
}

StreamEnd fast_decode_loop(FastDecoder& F, BlockReader& R, BlockWriter& W, void (*report)(void*),
                           void* ctx) {
    if (!F.LITERAL) {
        const Around A{&R, &W, report, ctx};
        FastStep step = FastStep::GO_ON;
        while (step == FastStep::GO_ON)
            step = F.S.BYTES_APART ? plain_loop<true>(F, A) : plain_loop<false>(F, A);
        if (step == FastStep::NEED_INPUT) return StreamEnd::NEED_INPUT;
        if (step == FastStep::PAUSED) {
            F.PAUSE = false;
            return StreamEnd::PAUSED;
        }
        if (step != FastStep::LITERAL) {
            hand_over_state(F, R, W);
            if (step == FastStep::END) return StreamEnd::END;
            if (step == FastStep::PAST_END) return StreamEnd::PAST_END;
            return StreamEnd::CORRUPT;
        }
    }
    return literal_steps(F, R, W, report, ctx);
}

}  // namespace unflosk
