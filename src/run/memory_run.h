// src/run/memory_run.h -- the restore on bytes held in memory, with the run's endings.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace unflosk {

enum class Ending { RESTORED, CORRUPT, FAILURE };

struct MemoryRestore {
    Ending END = Ending::FAILURE;
    std::vector<uint8_t> BYTES;  // what the output file would hold; nothing when CORRUPT
    std::vector<int32_t> WRITES; // the size of each block write, in order
    int64_t CONSUMED = 0;        // packed bytes handed to the code reader
    std::string SCREEN;          // the texts, as on a console that is not a terminal
};

// The same decoder, block sizes, progress cadence and endings as a run on files. capacity
// (tests) makes a write fail once the output would pass that many bytes, as a full disk.
MemoryRestore restore_memory(std::span<const uint8_t> packed, int64_t capacity = -1);
// The same with the literal decoder, which follows the format step by step: every field of
// the result is the same as restore_memory's (tests and fuzzing hold the two side by side).
MemoryRestore restore_memory_literal(std::span<const uint8_t> packed, int64_t capacity = -1);

}  // namespace unflosk
