// src/lib/packer.h -- one stream and its check packed from input given in pieces of any
// size into room of any size: the one place a pack is made, for the contexts and for
// every one-shot call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "flosk.h"
#include "lib/delivery.h"
#include "lib/pack_input.h"

namespace unflosk {

// Input is handed to the encoder in pieces of at most this many bytes, and none while
// packed bytes wait for room: what waits is then at most what one piece can complete.
inline constexpr size_t PACK_STEP = 1 << 16;
inline constexpr int32_t MAX_THREADS = 1024;

struct Packer {
    CheckedPacking PACKING;  // the encoder, the input's length and CRC
    Delivery OUT;
    int32_t THREADS = 0;    // FLOSK_PARAM_THREADS
    PieceRunner RUNNER;     // flosk_packer_set_runner; none: threads of the library's own
    bool CHECK = true;      // FLOSK_PARAM_CHECK
    bool RAN = false;       // run has been called since new or reset
    bool FINISHED = false;  // the end: every packed byte is in OUT
    flosk_status STATUS = FLOSK_MORE;
    flosk_report REPORT = FLOSK_REPORT_INIT;
};

// A new stream; the parameters kept.
void packer_reset(Packer& X);
// One call of flosk_packer_run, in and out already checked; OUT.SINK, when set, takes the
// bytes instead of out. Throws nothing.
flosk_status packer_run(Packer& X, const uint8_t* in, size_t in_size, size_t& in_pos, uint8_t* out,
                        size_t out_size, size_t& out_pos, bool end);
// One call of flosk_packer_flush, out already checked, the context neither ended nor
// before its first run: FLOSK_OK once every byte it can give is handed out, FLOSK_MORE
// while some wait for room. Throws nothing.
flosk_status packer_flush(Packer& X, uint8_t* out, size_t out_size, size_t& out_pos);
// Ends the context with this error (a callback's, found by the caller): FLOSK_ERROR.
flosk_status packer_fail(Packer& X, flosk_error kind, const char* reason);

}  // namespace unflosk
