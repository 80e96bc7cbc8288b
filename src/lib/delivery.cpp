/*
 * Moves output bytes to a sink, or to the caller's room with the surplus queued in WAITING.
 * Without a sink, each call opens its room, flushes what waits, and only then produces more. SENT
 * grows when bytes reach the room or the sink, not when they are queued.
 */
#include "lib/delivery.h"

#include <algorithm>
#include <cstring>

namespace unflosk {

namespace {

void fill_room(Delivery& D, const uint8_t*& bytes, size_t& n) {
    const size_t k = std::min(n, D.ROOM_LEFT);
    if (k == 0) return;
    std::memcpy(D.ROOM, bytes, k);
    D.ROOM += k;
    D.ROOM_LEFT -= k;
    D.SENT += k;
    bytes += k;
    n -= k;
}

}  // namespace

void open_room(Delivery& D, uint8_t* room, size_t size) {
    D.ROOM = room;
    D.ROOM_LEFT = size;
}

void flush_waiting(Delivery& D) {
    const uint8_t* from = D.WAITING.data() + D.WAITING_POS;
    size_t n = D.WAITING.size() - D.WAITING_POS;
    const size_t before = n;
    fill_room(D, from, n);
    D.WAITING_POS += before - n;
    if (!waiting(D)) {
        // WAITING_POS moves instead of erasing from the front; the vector is emptied once all is
        // read.
        D.WAITING.clear();
        D.WAITING_POS = 0;
    }
}

void hand_out(Delivery& D, const uint8_t* bytes, size_t n) {
    if (n == 0) return;
    if (D.SINK.WRITE != nullptr) {
        D.SINK.WRITE(D.SINK.CTX, bytes, static_cast<int32_t>(n));
        D.SENT += n;
        return;
    }
    // fill_room advances bytes and lowers n, so only the remainder is queued.
    if (!waiting(D)) fill_room(D, bytes, n);
    D.WAITING.insert(D.WAITING.end(), bytes, bytes + n);
}

void hand_out_buffer(Delivery& D, std::vector<uint8_t>& bytes) {
    if (D.SINK.WRITE == nullptr && !waiting(D) && bytes.size() > D.ROOM_LEFT) {
        const uint8_t* from = bytes.data();
        size_t n = bytes.size();
        fill_room(D, from, n);
        D.WAITING.swap(bytes);
        // With 10 bytes and room for 4, n ends at 6 and WAITING_POS at 4, past those already
        // delivered.
        D.WAITING_POS = D.WAITING.size() - n;
    } else {
        hand_out(D, bytes.data(), bytes.size());
    }
    bytes.clear();
}

void clear_delivery(Delivery& D) {
    D.ROOM = nullptr;
    D.ROOM_LEFT = 0;
    // The sink goes too, so it must be set again after each reset.
    D.SINK = {};
    D.WAITING.clear();
    D.WAITING_POS = 0;
    D.SENT = 0;
}

}  // namespace unflosk
