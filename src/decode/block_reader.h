// src/decode/block_reader.h -- hands out the packed file one byte at a time.
#pragma once

#include <array>
#include <cstdint>

#include "decode/format.h"
#include "decode/stream_io.h"

namespace unflosk {

struct BlockReader {
    std::array<uint8_t, BLOCK_SIZE> IN_BLOCK{};
    int32_t IN_POS = BLOCK_SIZE;  // next byte to hand out; BLOCK_SIZE: used up, refill first
    int64_t CONSUMED = 0;         // bytes handed out so far, zeros past the end included
    bool AT_END = false;          // the file is exhausted: every later fill is all zeros
    int32_t IN_FILLED = 0;        // bytes of IN_BLOCK read from the file; zeros follow them
    Input IN;
};

// Reads the next block; past the end of the file the rest of the block is zeros.
void fill_block(BlockReader& R);

// Whether fill_block now gets what a file would give: the whole block, or the end.
inline bool block_ready(const BlockReader& R) {
    return R.AT_END || R.IN.READY == nullptr || R.IN.READY(R.IN.CTX);
}

// For a reader that takes the block's bits itself (the fast decoder): the bytes of the
// block up to end have been handed out, the one whose bits are only partly used included,
// and CONSUMED counts them as next_byte would have. end never moves back.
inline void hand_out_to(BlockReader& R, int32_t end) {
    R.CONSUMED += end - R.IN_POS;
    R.IN_POS = end;
}

// 0..255; zeros without end once the file is exhausted, which is no error.
inline int16_t next_byte(BlockReader& R) {
    if (R.IN_POS == BLOCK_SIZE) fill_block(R);
    ++R.CONSUMED;
    return R.IN_BLOCK[static_cast<size_t>(R.IN_POS++)];
}

}  // namespace unflosk
