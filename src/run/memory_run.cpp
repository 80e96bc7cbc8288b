/*
 * Runs restore_stream on a byte span, with a capturing console and an in-memory output, and
 * gathers the outcome in a MemoryRestore. Both public functions share restore and differ only in
 * the literal flag; a Failure is caught here and becomes an Ending.
 */
#include "run/memory_run.h"

#include <memory>

#include "platform/failure.h"
#include "run/run_control.h"

namespace unflosk {

namespace {

MemoryRestore restore(std::span<const uint8_t> packed, int64_t capacity, bool literal) {
    MemoryRestore result;
    Console con;
    con.CAPTURE = &result.SCREEN;
    MemoryInput in{packed};
    MemoryOutput out;
    out.CAPACITY = capacity;
    auto run = std::make_unique<RunControl>();
    RunControl& R = *run;
    R.CON = &con;
    R.SESSION.LITERAL = literal;
    R.TOTAL = static_cast<int64_t>(packed.size());
    try {
        result.END = restore_stream(R, memory_input(in), memory_output(out)) == StreamEnd::END
                         ? Ending::RESTORED
                         : Ending::CORRUPT;
    } catch (const Failure&) {
        result.END = Ending::FAILURE;
    }
    // Placed after the try, so text still pending when a Failure was thrown reaches SCREEN too.
    flush(con);
    result.CONSUMED = R.SESSION.READER.CONSUMED;
    result.WRITES = std::move(out.WRITES);
    // CORRUPT drops the bytes, yet WRITES, CONSUMED and SCREEN are still filled; FAILURE keeps
    // what was stored.
    if (result.END != Ending::CORRUPT) result.BYTES = std::move(out.BYTES);
    return result;
}

}  // namespace

MemoryRestore restore_memory(std::span<const uint8_t> packed, int64_t capacity) {
    return restore(packed, capacity, false);
}

MemoryRestore restore_memory_literal(std::span<const uint8_t> packed, int64_t capacity) {
    return restore(packed, capacity, true);
}

}  // namespace unflosk
