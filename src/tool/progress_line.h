// src/tool/progress_line.h -- the percentage of a large input, on standard error.
#pragma once

#include <cstdint>
#include <string>

#include "platform/posix_io.h"

namespace unflosk {

// Inputs below this size end too soon for a progress line to be any use.
inline constexpr int64_t PROGRESS_MIN_SIZE = 4 << 20;

struct ProgressLine {
    // Standard error is a terminal, and not the one the output goes to (the line would be
    // mixed into the restored text); the size is known and large; not -q.
    bool ACTIVE = false;
    int FD = STANDARD_ERROR;
    std::string NAME;
    int64_t TOTAL = 0;   // the input's size in bytes
    int32_t SHOWN = -1;  // the percentage on the line; -1: nothing shown yet
};

// output: where the result goes, or null when nothing is written (-t).
ProgressLine progress_line(const std::string& name, int64_t size, bool quiet,
                           const FileInfo* output);
// Rewrites the line when the whole percentage of done bytes has changed.
void show_progress(ProgressLine& P, int64_t done);
// Clears the line, so the next message starts on a clean row.
void end_progress(ProgressLine& P);

// "flosk: NAME: 50%" in fewer than columns columns, so that it never wraps (a wrapped line
// cannot be rewritten in place): a name too long loses its beginning to "...", and control
// characters show as '?'. A character outside ASCII is counted as two columns, as wide as
// it can be.
std::string fitted_progress(const std::string& name, int32_t percent, int32_t columns);

}  // namespace unflosk
