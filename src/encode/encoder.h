// src/encode/encoder.h -- writes the packed format: the decoder's dictionary, mirrored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "decode/fast_decoder.h"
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
// keeps the restorer's own state, MIRROR, moves it as a decoding step does for every code
// it sends, and prunes it with the restorer's own prune: entries, their numbers, the
// retained set and the renumbering are the restorer's. MATCH only finds strings in it.
struct Encoder {
    Output OUT;
    int32_t PRUNE_EVERY = 0;    // PackSettings::PRUNE_EVERY, or the largest int32_t for none
    // The restorer's state after the codes sent so far, as the fast decoder keeps it: USES
    // marks the codes sent since the last prune (their chains are marked at the prune), and
    // the output window, lengths and positions are not used.
    FastDecoder MIRROR;
    std::array<uint32_t, MATCH_SLOTS> MATCH{};
    int16_t CUR = -1;           // the string matched so far, not yet sent; -1 before any byte
    uint8_t CUR_FIRST = 0;      // the first byte of that string
    bool SENT_FIRST = false;    // the first code, always a byte, has been sent
    bool FINISHED = false;
    int32_t SINCE_PRUNE = 0;    // codes sent since the last prune (or the start)
    uint64_t BITS = 0;          // codes not yet in OUT_BLOCK, lowest bit first
    int32_t BIT_COUNT = 0;      // 0..31 between codes
    std::array<uint8_t, BLOCK_SIZE> OUT_BLOCK{};
    int32_t OUT_FILL = 0;       // 0..BLOCK_SIZE - 4 between codes, a multiple of 4
    int32_t WINDOW_END = 0;     // NEXT at which the policy's window ends (set at the first code)
    int32_t HIGH_CODES = 0;     // codes in that window that needed the width's top bit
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
