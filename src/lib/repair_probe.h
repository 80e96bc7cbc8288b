// src/lib/repair_probe.h -- one candidate repair of a packed file, read as a restore reads
// it: the packed bytes with the changes of one kind that a search decides, every stream
// through the literal decoder, each check judged, what follows the last stream judged. Its
// state is all that a branch of a search is, so that a search saves it and goes back to it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "decode/decoder.h"
#include "lib/check_trailer.h"

namespace unflosk {

// What a transfer did to the file, and so what a repair undoes.
enum class RepairKind : uint8_t {
    LF_TO_CRLF,  // a CR put before LFs: a repair takes CRs out before some of them
    CRLF_TO_LF,  // CR LF pairs made LF: a repair puts a CR back before some LFs
    BIT,         // one bit flipped: a repair flips it back
};

inline constexpr uint8_t CR = 0x0D;
inline constexpr uint8_t LF = 0x0A;

// The damaged file and where a change of the kind may stand.
struct RepairInput {
    std::span<const uint8_t> BYTES;
    RepairKind KIND = RepairKind::BIT;
    // The text kinds' sites, ascending: the CR of each CR LF (LF_TO_CRLF), each LF
    // (CRLF_TO_LF). A change at a site takes that CR out, or puts a CR before that LF.
    std::vector<int64_t> SITES;
    // The first byte from which the file holds nothing but 0x00 (PAD_FROM[0]) or 0x1A
    // (PAD_FROM[1]) to its end; the file's size when its last byte is neither.
    std::array<int64_t, 2> PAD_FROM{};
};
RepairInput repair_input(std::span<const uint8_t> bytes, RepairKind kind);

enum class ProbePhase : uint8_t {
    STREAM,  // a stream's codes
    CHECK,   // the bytes after a stream's end, taken as its check
    WHOLE,   // every stream restored, each check verified, nothing or padding after the last
    DEAD,    // a restore of these bytes is not whole
};

// Why probe_run returned.
enum class ProbeStop : uint8_t {
    DECIDE,   // the next byte is the site J: probe_decide it, then run again
    WHOLE,
    DEAD,
    PRUNED,   // a prune was made, with STOP_AT_PRUNE set
    AT_BYTE,  // the next byte to take or to judge is STOP_AT
    CHECK,    // a stream's check is taken, not yet judged, with STOP_AT_CHECK set
    BUDGET,   // the codes allowed are decoded; run again to go on
};

// How a stream that the probe left ended, for a search that compares with it.
struct StreamEnding {
    bool ENDED = false;  // its END_CODE was read; then its length and CRC, and what followed
    int64_t LENGTH = 0;
    uint32_t CRC = 0;
    std::array<uint8_t, CHECK_SIZE> CHECK{};
    int32_t CHECK_GOT = 0;
};

// Everything of a branch but the decoder: plain values, copied whole.
struct ProbeState {
    // The candidate's bytes from here: the file's from Q on, the sites from J on undecided.
    int64_t Q = 0;
    int32_t J = 0;
    bool PENDING_CR = false;  // a CR put back before the LF at Q comes first
    uint32_t ACC = 0;         // bits taken but not yet read, lowest first
    int32_t NBITS = 0;        // 0..19 of them
    int64_t FED = 0;          // candidate bytes taken: the next code starts at bit FED*8 - NBITS
    int64_t FURTHEST = 0;     // one past the last byte of the file taken or judged
    // BIT: the byte that is flipped, and how.
    int64_t FLIP_AT = -1;
    uint8_t FLIP_MASK = 0;
    // The restore.
    ProbePhase PHASE = ProbePhase::STREAM;
    bool FIRST = true;        // the stream's first code is next
    bool ENDED = false;       // the stream's END_CODE was read: LENGTH and CRC are its own
    bool FURTHER = false;     // the stream follows a verified check
    int64_t STREAM_Q = 0;     // where the stream began, in the file
    int32_t STREAMS = 0;      // streams ended
    int32_t CHECKED = 0;      // of them, with a verified check
    int64_t LENGTH = 0;       // the stream's restored bytes so far
    uint32_t CRC = 0;         // and their CRC
    std::array<uint8_t, CHECK_SIZE> CHECK{};
    int32_t CHECK_GOT = 0;
    int64_t HIGH = FIRST_CODE;  // one past the highest slot the stream's decoder wrote
    // The search's: what the changes cost in its order, how many there are, the last of
    // them, and the last place where other branches met this one (indexes in the search's
    // own records; -1: none).
    int32_t COST = 0;
    int32_t CHANGES = 0;
    int32_t LAST_CHANGE = -1;
    int32_t MEETING = -1;
};

struct RepairProbe {
    const RepairInput* IN = nullptr;
    ProbeState S;
    Decoder D;  // the candidate's dictionary and decoder state; STACK is scratch
    BlockWriter W;
    // Stops the caller asks for; none is part of the branch.
    int64_t STOP_AT = -1;
    bool STOP_AT_PRUNE = false;
    bool STOP_AT_CHECK = false;  // once: the stop CHECK clears it
    int64_t CODES_RUN = 0;  // codes decoded by every run so far: the work done
};

// A probe at the start of in, the decoder fresh.
void probe_begin(RepairProbe& P, const RepairInput& in);

// Goes on until one of ProbeStop's, after at most budget codes (BUDGET then).
ProbeStop probe_run(RepairProbe& P, int64_t budget);

// At a stop DECIDE: the change at site J (change) or none.
void probe_decide(RepairProbe& P, bool change);

// The same branch in another probe of the same input: its state and the decoder's
// (tables to HIGH: the slots above are as a fresh decoder's).
void probe_copy(RepairProbe& to, const RepairProbe& from);

// A branch kept aside: what probe_copy copies.
struct ProbeSave {
    ProbeState S;
    Dictionary DICT;
    int16_t NEXT = 0, OLD = 0, FIN = 0, WIDTH = 0, SKIP = 0;
};
void probe_save(const RepairProbe& P, ProbeSave& to);
void probe_load(RepairProbe& P, const ProbeSave& from);

// The next code's first bit in the candidate.
inline int64_t probe_bit(const ProbeState& S) { return S.FED * 8 - S.NBITS; }

// A digest of all that decides the decoding from here (where it is in the file and in its
// sites, the stream, the dictionary, the decoder state, the bits taken), for a search that
// asks whether two branches go on alike. Not in it: the stream's length and CRC so far,
// which only its check judges, and in the phase CHECK, the check's bytes taken.
uint64_t probe_digest(const RepairProbe& P);

// The stream where the probe is, as far as it got: for a probe that stopped DEAD in its
// codes, ENDED is false.
StreamEnding probe_ending(const RepairProbe& P);

}  // namespace unflosk
