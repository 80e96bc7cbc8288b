/*
 * Passes restored bytes to the output and sets which ones are still pending.
 */
#include "decode/block_writer.h"

#include <algorithm>

namespace unflosk {

// OUT_FILL is not reset, so a second call writes the same bytes again.
void write_tail(BlockWriter& W) { W.OUT.WRITE(W.OUT.CTX, W.OUT_BLOCK.data(), W.OUT_FILL); }

void put_block(BlockWriter& W, const uint8_t* block) { W.OUT.WRITE(W.OUT.CTX, block, BLOCK_SIZE); }

void hold_bytes(BlockWriter& W, const uint8_t* bytes, int32_t n) {
    std::copy_n(bytes, n, W.OUT_BLOCK.begin());
    W.OUT_FILL = n;
}

}  // namespace unflosk
