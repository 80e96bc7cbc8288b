// src/tool/pack.h -- packs a whole input through the library's encoder.
#pragma once

#include <cstdint>
#include <functional>

#include "encode/encoder.h"

namespace unflosk {

// Called once per piece of input read, with the number of input bytes read so far.
using Progress = std::function<void(int64_t)>;

struct PackReport {
    int64_t READ = 0;     // input bytes; 0: empty, refused, and nothing was written
    int64_t WRITTEN = 0;  // packed bytes
};

// Reads raw to its end and writes the packed stream to packed. An empty input cannot be
// packed (the format's first code always restores one byte): then nothing at all goes to
// packed and READ is 0. progress is called with the input bytes read so far.
PackReport pack_stream(Input raw, Output packed, const PackSettings& settings = {},
                       const Progress& progress = {});

}  // namespace unflosk
