#include "decode/checked_restore.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "decode/decoder.h"
#include "decode/fast_decoder.h"

namespace unflosk {

namespace {

struct CountedOutput {
    Output TO;
    int64_t BYTES = 0;
};

// The writer's output: passes the bytes on and counts them.
Output counted(CountedOutput& C) {
    return {&C, [](void* ctx, const uint8_t* bytes, int32_t n) {
                auto& c = *static_cast<CountedOutput*>(ctx);
                c.TO.WRITE(c.TO.CTX, bytes, n);
                c.BYTES += n;
            }};
}

struct Unpacking {
    CountedOutput COUNT;
    RestoreSession SESSION;
};

}  // namespace

StreamCheck stream_check(const RestoreSession& S, StreamEnd end, int64_t restored) {
    StreamCheck report;
    report.DAMAGE = end == StreamEnd::END        ? Damage::NONE
                    : end == StreamEnd::PAST_END ? Damage::PAST_END
                                                 : session_refusal(S);
    report.RESTORED = restored;
    const BlockReader& R = S.READER;
    report.INPUT_ENDED = R.AT_END;
    const FastState& F = S.DEC.S;
    if (report.DAMAGE == Damage::NONE) {
        // The stream ends with the last bit of its END_CODE, or with the input when that
        // code's missing high bits are zeros; the rest of the reader's block is the
        // caller's, handed back.
        const int64_t block_base = R.CONSUMED - R.IN_POS;
        const int64_t read = block_base + R.IN_FILLED;
        report.PACKED = std::min((F.CODE_BIT + F.CODE_WIDTH + 7) / 8, read);
        report.AFTER.assign(R.IN_BLOCK.begin() + (report.PACKED - block_base),
                            R.IN_BLOCK.begin() + R.IN_FILLED);
    } else {
        report.BAD_BIT = F.CODE_BIT;
        report.BAD_WIDTH = static_cast<int16_t>(F.CODE_WIDTH);
        report.BAD_CODE = static_cast<int16_t>(F.CODE);
        report.NEXT =
            report.DAMAGE == Damage::PAST_END && S.DEC.D.NEXT == 0 ? FIRST_CODE : S.DEC.D.NEXT;
    }
    return report;
}

StreamCheck restore_checked(Input packed, Output restored, CheckProgress progress) {
    auto unpacking = std::make_unique<Unpacking>();
    Unpacking& U = *unpacking;
    U.COUNT.TO = restored;
    RestoreSession& S = U.SESSION;
    session_begin(S, packed, counted(U.COUNT), true);
    const StreamEnd end = session_decode(S, [&] {
        if (progress.TICK != nullptr) progress.TICK(progress.CTX, S.READER.CONSUMED);
    });
    // With damage too: every byte restored before the bad code goes to restored.
    write_tail(S.WRITER);
    return stream_check(S, end, U.COUNT.BYTES);
}

namespace {

// No code is wider than 12 bits, so none reaches more than 2 bytes past the last byte
// the block reader has taken; with this many bytes read ahead, the tick before a code
// knows whether the file holds all of its bits.
constexpr int64_t LOOKAHEAD = 4;
// Packed bytes kept after they went to the block reader, to read a bad code's value back.
constexpr int64_t KEPT_BEHIND = 2 * BLOCK_SIZE;

// Stands between the packed file and the block reader: reads ahead, so the end of the file
// is known before a code needs bits beyond it, and keeps the recent bytes.
struct Lookahead {
    Input SOURCE;
    std::vector<uint8_t> BUF;  // bytes BASE.. of the packed file
    int64_t BASE = 0;
    int64_t HANDED = 0;  // bytes given to the block reader
    bool ENDED = false;  // SOURCE is exhausted: BASE + BUF.size() is the file's length
};

int64_t known_end(const Lookahead& L) { return L.BASE + static_cast<int64_t>(L.BUF.size()); }

void read_ahead(Lookahead& L, int64_t want) {
    while (!L.ENDED && known_end(L) - L.HANDED < want) {
        const size_t old = L.BUF.size();
        L.BUF.resize(old + BLOCK_SIZE);
        const int32_t got = L.SOURCE.READ(L.SOURCE.CTX, L.BUF.data() + old, BLOCK_SIZE);
        L.BUF.resize(old + static_cast<size_t>(got));
        if (got < BLOCK_SIZE) L.ENDED = true;
    }
}

int32_t hand_out(void* ctx, uint8_t* bytes, int32_t n) {
    auto& L = *static_cast<Lookahead*>(ctx);
    read_ahead(L, n + LOOKAHEAD);
    const int64_t take = std::min<int64_t>(n, known_end(L) - L.HANDED);
    std::copy_n(L.BUF.begin() + (L.HANDED - L.BASE), take, bytes);
    L.HANDED += take;
    const int64_t drop = L.HANDED - KEPT_BEHIND - L.BASE;
    if (drop > 0) {
        L.BUF.erase(L.BUF.begin(), L.BUF.begin() + drop);
        L.BASE += drop;
    }
    return static_cast<int32_t>(take);
}

// The code of width bits at bit, as the code reader sees it: zero bits past the end.
int16_t code_at(const Lookahead& L, int64_t bit, int16_t width) {
    int32_t value = 0;
    for (int16_t i = 0; i < width; ++i) {
        const int64_t b = bit + i;
        const int64_t at = b / 8 - L.BASE;
        if (at < 0 || at >= static_cast<int64_t>(L.BUF.size())) continue;
        if ((L.BUF[static_cast<size_t>(at)] >> (b % 8)) & 1) value |= 1 << i;
    }
    return static_cast<int16_t>(value);
}

// Thrown from the tick before a code that the file does not hold in full.
struct RanPastEnd {};

struct LiteralUnpacking {
    Lookahead LOOK;
    CountedOutput COUNT;
    RestoreSession SESSION;  // LITERAL
    int64_t CODE_BIT = 0;    // first bit of the code about to be read (or just read)
    int16_t CODE_WIDTH = 0;
};

// A code can be right only if the file holds all its bits. The one exception is an
// END_CODE whose missing high bits are zeros, which the decoder reads as the end as well.
bool runs_past_end(const LiteralUnpacking& U) {
    const int64_t needed = (U.CODE_BIT + U.CODE_WIDTH + 7) / 8;
    if (!U.LOOK.ENDED || needed <= known_end(U.LOOK)) return false;
    return code_at(U.LOOK, U.CODE_BIT, U.CODE_WIDTH) != END_CODE;
}

}  // namespace

StreamCheck restore_checked_literal(Input packed, Output restored, CheckProgress progress) {
    auto unpacking = std::make_unique<LiteralUnpacking>();
    LiteralUnpacking& U = *unpacking;
    U.LOOK.SOURCE = packed;
    U.COUNT.TO = restored;
    RestoreSession& S = U.SESSION;
    S.LITERAL = true;
    session_begin(S, {&U.LOOK, hand_out}, counted(U.COUNT), false);
    const Decoder& D = S.DEC.D;

    StreamCheck report;
    Damage damage = Damage::NONE;
    read_ahead(U.LOOK, LOOKAHEAD);
    // Code positions are the sum of the widths read so far, which the decoder's WIDTH
    // gives before each code, whatever the readers keep of their own.
    U.CODE_WIDTH = START_WIDTH;
    if (runs_past_end(U)) {
        damage = Damage::PAST_END;
    } else {
        int32_t ticks = 0;
        try {
            const StreamEnd end = session_decode(S, [&] {
                U.CODE_BIT += U.CODE_WIDTH;
                U.CODE_WIDTH = D.WIDTH;
                if (++ticks == PROGRESS_INTERVAL) {
                    ticks = 0;
                    if (progress.TICK != nullptr) progress.TICK(progress.CTX, S.READER.CONSUMED);
                }
                if (runs_past_end(U)) throw RanPastEnd{};
            });
            if (end == StreamEnd::CORRUPT) damage = D.REFUSED;
        } catch (const RanPastEnd&) {
            damage = Damage::PAST_END;
        }
    }
    write_tail(S.WRITER);
    report.DAMAGE = damage;
    report.RESTORED = U.COUNT.BYTES;
    report.INPUT_ENDED = U.LOOK.ENDED;
    if (damage == Damage::NONE) {
        // The stream ends with the last bit of its END_CODE (or with the input, when that
        // code's missing high bits are zeros); the bytes after it are the caller's, and
        // those read ahead are handed back.
        report.PACKED = std::min((U.CODE_BIT + U.CODE_WIDTH + 7) / 8, known_end(U.LOOK));
        report.AFTER.assign(U.LOOK.BUF.begin() + (report.PACKED - U.LOOK.BASE), U.LOOK.BUF.end());
    } else {
        report.BAD_BIT = U.CODE_BIT;
        report.BAD_WIDTH = U.CODE_WIDTH;
        report.BAD_CODE = code_at(U.LOOK, U.CODE_BIT, U.CODE_WIDTH);
        report.NEXT = damage == Damage::PAST_END && D.NEXT == 0 ? FIRST_CODE : D.NEXT;
    }
    return report;
}

}  // namespace unflosk
