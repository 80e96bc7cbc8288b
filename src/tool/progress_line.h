// src/tool/progress_line.h -- the percentage of a large input, on standard error.
#pragma once

#include <cstdint>
#include <string>

namespace unflosk {

// Inputs below this size end too soon for a progress line to be any use.
inline constexpr int64_t PROGRESS_MIN_SIZE = 4 << 20;

struct ProgressLine {
    bool ACTIVE = false;  // stderr is a terminal, the size is known and large, not -q
    int FD = 2;
    std::string NAME;
    int64_t TOTAL = 0;    // the input's size in bytes
    int32_t SHOWN = -1;   // the percentage on the line; -1: nothing shown yet
};

ProgressLine progress_line(const std::string& name, int64_t size, bool quiet);
// Rewrites the line when the whole percentage of done bytes has changed.
void show_progress(ProgressLine& P, int64_t done);
// Clears the line, so the next message starts on a clean row.
void end_progress(ProgressLine& P);

}  // namespace unflosk
