#include "encode/encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <thread>

#include "decode/decoder.h"

namespace unflosk {

namespace {

inline constexpr int32_t MATCH_BITS = 14;
static_assert(MATCH_SLOTS == 1 << MATCH_BITS);
inline constexpr uint32_t MATCH_MASK = MATCH_SLOTS - 1;

// When to prune before the dictionary is full. A code that needs the current width's
// top bit, one at or above 2 ** (WIDTH - 1), pays for that bit in every code sent; where
// few codes need it, the entries that made the width grow are not worth their bit, and a
// prune (back to 9 bits, keeping the entries in use) packs smaller. So at the end of each
// window of PRUNE_WINDOW codes, at 10 bits or more, the encoder prunes when fewer than
// PRUNE_HIGH_CODES of them needed the top bit. Measured on executables (about 5 % smaller
// than pruning only when full) and on source text (the same size); pruning at a fixed
// fill, or when the window's bits per byte grow worse than the best window's, helped
// one and cost the other.
inline constexpr int32_t PRUNE_WINDOW = 256;
inline constexpr int32_t PRUNE_HIGH_CODES = 16;
inline constexpr int32_t PRUNE_MIN_WIDTH = 10;

inline uint32_t match_key(uint32_t prefix, uint32_t byte) { return prefix << 8 | byte; }

// A slot holds an entry's key above its code, which takes MAX_WIDTH bits.
inline uint32_t match_entry(uint32_t key, uint32_t code) { return key << MAX_WIDTH | code; }
inline uint32_t slot_key(uint32_t slot) { return slot >> MAX_WIDTH; }
inline uint32_t slot_code(uint32_t slot) { return slot & ((1u << MAX_WIDTH) - 1); }

// An entry's first slot: its prefix, a code below 4096, times 4, xor a scattering value
// of its byte across all of MATCH. The value depends on the byte alone, read ahead of
// the string matched so far, so that a search waits on a shift and an xor after the
// last step (a multiplicative hash of the key took a multiplication more in that chain,
// the string's next step, the loop's longest). Unshifted, the prefixes fill only a
// quarter of the table around each byte's value, and consecutive codes with one byte
// stand in runs: 1.6 probes a search on repetitive text instead of 1.1.
constexpr std::array<uint16_t, 256> byte_scattering() {
    std::array<uint16_t, 256> values{};
    for (uint32_t b = 0; b < 256; ++b)
        values[b] = static_cast<uint16_t>(((b + 1) * 0x9E3779B1u) >> (32 - MATCH_BITS));
    return values;
}
inline constexpr std::array<uint16_t, 256> SCATTER = byte_scattering();
static_assert(CODE_COUNT * 4 == MATCH_SLOTS);  // so that the slot needs no mask
inline uint32_t match_slot(uint32_t prefix, uint32_t byte) { return prefix << 2 ^ SCATTER[byte]; }

// The code of the entry of prefix and byte, whose key is given, or 0 for none. For none
// whose prefix is an entry, s is the free slot where its search ended. A slot of
// AFTER_BYTE holds the code with the period's tag above it; one of another tag is empty.
inline uint32_t find_entry(const PieceEncoder& E, uint32_t prefix, uint32_t byte, uint32_t key,
                           uint32_t& s) {
    if (prefix < 256) {
        // Without a branch: on random data many slots hold an older period's code, and
        // which do is no pattern a branch could learn.
        const uint32_t code = E.AFTER_BYTE[key] ^ E.TAG;
        return code < CODE_COUNT ? code : 0;
    }
    s = match_slot(prefix, byte);
    uint32_t slot;
    while ((slot = E.MATCH[s]) != 0 && slot_key(slot) != key) s = (s + 1) & MATCH_MASK;
    return slot_code(slot);
}

// A new entry, key's code; for a prefix that is an entry, in the free slot s.
inline void add_entry(PieceEncoder& E, uint32_t key, uint32_t s, uint32_t code) {
    if (key < BYTE_PREFIX_KEYS) {
        E.AFTER_BYTE[key] = static_cast<uint16_t>(code | E.TAG);
        return;
    }
    E.MATCH[s] = match_entry(key, code);
    E.FILLED[static_cast<size_t>(E.FILLED_COUNT++)] = static_cast<uint16_t>(s);
}

// No entries again. (The counts in locals: the stores to the tables could otherwise
// change them, for all the compiler knows, and it would read them at every step.)
void empty_matches(PieceEncoder& E) {
    // Many scattered stores cost more than storing the whole table in order: a dictionary
    // pruned when full has filled about a quarter of it.
    if (E.FILLED_COUNT > MATCH_SLOTS / 16) {
        E.MATCH.fill(0);
    } else {
        uint32_t* const match = E.MATCH.data();
        const uint16_t* const filled = E.FILLED.data();
        for (int32_t i = 0, n = E.FILLED_COUNT; i < n; ++i) match[filled[i]] = 0;
    }
    E.FILLED_COUNT = 0;
    // A new period's tag empties AFTER_BYTE; once the tags are used up, it is stored
    // empty, whole, in order.
    E.TAG = (E.TAG + CODE_COUNT) & 0xFFFF;
    if (E.TAG == 0) E.AFTER_BYTE.fill(0);
}

// After a prune the entries are the retained ones, renumbered; nothing else may match. No
// two entries the encoder makes have the same prefix and byte: it sends a string only when
// the string and the next byte are no entry.
void rebuild_matches(PieceEncoder& E) {
    empty_matches(E);
    uint32_t* const match = E.MATCH.data();
    uint16_t* const after_byte = E.AFTER_BYTE.data();
    uint16_t* const filled = E.FILLED.data();
    int32_t n_filled = 0;
    for (int32_t c = FIRST_CODE; c < E.NEXT; ++c) {
        // A dictionary key is match_key(PREFIX, SUFFIX).
        const uint32_t key = E.DICT.KEY[static_cast<size_t>(c)];
        if (key < BYTE_PREFIX_KEYS) {
            after_byte[key] = static_cast<uint16_t>(static_cast<uint32_t>(c) | E.TAG);
            continue;
        }
        uint32_t s = match_slot(key >> 8, key & 0xFF);
        while (match[s] != 0) s = (s + 1) & MATCH_MASK;
        match[s] = match_entry(key, static_cast<uint32_t>(c));
        filled[n_filled++] = static_cast<uint16_t>(s);
    }
    E.FILLED_COUNT = n_filled;
}

// The low 32 bits, lowest byte first.
inline void store_word(uint8_t* at, uint64_t bits) {
    auto word = static_cast<uint32_t>(bits);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
    std::memcpy(at, &word, 4);
}

void write_block(PieceEncoder& E) {
    E.OUT.WRITE(E.OUT.CTX, E.OUT_BLOCK.data(), E.OUT_FILL);
    E.OUT_FILL = 0;
}

// Codes stand back to back from the first bit, lowest bit first, whatever their widths.
// Whole 32-bit words go to the block; a block is a whole number of them.
static_assert(BLOCK_SIZE % 4 == 0);
void put_code(PieceEncoder& E, int32_t code, int32_t width) {
    E.BITS |= static_cast<uint64_t>(code) << E.BIT_COUNT;
    E.BIT_COUNT += width;
    if (E.BIT_COUNT >= 32) {
        store_word(E.OUT_BLOCK.data() + E.OUT_FILL, E.BITS);
        E.BITS >>= 32;
        E.BIT_COUNT -= 32;
        E.OUT_FILL += 4;
        if (E.OUT_FILL == BLOCK_SIZE) write_block(E);
    }
}

// Sends one string's code, whose first byte is first, and moves the mirror as the
// restorer's decoding step moves on reading it: the code is marked (a byte code's mark is
// never read) and makes the entry of OLD and its first byte; the prune adds the chains of
// the marked codes, which the restorer's counts count with them. No count of the
// restorer's can wrap: a prune comes at the latest after 3839 codes.
void send_code(PieceEncoder& E, int32_t code, uint8_t first) {
    if (!E.SENT_FIRST) {
        // The restorer reads the first code at 9 bits and takes it as a byte: no entry.
        put_code(E, code, START_WIDTH);
        E.NEXT = FIRST_CODE;
        E.WIDTH = START_WIDTH;
        E.OLD = code;
        E.SENT_FIRST = true;
        E.WINDOW_END = FIRST_CODE + PRUNE_WINDOW;
        return;
    }
    // The restorer would refuse it, by its own rule: a code not made yet, or an entry past
    // its tables.
    if (code_refusal(code, E.NEXT, E.SKIP) != Damage::NONE)
        throw std::logic_error("encoder sent a code its restorer rejects");
    // Widen only when this code does not fit: after a prune a retained entry may need
    // several steps at once. Entry codes stay at or below 4095, so 12 bits always do.
    while (code >= int32_t{1} << E.WIDTH) {
        put_code(E, WIDEN_CODE, E.WIDTH);
        ++E.WIDTH;
    }
    put_code(E, code, E.WIDTH);
    E.DICT.MARK[static_cast<size_t>(code)] = 1;
    if (E.SKIP) {
        E.SKIP = false;
    } else {
        E.DICT.KEY[static_cast<size_t>(E.NEXT)] = entry_key(E.OLD, first);
        ++E.NEXT;
    }
    E.OLD = code;
    ++E.SINCE_PRUNE;
}

// PRUNE_CODE, and the restorer's prune on the mirror.
void prune_now(PieceEncoder& E) {
    put_code(E, PRUNE_CODE, E.WIDTH);
    E.MARKED_BELOW = std::max(E.MARKED_BELOW, E.NEXT);
    E.NEXT = FIRST_CODE + fast_prune(E.DICT, E.PRUNE, E.NEXT, E.OLD);
    E.WIDTH = START_WIDTH;
    E.SKIP = true;
    rebuild_matches(E);
    E.SINCE_PRUNE = 0;
    E.WINDOW_END = E.NEXT + PRUNE_WINDOW;
    E.HIGH_CODES = 0;
}

// The string matched so far cannot take byte, whose search ended at the free slot s: send
// the string, prune if due, and begin the next string with byte.
void end_string(PieceEncoder& E, uint8_t byte, uint32_t s) {
    send_code(E, E.CUR, E.CUR_FIRST);
    const uint32_t key = match_key(static_cast<uint32_t>(E.CUR), byte);
    E.CUR = E.CUR_FIRST = byte;
    if (E.NEXT > TABLE_LIMIT || E.SINCE_PRUNE >= E.PRUNE_EVERY) {
        prune_now(E);
        return;  // the first code after a prune makes no entry
    }
    // The restorer makes the entry (code, byte) when it reads the next code, so the next
    // code may already name it: it is NEXT. Not at 4096, which no code reaches.
    if (E.NEXT < TABLE_LIMIT) add_entry(E, key, s, static_cast<uint32_t>(E.NEXT));
}

// Greedy matching, byte by byte: the first string, and the first after each prune.
size_t encode_slowly(PieceEncoder& E, const uint8_t* bytes, size_t i, size_t n) {
    if (E.CUR < 0) E.CUR = E.CUR_FIRST = bytes[i++];
    for (; i < n; ++i) {
        const auto cur = static_cast<uint32_t>(E.CUR);
        const uint32_t key = match_key(cur, bytes[i]);
        uint32_t s = 0;
        if (const uint32_t code = find_entry(E, cur, bytes[i], key, s); code != 0) {
            E.CUR = static_cast<int16_t>(code);
        } else {
            end_string(E, bytes[i], s);
            if (!E.SKIP) return i + 1;
        }
    }
    return i;
}

// The same between those strings, where every code sent makes an entry, with the
// mirror's fields in locals. Returns where it stopped: at n, or after a prune.
size_t encode_quickly(PieceEncoder& E, const uint8_t* bytes, size_t i, size_t n) {
    KeyedDictionary& D = E.DICT;
    uint32_t cur = static_cast<uint32_t>(E.CUR);
    uint32_t cur_first = E.CUR_FIRST;
    uint64_t bits = E.BITS;
    int32_t bit_count = E.BIT_COUNT;
    int32_t fill = E.OUT_FILL;
    int32_t next = E.NEXT, old = E.OLD, width = E.WIDTH;
    // Each code sent makes an entry here, so NEXT counts the codes too: a prune is due
    // when the entry at 4096 exists, or after PRUNE_EVERY codes.
    const int32_t next_at_start = next;
    const int32_t prune_at = next + std::min(TABLE_LIMIT + 1 - next, E.PRUNE_EVERY - E.SINCE_PRUNE);
    int32_t check_at = E.WHEN_FULL ? prune_at : std::min(prune_at, E.WINDOW_END);
    int32_t high = E.HIGH_CODES;
    const auto put = [&](uint32_t code) {
        bits |= static_cast<uint64_t>(code) << bit_count;
        bit_count += width;
        store_word(E.OUT_BLOCK.data() + fill, bits);  // complete once 32 bits are there
        const int32_t word = bit_count >> 5;          // 0 or 1
        fill += 4 * word;
        bits >>= 32 * word;
        bit_count &= 31;
        if (fill == BLOCK_SIZE) {
            E.OUT.WRITE(E.OUT.CTX, E.OUT_BLOCK.data(), BLOCK_SIZE);
            fill = 0;
        }
    };
    const auto save = [&] {
        E.CUR = static_cast<int16_t>(cur);
        E.CUR_FIRST = static_cast<uint8_t>(cur_first);
        E.BITS = bits;
        E.BIT_COUNT = bit_count;
        E.OUT_FILL = fill;
        E.SINCE_PRUNE += next - next_at_start;
        E.HIGH_CODES = high;
        E.NEXT = next;
        E.OLD = old;
        E.WIDTH = width;
    };

    while (i < n) {
        // The string grows while it and the next byte are an entry: the loop within,
        // which wants the registers.
        uint32_t byte = 0, key = 0, s = 0;
        for (;; ++i) {
            if (i == n) {
                save();
                return n;
            }
            byte = bytes[i];
            key = match_key(cur, byte);
            const uint32_t code = find_entry(E, cur, byte, key, s);
            if (code == 0) break;
            cur = code;
        }
        ++i;
        // Widen only when the code does not fit.
        while (cur >> width != 0) {
            put(WIDEN_CODE);
            ++width;
        }
        put(cur);
        high += static_cast<int32_t>(cur >> (width - 1));  // 0 or 1
        // The mirror's step for the code sent (see send_code).
        D.MARK[cur] = 1;
        D.KEY[static_cast<size_t>(next)] = entry_key(old, static_cast<int32_t>(cur_first));
        ++next;
        old = static_cast<int32_t>(cur);
        cur = cur_first = byte;
        if (next >= check_at) {
            if (next >= prune_at ||
                (!E.WHEN_FULL && width >= PRUNE_MIN_WIDTH && high < PRUNE_HIGH_CODES)) {
                save();
                prune_now(E);
                return i;
            }
            high = 0;
            E.WINDOW_END = next + PRUNE_WINDOW;
            check_at = E.WHEN_FULL ? prune_at : std::min(prune_at, E.WINDOW_END);
        }
        // The new entry (code, byte) is NEXT, up to 4095: no code reaches 4096.
        if (next < TABLE_LIMIT) add_entry(E, key, s, static_cast<uint32_t>(next));
    }
    save();
    return i;
}

// A piece's own bytes go here: whole blocks as they fill, then the rest.
void add_bytes(void* ctx, const uint8_t* bytes, int32_t n) {
    auto& piece = *static_cast<PackedPiece*>(ctx);
    piece.BYTES.insert(piece.BYTES.end(), bytes, bytes + n);
}

// A piece encoder as a new one starts, but for what a new piece does not read: the match
// table is emptied slot by slot and the marks cleared as far as they were set; the dictionary's
// keys above NEXT and the prune's working tables are never read before they are written.
void piece_restart(PieceEncoder& E) {
    empty_matches(E);
    const auto marked = static_cast<size_t>(std::max(E.MARKED_BELOW, E.NEXT));
    std::fill_n(E.DICT.MARK.begin(), std::min(marked, E.DICT.MARK.size()), uint8_t{0});
    E.MARKED_BELOW = 0;
    E.DICT.KEPT = 0;
    E.NEXT = FIRST_CODE;
    E.OLD = 0;
    E.WIDTH = START_WIDTH;
    E.SKIP = false;
    E.CUR = -1;
    E.CUR_FIRST = 0;
    E.SENT_FIRST = false;
    E.FINISHED = false;
    E.SINCE_PRUNE = 0;
    E.BITS = 0;
    E.BIT_COUNT = 0;
    E.OUT_FILL = 0;
    E.WINDOW_END = 0;
    E.HIGH_CODES = 0;
}

// A piece of the stream numbered index, packed after the bits E holds, to E.OUT: begun,
// fed its bytes in any number of calls, then ended; E is restarted first and holds OUT and
// those bits. Every piece after the first begins with the second of the two prunes (at 9
// bits, after the first), on a dictionary as empty as the restorer's is then; every piece
// but the last ends with its last string's code and the first prune; the last ends with
// END_CODE. Whole blocks go out; the rest stays in E. The codes do not depend on how the
// bytes are cut: each call goes on from the string matched so far.
void piece_begin(PieceEncoder& E, int64_t index, int32_t prune_every, bool when_full) {
    E.PRUNE_EVERY = prune_every;
    E.WHEN_FULL = when_full;
    if (index > 0) {
        E.NEXT = FIRST_CODE;
        E.WIDTH = START_WIDTH;
        E.SKIP = true;
        put_code(E, PRUNE_CODE, START_WIDTH);
        E.SENT_FIRST = true;
        E.WINDOW_END = FIRST_CODE + PRUNE_WINDOW;
    }
}

void piece_feed(PieceEncoder& E, std::span<const uint8_t> input) {
    for (size_t i = 0; i < input.size();) {
        if (!E.SENT_FIRST || E.SKIP) {
            i = encode_slowly(E, input.data(), i, input.size());
        } else {
            i = encode_quickly(E, input.data(), i, input.size());
        }
    }
}

void piece_end(PieceEncoder& E, bool last) {
    send_code(E, E.CUR, E.CUR_FIRST);
    put_code(E, last ? END_CODE : PRUNE_CODE, E.WIDTH);
}

void pack_piece_on(PieceEncoder& E, std::span<const uint8_t> input, int64_t index, bool last,
                   int32_t prune_every, bool when_full) {
    piece_begin(E, index, prune_every, when_full);
    piece_feed(E, input);
    piece_end(E, last);
}

// The bits E has not written go to packed after what it wrote there.
void keep_bits(PieceEncoder& E, PackedPiece& packed) {
    if (E.OUT_FILL > 0) write_block(E);
    packed.BITS = E.BITS;
    packed.BIT_COUNT = E.BIT_COUNT;
}

// The same into packed, from the first bit.
void pack_piece(PieceEncoder& E, std::span<const uint8_t> input, int64_t index, bool last,
                int32_t prune_every, bool when_full, PackedPiece& packed) {
    packed.BYTES.clear();
    packed.BYTES.reserve(input.size() * 3 / 4 + BLOCK_SIZE);
    piece_restart(E);
    E.OUT = {&packed, add_bytes};
    pack_piece_on(E, input, index, last, prune_every, when_full);
    keep_bits(E, packed);
}

// Packs the job's piece, unless another thread has taken it; throws nothing, so that any
// thread may run it.
void take_and_pack(PieceJob& J) noexcept {
    int32_t waiting = PieceJob::WAITING;
    if (!J.STATE.compare_exchange_strong(waiting, PieceJob::TAKEN)) return;
    try {
        // An encoder of its own: the one that packs on the caller's thread may be in use.
        auto E = std::make_unique<PieceEncoder>();
        pack_piece(*E, J.INPUT, J.INDEX, J.LAST, J.PRUNE_EVERY, J.WHEN_FULL, J.PACKED);
    } catch (...) {
        J.FAILED = std::current_exception();
    }
    J.INPUT = {};
    J.STATE.store(PieceJob::DONE);
    J.STATE.notify_all();
}

// What a runner is handed: a share of the job, so that it outlives an encoder that has
// moved on without it.
void run_handed_piece(void* arg) {
    const std::unique_ptr<std::shared_ptr<PieceJob>> job(
        static_cast<std::shared_ptr<PieceJob>*>(arg));
    take_and_pack(**job);
}

// The job's piece, packed: here when no thread has begun it, else once its thread is done.
void wait_for(PieceJob& J) {
    take_and_pack(J);
    for (int32_t s = J.STATE.load(); s != PieceJob::DONE; s = J.STATE.load()) J.STATE.wait(s);
}

void put_bits(Encoder& E, uint64_t bits, int32_t count) {
    E.BITS |= bits << E.BIT_COUNT;
    E.BIT_COUNT += count;
    if (E.BIT_COUNT >= 32) {
        store_word(E.OUT_BLOCK.data() + E.OUT_FILL, E.BITS);
        E.BITS >>= 32;
        E.BIT_COUNT -= 32;
        E.OUT_FILL += 4;
        if (E.OUT_FILL == BLOCK_SIZE) {
            E.OUT.WRITE(E.OUT.CTX, E.OUT_BLOCK.data(), BLOCK_SIZE);
            E.OUT_FILL = 0;
        }
    }
}

// Appends a piece's bits to the stream: its bytes are whole 32-bit words, lowest byte first.
void join(Encoder& E, const PackedPiece& piece) {
    const uint8_t* bytes = piece.BYTES.data();
    if (E.BIT_COUNT == 0) {
        // On a word's boundary (the first piece, and any after one that ended on one) the
        // bytes go in as they are, a block's room at a time.
        for (size_t i = 0; i < piece.BYTES.size();) {
            const size_t step =
                std::min(piece.BYTES.size() - i, static_cast<size_t>(BLOCK_SIZE - E.OUT_FILL));
            std::memcpy(E.OUT_BLOCK.data() + E.OUT_FILL, bytes + i, step);
            E.OUT_FILL += static_cast<int32_t>(step);
            i += step;
            if (E.OUT_FILL == BLOCK_SIZE) {
                E.OUT.WRITE(E.OUT.CTX, E.OUT_BLOCK.data(), BLOCK_SIZE);
                E.OUT_FILL = 0;
            }
        }
        put_bits(E, piece.BITS, piece.BIT_COUNT);
        return;
    }
    for (size_t i = 0; i < piece.BYTES.size(); i += 4) {
        uint32_t word;
        std::memcpy(&word, bytes + i, 4);
        if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
        put_bits(E, word, 32);
    }
    put_bits(E, piece.BITS, piece.BIT_COUNT);
}

// The stream's output, its bits and its block, lent to a piece encoder restarted for
// the next piece, which then writes straight into the stream; and given back.
void lend_stream(Encoder& E, PieceEncoder& P) {
    P.OUT = E.OUT;
    P.BITS = E.BITS;
    P.BIT_COUNT = E.BIT_COUNT;
    std::copy_n(E.OUT_BLOCK.begin(), E.OUT_FILL, P.OUT_BLOCK.begin());
    P.OUT_FILL = E.OUT_FILL;
}

void give_back_stream(Encoder& E, const PieceEncoder& P) {
    E.BITS = P.BITS;
    E.BIT_COUNT = P.BIT_COUNT;
    std::copy_n(P.OUT_BLOCK.begin(), P.OUT_FILL, E.OUT_BLOCK.begin());
    E.OUT_FILL = P.OUT_FILL;
}

PieceEncoder& here(Encoder& E) {
    if (!E.HERE) E.HERE = std::make_unique<PieceEncoder>();
    return *E.HERE;
}

int32_t prune_every(const Encoder& E) {
    return E.SETTINGS.PRUNE_EVERY > 0 ? E.SETTINGS.PRUNE_EVERY
                                      : std::numeric_limits<int32_t>::max();
}

// The oldest piece under way, packed and joined to the stream.
void join_oldest(Encoder& E) {
    const std::shared_ptr<PieceJob> job = std::move(E.UNDER_WAY.front());
    E.UNDER_WAY.pop_front();
    wait_for(*job);
    if (!E.OWN_THREADS.empty()) {
        E.OWN_THREADS.front().get();
        E.OWN_THREADS.pop_front();
    }
    if (job->FAILED) std::rethrow_exception(job->FAILED);
    join(E, job->PACKED);
}

// Hands the gathered input over as the next piece; waits for the oldest piece under way
// when THREADS are.
void hand_over(Encoder& E, bool last) {
    const int64_t index = E.PIECES++;
    if (E.THREADS > 1 && !(last && E.UNDER_WAY.empty())) {
        while (static_cast<int32_t>(E.UNDER_WAY.size()) >= E.THREADS) join_oldest(E);
        auto job = std::make_shared<PieceJob>();
        job->INPUT = std::move(E.PIECE);
        E.PIECE = {};
        job->INDEX = index;
        job->LAST = last;
        job->PRUNE_EVERY = prune_every(E);
        job->WHEN_FULL = E.SETTINGS.PRUNE_WHEN_FULL;
        const PieceRunner& runner = E.SETTINGS.RUNNER;
        if (runner.RUN == nullptr) {
            E.UNDER_WAY.push_back(job);
            E.OWN_THREADS.push_back(std::async(std::launch::async, [job] { take_and_pack(*job); }));
            return;
        }
        auto handed = std::make_unique<std::shared_ptr<PieceJob>>(job);
        if (runner.RUN(runner.CTX, run_handed_piece, handed.get()) == 0) {
            handed.release();  // the runner's now: run_handed_piece frees it
            E.UNDER_WAY.push_back(job);
            return;
        }
        // Refused: the caller's threads are busy with other work. This thread packs the
        // piece itself, once the pieces before it are in the stream, so that what it holds
        // stays one piece however many inputs are packed at once.
        E.PIECE = std::move(job->INPUT);
        while (!E.UNDER_WAY.empty()) join_oldest(E);
    }
    // Nothing is under way, so the piece's bits follow the stream's at once: it packs
    // straight into the stream's block, and no copy of its bytes is joined after it.
    PieceEncoder& P = here(E);
    piece_restart(P);
    lend_stream(E, P);
    pack_piece_on(P, E.PIECE, index, last, prune_every(E), E.SETTINGS.PRUNE_WHEN_FULL);
    give_back_stream(E, P);
    E.PIECE.clear();
}

// Nothing under way any more: each piece packed, or taken so that no thread packs it, and
// the library's own threads ended.
void drop_under_way(Encoder& E) noexcept {
    for (const auto& job : E.UNDER_WAY) {
        int32_t waiting = PieceJob::WAITING;
        if (job->STATE.compare_exchange_strong(waiting, PieceJob::TAKEN)) {
            job->STATE.store(PieceJob::DONE);
        } else {
            for (int32_t s = job->STATE.load(); s != PieceJob::DONE; s = job->STATE.load())
                job->STATE.wait(s);
        }
    }
    E.UNDER_WAY.clear();
    E.OWN_THREADS.clear();  // each waits for its thread
}

// The open piece ends: its last string, then the prune or END_CODE; the stream goes back.
void close_open(Encoder& E, bool last) {
    PieceEncoder& P = *E.HERE;
    piece_end(P, last);
    give_back_stream(E, P);
    E.OPEN = false;
    E.OPEN_FILL = 0;
}

// Up to n bytes into the open piece; none once it is full, which then ends: the caller
// gathers what follows.
size_t feed_open(Encoder& E, const uint8_t* bytes, size_t n) {
    const int64_t piece = E.SETTINGS.PIECE;
    if (piece > 0 && E.OPEN_FILL == piece) {
        close_open(E, false);
        return 0;
    }
    const size_t take = piece > 0 ? std::min(n, static_cast<size_t>(piece - E.OPEN_FILL)) : n;
    piece_feed(*E.HERE, {bytes, take});
    E.OPEN_FILL += static_cast<int64_t>(take);
    return take;
}

// Every whole byte of the bits held, with the block before them, to out; the block is then
// empty, and fewer than 8 bits stay. Between codes the block has room for the 3 bytes.
void write_whole_bytes(Output out, std::array<uint8_t, BLOCK_SIZE>& block, int32_t& fill,
                       uint64_t& bits, int32_t& count) {
    for (; count >= 8; count -= 8, bits >>= 8)
        block[static_cast<size_t>(fill++)] = static_cast<uint8_t>(bits);
    if (fill > 0) out.WRITE(out.CTX, block.data(), fill);
    fill = 0;
}

}  // namespace

Encoder::~Encoder() { drop_under_way(*this); }

void encoder_abandon(Encoder& E) noexcept {
    drop_under_way(E);
    E.OPEN = false;
    E.OPEN_FILL = 0;
}

std::unique_ptr<Encoder> encoder_start(Output out, const PackSettings& settings) {
    auto E = std::make_unique<Encoder>();
    encoder_restart(*E, out, settings);
    return E;
}

void encoder_restart(Encoder& E, Output out, const PackSettings& settings) {
    drop_under_way(E);  // what an unfinished input left under way
    E.OUT = out;
    E.SETTINGS = settings;
    int32_t threads = settings.THREADS;
    if (threads <= 0) {
        // Asked once: the count comes from a file of the system's, read at every call.
        static const auto cores = static_cast<int32_t>(std::thread::hardware_concurrency());
        threads = std::clamp(cores, 1, PACK_THREADS);
    }
    // With one piece there is nothing to do at the same time.
    E.THREADS = settings.PIECE > 0 ? threads : 1;
    E.PIECE.clear();
    E.PIECES = 0;
    E.OPEN = false;
    E.OPEN_FILL = 0;
    E.FINISHED = false;
    E.BITS = 0;
    E.BIT_COUNT = 0;
    E.OUT_FILL = 0;
}

void encode_bytes(Encoder& E, const uint8_t* bytes, size_t n) {
    if (E.FINISHED) throw std::logic_error("encode_bytes after encoder_finish");
    const int64_t piece = E.SETTINGS.PIECE;
    while (n > 0) {
        if (E.OPEN) {
            const size_t took = feed_open(E, bytes, n);
            bytes += took;
            n -= took;
            continue;
        }
        // A full piece is handed over once a byte follows it: the last piece is never empty.
        if (piece > 0 && static_cast<int64_t>(E.PIECE.size()) == piece) hand_over(E, false);
        if (E.PIECE.capacity() == 0 && piece > 0) E.PIECE.reserve(static_cast<size_t>(piece));
        const size_t take =
            piece > 0 ? std::min(n, static_cast<size_t>(piece) - E.PIECE.size()) : n;
        E.PIECE.insert(E.PIECE.end(), bytes, bytes + take);
        bytes += take;
        n -= take;
    }
}

void encoder_flush(Encoder& E) {
    if (E.FINISHED) throw std::logic_error("encoder_flush after encoder_finish");
    if (!E.OPEN && !E.PIECE.empty()) {
        // The gathered bytes are packed here while the pieces under way finish, into a
        // piece of their own; once those are joined (any that no thread has begun packed
        // here too), it follows them, and the rest of its bytes are packed straight into
        // the stream as they come. As when a piece is handed over, no more than THREADS
        // are packed at once.
        while (static_cast<int32_t>(E.UNDER_WAY.size()) >= E.THREADS) join_oldest(E);
        PieceEncoder& P = here(E);
        PackedPiece so_far;
        so_far.BYTES.reserve(E.PIECE.size() * 3 / 4 + BLOCK_SIZE);
        piece_restart(P);
        P.OUT = {&so_far, add_bytes};
        piece_begin(P, E.PIECES++, prune_every(E), E.SETTINGS.PRUNE_WHEN_FULL);
        piece_feed(P, E.PIECE);
        keep_bits(P, so_far);
        while (!E.UNDER_WAY.empty()) join_oldest(E);
        join(E, so_far);
        lend_stream(E, P);
        E.OPEN = true;
        E.OPEN_FILL = static_cast<int64_t>(E.PIECE.size());
        E.PIECE.clear();
    }
    while (!E.UNDER_WAY.empty()) join_oldest(E);
    if (E.OPEN) {
        PieceEncoder& P = *E.HERE;
        write_whole_bytes(P.OUT, P.OUT_BLOCK, P.OUT_FILL, P.BITS, P.BIT_COUNT);
    } else {
        write_whole_bytes(E.OUT, E.OUT_BLOCK, E.OUT_FILL, E.BITS, E.BIT_COUNT);
    }
}

void encoder_finish(Encoder& E) {
    if (E.FINISHED) throw std::logic_error("encoder_finish called twice");
    if (E.PIECES == 0 && E.PIECE.empty())
        throw std::invalid_argument("no bytes to pack: a packed stream restores at least one");
    E.FINISHED = true;
    if (E.OPEN) {
        close_open(E, true);
    } else {
        hand_over(E, true);
    }
    while (!E.UNDER_WAY.empty()) join_oldest(E);
    // The last partial byte is filled with zero bits; fewer than 32 bits remain, so they
    // fit the block.
    for (; E.BIT_COUNT > 0; E.BIT_COUNT -= 8, E.BITS >>= 8)
        E.OUT_BLOCK[static_cast<size_t>(E.OUT_FILL++)] = static_cast<uint8_t>(E.BITS);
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
