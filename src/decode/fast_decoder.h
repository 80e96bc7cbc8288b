// src/decode/fast_decoder.h -- the literal decoder's results, exactly, at a fraction of its
// cost: the same bytes, block writes, endings and tables, and CONSUMED at every report.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "decode/decoder.h"
#include "decode/fast_prune.h"

namespace unflosk {

// The output is built in one window that holds the block not yet written and the bytes
// before it, so that a string is copied from where it last stood instead of walking its
// chain. A slide keeps the last FAST_HISTORY bytes once the window nears its end. Behind
// the window and its slack stands the alphabet, each byte once, so that a byte code is
// copied as any string is, without a test of its own.
inline constexpr int32_t FAST_WINDOW = 1 << 18;
inline constexpr int32_t FAST_HISTORY = 1 << 16;
inline constexpr int32_t FAST_SLACK = TABLE_SIZE + 64;  // one string past the window, and overrun
inline constexpr int32_t FAST_ALPHABET = FAST_WINDOW + FAST_SLACK;
inline constexpr int32_t FAST_OUT_SIZE = FAST_ALPHABET + 256 + 32;
inline constexpr int32_t FAST_BLOCK_BITS = BLOCK_SIZE * 8;
// The codes read with one 8-byte load begin below this bit of the input block.
inline constexpr int32_t FAST_LOAD_END = (BLOCK_SIZE - 7) * 8;

// Per code, one 32-bit record: where in the window a copy of its string stands (the low 20
// bits; FAST_GONE once that copy has slid out) and the string's length (the high 12 bits,
// 1..3840). Small, so that the table of all codes stays in the first-level cache. The
// record at NEXT, prepared after every string, is that string and the byte after it: so
// it also tells where OLD's string stands, and FIN is its first byte.
inline constexpr uint32_t FAST_AT_MASK = 0xFFFFF;
inline constexpr uint32_t FAST_GONE = FAST_AT_MASK;
inline constexpr int32_t FAST_LENGTH_SHIFT = 20;
static_assert(FAST_OUT_SIZE < static_cast<int32_t>(FAST_GONE));
inline uint32_t fast_entry(int32_t at, int32_t length) {
    return static_cast<uint32_t>(length) << FAST_LENGTH_SHIFT | static_cast<uint32_t>(at);
}
inline int32_t fast_at(uint32_t entry) { return static_cast<int32_t>(entry & FAST_AT_MASK); }
inline int32_t fast_length(uint32_t entry) {
    return static_cast<int32_t>(entry >> FAST_LENGTH_SHIFT);
}
inline uint32_t fast_moved(uint32_t entry, int32_t at) {
    return (entry & ~FAST_AT_MASK) | static_cast<uint32_t>(at);
}

// What a step that the plain loop does not take leaves the loop to do.
enum class FastStep {
    GO_ON,       // decoded, or a widen or a prune: the next code
    END,         // END_CODE
    CORRUPT,     // a code above NEXT, a fourth widen, an entry past the tables, a cycle
    PAST_END,    // a checked run only: the input ends before this code's last bit
    LITERAL,     // handed over: the literal steps take the rest of the stream
    NEED_INPUT,  // the next code needs the next block, which is not there yet
    PAUSED,      // a block went out and the output asked for a pause
};

// The fast decoder's state, authoritative while it runs. The loop keeps the parts that
// change with every code in registers and stores them here around the rare steps.
struct FastState {
    // The next code's first bit, counted from the first bit of the reader's block; it
    // stands in for the byte reader's IN_POS, BITS_LEFT and CUR_BYTE: the bytes handed out
    // are those of which a bit is used. FAST_BLOCK_BITS: the block is used up.
    int32_t BIT_POS = FAST_BLOCK_BITS;
    int64_t BLOCK_BASE = -BLOCK_SIZE;  // packed offset of the reader's IN_BLOCK[0]
    int32_t WIDTH = START_WIDTH;
    int32_t NEXT = FIRST_CODE;
    int32_t OLD = 0;
    // The highest NEXT before the last prune: slots from the larger of it and NEXT up have
    // been no entry in this stream, and hold what the format's tables start with, zeros,
    // whatever a decoder used again left in them.
    int32_t MADE_BELOW = FIRST_CODE;
    bool SKIP = false;  // after a prune: the next decoded code makes no entry
    // Byte codes take a step of their own instead of a copy from the alphabet: where the
    // codes are mostly bytes, a branch that seldom changes is cheaper than their copies.
    bool BYTES_APART = false;
    int32_t OUT_POS = 0;    // where the next string goes in the window; OLD's ends there
    int32_t UNWRITTEN = 0;  // the first byte not yet written, within a block of OUT_POS
    // Events that stop the plain loop: the bit at which the next report is due (counted
    // as BIT_POS is, so it may lie past the block), the first bit from which a code is
    // not read with one load (the block's end, or in a checked run the input's), and the
    // window offset past which a block is due or the window must slide.
    int32_t REPORT_AT = 0;
    int32_t INPUT_EVENT = 0;
    int32_t OUTPUT_EVENT = BLOCK_SIZE;
    // The last code read, where it stood and how wide it was: for the checked restore.
    int32_t CODE = 0;
    int32_t CODE_WIDTH = 0;
    int64_t CODE_BIT = 0;  // its first bit, counted from the stream's first bit
};

// The fast decoder. Its own tables stand in for the literal decoder's: the dictionary as
// keys and marks (see KeyedDictionary), and per code where its string stands in the window.
// Hand-over: when the stream ends, or when it leaves the shapes the shortcuts rely on (a
// first code above 255, which would make an entry from a slot that holds none; a code
// equal to NEXT right after a prune, which counts a slot that is no entry and makes an
// entry its own prefix), fast_hand_over fills D, the literal decoder, from this state,
// table for table and value for value (USES holds 1 for a count above 0, the only thing a
// prune asks of it), and the reader and writer with what they hold; after that only the
// literal steps run, on D. One FastDecoder decodes one stream.
struct FastDecoder {
    FastState S;
    KeyedDictionary DICT;
    // By code: see fast_entry; byte codes point into the alphabet. One more than the
    // tables: the entry after the last is prepared too.
    std::array<uint32_t, TABLE_SIZE + 1> ENTRY{};
    FastPruneTables PRUNE;
    std::array<uint8_t, FAST_OUT_SIZE> OUT{};  // the window, its slack, the alphabet
    // The literal decoder: filled at the hand-over; a run that decodes step by step from
    // the first code (tests and fuzzing, RunControl::LITERAL) uses it alone.
    Decoder D;
    bool LITERAL = false;  // handed over: the rest of the stream takes the literal steps
    bool CHECKED = false;  // stop where a code needs bits past the input (PAST_END)
    int32_t REPORT_EVERY = PROGRESS_INTERVAL;  // codes between reports; tests use 1
    // Set by the writer's output when it can take no more for now: the decoder stops
    // (StreamEnd::PAUSED) after the block it is writing, at a code's end, and clears it.
    bool PAUSE = false;
    Damage REFUSED = Damage::NONE;  // CORRUPT: why the code was refused
};

// After an ending: D's tables as the literal decoder would hold them, for a look at them
// (the fast decoder's are kept as keys and marks). Costs a pass over every slot.
void fast_literal_tables(FastDecoder& F);

// Ready for a new stream: the start state, with the tables kept as they are (their stale
// slots are never read), so that a decoder is reused at the cost of its marks alone.
void fast_reset(FastDecoder& F);

// Reads the first code and writes its byte, as start_decoding does. False only in a
// checked run whose input ends before the first code's last bit. Input in pieces must have
// the first code's two bytes there, or have ended.
bool fast_start_decoding(FastDecoder& F, BlockReader& R, BlockWriter& W);

// The loop of fast_decode_stream, reporting through report(ctx): one function whatever
// the caller's report, so that it is the same machine code for every caller.
StreamEnd fast_decode_loop(FastDecoder& F, BlockReader& R, BlockWriter& W, void (*report)(void*),
                           void* ctx);

namespace fast_detail {
template <class Report>
void call_report(void* ctx) {
    (*static_cast<Report*>(ctx))();
}
}  // namespace fast_detail

// Decodes until END_CODE or a corrupt code, as decode_stream does: the same bytes, block
// writes, endings and state (D holds NEXT, OLD, FIN, WIDTH and SKIP on return, and its
// tables after fast_literal_tables), and report() runs where the
// literal loop's tick would make a report, every REPORT_EVERY codes after the first, with
// R.CONSUMED exact then. In a checked run it also ends, as PAST_END, at a code that needs
// bits past the input, unless it reads as END_CODE with zeros for them. On an ending W
// holds the unwritten block, as after decode_stream. NEED_INPUT and PAUSED return between
// two codes with the state whole; calling again goes on as if it had never stopped.
template <class Report>
StreamEnd fast_decode_stream(FastDecoder& F, BlockReader& R, BlockWriter& W, Report&& report) {
    using Plain = std::remove_reference_t<Report>;
    return fast_decode_loop(F, R, W, fast_detail::call_report<Plain>,
                            const_cast<void*>(static_cast<const void*>(&report)));
}

}  // namespace unflosk
