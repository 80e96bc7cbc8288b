// src/decode/checked_restore.h -- restores one packed stream through the restorer's fast
// decoder and, when the stream is damaged, finds the first code that cannot be right.
#pragma once

#include <cstdint>
#include <vector>

#include "decode/restore_session.h"

namespace unflosk {

struct StreamCheck {
    Damage DAMAGE = Damage::NONE;
    int64_t RESTORED = 0;  // bytes written to the output: with damage, those before the bad code
    // Without damage: the stream's length in bytes, up to the byte that holds END_CODE's
    // last bit; what follows is not part of it.
    int64_t PACKED = 0;
    // Without damage: the bytes read from the input beyond the stream's last byte, in
    // order; the input's next read continues after them.
    std::vector<uint8_t> AFTER;
    bool INPUT_ENDED = false;  // the input has reported its end (a short read)
    int64_t BAD_BIT = 0;       // with damage: the bad code's first bit in the stream, from 0
    int16_t BAD_CODE = 0;      // its value (for PAST_END: its bits in the input, zeros after them)
    int16_t BAD_WIDTH = 0;     // its width in bits
    int16_t NEXT = 0;          // the decoder's NEXT when the bad code came
};

// Called as the restorer's progress display ticks (every PROGRESS_INTERVAL codes), with
// the packed bytes consumed then, counted as the restorer counts them.
struct CheckProgress {
    void* CTX = nullptr;
    void (*TICK)(void* ctx, int64_t consumed) = nullptr;
};

// What the session's stream came to, once session_decode has returned an ending and
// write_tail has written the last block; restored: the bytes its writer wrote.
StreamCheck stream_check(const RestoreSession& S, StreamEnd end, int64_t restored);

// Restores the stream from packed into restored, with the decoder and the stream layers
// that unflosk uses, so the bytes are the same, at the same speed. With damage, every
// byte restored before the bad code has been written to restored, and nothing of it;
// whether to keep them is the caller's choice. The end of the input before END_CODE is
// damage here, where unflosk would go on decoding zeros until its dictionary is full; an
// END_CODE whose missing high bits would be zeros is still the end, as unflosk reads it.
// Reads the input in blocks of BLOCK_SIZE, as unflosk does, and no further than the block
// that holds the stream's last bit. Throws what packed or restored throw, and Failure when
// the literal steps (a stream that leaves the fast decoder's shapes) cannot get a prune's
// tables.
StreamCheck restore_checked(Input packed, Output restored, CheckProgress progress = {});

// The same through the literal decoder, step by step as the format reads, with a layer
// that reads ahead to find the input's end: the oracle that tests and fuzzing hold
// restore_checked against. It may read up to a block further, so AFTER may hold more
// bytes and INPUT_ENDED come sooner; AFTER followed by the input's rest is the same, and
// every other field and every tick.
StreamCheck restore_checked_literal(Input packed, Output restored, CheckProgress progress = {});

}  // namespace unflosk
