// tests/support/decode_run.h -- the decoder on bytes in memory, its state open to view:
// the literal decoder's pieces wired by hand, for their own tests, and whole streams
// through a restore session, as a run restores them. Header only: the fuzz targets use it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "decode/decoder.h"
#include "decode/restore_session.h"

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

// A whole stream through a restore session: the fast decoder, reporting every
// REPORT_EVERY codes, or the literal one, ticking before every code after the first.
struct SessionRun {
    std::vector<uint8_t> PACKED;
    MemoryInput MEM;
    MemoryOutput SINK;
    RestoreSession S;
    StreamEnd END = StreamEnd::CORRUPT;

    SessionRun(std::vector<uint8_t> packed, bool literal, int32_t report_every = PROGRESS_INTERVAL)
        : PACKED(std::move(packed)), MEM{PACKED} {
        S.LITERAL = literal;
        session_begin(S, memory_input(MEM), memory_output(SINK), false);
        S.DEC.REPORT_EVERY = report_every;
    }
    // To the end or the refused code; tick() as session_decode calls it.
    template <class Tick>
    StreamEnd run(Tick&& tick) {
        END = session_decode(S, tick);
        if (!S.LITERAL) fast_literal_tables(S.DEC);
        return END;
    }
    // The restored bytes so far: those written, then the block still held.
    std::vector<uint8_t> restored() const {
        std::vector<uint8_t> bytes = SINK.BYTES;
        bytes.insert(bytes.end(), S.WRITER.OUT_BLOCK.begin(),
                     S.WRITER.OUT_BLOCK.begin() + S.WRITER.OUT_FILL);
        return bytes;
    }
    // The literal decoder's state and tables: the fast one's, handed over at the end.
    const Decoder& decoder() const { return S.DEC.D; }
};

// Heap-allocated: the decoder's tables are too large for a test's stack frame to hold many.
inline std::unique_ptr<DecodeRun> decode(std::vector<uint8_t> packed) {
    auto run = std::make_unique<DecodeRun>(std::move(packed));
    run->run();
    return run;
}

}  // namespace unflosk::test
