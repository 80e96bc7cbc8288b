// src/lib/stream_source.h -- the packed input as a restorer reads it while the caller
// gives it in pieces: the caller's bytes of the current call, and before them what was
// taken from earlier calls but not used yet, or handed back to be read again by the next
// stream (what one stream's block read past its end, a run of padding).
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
    std::deque<HandedBack> BACK;  // read before IN, front first
    int64_t BACK_BYTES = 0;       // what BACK holds, runs counted
    const uint8_t* IN = nullptr;  // the caller's bytes of this call not taken yet
    // Where the caller's bytes of this call begin: bytes handed back that were taken from
    // them are read again in place, not copied.
    const uint8_t* IN_START = nullptr;
    const uint8_t* IN_REACHED = nullptr;  // the furthest IN has been in this call
    size_t IN_LEFT = 0;
    bool ENDED = false;  // no byte follows IN
    int64_t OFFSET = 0;  // the input's offset of the next byte read
};

inline int64_t available(const Source& S) { return S.BACK_BYTES + static_cast<int64_t>(S.IN_LEFT); }

// The next byte without taking it; available(S) must be above 0.
uint8_t peek(const Source& S);
// Up to n bytes, as many as there are.
size_t take(Source& S, uint8_t* bytes, size_t n);
// Takes bytes equal to value, up to the first other byte or the end of what there is,
// and returns how many. Reads the caller's bytes in place: a long run is never copied.
int64_t take_run(Source& S, uint8_t value);
// Takes and counts whatever there is.
int64_t take_all(Source& S);
// bytes, which came just before OFFSET, are read again next.
void give_back(Source& S, std::span<const uint8_t> bytes);
// count bytes of value, which came just before OFFSET, are read again next.
void give_back_run(Source& S, uint8_t value, int64_t count);
// The end of a call: the caller's bytes not taken yet are kept, to be read first in the
// next call (the caller never keeps a tail).
void keep_rest(Source& S);
// Everything taken from the caller and not used: BACK, flattened, and the caller's bytes
// of this call that were handed back in place, which are taken again.
std::vector<uint8_t> take_unused(Source& S);

// The decoder's block reader's input: blocks through take, in part while the rest has not
// come.
Input source_input(Source& S);

}  // namespace unflosk
