#include "lib/restore_streams.h"

#include <algorithm>
#include <array>
#include <vector>

#include "decode/checked_restore.h"
#include "decode/format.h"
#include "lib/check_trailer.h"
#include "lib/crc32.h"

namespace unflosk {

namespace {

// Padding that transfers and disk blocks leave: zeros, or DOS's end-of-file mark.
inline constexpr uint8_t PAD_ZERO = 0x00;
inline constexpr uint8_t PAD_EOF = 0x1A;
inline constexpr size_t SCAN_CHUNK = 1 << 16;

// The caller's sink, counted in the report as bytes go out.
struct Delivery {
    Output SINK;
    uint64_t* SENT = nullptr;
};

void deliver(Delivery& D, const uint8_t* bytes, size_t n) {
    if (n == 0) return;
    D.SINK.WRITE(D.SINK.CTX, bytes, static_cast<int32_t>(n));
    *D.SENT += n;
}

// One stream's restored bytes on their way out: their length and CRC for its check, and
// for a further stream those held back until the check verifies.
struct StreamBytes {
    Delivery* TO = nullptr;
    uint32_t CRC = 0;
    bool HOLDING = false;       // a further stream, not yet passed on
    std::vector<uint8_t> HELD;  // at most HOLD_LIMIT bytes
};

void release(StreamBytes& B) {
    deliver(*B.TO, B.HELD.data(), B.HELD.size());
    B.HELD = {};
    B.HOLDING = false;
}

Output stream_output(StreamBytes& B) {
    return {&B, [](void* ctx, const uint8_t* bytes, int32_t n) {
                auto& b = *static_cast<StreamBytes*>(ctx);
                b.CRC = crc32(b.CRC, bytes, static_cast<size_t>(n));
                if (b.HOLDING) {
                    if (static_cast<int64_t>(b.HELD.size()) + n <= HOLD_LIMIT) {
                        b.HELD.insert(b.HELD.end(), bytes, bytes + n);
                        return;
                    }
                    release(b);
                }
                deliver(*b.TO, bytes, static_cast<size_t>(n));
            }};
}

// The progress display's CONSUMED, counted from the start of the whole input.
struct StreamTicks {
    ProgressTo TO;
    int64_t BASE = 0;  // the stream's offset in the input
};

CheckProgress check_progress(StreamTicks& T) {
    if (T.TO.TICK == nullptr) return {};
    return {&T, [](void* ctx, int64_t consumed) {
                const auto& t = *static_cast<StreamTicks*>(ctx);
                t.TO.TICK(t.TO.CTX, static_cast<uint64_t>(t.BASE + consumed));
            }};
}

// The stream's first code, read without taking it: always 9 bits, zeros past the end.
int16_t peek_first_code(Source& S) {
    std::array<uint8_t, 2> b{};
    const size_t got = take(S, b.data(), b.size());
    give_back(S, {b.data(), got});
    return static_cast<int16_t>((b[0] | b[1] << 8) & 0x1FF);
}

flosk_damage damage_kind(Damage d) {
    switch (d) {
        case Damage::NONE:
            break;
        case Damage::CODE_ABOVE_NEXT:
            return FLOSK_DAMAGE_CODE_ABOVE_NEXT;
        case Damage::FOURTH_WIDEN:
            return FLOSK_DAMAGE_FOURTH_WIDEN;
        case Damage::DICTIONARY_FULL:
            return FLOSK_DAMAGE_DICTIONARY_FULL;
        case Damage::CYCLIC_CHAIN:
            return FLOSK_DAMAGE_CYCLIC_CHAIN;
        case Damage::PAST_END:
            return FLOSK_DAMAGE_TRUNCATED;
    }
    return FLOSK_DAMAGE_NONE;
}

// A packer's first code is a byte, and the second can name no entry above the first: a
// stream already wrong there is most likely no packed file at all.
bool damaged_from_start(int16_t first_code, const StreamCheck& c) {
    return first_code > 255 || c.BAD_BIT == 0 || c.BAD_BIT == START_WIDTH;
}

flosk_status damaged(flosk_report& R, flosk_damage kind, int64_t bit) {
    R.damage = kind;
    R.reason = damage_reason(kind);
    R.damage_byte = static_cast<uint64_t>(bit / 8);
    R.damage_bit = static_cast<unsigned>(bit % 8);
    R.consumed = static_cast<uint64_t>((bit + 7) / 8);
    return FLOSK_DAMAGED;
}

// What follows a stream's end or its check.
enum class Following {
    NOTHING,  // the input ends
    PADDING,  // padding to the end, counted and read, not kept
    OTHER,    // anything else: handed back whole, to be read from where the stream ended
};

// A run of a padding value that turns out to be followed by something else is handed back
// as a run, so a long one is never stored.
Following look_after(Source& S, int64_t& padding) {
    uint8_t first = 0;
    if (take(S, &first, 1) == 0) return Following::NOTHING;
    if (first != PAD_ZERO && first != PAD_EOF) {
        give_back(S, {&first, 1});
        return Following::OTHER;
    }
    int64_t run = 1;
    std::vector<uint8_t> chunk(SCAN_CHUNK);
    for (;;) {
        const size_t got = take(S, chunk.data(), chunk.size());
        const auto end = chunk.begin() + static_cast<ptrdiff_t>(got);
        const auto other = std::find_if(chunk.begin(), end, [&](uint8_t b) { return b != first; });
        run += other - chunk.begin();
        if (other != end) {
            give_back(S, {&*other, static_cast<size_t>(end - other)});
            give_back_run(S, first, run);
            return Following::OTHER;
        }
        if (got < chunk.size()) {
            padding = run;
            return Following::PADDING;
        }
    }
}

// Bytes from start on, after the verified streams, are not a stream: none of them reach
// the sink, which holds the verified streams whole.
flosk_status not_a_further_stream(Source& S, int64_t start, flosk_report& R) {
    R.trailing = static_cast<uint64_t>(S.OFFSET - start + skip_to_end(S));
    return damaged(R, FLOSK_DAMAGE_AFTER_CHECK, start * 8);
}

}  // namespace

const char* damage_reason(flosk_damage damage) {
    switch (damage) {
        case FLOSK_DAMAGE_NONE:
            break;
        case FLOSK_DAMAGE_NOT_PACKED:
            return "not a packed file (or damaged from its start)";
        case FLOSK_DAMAGE_CODE_ABOVE_NEXT:
            return "a code above the next entry";
        case FLOSK_DAMAGE_FOURTH_WIDEN:
            return "a fourth widen code: codes cannot be wider than 12 bits";
        case FLOSK_DAMAGE_DICTIONARY_FULL:
            return "a code after the dictionary is full";
        case FLOSK_DAMAGE_CYCLIC_CHAIN:
            return "a code whose chain of entries never ends";
        case FLOSK_DAMAGE_TRUNCATED:
            return "the file ends before the end code";
        case FLOSK_DAMAGE_WRONG_CHECK:
            return "the check does not match the restored bytes";
        case FLOSK_DAMAGE_UNCHECKED_TAIL:
            return "bytes after the end code of a stream without a check";
        case FLOSK_DAMAGE_MISSING_CHECK:
            return "a further stream without its check";
        case FLOSK_DAMAGE_AFTER_CHECK:
            return "bytes after the last check that are not a packed stream";
    }
    return nullptr;
}

flosk_status restore_streams(Source& S, Output sink, ProgressTo progress, flosk_report& R) {
    Delivery to{sink, &R.restored};
    bool further = false;  // the stream about to be restored follows a verified check
    for (;;) {
        const int64_t start = S.OFFSET;
        const int16_t first_code = peek_first_code(S);
        StreamBytes bytes;
        bytes.TO = &to;
        bytes.HOLDING = further;
        StreamTicks ticks{progress, start};
        const StreamCheck c =
            restore_checked(source_input(S), stream_output(bytes), check_progress(ticks));

        if (c.DAMAGE != Damage::NONE) {
            if (bytes.HOLDING) return not_a_further_stream(S, start, R);
            const flosk_damage kind =
                damaged_from_start(first_code, c) ? FLOSK_DAMAGE_NOT_PACKED : damage_kind(c.DAMAGE);
            R.bad_code = c.BAD_CODE;
            R.next_entry = c.NEXT;
            return damaged(R, kind, start * 8 + c.BAD_BIT);
        }
        give_back(S, c.AFTER);
        const int64_t end = start + c.PACKED;
        std::array<uint8_t, CHECK_SIZE> check{};
        const size_t got = take(S, check.data(), check.size());
        const CheckFit fit =
            fit_check({check.data(), got}, static_cast<uint64_t>(c.RESTORED), bytes.CRC);
        if (fit != CheckFit::VERIFIED && bytes.HOLDING) return not_a_further_stream(S, start, R);
        ++R.streams;
        if (fit == CheckFit::WRONG_CRC) return damaged(R, FLOSK_DAMAGE_WRONG_CHECK, end * 8);
        if (fit == CheckFit::NONE) {
            give_back(S, {check.data(), got});
            if (further) return damaged(R, FLOSK_DAMAGE_MISSING_CHECK, end * 8);
        } else {
            if (bytes.HOLDING) release(bytes);
            ++R.checked;
        }
        const int64_t after = S.OFFSET;
        R.consumed = static_cast<uint64_t>(after);
        int64_t padding = 0;
        switch (look_after(S, padding)) {
            case Following::NOTHING:
                return FLOSK_OK;
            case Following::PADDING:
                R.trailing = static_cast<uint64_t>(padding);
                R.padding = 1;
                R.reason = PADDING_WARNING;
                return FLOSK_OK;
            case Following::OTHER:
                if (fit == CheckFit::NONE) {
                    R.trailing = static_cast<uint64_t>(skip_to_end(S));
                    return damaged(R, FLOSK_DAMAGE_UNCHECKED_TAIL, after * 8);
                }
                further = true;
                break;
        }
    }
}

}  // namespace unflosk
