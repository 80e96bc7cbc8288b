#include "lib/repair_probe.h"

#include <algorithm>
#include <cstring>

#include "lib/crc32.h"

namespace unflosk {

namespace {

// Padding that transfers and disk blocks leave after a stream: zeros, or DOS's end-of-file
// mark (the restorer's rule).
constexpr std::array<uint8_t, 2> PAD_VALUES = {0x00, 0x1A};

constexpr int32_t END_OF_FILE = -2;
constexpr int32_t STOPPED = -1;

void take_bytes(RepairProbe& P, const uint8_t* bytes, int32_t n) {
    P.S.CRC = crc32(P.S.CRC, bytes, static_cast<size_t>(n));
    P.S.LENGTH += n;
}

// The restored bytes the writer holds go into the stream's length and CRC, so that a
// stopped probe holds none.
void drain(RepairProbe& P) {
    if (P.W.OUT_FILL == 0) return;
    take_bytes(P, P.W.OUT_BLOCK.data(), P.W.OUT_FILL);
    P.W.OUT_FILL = 0;
}

int64_t file_size(const RepairProbe& P) { return static_cast<int64_t>(P.IN->BYTES.size()); }

uint8_t file_byte(const RepairProbe& P, int64_t q) {
    const uint8_t b = P.IN->BYTES[static_cast<size_t>(q)];
    return q == P.S.FLIP_AT ? static_cast<uint8_t>(b ^ P.S.FLIP_MASK) : b;
}

bool at_site(const RepairProbe& P) {
    const std::vector<int64_t>& sites = P.IN->SITES;
    return static_cast<size_t>(P.S.J) < sites.size() && P.S.Q == sites[static_cast<size_t>(P.S.J)];
}

// The candidate's next byte, 0..255; STOPPED with stop set before a site or STOP_AT;
// END_OF_FILE.
int32_t take_byte(RepairProbe& P, ProbeStop& stop) {
    ProbeState& S = P.S;
    if (S.PENDING_CR) {
        S.PENDING_CR = false;
        ++S.FED;
        return CR;
    }
    if (at_site(P)) {
        stop = ProbeStop::DECIDE;
        return STOPPED;
    }
    if (S.Q == P.STOP_AT) {
        stop = ProbeStop::AT_BYTE;
        return STOPPED;
    }
    if (S.Q == file_size(P)) return END_OF_FILE;
    const uint8_t b = file_byte(P, S.Q);
    ++S.Q;
    ++S.FED;
    S.FURTHEST = std::max(S.FURTHEST, S.Q);
    return b;
}

// The next code of width bits, as the restorer reads it: codes back to back, lowest bit
// first; past the file's end its missing bits are zeros, and past_end says so. STOPPED
// with stop set: the bits taken so far wait in ACC for the next run.
int32_t take_code(RepairProbe& P, int32_t width, ProbeStop& stop, bool& past_end) {
    ProbeState& S = P.S;
    while (S.NBITS < width) {
        const int32_t b = take_byte(P, stop);
        if (b == STOPPED) return STOPPED;
        if (b == END_OF_FILE) {
            past_end = true;
            break;
        }
        S.ACC |= static_cast<uint32_t>(b) << S.NBITS;
        S.NBITS += 8;
    }
    const auto code = static_cast<int32_t>(S.ACC & ((1u << width) - 1));
    S.ACC >>= width;
    S.NBITS = std::max(0, S.NBITS - width);
    return code;
}

void clear_tables(Dictionary& D, int64_t from, int64_t to) {
    if (to <= from) return;
    const auto n = static_cast<size_t>(to - from);
    std::fill_n(D.PREFIX.begin() + from, n, int16_t{0});
    std::fill_n(D.SUFFIX.begin() + from, n, int16_t{0});
    std::fill_n(D.USES.begin() + from, n, int16_t{0});
}

void copy_tables(Dictionary& to, const Dictionary& from, int64_t high) {
    const auto n = static_cast<size_t>(high - FIRST_CODE);
    std::copy_n(from.PREFIX.begin() + FIRST_CODE, n, to.PREFIX.begin() + FIRST_CODE);
    std::copy_n(from.SUFFIX.begin() + FIRST_CODE, n, to.SUFFIX.begin() + FIRST_CODE);
    std::copy_n(from.USES.begin() + FIRST_CODE, n, to.USES.begin() + FIRST_CODE);
}

// A new stream at Q: the decoder as fresh as a restore's for each stream.
void begin_stream(RepairProbe& P, bool further) {
    ProbeState& S = P.S;
    clear_tables(P.D.DICT, FIRST_CODE, S.HIGH);
    S.HIGH = FIRST_CODE;
    Decoder& D = P.D;
    D.SP = D.NEXT = D.OLD = D.FIN = D.WIDTH = D.SKIP = 0;
    S.PHASE = ProbePhase::STREAM;
    S.FIRST = true;
    S.ENDED = false;
    S.FURTHER = further;
    S.STREAM_Q = S.Q;
    S.LENGTH = 0;
    S.CRC = 0;
    S.CHECK_GOT = 0;
}

void note_high(RepairProbe& P) {
    // A step writes slots up to NEXT: the next one's are below HIGH before it begins.
    P.S.HIGH = std::max<int64_t>(P.S.HIGH, std::min<int64_t>(P.D.NEXT + 1, TABLE_SIZE));
}

enum class Went { ON, STOPPED };

// The stream's codes, up to its end (PHASE CHECK) or its refusal (DEAD).
Went run_codes(RepairProbe& P, int64_t& budget, ProbeStop& stop) {
    ProbeState& S = P.S;
    Decoder& D = P.D;
    for (;;) {
        if (budget <= 0) {
            stop = ProbeStop::BUDGET;
            return Went::STOPPED;
        }
        bool past_end = false;
        const int32_t code = take_code(P, S.FIRST ? START_WIDTH : D.WIDTH, stop, past_end);
        if (code == STOPPED) return Went::STOPPED;
        --budget;
        ++P.CODES_RUN;
        // The file's end before a code's last bit is damage, unless the code reads as
        // END_CODE with zeros for the bits it lacks.
        if (past_end && (S.FIRST || code != END_CODE)) {
            S.PHASE = ProbePhase::DEAD;
            return Went::ON;
        }
        if (S.FIRST) {
            S.FIRST = false;
            start_with_code(D, P.W, static_cast<int16_t>(code));
            note_high(P);
            continue;
        }
        StreamEnd end = StreamEnd::END;
        if (!apply_code(D, P.W, static_cast<int16_t>(code), end)) {
            if (end != StreamEnd::END) {
                S.PHASE = ProbePhase::DEAD;
                return Went::ON;
            }
            // The check begins at the first whole byte after END_CODE's last bit.
            drain(P);
            S.ACC = 0;
            S.NBITS = 0;
            S.ENDED = true;
            S.PHASE = ProbePhase::CHECK;
            return Went::ON;
        }
        note_high(P);
        if (code == PRUNE_CODE && P.STOP_AT_PRUNE) {
            stop = ProbeStop::PRUNED;
            return Went::STOPPED;
        }
    }
}

bool is_padding_value(uint8_t b) {
    return std::find(PAD_VALUES.begin(), PAD_VALUES.end(), b) != PAD_VALUES.end();
}

// Whether what follows is padding (one value of PAD_VALUES to the file's end, lead first)
// or nothing; the bytes judged count as looked at.
bool rest_is_padding(RepairProbe& P, std::span<const uint8_t> lead) {
    ProbeState& S = P.S;
    const int64_t size = file_size(P);
    if (lead.empty() && S.Q == size) return true;
    const uint8_t value = lead.empty() ? file_byte(P, S.Q) : lead[0];
    if (!is_padding_value(value)) {
        if (lead.empty()) S.FURTHEST = std::max(S.FURTHEST, S.Q + 1);
        return false;
    }
    if (std::any_of(lead.begin(), lead.end(), [&](uint8_t b) { return b != value; })) return false;
    // A site left makes a CR or an LF there.
    if (static_cast<size_t>(S.J) < P.IN->SITES.size()) {
        S.FURTHEST = std::max(S.FURTHEST, P.IN->SITES[static_cast<size_t>(S.J)] + 1);
        return false;
    }
    const int64_t run_from = P.IN->PAD_FROM[value == PAD_VALUES[0] ? 0 : 1];
    if (S.Q >= run_from && (S.FLIP_AT < S.Q || S.FLIP_MASK == 0)) {
        S.FURTHEST = size;
        return true;
    }
    int64_t q = S.Q;
    while (q < size && file_byte(P, q) == value) ++q;
    S.FURTHEST = std::max(S.FURTHEST, std::min(q + 1, size));
    return q == size;
}

// Whether judging what follows, as rest_is_padding does, looks at the byte at.
bool judgement_reaches(const RepairProbe& P, std::span<const uint8_t> lead, int64_t at) {
    const ProbeState& S = P.S;
    if (at < S.Q || at >= file_size(P)) return false;
    if (!lead.empty() && (!is_padding_value(lead[0]) ||
                          std::any_of(lead.begin(), lead.end(), [&](uint8_t b) { return b != lead[0]; })))
        return false;
    if (static_cast<size_t>(S.J) < P.IN->SITES.size()) return false;
    const uint8_t value = lead.empty() ? file_byte(P, S.Q) : lead[0];
    if (!is_padding_value(value)) return at == S.Q;
    for (int64_t q = S.Q; q < at; ++q)
        if (file_byte(P, q) != value) return false;
    return true;
}

// The check's bytes are taken; what they and the bytes after them make of the restore.
Went judge_check(RepairProbe& P, ProbeStop& stop) {
    ProbeState& S = P.S;
    const std::span<const uint8_t> got(S.CHECK.data(), static_cast<size_t>(S.CHECK_GOT));
    const CheckFit fit = fit_check(got, static_cast<uint64_t>(S.LENGTH), S.CRC);
    if (fit == CheckFit::WRONG_CRC) {
        S.PHASE = ProbePhase::DEAD;
        return Went::ON;
    }
    if (fit == CheckFit::NONE && S.FURTHER) {
        // After a verified check only a stream with its own verified check is restored.
        S.PHASE = ProbePhase::DEAD;
        return Went::ON;
    }
    // What follows is judged next: a stop asked for at a byte it looks at comes first.
    if (P.STOP_AT >= 0 &&
        judgement_reaches(P, fit == CheckFit::VERIFIED ? std::span<const uint8_t>{} : got,
                          P.STOP_AT)) {
        stop = ProbeStop::AT_BYTE;
        return Went::STOPPED;
    }
    ++S.STREAMS;
    if (fit == CheckFit::VERIFIED) {
        ++S.CHECKED;
        if (rest_is_padding(P, {})) {
            S.PHASE = ProbePhase::WHOLE;
        } else {
            begin_stream(P, true);
        }
        return Went::ON;
    }
    // No check: the bytes after the stream, those taken for it included, must be padding.
    S.PHASE = rest_is_padding(P, got) ? ProbePhase::WHOLE : ProbePhase::DEAD;
    return Went::ON;
}

Went run_check(RepairProbe& P, ProbeStop& stop) {
    ProbeState& S = P.S;
    while (S.CHECK_GOT < CHECK_SIZE) {
        const int32_t b = take_byte(P, stop);
        if (b == STOPPED) return Went::STOPPED;
        if (b == END_OF_FILE) break;
        S.CHECK[static_cast<size_t>(S.CHECK_GOT++)] = static_cast<uint8_t>(b);
    }
    if (P.STOP_AT_CHECK) {
        P.STOP_AT_CHECK = false;
        stop = ProbeStop::CHECK;
        return Went::STOPPED;
    }
    return judge_check(P, stop);
}

uint64_t mix(uint64_t h, uint64_t v) {
    h ^= v;
    h *= 0x9E3779B97F4A7C15u;
    return h ^ (h >> 29);
}

uint64_t mix_table(uint64_t h, const std::array<int16_t, TABLE_SIZE>& t) {
    size_t i = FIRST_CODE;
    for (; i + 4 <= t.size(); i += 4) {
        uint64_t w;
        std::memcpy(&w, t.data() + i, sizeof w);
        h = mix(h, w);
    }
    for (; i < t.size(); ++i) h = mix(h, static_cast<uint16_t>(t[i]));
    return h;
}

}  // namespace

RepairInput repair_input(std::span<const uint8_t> bytes, RepairKind kind) {
    RepairInput in;
    in.BYTES = bytes;
    in.KIND = kind;
    const auto size = static_cast<int64_t>(bytes.size());
    for (int64_t i = 0; i < size; ++i) {
        const uint8_t b = bytes[static_cast<size_t>(i)];
        if ((kind == RepairKind::LF_TO_CRLF && b == CR && i + 1 < size &&
             bytes[static_cast<size_t>(i + 1)] == LF) ||
            (kind == RepairKind::CRLF_TO_LF && b == LF))
            in.SITES.push_back(i);
    }
    for (size_t v = 0; v < PAD_VALUES.size(); ++v) {
        int64_t p = size;
        while (p > 0 && bytes[static_cast<size_t>(p - 1)] == PAD_VALUES[v]) --p;
        in.PAD_FROM[v] = p;
    }
    return in;
}

void probe_begin(RepairProbe& P, const RepairInput& in) {
    P.IN = &in;
    clear_tables(P.D.DICT, FIRST_CODE, P.S.HIGH);
    P.S = ProbeState{};
    begin_stream(P, false);
    P.W.OUT_FILL = 0;
    P.W.OUT = {&P, [](void* ctx, const uint8_t* bytes, int32_t n) {
                   take_bytes(*static_cast<RepairProbe*>(ctx), bytes, n);
               }};
    P.STOP_AT = -1;
    P.STOP_AT_PRUNE = false;
    P.STOP_AT_CHECK = false;
}

ProbeStop probe_run(RepairProbe& P, int64_t budget) {
    ProbeState& S = P.S;
    ProbeStop stop = ProbeStop::DEAD;
    for (;;) {
        Went went = Went::ON;
        switch (S.PHASE) {
            case ProbePhase::WHOLE:
                return ProbeStop::WHOLE;
            case ProbePhase::DEAD:
                return ProbeStop::DEAD;
            case ProbePhase::STREAM:
                went = run_codes(P, budget, stop);
                break;
            case ProbePhase::CHECK:
                went = run_check(P, stop);
                break;
        }
        if (went == Went::STOPPED) {
            drain(P);
            return stop;
        }
    }
}

void probe_decide(RepairProbe& P, bool change) {
    ProbeState& S = P.S;
    ++S.J;
    if (!change) return;
    if (P.IN->KIND == RepairKind::LF_TO_CRLF) {
        ++S.Q;  // the CR before the LF goes
    } else {
        S.PENDING_CR = true;
    }
}

void probe_copy(RepairProbe& to, const RepairProbe& from) {
    clear_tables(to.D.DICT, from.S.HIGH, to.S.HIGH);
    copy_tables(to.D.DICT, from.D.DICT, from.S.HIGH);
    to.S = from.S;
    Decoder& D = to.D;
    const Decoder& F = from.D;
    D.NEXT = F.NEXT;
    D.OLD = F.OLD;
    D.FIN = F.FIN;
    D.WIDTH = F.WIDTH;
    D.SKIP = F.SKIP;
    D.SP = 0;
    to.W.OUT_FILL = 0;
}

void probe_save(const RepairProbe& P, ProbeSave& to) {
    to.S = P.S;
    copy_tables(to.DICT, P.D.DICT, P.S.HIGH);
    to.NEXT = P.D.NEXT;
    to.OLD = P.D.OLD;
    to.FIN = P.D.FIN;
    to.WIDTH = P.D.WIDTH;
    to.SKIP = P.D.SKIP;
}

void probe_load(RepairProbe& P, const ProbeSave& from) {
    clear_tables(P.D.DICT, from.S.HIGH, P.S.HIGH);
    copy_tables(P.D.DICT, from.DICT, from.S.HIGH);
    P.S = from.S;
    Decoder& D = P.D;
    D.NEXT = from.NEXT;
    D.OLD = from.OLD;
    D.FIN = from.FIN;
    D.WIDTH = from.WIDTH;
    D.SKIP = from.SKIP;
    D.SP = 0;
    P.W.OUT_FILL = 0;
}

uint64_t probe_digest(const RepairProbe& P) {
    const Decoder& D = P.D;
    const ProbeState& S = P.S;
    uint64_t h = 0x243F6A8885A308D3u;
    h = mix_table(h, D.DICT.PREFIX);
    h = mix_table(h, D.DICT.SUFFIX);
    h = mix_table(h, D.DICT.USES);
    h = mix(h, static_cast<uint64_t>(static_cast<uint16_t>(D.NEXT)) |
                   static_cast<uint64_t>(static_cast<uint16_t>(D.OLD)) << 16 |
                   static_cast<uint64_t>(static_cast<uint16_t>(D.FIN)) << 32 |
                   static_cast<uint64_t>(static_cast<uint16_t>(D.WIDTH)) << 48);
    h = mix(h, static_cast<uint64_t>(static_cast<uint16_t>(D.SKIP)) |
                   static_cast<uint64_t>(S.NBITS) << 16 | static_cast<uint64_t>(S.ACC) << 32);
    h = mix(h, static_cast<uint64_t>(S.Q));
    h = mix(h, static_cast<uint64_t>(S.STREAM_Q));
    h = mix(h, static_cast<uint64_t>(static_cast<uint32_t>(S.J)) |
                   static_cast<uint64_t>(static_cast<uint32_t>(S.STREAMS)) << 32);
    return mix(h, static_cast<uint64_t>(S.PHASE) | static_cast<uint64_t>(S.FIRST) << 8 |
                      static_cast<uint64_t>(S.PENDING_CR) << 9 |
                      static_cast<uint64_t>(S.FURTHER) << 10 |
                      static_cast<uint64_t>(static_cast<uint32_t>(S.CHECKED)) << 32);
}

StreamEnding probe_ending(const RepairProbe& P) {
    const ProbeState& S = P.S;
    StreamEnding e;
    e.ENDED = S.ENDED;
    e.LENGTH = S.LENGTH;
    e.CRC = S.CRC;
    e.CHECK = S.CHECK;
    e.CHECK_GOT = S.CHECK_GOT;
    return e;
}

}  // namespace unflosk
