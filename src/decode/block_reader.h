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
    // Bytes of IN_BLOCK read from the file; zeros follow them. The used-up block before the
    // first fill counts as full.
    int32_t IN_FILLED = BLOCK_SIZE;
    // IN_BLOCK is zeros from here on, whatever the fills before it read: a fill need
    // clear only what an earlier one filled past its own bytes. A reader used again keeps
    // it with the block.
    int32_t ZEROS_FROM = 0;
    Input IN;
};

// Reads the next block; past the end of the file the rest of the block is zeros. Input in
// pieces may fill it in part (the bytes there are now): top_up_block adds what came since.
void fill_block(BlockReader& R);
void top_up_block(BlockReader& R);

// The block holds fewer bytes than it will: input in pieces, not yet all there.
inline bool partly_filled(const BlockReader& R) { return !R.AT_END && R.IN_FILLED < BLOCK_SIZE; }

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
