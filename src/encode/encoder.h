// src/encode/encoder.h -- writes the packed format: the decoder's dictionary, mirrored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "decode/decoder.h"
#include "decode/stream_io.h"

namespace unflosk {

struct PackSettings {
    // Test-only: prune after at most this many codes since the last prune (0: the
    // compressor's own policy). Small values exercise prunes that keep 0, 1, 2, 3... entries.
    int32_t PRUNE_EVERY = 0;
};

// (prefix code, byte) -> entry code, open addressing. A slot holds the key in its high 20
// bits and the code (259..4095) in its low 12; 0 is a free slot, since no code is below 259.
inline constexpr int32_t MATCH_SLOTS = 8192;  // a power of two, over twice the 3837 entries

// The dictionary is never sent: the restorer rebuilds it from the codes. So the encoder
// keeps the restorer's own state, MIRROR, and moves it through the decoder's own steps
// for every code it sends; entries, their numbers, the use counts and the renumbering of
// a prune are then the restorer's by construction. MATCH only finds strings in it.
struct Encoder {
    Output OUT;
    PackSettings SETTINGS;
    Decoder MIRROR;    // the restorer's state after the codes sent so far
    BlockWriter ECHO;  // takes the bytes the mirror restores; they are dropped
    std::array<uint32_t, MATCH_SLOTS> MATCH{};
    int16_t CUR = -1;           // the string matched so far, not yet sent; -1 before any byte
    bool SENT_FIRST = false;    // the first code, always a byte, has been sent
    bool FINISHED = false;
    int32_t SINCE_PRUNE = 0;    // codes sent since the last prune (or the start)
    uint64_t BITS = 0;          // codes not yet in OUT_BLOCK, lowest bit first
    int32_t BIT_COUNT = 0;      // 0..7 between codes
    std::array<uint8_t, BLOCK_SIZE> OUT_BLOCK{};
    int32_t OUT_FILL = 0;       // 0..BLOCK_SIZE - 1 between codes
};

// Streaming use: encoder_start, any number of encode_bytes, encoder_finish. The packed
// bytes go to out in blocks; an input of no bytes at all cannot be packed (the format's
// first code always restores one byte), and encoder_finish refuses it with
// std::invalid_argument. The packed bytes depend only on the input and the settings, not
// on how the input is split into calls.
std::unique_ptr<Encoder> encoder_start(Output out, const PackSettings& settings = {});
void encode_bytes(Encoder& E, const uint8_t* bytes, size_t n);
void encoder_finish(Encoder& E);  // END_CODE, then the last partial byte

// The whole input at once.
std::vector<uint8_t> pack_memory(std::span<const uint8_t> input, const PackSettings& settings = {});

}  // namespace unflosk
