// src/lib/delivery.h -- where a context's output goes in one call: the caller's room, and
// what did not fit waiting, in order, for the next call; or a sink that takes every byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "decode/stream_io.h"

namespace unflosk {

struct Delivery {
    uint8_t* ROOM = nullptr;  // the caller's room of this call
    size_t ROOM_LEFT = 0;
    Output SINK;                   // set: every byte goes here at once, nothing waits
    std::vector<uint8_t> WAITING;  // for the caller, in order, from WAITING_POS
    size_t WAITING_POS = 0;
    uint64_t SENT = 0;  // bytes handed out
};

inline bool waiting(const Delivery& D) { return D.WAITING_POS < D.WAITING.size(); }

// The room of this call.
void open_room(Delivery& D, uint8_t* room, size_t size);
// As much of the waiting bytes as the room takes.
void flush_waiting(Delivery& D);
// Into the room while it lasts and nothing waits, so that the order is kept; the rest waits.
void hand_out(Delivery& D, const uint8_t* bytes, size_t n);
// The same for a whole buffer, which becomes the waiting bytes, uncopied, when it must wait
// and nothing else does; bytes is left empty.
void hand_out_buffer(Delivery& D, std::vector<uint8_t>& bytes);
// Empty and ready for a new input; the waiting buffer's memory is kept.
void clear_delivery(Delivery& D);

}  // namespace unflosk
