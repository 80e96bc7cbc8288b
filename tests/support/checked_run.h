// tests/support/checked_run.h -- one checked restore of bytes in memory, with what it
// ticked and what it hands back after the stream, so that two restores compare whole.
// Header only: the fuzz targets use it too, without the test library.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "decode/checked_restore.h"

namespace unflosk::test {

struct CheckedRun {
    StreamCheck REPORT;
    std::vector<uint8_t> BYTES;
    std::vector<int64_t> TICKS;      // CONSUMED at every tick
    std::vector<uint8_t> AFTER_ALL;  // AFTER, then the input's unread rest
};

inline CheckedRun run_checked(StreamCheck (*restore)(Input, Output, CheckProgress),
                              std::span<const uint8_t> packed) {
    MemoryInput in{packed};
    MemoryOutput out;
    CheckedRun c;
    c.REPORT = restore(memory_input(in), memory_output(out),
                       {&c.TICKS, [](void* ctx, int64_t consumed) {
                            static_cast<std::vector<int64_t>*>(ctx)->push_back(consumed);
                        }});
    c.BYTES = std::move(out.BYTES);
    c.AFTER_ALL = c.REPORT.AFTER;
    c.AFTER_ALL.insert(c.AFTER_ALL.end(), packed.begin() + static_cast<ptrdiff_t>(in.POS),
                       packed.end());
    return c;
}

}  // namespace unflosk::test
