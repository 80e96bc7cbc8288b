// src/lib/pack_input.h -- one packed stream and its check, as flosk writes them.
#pragma once

#include <cstdint>
#include <memory>

#include "decode/stream_io.h"
#include "encode/encoder.h"

namespace unflosk {

// pack_start, pack_some and pack_flush any number of times, then pack_end; pack_start again for the
// next input, with the encoder's memory kept. The check after the stream holds the input's length
// and CRC, which are counted here as the input passes.
struct CheckedPacking {
    std::unique_ptr<Encoder> ENCODER;
    uint32_t CRC = 0;
    uint64_t LENGTH = 0;  // input bytes packed so far
    Output OUT;           // the encoder's, for the check too
};

void pack_start(CheckedPacking& P, Output out, int32_t threads, PieceRunner runner = {});
void pack_some(CheckedPacking& P, const uint8_t* bytes, size_t n);
// Every packed byte that the input so far determines, to OUT; the stream goes on.
void pack_flush(CheckedPacking& P);
// END_CODE, the last partial byte, then the check unless with_check is false. The input
// must not be empty (the format cannot hold an empty file): test LENGTH first.
void pack_end(CheckedPacking& P, bool with_check);
// The input is given up (an error, a reset): no thread packs more of it.
void pack_abandon(CheckedPacking& P) noexcept;

}  // namespace unflosk
