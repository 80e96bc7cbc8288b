#include "run/progress_display.h"

#include "platform/failure.h"

namespace unflosk {

void progress_mark(ProgressDisplay& P, const Console& C) {
    P.PROG_ROW = C.ROW;
    P.PROG_COL = C.COL;
}

void progress_report(ProgressDisplay& P, Console& C, int64_t consumed, int64_t total) {
    P.TICKS = 0;
    if (total == 0) {
        move_to(C, P.PROG_ROW, P.PROG_COL);
        throw Failure{};
    }
    // 64-bit: the product passes the 32-bit range once 21,474,836 bytes are consumed.
    const int64_t percent = consumed * 100 / total;
    // Nothing else is printed between reports, so the cursor still stands behind this text.
    if (percent == P.SHOWN) return;
    move_to(C, P.PROG_ROW, P.PROG_COL);
    print_number(C, percent);
    print_item(C, "% done");
    flush(C);
    P.SHOWN = percent;
}

void progress_home(ProgressDisplay& P, Console& C) { move_to(C, P.PROG_ROW, P.PROG_COL); }

void progress_leave(ProgressDisplay& P, Console& C) {
    if (!C.TTY && P.SHOWN >= 0 && C.COL != 1) line_end(C);
}

}  // namespace unflosk
