#include "decode/block_reader.h"

#include <algorithm>

namespace unflosk {

void fill_block(BlockReader& R) {
    int32_t n = 0;
    if (!R.AT_END) {
        n = R.IN.READ(R.IN.CTX, R.IN_BLOCK.data(), BLOCK_SIZE);
        if (n < BLOCK_SIZE) R.AT_END = true;
    }
    std::fill(R.IN_BLOCK.begin() + n, R.IN_BLOCK.end(), uint8_t{0});
    R.IN_FILLED = n;
    R.IN_POS = 0;
}

}  // namespace unflosk
