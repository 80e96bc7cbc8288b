// src/decode/decoder.h -- turns codes into restored bytes and grows the dictionary.
#pragma once

#include <array>
#include <cstdint>

#include "decode/block_writer.h"
#include "decode/code_reader.h"
#include "decode/dictionary.h"
#include "decode/prune.h"

namespace unflosk {

// How a decoding call returned. PAST_END ends only a checked run of the fast decoder: the
// input ends before a code's last bit (the restorer itself reads zeros past the end).
// NEED_INPUT and PAUSED end nothing: a stream fed in pieces (see Input::AVAILABLE) stopped
// before a code whose bits are not there yet, or after a block its output asked to pause
// at (FastDecoder::PAUSE); the next call goes on from there.
enum class StreamEnd { END, CORRUPT, PAST_END, NEED_INPUT, PAUSED };

// Why a stream is corrupt, found where the code is refused.
enum class Damage {
    NONE,
    CODE_ABOVE_NEXT,  // names an entry that does not exist yet
    FOURTH_WIDEN,     // a WIDEN_CODE while the codes are 12 bits wide already
    DICTIONARY_FULL,  // would make an entry past 4096, the last slot of the tables
    CYCLIC_CHAIN,     // a chain of PREFIX links longer than any string can be
    PAST_END,         // the input ends before END_CODE: a code would need bits it lacks
};

// The rule for a code other than the reserved ones, the same for every decoder and for the
// encoder's own check of what it sends: it may name an entry up to NEXT (NEXT itself is
// the entry its own step makes), and its step may make an entry only while one fits the
// tables (the entry at TABLE_LIMIT exists once NEXT passes it; a code that SKIP spares
// makes none). A walk that never reaches a byte is refused by the walk itself.
inline Damage code_refusal(int32_t code, int32_t next, bool skip) {
    if (code > next) return Damage::CODE_ABOVE_NEXT;
    if (!skip && next > TABLE_LIMIT) return Damage::DICTIONARY_FULL;
    return Damage::NONE;
}

struct Decoder {
    Dictionary DICT;
    std::array<int16_t, TABLE_SIZE> STACK{};  // one string, last byte at 0, first at SP
    int16_t SP = 0;                           // 0 between codes
    int16_t NEXT = 0;   // the code the next entry receives, FIRST_CODE..TABLE_LIMIT + 1
    int16_t OLD = 0;    // the previous code, whose string the next entry extends
    int16_t FIN = 0;    // first byte of the string decoded last (the first code as it came)
    int16_t WIDTH = 0;  // 9..12 bits for the next code
    int16_t SKIP = 0;   // -1 after a prune: the next decoded code makes no entry
    Damage REFUSED = Damage::NONE;  // why the last code was refused, once one was
};

// Reads the first code and writes its byte. The first code is always taken as a string,
// never as a reserved code: 256..258 write the bytes 0..2, 259..511 their low 8 bits.
void start_decoding(Decoder& D, CodeReader& C, BlockReader& R, BlockWriter& W);
// The same for a first code its caller has read.
void start_with_code(Decoder& D, BlockWriter& W, int16_t first);

// What PRUNE_CODE does: prune, 9-bit codes, and no entry for the next decoded code.
void prune_step(Decoder& D);

// One code other than 256..258; false when the stream is corrupt (code_refusal, or a chain
// too long for STACK: only a cycle that a corrupt stream built can make one), with the
// reason in REFUSED. Nothing of such a code is written.
inline bool decode_step(Decoder& D, BlockWriter& W, int16_t code) {
    D.REFUSED = code_refusal(code, D.NEXT, D.SKIP != 0);
    if (D.REFUSED != Damage::NONE) return false;
    int16_t cur = code;
    if (code == D.NEXT) {
        // Not made yet: the string of OLD and its own first byte, which FIN still holds.
        count_use(D.DICT, code);
        D.STACK[0] = D.FIN;
        D.SP = 1;
        cur = D.OLD;
    }
    if (cur >= FIRST_CODE) {
        do {
            count_use(D.DICT, cur);
            D.STACK[static_cast<size_t>(D.SP)] = D.DICT.SUFFIX[static_cast<size_t>(cur)];
            if (++D.SP > TABLE_LIMIT) {
                D.SP = 0;
                D.REFUSED = Damage::CYCLIC_CHAIN;
                return false;
            }
            cur = D.DICT.PREFIX[static_cast<size_t>(cur)];
        } while (cur > 255);
    }
    D.FIN = cur;
    D.STACK[static_cast<size_t>(D.SP)] = cur;
    for (int32_t i = D.SP; i >= 0; --i) put_byte(W, D.STACK[static_cast<size_t>(i)]);
    D.SP = 0;
    if (D.SKIP != 0) {
        D.SKIP = 0;
    } else {
        D.DICT.PREFIX[static_cast<size_t>(D.NEXT)] = D.OLD;
        D.DICT.SUFFIX[static_cast<size_t>(D.NEXT)] = D.FIN;
        ++D.NEXT;
    }
    D.OLD = code;
    return true;
}

// What one code read in the loop does: false when it ends the stream, with the ending
// in `end`.
inline bool apply_code(Decoder& D, BlockWriter& W, int16_t code, StreamEnd& end) {
    if (code == END_CODE) {
        end = StreamEnd::END;
        return false;
    }
    if (code == WIDEN_CODE) {
        // The tables serve 12 bits at most; a wider code cannot be read.
        if (D.WIDTH == MAX_WIDTH) {
            D.REFUSED = Damage::FOURTH_WIDEN;
            end = StreamEnd::CORRUPT;
            return false;
        }
        ++D.WIDTH;
    } else if (code == PRUNE_CODE) {
        prune_step(D);
    } else if (!decode_step(D, W, code)) {
        end = StreamEnd::CORRUPT;
        return false;
    }
    return true;
}

// Decodes until END_CODE or a corrupt code; tick() runs before every code is read.
template <class Tick>
StreamEnd decode_stream(Decoder& D, CodeReader& C, BlockReader& R, BlockWriter& W, Tick&& tick) {
    StreamEnd end = StreamEnd::END;
    do {
        tick();
    } while (apply_code(D, W, read_code(C, R, D.WIDTH), end));
    return end;
}

}  // namespace unflosk
