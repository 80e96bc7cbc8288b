#include "decode/block_writer.h"

namespace unflosk {

void write_tail(BlockWriter& W) { W.OUT.WRITE(W.OUT.CTX, W.OUT_BLOCK.data(), W.OUT_FILL); }

}  // namespace unflosk
