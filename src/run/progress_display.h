// src/run/progress_display.h -- the percentage of the packed file consumed, on one row.
#pragma once

#include <cstdint>

#include "decode/format.h"
#include "platform/console.h"

namespace unflosk {

struct ProgressDisplay {
    int32_t PROG_ROW = 0;  // where every report starts: the row below the packed file's line
    int32_t PROG_COL = 0;
    int16_t TICKS = 0;     // ticks since the last report, 0..PROGRESS_INTERVAL - 1 between calls
};

// Records where the reports go: the cursor right after the line naming the packed file.
void progress_mark(ProgressDisplay& P, const Console& C);
// Writes one report over the last: CONSUMED * 100 / TOTAL, then "% done". An empty packed
// file cannot be divided by: that is a Failure, with the cursor at the report's place.
void progress_report(ProgressDisplay& P, Console& C, int64_t consumed, int64_t total);
// Cursor back to the report's place, for the closing line that covers it.
void progress_home(ProgressDisplay& P, Console& C);

// Called before every code after the first: one increment and one comparison.
inline void progress_tick(ProgressDisplay& P, Console& C, int64_t consumed, int64_t total) {
    if (++P.TICKS != PROGRESS_INTERVAL) return;
    progress_report(P, C, consumed, total);
}

}  // namespace unflosk
