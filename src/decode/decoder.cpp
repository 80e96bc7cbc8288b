/*
 * Sets the decoder's state for the first code and again after a prune.
 */
#include "decode/decoder.h"

namespace unflosk {

void start_decoding(Decoder& D, CodeReader& C, BlockReader& R, BlockWriter& W) {
    D.NEXT = FIRST_CODE;
    D.WIDTH = START_WIDTH;
    const int16_t first = read_code(C, R, D.WIDTH);
    D.OLD = first;
    // A first code of 300 stays whole here; put_byte writes its low byte, 44.
    D.FIN = first;
    put_byte(W, D.FIN);
}

void prune_step(Decoder& D) {
    const int16_t kept = prune(D.DICT, D.OLD);
    D.NEXT = static_cast<int16_t>(FIRST_CODE + kept);
    D.WIDTH = START_WIDTH;
    D.SKIP = -1;
}

}  // namespace unflosk
