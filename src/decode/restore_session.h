// src/decode/restore_session.h -- one stream's restore: the block reader, the decoder and
// the block writer wired together once, for unflosk's run, the library's restores, the
// tests, the fuzz targets and the benchmarks.
#pragma once

#include "decode/decoder.h"
#include "decode/fast_decoder.h"

namespace unflosk {

struct RestoreSession {
    BlockReader READER;  // READER.IN: where the packed bytes come from
    BlockWriter WRITER;  // WRITER.OUT: where the restored blocks go
    FastDecoder DEC;     // DEC.D is the literal decoder
    // Tests and fuzzing, to hold the two side by side: the literal decoder from the first
    // code, step by step as the format reads, through CODES. Never checked.
    bool LITERAL = false;
    CodeReader CODES;
    bool STARTED = false;  // the first code has been read and its byte written
};

// Ready for a new stream from in to out; a checked stream's end of input before END_CODE
// is damage (StreamEnd::PAST_END) where the restorer reads zeros. The decoder's tables are
// kept, not cleared (fast_reset), so a session costs its size once and is reused cheaply.
// LITERAL is kept.
void session_begin(RestoreSession& S, Input in, Output out, bool checked);

// The bytes of the first code, always 9 bits from the stream's first bit.
inline constexpr int32_t FIRST_CODE_BYTES = 2;

// Reads the first code and writes its byte. False when it cannot: input in pieces whose
// first code's bytes are not there yet (STARTED stays false), or a checked stream whose
// input ends before the first code's last bit (STARTED, and decoding ends at PAST_END).
inline bool session_start(RestoreSession& S) {
    if (S.STARTED) return true;
    if (!input_has(S.READER.IN, FIRST_CODE_BYTES)) return false;
    S.STARTED = true;
    if (S.LITERAL) {
        start_decoding(S.DEC.D, S.CODES, S.READER, S.WRITER);
        return true;
    }
    return fast_start_decoding(S.DEC, S.READER, S.WRITER);
}

// Decodes from where the last call stopped (the first code included, when session_start
// has not read it) to an ending, or to StreamEnd::NEED_INPUT or PAUSED, after which a
// call goes on from there. The fast decoder calls report() where a report is due (every
// DEC.REPORT_EVERY codes, READER.CONSUMED exact then); the literal one ticks it before
// every code after the first, as the format reads. On an ending WRITER holds the
// unwritten block: write_tail writes it.
template <class Report>
StreamEnd session_decode(RestoreSession& S, Report&& report) {
    if (!S.STARTED) {
        if (!input_has(S.READER.IN, FIRST_CODE_BYTES)) return StreamEnd::NEED_INPUT;
        if (!session_start(S)) return StreamEnd::PAST_END;
    }
    if (S.LITERAL) return decode_stream(S.DEC.D, S.CODES, S.READER, S.WRITER, report);
    return fast_decode_stream(S.DEC, S.READER, S.WRITER, report);
}

// Why the stream's last code was refused, once decoding ended CORRUPT.
inline Damage session_refusal(const RestoreSession& S) {
    return S.LITERAL ? S.DEC.D.REFUSED : S.DEC.REFUSED;
}

// The next code's first bit, counted from the stream's: the codes read so far. Exact at
// every block the writer writes and at every ending, for the fast decoder.
inline int64_t session_bit(const RestoreSession& S) {
    return S.DEC.S.BLOCK_BASE * 8 + S.DEC.S.BIT_POS;
}

}  // namespace unflosk
