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
    // Fewer only at the end; writes only the bytes it gives (the reader keeps the rest of
    // its block as it was).
    int32_t (*READ)(void* ctx, uint8_t* bytes, int32_t n) = nullptr;
    // Input that arrives in pieces: how many bytes a READ would give now, and whether any
    // follow them. A READ that gives fewer than asked is then the end only once ENDED says
    // so; until then the fast decoder decodes the codes whose bits are there and stops
    // before the first that is not (StreamEnd::NEED_INPUT). Null: a READ that gives fewer
    // is the end, as for a file or memory.
    int64_t (*AVAILABLE)(void* ctx) = nullptr;
    bool (*ENDED)(void* ctx) = nullptr;
};

// Whether n more bytes can be read now, or the input has ended.
inline bool input_has(const Input& in, int64_t n) {
    return in.AVAILABLE == nullptr || in.ENDED(in.CTX) || in.AVAILABLE(in.CTX) >= n;
}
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
