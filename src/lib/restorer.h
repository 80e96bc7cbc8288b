// src/lib/restorer.h -- every stream of a packed input given in pieces of any size, into
// room of any size, by the rules of checks, further streams, padding and damage that
// include/flosk.h states: the one place where a restore's outcome is decided, for the
// contexts and for every one-shot call.
#pragma once

#include <cstdint>
#include <vector>

#include "decode/restore_session.h"
#include "flosk.h"
#include "lib/check_trailer.h"
#include "lib/delivery.h"
#include "lib/stream_source.h"

namespace unflosk {

// A further stream's restored bytes are held back until its check verifies, up to this
// many; past it they are passed on, and the stream is taken as one (its failure is damage).
inline constexpr int64_t HOLD_LIMIT = 1 << 20;
// Damage in the first stream's codes before this bit is no packed file at all: the first
// stream's bytes are held back until its codes pass it.
inline constexpr int64_t NOT_PACKED_BITS = int64_t{FLOSK_NOT_PACKED_WITHIN} * 8;

enum class Phase {
    START,     // a stream begins at the input's next byte
    STREAM,    // its codes are being restored
    CHECK,     // it ended: whether its check follows
    AFTER,     // what follows it and its check: nothing, padding or other bytes
    PADDING,   // inside a run of one padding value
    TRAILING,  // counting the bytes to the input's end, for the damage they are
    ENDED,     // the outcome is known; what waits still goes out
};

// Bytes restored but not to be handed out yet.
enum class Hold {
    NONE,
    FIRST_CODES,  // the first stream, until its codes pass NOT_PACKED_BITS
    FURTHER,      // a stream after a verified check, until its own check verifies
};

// Ticks of the restorer's progress display, counted from the input's start.
struct ProgressTo {
    flosk_progress_fn TICK = nullptr;  // may be null
    void* CTX = nullptr;
};

struct Restorer {
    RestoreSession SESSION;  // the stream being restored
    Source IN;
    Delivery OUT;
    Phase PHASE = Phase::START;
    bool RAN = false;         // run has been called since new or reset
    bool ONE_STREAM = false;  // FLOSK_PARAM_ONE_STREAM
    ProgressTo PROGRESS;
    // The stream being restored, from STREAM_START.
    bool FURTHER = false;  // it follows a verified check (it is not the first)
    int64_t STREAM_START = 0;
    int64_t STREAM_END = 0;     // once it ended: the offset after its END_CODE's last byte
    int64_t LENGTH = 0;         // its restored bytes so far
    uint32_t CRC = 0;           // and their CRC
    bool STREAM_ENDED = false;  // its codes ended: the last block is being written
    Hold HOLD = Hold::NONE;
    std::vector<uint8_t> HELD;
    CheckFit FIT = CheckFit::NONE;  // what followed the last stream that ended
    uint8_t PAD_VALUE = 0;
    int64_t PAD_RUN = 0;
    int64_t TRAIL_FROM = 0;  // TRAILING: the damage starts at this byte
    flosk_damage TRAIL_DAMAGE = FLOSK_DAMAGE_NONE;
    // The outcome so far.
    bool EMPTY = false;                 // the input held no byte
    bool FIRST_ENDED = false;           // the first stream reached its END_CODE
    std::vector<uint32_t> CRCS;         // of each stream whose check verified
    std::vector<uint8_t> UNUSED;        // ONE_STREAM: taken beyond the stream and its check
    flosk_status OUTCOME = FLOSK_MORE;  // the ending, once it is known
    flosk_status STATUS = FLOSK_MORE;   // the ending, once it was returned: all is out
    flosk_report REPORT = FLOSK_REPORT_INIT;
};

// Ready for a new input; memory and ONE_STREAM kept.
void restorer_reset(Restorer& X);

// One call of flosk_restorer_run: in and out as there, already checked; the Delivery's
// SINK, when set, takes the bytes instead of out. Throws nothing.
flosk_status restorer_run(Restorer& X, const uint8_t* in, size_t in_size, size_t& in_pos,
                          uint8_t* out, size_t out_size, size_t& out_pos, bool end);

// Ends the context with an error of this kind and reason (a callback's, found by the
// caller); returns FLOSK_ERROR.
flosk_status restorer_fail(Restorer& X, flosk_error kind, const char* reason);

// The static text of report->reason for a damage, and for ignored padding.
const char* damage_reason(flosk_damage damage);
inline constexpr const char* PADDING_WARNING =
    "padding after the end (bytes all 0x00 or all 0x1A), ignored";

}  // namespace unflosk
