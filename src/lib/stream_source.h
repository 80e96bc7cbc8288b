// src/lib/stream_source.h -- the packed input as the streams after the first see it: what
// one stream's restore read past its end, and a run of padding, can be handed back and
// read again by the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "decode/stream_io.h"

namespace unflosk {

// Bytes handed back: a copy, or a run of one value that is counted, never stored.
struct HandedBack {
    std::vector<uint8_t> BYTES;
    size_t POS = 0;  // next byte of BYTES to read again
    uint8_t RUN_VALUE = 0;
    int64_t RUN_LEFT = 0;  // bytes of the run still to read; 0: BYTES instead
};

struct Source {
    Input FROM;                   // the caller's bytes: fewer than asked only at the end
    bool FROM_ENDED = false;      // FROM has given fewer than asked: never read again
    std::deque<HandedBack> BACK;  // read before FROM, front first
    int64_t OFFSET = 0;           // the input's offset of the next byte read
};

// Up to n bytes, fewer only at the end of the input.
size_t take(Source& S, uint8_t* bytes, size_t n);
// bytes, which came just before OFFSET, are read again next.
void give_back(Source& S, std::span<const uint8_t> bytes);
// count bytes of value, which came just before OFFSET, are read again next.
void give_back_run(Source& S, uint8_t value, int64_t count);
// Reads to the end and returns how many bytes that was.
int64_t skip_to_end(Source& S);

// Reads through take, for the decoder's block reader.
Input source_input(Source& S);

}  // namespace unflosk
