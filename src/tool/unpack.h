// src/tool/unpack.h -- restores a packed stream through unflosk's own decoder and, when the
// stream is damaged, finds the first code that cannot be right.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "decode/stream_io.h"

namespace unflosk {

enum class Damage {
    NONE,
    CODE_ABOVE_NEXT,  // names an entry that does not exist yet
    FOURTH_WIDEN,     // a WIDEN_CODE while the codes are 12 bits wide already
    DICTIONARY_FULL,  // would make an entry past 4096, the last slot of the tables
    CYCLIC_CHAIN,     // a chain of PREFIX links longer than any string can be
    PAST_END,         // the file ends before END_CODE: a code would need bits it lacks
};

struct UnpackReport {
    Damage DAMAGE = Damage::NONE;
    int64_t RESTORED = 0;   // bytes written to the output: with damage, those before the bad code
    int64_t PACKED = 0;     // the stream's bytes: up to END_CODE's last bit, or all with damage
    int64_t TRAILING = 0;   // bytes after the stream's last byte, which no restorer reads
    int64_t BAD_BIT = 0;    // with damage: the bad code's first bit in the packed file
    int16_t BAD_CODE = 0;   // its value (for PAST_END: its bits in the file, zeros after them)
    int16_t BAD_WIDTH = 0;  // its width in bits
    int16_t NEXT = 0;       // the decoder's NEXT when the bad code came
};

// Called once per block of packed bytes read, with the number read so far.
using Progress = std::function<void(int64_t)>;

// Restores the stream from packed into restored, with the decoder, code reader, block
// reader and writer that unflosk uses, so the bytes are the same. With damage, every byte
// restored before the bad code has been written to restored, and nothing of it; whether to
// keep them is the caller's choice. The end of the file before END_CODE is damage here,
// where unflosk would go on decoding zeros until its dictionary is full. Throws what
// packed or restored throw, and Failure when a prune cannot get its tables.
UnpackReport unpack_stream(Input packed, Output restored, const Progress& progress = {});

// "code 300 above the next entry 290", for messages.
std::string describe_damage(const UnpackReport& R);

}  // namespace unflosk
