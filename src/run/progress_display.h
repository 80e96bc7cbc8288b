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
    int64_t SHOWN = -1;    // the percentage of the last report written, -1 before the first
};

// Records where the reports go: the cursor right after the line naming the packed file.
void progress_mark(ProgressDisplay& P, const Console& C);
// Writes one report over the last: CONSUMED * 100 / TOTAL, then "% done". An empty packed
// file cannot be divided by: that is a Failure, with the cursor at the report's place.
// A report equal to the last one written is not written again, so a run writes one report
// per percentage whatever the file's size: redirected, a log of a large file stays a few
// lines long; on a terminal the same text over itself would change no character (and
// each write to a terminal costs as much as restoring a few thousand bytes).
void progress_report(ProgressDisplay& P, Console& C, int64_t consumed, int64_t total);
// Cursor back to the report's place, for the closing line that covers it.
void progress_home(ProgressDisplay& P, Console& C);
// Before any text that is not a report (the closing, warning and failure lines). Redirected,
// where nothing covers the reports, a row of reports is ended first, so the text starts a
// line of its own instead of running on behind "% done". On a terminal nothing changes:
// the closing line covers the report row, and the other lines follow the report as ever.
void progress_leave(ProgressDisplay& P, Console& C);

// Called before every code after the first: one increment and one comparison.
inline void progress_tick(ProgressDisplay& P, Console& C, int64_t consumed, int64_t total) {
    if (++P.TICKS != PROGRESS_INTERVAL) return;
    progress_report(P, C, consumed, total);
}

}  // namespace unflosk
