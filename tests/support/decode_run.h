// tests/support/decode_run.h -- the decoder on bytes in memory, its state open to view.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "decode/decoder.h"

namespace unflosk::test {

struct DecodeRun {
    std::vector<uint8_t> PACKED;
    MemoryInput MEM;
    MemoryOutput SINK;
    BlockReader R;
    CodeReader C;
    BlockWriter W;
    Decoder D;
    StreamEnd END = StreamEnd::CORRUPT;
    int64_t TICKS = 0;

    explicit DecodeRun(std::vector<uint8_t> packed) : PACKED(std::move(packed)), MEM{PACKED} {
        R.IN = memory_input(MEM);
        W.OUT = memory_output(SINK);
    }
    // Decodes to the end; on END_CODE the last block is written too.
    void run() {
        start_decoding(D, C, R, W);
        END = decode_stream(D, C, R, W, [&] { ++TICKS; });
        if (END == StreamEnd::END) write_tail(W);
    }
    // The restored bytes so far, written or still in the block.
    std::string restored() const {
        std::string s(SINK.BYTES.begin(), SINK.BYTES.end());
        if (END != StreamEnd::END) s.append(W.OUT_BLOCK.begin(), W.OUT_BLOCK.begin() + W.OUT_FILL);
        return s;
    }
};

// Heap-allocated: the decoder's tables are too large for a test's stack frame to hold many.
inline std::unique_ptr<DecodeRun> decode(std::vector<uint8_t> packed) {
    auto run = std::make_unique<DecodeRun>(std::move(packed));
    run->run();
    return run;
}

}  // namespace unflosk::test
