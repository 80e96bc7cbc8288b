#include "tool/progress_line.h"

#include <algorithm>

#include "tool/tool_files.h"

namespace unflosk {

ProgressLine progress_line(const std::string& name, int64_t size, bool quiet) {
    ProgressLine P;
    P.NAME = name;
    P.TOTAL = size;
    P.ACTIVE = !quiet && size >= PROGRESS_MIN_SIZE && is_terminal(P.FD);
    return P;
}

void show_progress(ProgressLine& P, int64_t done) {
    if (!P.ACTIVE) return;
    // A file that grows while it is read must not show more than 100 %.
    const auto percent = static_cast<int32_t>(std::min<int64_t>(done * 100 / P.TOTAL, 100));
    if (percent == P.SHOWN) return;
    P.SHOWN = percent;
    write_text(P.FD, "\rflosk: " + P.NAME + ": " + std::to_string(percent) + "%");
}

void end_progress(ProgressLine& P) {
    if (!P.ACTIVE || P.SHOWN < 0) return;
    write_text(P.FD, "\r\033[K");
    P.SHOWN = -1;
}

}  // namespace unflosk
