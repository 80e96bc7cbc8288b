#include "encode/encoder.h"

#include <stdexcept>

namespace unflosk {

namespace {

inline constexpr int32_t MATCH_BITS = 13;
static_assert(MATCH_SLOTS == 1 << MATCH_BITS);

inline uint32_t match_key(int16_t prefix, uint8_t byte) {
    return static_cast<uint32_t>(prefix) << 8 | byte;
}

inline size_t match_slot(uint32_t key) {
    return (key * 0x9E3779B1u) >> (32 - MATCH_BITS);
}

// The code of prefix's string followed by byte, or -1.
inline int16_t find_match(const Encoder& E, int16_t prefix, uint8_t byte) {
    const uint32_t key = match_key(prefix, byte);
    for (size_t s = match_slot(key);; s = (s + 1) & (MATCH_SLOTS - 1)) {
        const uint32_t slot = E.MATCH[s];
        if (slot == 0) return -1;
        if (slot >> 12 == key) return static_cast<int16_t>(slot & 0xFFF);
    }
}

// An entry whose string is already known keeps the code found first; both codes name
// the same string, so either restores the same bytes.
void add_match(Encoder& E, int16_t prefix, int16_t byte, int16_t code) {
    const uint32_t key = match_key(prefix, static_cast<uint8_t>(byte));
    for (size_t s = match_slot(key);; s = (s + 1) & (MATCH_SLOTS - 1)) {
        const uint32_t slot = E.MATCH[s];
        if (slot >> 12 == key && slot != 0) return;
        if (slot == 0) {
            E.MATCH[s] = key << 12 | static_cast<uint32_t>(code);
            return;
        }
    }
}

// After a prune the entries are the retained ones, renumbered; nothing else may match.
void rebuild_matches(Encoder& E) {
    E.MATCH.fill(0);
    const Dictionary& D = E.MIRROR.DICT;
    for (int16_t c = FIRST_CODE; c < E.MIRROR.NEXT; ++c) {
        add_match(E, D.PREFIX[static_cast<size_t>(c)], D.SUFFIX[static_cast<size_t>(c)], c);
    }
}

// Codes stand back to back from the first bit, lowest bit first, whatever their widths.
void put_code(Encoder& E, int16_t code, int16_t width) {
    E.BITS |= static_cast<uint64_t>(code) << E.BIT_COUNT;
    E.BIT_COUNT += width;
    while (E.BIT_COUNT >= 8) {
        E.OUT_BLOCK[static_cast<size_t>(E.OUT_FILL++)] = static_cast<uint8_t>(E.BITS);
        E.BITS >>= 8;
        E.BIT_COUNT -= 8;
        if (E.OUT_FILL == BLOCK_SIZE) {
            E.OUT.WRITE(E.OUT.CTX, E.OUT_BLOCK.data(), BLOCK_SIZE);
            E.OUT_FILL = 0;
        }
    }
}

// Sends one string's code and moves the mirror as the restorer moves on reading it.
void send_string(Encoder& E, int16_t code) {
    Decoder& M = E.MIRROR;
    if (!E.SENT_FIRST) {
        // The restorer reads the first code at 9 bits and takes it as a byte: no entry.
        put_code(E, code, START_WIDTH);
        M.NEXT = FIRST_CODE;
        M.WIDTH = START_WIDTH;
        M.OLD = code;
        M.FIN = code;
        E.SENT_FIRST = true;
        return;
    }
    // Widen only when this code does not fit: after a prune a retained entry may need
    // several steps at once. Entry codes stay at or below 4095, so 12 bits always do.
    while (code >= int32_t{1} << M.WIDTH) {
        put_code(E, WIDEN_CODE, M.WIDTH);
        ++M.WIDTH;
    }
    put_code(E, code, M.WIDTH);
    if (!decode_step(M, E.ECHO, code)) throw std::logic_error("encoder sent a code its restorer rejects");
    ++E.SINCE_PRUNE;
}

bool should_prune(const Encoder& E) {
    const Decoder& M = E.MIRROR;
    // The entry at 4096 exists: the restorer cannot make another, so the next code that
    // makes one must come after a prune.
    if (M.NEXT > TABLE_LIMIT) return true;
    if (E.SETTINGS.PRUNE_EVERY > 0) return E.SINCE_PRUNE >= E.SETTINGS.PRUNE_EVERY;
    return false;
}

// A new string begins with byte, right after the previous one was sent.
void begin_string(Encoder& E, uint8_t byte) {
    Decoder& M = E.MIRROR;
    if (should_prune(E)) {
        put_code(E, PRUNE_CODE, M.WIDTH);
        prune_step(M);
        rebuild_matches(E);
        E.SINCE_PRUNE = 0;
    }
    // The restorer makes the entry (previous code, first byte of the next string) when it
    // reads the next code, so the next code may already name it: it is NEXT. Not after a
    // prune (the first code then makes no entry), and not at 4096, which no code reaches.
    if (M.SKIP == 0 && M.NEXT < TABLE_LIMIT) add_match(E, M.OLD, byte, M.NEXT);
    E.CUR = byte;
}

}  // namespace

std::unique_ptr<Encoder> encoder_start(Output out, const PackSettings& settings) {
    auto E = std::make_unique<Encoder>();
    E->OUT = out;
    E->SETTINGS = settings;
    E->ECHO.OUT = {nullptr, [](void*, const uint8_t*, int32_t) {}};
    return E;
}

void encode_bytes(Encoder& E, const uint8_t* bytes, size_t n) {
    if (E.FINISHED) throw std::logic_error("encode_bytes after encoder_finish");
    size_t i = 0;
    if (n > 0 && E.CUR < 0) E.CUR = bytes[i++];
    int16_t cur = E.CUR;
    for (; i < n; ++i) {
        const int16_t longer = find_match(E, cur, bytes[i]);
        if (longer >= 0) {
            cur = longer;
        } else {
            send_string(E, cur);
            begin_string(E, bytes[i]);
            cur = E.CUR;
        }
    }
    E.CUR = cur;
}

void encoder_finish(Encoder& E) {
    if (E.FINISHED) throw std::logic_error("encoder_finish called twice");
    if (E.CUR < 0) throw std::invalid_argument("no bytes to pack: a packed stream restores at least one");
    E.FINISHED = true;
    send_string(E, E.CUR);
    put_code(E, END_CODE, E.MIRROR.WIDTH);
    if (E.BIT_COUNT > 0) put_code(E, 0, static_cast<int16_t>(8 - E.BIT_COUNT));
    if (E.OUT_FILL > 0) E.OUT.WRITE(E.OUT.CTX, E.OUT_BLOCK.data(), E.OUT_FILL);
    E.OUT_FILL = 0;
}

std::vector<uint8_t> pack_memory(std::span<const uint8_t> input, const PackSettings& settings) {
    MemoryOutput sink;
    auto E = encoder_start(memory_output(sink), settings);
    encode_bytes(*E, input.data(), input.size());
    encoder_finish(*E);
    return std::move(sink.BYTES);
}

}  // namespace unflosk
