// src/decode/code_reader.h -- turns the packed bytes into codes.
#pragma once

#include <array>
#include <cstdint>

#include "decode/block_reader.h"

namespace unflosk {

// Powers of two looked up, never computed per code.
inline constexpr std::array<int16_t, 8> POW2_BYTE = {1, 2, 4, 8, 16, 32, 64, 128};
inline constexpr std::array<int32_t, 13> POW2_LONG = {1,   2,   4,   8,    16,   32,  64,
                                                      128, 256, 512, 1024, 2048, 4096};
// Indexed by width 1..12; there is no entry for width 0.
inline constexpr std::array<int16_t, 13> CODE_MASK = {0,   1,   3,   7,    15,   31,  63,
                                                      127, 255, 511, 1023, 2047, 4095};

struct CodeReader {
    int16_t BITS_LEFT = 0;  // 0..7 between calls: high bits of CUR_BYTE not yet used
    int16_t CUR_BYTE = 0;   // 0..255, the byte last taken
};

// The packed file is one stream of bits from its first byte on, each byte lowest bit
// first; codes stand back to back, lowest bit first, with no header, no padding and no
// realignment where the width changes (after a widen or a prune the next code starts at
// the next unused bit). width is 9..12.
inline int16_t read_code(CodeReader& C, BlockReader& R, int16_t width) {
    if (C.BITS_LEFT == 0) {
        C.CUR_BYTE = next_byte(R);
        C.BITS_LEFT = 8;
    }
    int32_t acc = C.CUR_BYTE / POW2_BYTE[static_cast<size_t>(8 - C.BITS_LEFT)];
    while (C.BITS_LEFT < width) {
        C.CUR_BYTE = next_byte(R);
        acc |= C.CUR_BYTE * POW2_LONG[static_cast<size_t>(C.BITS_LEFT)];
        C.BITS_LEFT = static_cast<int16_t>(C.BITS_LEFT + 8);
    }
    C.BITS_LEFT = static_cast<int16_t>(C.BITS_LEFT - width);
    return static_cast<int16_t>(acc & CODE_MASK[static_cast<size_t>(width)]);
}

}  // namespace unflosk
