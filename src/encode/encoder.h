// src/encode/encoder.h -- writes the packed format: the decoder's dictionary, mirrored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "decode/stream_io.h"

namespace unflosk {

struct PackSettings {
    // Test-only: prune after at most this many codes since the last prune (0: the
    // compressor's own policy). Small values exercise prunes that keep 0, 1, 2, 3... entries.
    int32_t PRUNE_EVERY = 0;
};

// Streaming use: encoder_start, any number of encode_bytes, encoder_finish. The packed
// bytes go to out in blocks; an input of no bytes at all cannot be packed (the format's
// first code always restores one byte), and encoder_finish refuses it with
// std::invalid_argument.
struct Encoder;
std::unique_ptr<Encoder> encoder_start(Output out, const PackSettings& settings = {});
void encode_bytes(Encoder& E, const uint8_t* bytes, size_t n);
void encoder_finish(Encoder& E);  // END_CODE, then the last partial byte

// The whole input at once.
std::vector<uint8_t> pack_memory(std::span<const uint8_t> input, const PackSettings& settings = {});

}  // namespace unflosk
