#include "run/progress_display.h"

#include "platform/failure.h"

namespace unflosk {

void progress_mark(ProgressDisplay& P, const Console& C) {
    P.PROG_ROW = C.ROW;
    P.PROG_COL = C.COL;
}

void progress_report(ProgressDisplay& P, Console& C, int64_t consumed, int64_t total) {
    move_to(C, P.PROG_ROW, P.PROG_COL);
    if (total == 0) throw Failure{};
    // 64-bit: the product passes the 32-bit range once 21,474,836 bytes are consumed.
    print_number(C, consumed * 100 / total);
    print_item(C, "% done");
    flush(C);
    P.TICKS = 0;
}

void progress_home(ProgressDisplay& P, Console& C) { move_to(C, P.PROG_ROW, P.PROG_COL); }

}  // namespace unflosk
