// src/decode/stream_io.h -- where the blocks come from and go to: memory here; files, a
// library's caller or a context's pieces where they are wired.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace unflosk {

// Called once per block, never per byte, so a plain function pointer costs nothing.
struct Input {
    void* CTX = nullptr;
    int32_t (*READ)(void* ctx, uint8_t* bytes, int32_t n) = nullptr;  // fewer only at the end
    // Input that arrives in pieces: whether a READ now would get the whole block or the
    // end. The fast decoder stops before a code that needs the next block while it would
    // not (StreamEnd::NEED_INPUT). Null: always, as for a file or memory.
    bool (*READY)(void* ctx) = nullptr;
};
struct Output {
    void* CTX = nullptr;
    void (*WRITE)(void* ctx, const uint8_t* bytes, int32_t n) = nullptr;  // all, or throws
};

struct MemoryInput {
    std::span<const uint8_t> DATA;
    size_t POS = 0;  // next byte to hand to a block read
};
Input memory_input(MemoryInput& M);

struct MemoryOutput {
    std::vector<uint8_t> BYTES;   // every byte written, in order
    std::vector<int32_t> WRITES;  // the size of each write, in order
    int64_t CAPACITY = -1;        // tests: a write that would pass this many bytes fails
};
Output memory_output(MemoryOutput& M);

}  // namespace unflosk
