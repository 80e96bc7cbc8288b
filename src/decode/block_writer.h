// src/decode/block_writer.h -- collects the restored bytes and writes them in blocks.
#pragma once

#include <array>
#include <cstdint>

#include "decode/format.h"
#include "decode/stream_io.h"

namespace unflosk {

struct BlockWriter {
    std::array<uint8_t, BLOCK_SIZE> OUT_BLOCK{};
    int32_t OUT_FILL = 0;  // 0..BLOCK_SIZE bytes collected; a full block waits for one more
    Output OUT;
};

// A full block goes out when the byte after it arrives, not when it fills: the k-th block
// is written with byte 5000k + 1, and a last block that is full goes out in write_tail.
inline void put_byte(BlockWriter& W, int16_t value) {
    if (W.OUT_FILL == BLOCK_SIZE) {
        W.OUT.WRITE(W.OUT.CTX, W.OUT_BLOCK.data(), BLOCK_SIZE);
        W.OUT_FILL = 0;
    }
    W.OUT_BLOCK[static_cast<size_t>(W.OUT_FILL++)] = static_cast<uint8_t>(value & 0xFF);
}

// The last block, 1..BLOCK_SIZE bytes, in one write; only at the normal end.
void write_tail(BlockWriter& W);

// For a decoder that collects the restored bytes elsewhere (the fast decoder's window):
// put_block writes one full block of them, where and when put_byte would have written
// OUT_BLOCK; hold_bytes makes the n bytes not yet written (0..BLOCK_SIZE) the block being
// collected, so that put_byte and write_tail carry on from them.
void put_block(BlockWriter& W, const uint8_t* block);
void hold_bytes(BlockWriter& W, const uint8_t* bytes, int32_t n);

}  // namespace unflosk
