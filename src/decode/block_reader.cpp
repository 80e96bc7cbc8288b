#include "decode/block_reader.h"

#include <algorithm>

namespace unflosk {

namespace {

// A read that gives fewer bytes than asked is the end of the file, or of input in pieces
// once it says it has ended.
bool short_read_ends(const BlockReader& R) { return R.IN.ENDED == nullptr || R.IN.ENDED(R.IN.CTX); }

}  // namespace

void fill_block(BlockReader& R) {
    int32_t n = 0;
    if (!R.AT_END) {
        n = R.IN.READ(R.IN.CTX, R.IN_BLOCK.data(), BLOCK_SIZE);
        if (n < BLOCK_SIZE && short_read_ends(R)) R.AT_END = true;
    }
    if (n < R.ZEROS_FROM)
        std::fill(R.IN_BLOCK.begin() + n, R.IN_BLOCK.begin() + R.ZEROS_FROM, uint8_t{0});
    R.ZEROS_FROM = n;
    R.IN_FILLED = n;
    R.IN_POS = 0;
}

void top_up_block(BlockReader& R) {
    if (!partly_filled(R)) return;
    const int32_t want = BLOCK_SIZE - R.IN_FILLED;
    const int32_t n = R.IN.READ(R.IN.CTX, R.IN_BLOCK.data() + R.IN_FILLED, want);
    R.IN_FILLED += n;
    R.ZEROS_FROM = std::max(R.ZEROS_FROM, R.IN_FILLED);
    if (n < want && short_read_ends(R)) R.AT_END = true;
}

}  // namespace unflosk
