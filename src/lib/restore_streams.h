// src/lib/restore_streams.h -- every stream of a packed input, by the rules of checks,
// further streams and padding that include/flosk.h states; what reaches the sink is
// exactly what salvage keeps.
#pragma once

#include <cstdint>

#include "decode/stream_io.h"
#include "flosk.h"
#include "lib/stream_source.h"

namespace unflosk {

// A further stream's restored bytes are held back until its check verifies, up to this
// many; past it they are passed on, and the stream is taken as one (its failure is damage).
inline constexpr int64_t HOLD_LIMIT = 1 << 20;

struct ProgressTo {
    flosk_progress_fn TICK = nullptr;  // may be null
    void* CTX = nullptr;
};

// Restores from S to its end (or to damage) into sink, whose every write stores all or
// throws. R starts zeroed; restored counts as bytes go out, so it is right even when a
// sink or a source throws. Throws what S and sink throw, and Failure or std::bad_alloc
// when memory runs out.
flosk_status restore_streams(Source& S, Output sink, ProgressTo progress, flosk_report& R);

// The static texts of report->reason.
const char* damage_reason(flosk_damage damage);
inline constexpr const char* PADDING_WARNING =
    "padding after the end (bytes all 0x00 or all 0x1A), ignored";

}  // namespace unflosk
