/*
 * Sets the decoder's state at a stream's first code and after a prune.
 */
#include "decode/decoder.h"

namespace unflosk {

void start_decoding(Decoder& D, CodeReader& C, BlockReader& R, BlockWriter& W) {
    start_with_code(D, W, read_code(C, R, START_WIDTH));
}

void start_with_code(Decoder& D, BlockWriter& W, int16_t first) {
    D.NEXT = FIRST_CODE;
    D.WIDTH = START_WIDTH;
    D.OLD = first;
    // Needed at once: a second code equal to NEXT reads FIN.
    D.FIN = first;
    put_byte(W, D.FIN);
}

void prune_step(Decoder& D) {
    const int16_t kept = prune(D.DICT, D.OLD);
    // With 10 kept, entries end at FIRST_CODE + 9.
    D.NEXT = static_cast<int16_t>(FIRST_CODE + kept);
    D.WIDTH = START_WIDTH;
    D.SKIP = -1;
}

}  // namespace unflosk
