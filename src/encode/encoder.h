// src/encode/encoder.h -- writes the packed format: the decoder's dictionary, mirrored.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <span>
#include <vector>

#include "decode/fast_prune.h"
#include "decode/stream_io.h"

namespace unflosk {

// The input is packed in pieces of PACK_PIECE bytes. Two prunes in a row end each piece:
// the second retains nothing, so the next piece starts from an empty dictionary, as the
// stream does, and the pieces can be packed at the same time. The cost is a dictionary
// filled again every 4 MiB, where a prune comes every few thousand codes anyway: under
// 0.1 % on the benchmark corpora.
inline constexpr int64_t PACK_PIECE = 4 << 20;
inline constexpr int32_t PACK_THREADS = 4;  // pieces packed at once at most, by default

// Threads of the caller's that pieces may be handed to: RUN(CTX, work, arg) calls
// work(arg) once, on any thread, at any later time, and returns 0; or it returns non-zero
// without calling it, and the encoder packs that piece itself. The encoder never waits
// for a piece that no thread has begun: it packs it itself then, so work queued behind
// other work of the caller's cannot hold it. work never blocks and never calls RUN.
struct PieceRunner {
    int (*RUN)(void* ctx, void (*work)(void* arg), void* arg) = nullptr;  // null: a thread
                                                                          // of its own each
    void* CTX = nullptr;
};

struct PackSettings {
    // Test-only: prune after at most this many codes since the last prune (0: the
    // compressor's own policy). Small values exercise prunes that keep 0, 1, 2, 3... entries.
    int32_t PRUNE_EVERY = 0;
    // Benchmarks: prune only when the dictionary is full, as the simplest compressor of the
    // format would, instead of also where the codes' top bit stops paying for itself.
    bool PRUNE_WHEN_FULL = false;
    int64_t PIECE = PACK_PIECE;  // 0: the whole input is one piece
    // Pieces packed at once; 0: PACK_THREADS, or fewer where the machine has fewer cores.
    // The packed bytes are the same whatever the number.
    int32_t THREADS = 0;
    PieceRunner RUNNER = {};  // where the pieces packed at once are packed
};

// (prefix code, byte) -> entry code, open addressing. A slot holds the key in its high 20
// bits and the code (259..4095) in its low MAX_WIDTH; 0 is a free slot, since no code is
// below 259.
inline constexpr int32_t MATCH_SLOTS =
    16384;  // a power of two; under a quarter full, for short searches
// Entries whose prefix is a byte are found without a search, by their key
// (prefix << 8 | byte): the first step of every string is one load.
inline constexpr int32_t BYTE_PREFIX_KEYS = 256 * 256;

// Packs one piece. The dictionary is never sent: the restorer rebuilds it from the codes.
// So the encoder keeps the restorer's own state, the mirror, moves it as a decoding step
// does for every code it sends, and prunes it with the restorer's numbering: entries,
// their numbers, the retained set and the renumbering are the restorer's. MATCH only
// finds strings in it.
struct PieceEncoder {
    Output OUT;               // whole 32-bit words; the last bits stay in BITS
    int32_t PRUNE_EVERY = 0;  // PackSettings::PRUNE_EVERY, or the largest int32_t for none
    bool WHEN_FULL = false;   // PackSettings::PRUNE_WHEN_FULL
    // The mirror: the restorer's state after the codes sent so far, kept as the fast
    // decoder keeps it (keys and marks, pruned by fast_prune), but for the bytes restored,
    // which only its reading of a code equal to NEXT needs.
    KeyedDictionary DICT;
    FastPruneTables PRUNE;
    int32_t NEXT = FIRST_CODE;
    int32_t OLD = 0;
    int32_t WIDTH = START_WIDTH;
    bool SKIP = false;  // the restorer's SKIP: the next code sent makes no entry
    // The highest NEXT before a prune of this piece: marks are set only below it and NEXT,
    // so a restart clears no more than that.
    int32_t MARKED_BELOW = 0;
    std::array<uint32_t, MATCH_SLOTS> MATCH{};  // entries whose prefix is an entry
    // The codes of the entries whose prefix is a byte, by key, each with TAG above it in
    // the high 4 bits; a slot of another tag is an entry of an earlier period.
    std::array<uint16_t, BYTE_PREFIX_KEYS> AFTER_BYTE{};
    // The period's tag, times CODE_COUNT: a new one at each emptying of the tables, so that
    // AFTER_BYTE is stored empty, whole, only every 16 periods (tag 0 is also an empty
    // slot's: those hold code 0, which is no entry).
    uint32_t TAG = 0;
    // The slots of MATCH filled since it was last empty, so that emptying it costs what was
    // put in, not the whole table: at most the entries one dictionary holds.
    std::array<uint16_t, CODE_COUNT> FILLED{};
    int32_t FILLED_COUNT = 0;
    int16_t CUR = -1;         // the string matched so far, not yet sent; -1 before any byte
    uint8_t CUR_FIRST = 0;    // the first byte of that string
    bool SENT_FIRST = false;  // the first code, always a byte, has been sent
    bool FINISHED = false;
    int32_t SINCE_PRUNE = 0;  // codes sent since the last prune (or the start)
    uint64_t BITS = 0;        // codes not yet in OUT_BLOCK, lowest bit first
    int32_t BIT_COUNT = 0;    // 0..31 between codes
    std::array<uint8_t, BLOCK_SIZE> OUT_BLOCK{};
    int32_t OUT_FILL = 0;    // 0..BLOCK_SIZE - 4 between codes, a multiple of 4
    int32_t WINDOW_END = 0;  // NEXT at which the policy's window ends (set at the first code)
    int32_t HIGH_CODES = 0;  // codes in that window that needed the width's top bit
};

// What a piece packs to: whole bytes, then fewer than 32 bits.
struct PackedPiece {
    std::vector<uint8_t> BYTES;
    uint64_t BITS = 0;
    int32_t BIT_COUNT = 0;
};

// A piece handed over to be packed at once with others: by the first thread that takes
// it, the runner's or the encoder's own when it needs the piece's bits.
struct PieceJob {
    static constexpr int32_t WAITING = 0, TAKEN = 1, DONE = 2;
    std::vector<uint8_t> INPUT;  // emptied once packed
    int64_t INDEX = 0;
    bool LAST = false;
    int32_t PRUNE_EVERY = 0;
    bool WHEN_FULL = false;
    PackedPiece PACKED;         // once DONE
    std::exception_ptr FAILED;  // once DONE: what packing threw (no memory), or null
    std::atomic<int32_t> STATE{WAITING};
};

// Gathers the input into pieces, packs them (several at once on other threads), and
// writes their bits back to back in order, in blocks. Pieces packed on the caller's thread
// reuse one piece encoder, which writes straight into the stream's blocks, so that an
// encoder made once packs many small inputs at the cost of their bytes (encoder_restart).
// A flush leaves the piece it finds gathered open: HERE packs it as its bytes come, into
// the stream, until it ends; nothing else is under way meanwhile.
struct Encoder {
    Output OUT;
    PackSettings SETTINGS;
    int32_t THREADS = 1;
    std::vector<uint8_t> PIECE;                       // input not yet handed to a piece's packing
    std::unique_ptr<PieceEncoder> HERE;               // for the pieces packed on this thread
    int64_t PIECES = 0;                               // pieces handed over so far
    std::deque<std::shared_ptr<PieceJob>> UNDER_WAY;  // in order, at most THREADS
    std::deque<std::future<void>> OWN_THREADS;        // without a runner: their threads
    bool OPEN = false;      // HERE packs the last piece handed over, and holds the stream
    int64_t OPEN_FILL = 0;  // the open piece's bytes so far, up to SETTINGS.PIECE
    bool FINISHED = false;
    uint64_t BITS = 0;      // bits not yet in OUT_BLOCK, lowest first
    int32_t BIT_COUNT = 0;  // 0..31 between pieces
    std::array<uint8_t, BLOCK_SIZE> OUT_BLOCK{};
    int32_t OUT_FILL = 0;  // a multiple of 4 between pieces

    Encoder() = default;
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;
    ~Encoder();  // pieces under way that no thread has begun are never packed
};

// Streaming use: encoder_start, any number of encode_bytes, encoder_finish. The packed
// bytes go to out in blocks; an input of no bytes at all cannot be packed (the format's
// first code always restores one byte), and encoder_finish refuses it with
// std::invalid_argument. The packed bytes depend only on the input and the settings, not
// on how the input is split into calls.
std::unique_ptr<Encoder> encoder_start(Output out, const PackSettings& settings = {});
// The same encoder, ready for a new input, its memory kept; nothing may be under way.
void encoder_restart(Encoder& E, Output out, const PackSettings& settings = {});
void encode_bytes(Encoder& E, const uint8_t* bytes, size_t n);
// Writes to out every whole byte of the codes that the input so far determines: waits for
// the pieces under way (packing those that no thread has begun) and packs the piece being
// gathered as far as its bytes go, on this thread, which keeps it open. Only
// the last string (the next byte may extend it) and the bits that share a byte with the
// next code stay. The packed bytes stay those of the same input without the flush.
void encoder_flush(Encoder& E);
void encoder_finish(Encoder& E);  // END_CODE, then the last partial byte
// An input given up: the pieces under way that no thread has begun are never packed, and
// those begun are waited for; an open piece is given up too.
void encoder_abandon(Encoder& E) noexcept;

// The whole input at once.
std::vector<uint8_t> pack_memory(std::span<const uint8_t> input, const PackSettings& settings = {});

}  // namespace unflosk
