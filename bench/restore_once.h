// bench/restore_once.h -- one restore of a packed stream through a restore session, as a
// run makes it, into a sink that only counts: the fast decoder or the literal one.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "decode/restore_session.h"

namespace unflosk::bench_data {

// The restored bytes' count; aborts unless the stream ends with its END_CODE. The report
// does what a run's does between reports.
inline int64_t restore_counting(std::span<const uint8_t> packed, bool literal) {
    auto S = std::make_unique<RestoreSession>();
    MemoryInput in{packed};
    int64_t count = 0;
    S->LITERAL = literal;
    session_begin(*S, memory_input(in),
                  Output{&count, [](void* ctx, const uint8_t*,
                                    int32_t n) { *static_cast<int64_t*>(ctx) += n; }},
                  false);
    int16_t ticks = 0;
    if (session_decode(*S, [&] { benchmark::DoNotOptimize(++ticks); }) != StreamEnd::END)
        std::abort();
    write_tail(S->WRITER);
    return count;
}

}  // namespace unflosk::bench_data
