#include "lib/restorer.h"

#include <algorithm>
#include <array>
#include <new>
#include <stdexcept>

#include "decode/checked_restore.h"
#include "decode/format.h"
#include "lib/call_error.h"
#include "lib/crc32.h"
#include "platform/failure.h"

namespace unflosk {

namespace {

// Padding that transfers and disk blocks leave: zeros, or DOS's end-of-file mark.
inline constexpr uint8_t PAD_ZERO = 0x00;
inline constexpr uint8_t PAD_EOF = 0x1A;

// The held bytes go out.
void release(Restorer& X) {
    X.HOLD = Hold::NONE;
    hand_out_buffer(X.OUT, X.HELD);
}

// The block writer's output for the stream being restored: its length and CRC for its
// check, then held, or handed out; once bytes wait for room, the decoder pauses.
void stream_bytes(void* ctx, const uint8_t* bytes, int32_t n) {
    Restorer& X = *static_cast<Restorer*>(ctx);
    X.CRC = crc32(X.CRC, bytes, static_cast<size_t>(n));
    X.LENGTH += n;
    // During decoding, not at the last block: the codes read then include a bad one.
    if (X.HOLD == Hold::FIRST_CODES && !X.STREAM_ENDED && session_bit(X.SESSION) >= NOT_PACKED_BITS)
        release(X);
    if (X.HOLD == Hold::FURTHER && static_cast<int64_t>(X.HELD.size()) + n > HOLD_LIMIT) release(X);
    if (X.HOLD != Hold::NONE) {
        // A further stream's hold is had whole at once: growing it would copy up to 1 MiB
        // and hold one and a half for the time. Released, it waits for room with the block
        // that overflowed it, and one more a pause can let through.
        constexpr auto whole = static_cast<size_t>(HOLD_LIMIT + 2 * BLOCK_SIZE);
        if (X.HOLD == Hold::FURTHER && X.HELD.capacity() < whole) X.HELD.reserve(whole);
        X.HELD.insert(X.HELD.end(), bytes, bytes + n);
        return;
    }
    hand_out(X.OUT, bytes, static_cast<size_t>(n));
    if (waiting(X.OUT)) X.SESSION.DEC.PAUSE = true;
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

enum class Step {
    ON,          // a step was made: go on
    NEED_INPUT,  // everything there is was used: the next call's bytes are needed
};

Step end_with(Restorer& X, flosk_status status) {
    X.OUTCOME = status;
    X.PHASE = Phase::ENDED;
    return Step::ON;
}

Step damaged(Restorer& X, flosk_damage kind, int64_t bit) {
    flosk_report& R = X.REPORT;
    R.damage = kind;
    R.reason = damage_reason(kind);
    R.damage_byte = static_cast<uint64_t>(bit / 8);
    R.damage_bit = static_cast<unsigned>(bit % 8);
    R.consumed = static_cast<uint64_t>((bit + 7) / 8);
    return end_with(X, FLOSK_DAMAGED);
}

// What the stream after the first must wait for before it ends: its bytes are held,
// then counted with the rest as the bytes after the last check.
Step count_to_end(Restorer& X, int64_t from, flosk_damage kind) {
    X.TRAIL_FROM = from;
    X.TRAIL_DAMAGE = kind;
    X.PHASE = Phase::TRAILING;
    return Step::ON;
}

// Bytes from the stream's start on, after the verified streams, are not a stream: none of
// them is handed out, and the output holds the verified streams whole.
Step not_a_further_stream(Restorer& X) {
    X.HELD.clear();
    X.HOLD = Hold::NONE;
    return count_to_end(X, X.STREAM_START, FLOSK_DAMAGE_AFTER_CHECK);
}

Step start_stream(Restorer& X) {
    if (!X.FURTHER && available(X.IN) == 0) {
        if (!X.IN.ENDED) return Step::NEED_INPUT;
        // The empty input is the packed form of the empty file.
        X.EMPTY = true;
        return end_with(X, FLOSK_OK);
    }
    X.STREAM_START = X.IN.OFFSET;
    X.LENGTH = 0;
    X.CRC = 0;
    X.HELD.clear();
    X.HOLD = X.FURTHER ? Hold::FURTHER : Hold::FIRST_CODES;
    X.STREAM_ENDED = false;
    session_begin(X.SESSION, source_input(X.IN), {&X, stream_bytes}, true);
    X.PHASE = Phase::STREAM;
    return Step::ON;
}

Step restore_codes(Restorer& X) {
    RestoreSession& S = X.SESSION;
    const StreamEnd end = session_decode(S, [&] {
        if (X.PROGRESS.TICK != nullptr)
            X.PROGRESS.TICK(X.PROGRESS.CTX,
                            static_cast<uint64_t>(X.STREAM_START + S.READER.CONSUMED));
    });
    if (end == StreamEnd::NEED_INPUT) return Step::NEED_INPUT;
    if (end == StreamEnd::PAUSED) return Step::ON;
    // With damage too: every byte restored before the bad code is the stream's.
    X.STREAM_ENDED = true;
    write_tail(S.WRITER);
    const StreamCheck c = stream_check(S, end, X.LENGTH);
    if (c.DAMAGE != Damage::NONE) {
        if (X.HOLD == Hold::FURTHER) return not_a_further_stream(X);
        X.REPORT.bad_code = c.BAD_CODE;
        X.REPORT.next_entry = c.NEXT;
        const int64_t bit = X.STREAM_START * 8 + c.BAD_BIT;
        if (!X.FURTHER && bit < NOT_PACKED_BITS) {
            // No packed file is already wrong this early: nothing of it is handed out.
            X.HELD.clear();
            X.HOLD = Hold::NONE;
            return damaged(X, FLOSK_DAMAGE_NOT_PACKED, bit);
        }
        release(X);
        return damaged(X, damage_kind(c.DAMAGE), bit);
    }
    if (X.HOLD == Hold::FIRST_CODES) release(X);
    if (!X.FURTHER) X.FIRST_ENDED = true;
    give_back(X.IN, c.AFTER);
    X.STREAM_END = X.STREAM_START + c.PACKED;
    X.PHASE = Phase::CHECK;
    return Step::ON;
}

// Whether bytes, fewer than a check, may still begin the stream's check.
bool may_begin_check(std::span<const uint8_t> bytes, uint64_t length) {
    std::array<uint8_t, CHECK_SIZE> check = check_trailer(length, 0);
    return std::equal(bytes.begin(),
                      bytes.begin() + static_cast<ptrdiff_t>(std::min<size_t>(bytes.size(), 12)),
                      check.begin());
}

Step read_check(Restorer& X) {
    std::array<uint8_t, CHECK_SIZE> check{};
    const size_t got = take(X.IN, check.data(), check.size());
    const std::span<const uint8_t> bytes{check.data(), got};
    const auto length = static_cast<uint64_t>(X.LENGTH);
    if (got < check.size() && !X.IN.ENDED && !(X.ONE_STREAM && !may_begin_check(bytes, length))) {
        give_back(X.IN, bytes);
        return Step::NEED_INPUT;
    }
    const CheckFit fit = fit_check(bytes, length, X.CRC);
    if (fit != CheckFit::VERIFIED && X.HOLD == Hold::FURTHER) return not_a_further_stream(X);
    ++X.REPORT.streams;
    if (fit == CheckFit::WRONG_CRC) return damaged(X, FLOSK_DAMAGE_WRONG_CHECK, X.STREAM_END * 8);
    if (fit == CheckFit::NONE) {
        give_back(X.IN, bytes);
        if (X.FURTHER) return damaged(X, FLOSK_DAMAGE_MISSING_CHECK, X.STREAM_END * 8);
        // One stream: its check cut short by the input's end is damage, as every stream's
        // restore judges the same bytes (they are not padding).
        if (X.ONE_STREAM && X.IN.ENDED && got > 0 && got < check.size() &&
            may_begin_check(bytes, length)) {
            X.REPORT.trailing = got;
            return damaged(X, FLOSK_DAMAGE_UNCHECKED_TAIL, X.STREAM_END * 8);
        }
    } else {
        if (X.HOLD == Hold::FURTHER) release(X);
        ++X.REPORT.checked;
        X.CRCS.push_back(X.CRC);
    }
    X.FIT = fit;
    X.REPORT.consumed = static_cast<uint64_t>(X.IN.OFFSET);
    if (X.ONE_STREAM) {
        X.UNUSED = take_unused(X.IN);
        return end_with(X, FLOSK_OK);
    }
    X.PHASE = Phase::AFTER;
    return Step::ON;
}

// Bytes after a stream, neither padding to the end nor nothing: a further stream after a
// verified check; after a stream without one, they may be the rest of a stream that a
// damaged code ended early, and are damage.
Step other_bytes(Restorer& X) {
    if (X.FIT == CheckFit::NONE) return count_to_end(X, X.IN.OFFSET, FLOSK_DAMAGE_UNCHECKED_TAIL);
    X.FURTHER = true;
    X.PHASE = Phase::START;
    return Step::ON;
}

Step look_after(Restorer& X) {
    if (available(X.IN) == 0) return X.IN.ENDED ? end_with(X, FLOSK_OK) : Step::NEED_INPUT;
    const uint8_t first = peek(X.IN);
    if (first != PAD_ZERO && first != PAD_EOF) return other_bytes(X);
    X.PAD_VALUE = first;
    X.PAD_RUN = 0;
    X.PHASE = Phase::PADDING;
    return Step::ON;
}

// A run of a padding value that turns out to be followed by something else is handed back
// as a run, so a long one is never stored.
Step scan_padding(Restorer& X) {
    X.PAD_RUN += take_run(X.IN, X.PAD_VALUE);
    if (available(X.IN) > 0) {
        give_back_run(X.IN, X.PAD_VALUE, X.PAD_RUN);
        return other_bytes(X);
    }
    if (!X.IN.ENDED) return Step::NEED_INPUT;
    X.REPORT.trailing = static_cast<uint64_t>(X.PAD_RUN);
    X.REPORT.padding = 1;
    X.REPORT.reason = PADDING_WARNING;
    return end_with(X, FLOSK_OK);
}

Step count_trailing(Restorer& X) {
    take_all(X.IN);
    if (!X.IN.ENDED) return Step::NEED_INPUT;
    X.REPORT.trailing = static_cast<uint64_t>(X.IN.OFFSET - X.TRAIL_FROM);
    return damaged(X, X.TRAIL_DAMAGE, X.TRAIL_FROM * 8);
}

Step advance(Restorer& X) {
    switch (X.PHASE) {
        case Phase::START:
            return start_stream(X);
        case Phase::STREAM:
            return restore_codes(X);
        case Phase::CHECK:
            return read_check(X);
        case Phase::AFTER:
            return look_after(X);
        case Phase::PADDING:
            return scan_padding(X);
        case Phase::TRAILING:
            return count_trailing(X);
        case Phase::ENDED:
            break;
    }
    return Step::ON;
}

// The fields that follow from the outcome, once it is known and everything is out.
void conclude(Restorer& X) {
    flosk_report& R = X.REPORT;
    // unflosk restores the first stream to its END_CODE and reads no further; it fails on
    // an empty file (its percentage divides by the length), and any other damage before
    // that END_CODE is its corrupt stream.
    R.classic_status = X.OUTCOME == FLOSK_ERROR ? 1 : X.EMPTY ? 1 : X.FIRST_ENDED ? 0 : 2;
    R.sound = X.OUTCOME == FLOSK_OK ||
              (X.OUTCOME == FLOSK_DAMAGED && R.damage == FLOSK_DAMAGE_AFTER_CHECK);
    if (X.OUTCOME != FLOSK_ERROR)
        R.error = FLOSK_ERROR_NONE;  // a refused set's, before the first run
}

}  // namespace

const char* damage_reason(flosk_damage damage) {
    switch (damage) {
        case FLOSK_DAMAGE_NONE:
            break;
        case FLOSK_DAMAGE_NOT_PACKED:
            return "not a packed file";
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

void restorer_reset(Restorer& X) {
    const bool one_stream = X.ONE_STREAM;
    X.IN = Source{};
    clear_delivery(X.OUT);
    X.PHASE = Phase::START;
    X.RAN = false;
    X.ONE_STREAM = one_stream;
    X.PROGRESS = {};
    X.FURTHER = false;
    X.STREAM_START = X.STREAM_END = X.LENGTH = 0;
    X.CRC = 0;
    X.HOLD = Hold::NONE;
    X.HELD.clear();
    X.FIT = CheckFit::NONE;
    X.PAD_VALUE = 0;
    X.PAD_RUN = 0;
    X.TRAIL_FROM = 0;
    X.TRAIL_DAMAGE = FLOSK_DAMAGE_NONE;
    X.EMPTY = X.FIRST_ENDED = false;
    X.CRCS.clear();
    X.UNUSED.clear();
    X.OUTCOME = X.STATUS = FLOSK_MORE;
    X.REPORT = flosk_report FLOSK_REPORT_INIT;
    X.REPORT.classic_status = 1;
}

flosk_status restorer_fail(Restorer& X, flosk_error kind, const char* reason) {
    X.REPORT.error = kind;
    X.REPORT.reason = reason;
    X.REPORT.damage = FLOSK_DAMAGE_NONE;
    X.REPORT.restored = X.OUT.SENT;
    X.OUTCOME = X.STATUS = FLOSK_ERROR;
    X.PHASE = Phase::ENDED;
    conclude(X);
    return FLOSK_ERROR;
}

flosk_status restorer_run(Restorer& X, const uint8_t* in, size_t in_size, size_t& in_pos,
                          uint8_t* out, size_t out_size, size_t& out_pos, bool end) {
    X.RAN = true;
    X.IN.IN = X.IN.IN_START = X.IN.IN_REACHED = in + in_pos;
    X.IN.IN_LEFT = in_size - in_pos;
    X.IN.ENDED = X.IN.ENDED || end;
    open_room(X.OUT, out + out_pos, out_size - out_pos);
    flosk_status status = FLOSK_MORE;
    try {
        for (;;) {
            flush_waiting(X.OUT);
            if (waiting(X.OUT)) break;
            if (X.PHASE == Phase::ENDED) {
                conclude(X);
                status = X.STATUS = X.OUTCOME;
                break;
            }
            if (advance(X) == Step::NEED_INPUT) {
                keep_rest(X.IN);
                break;
            }
        }
    } catch (const CallError& e) {
        status = restorer_fail(X, e.KIND, e.REASON);
    } catch (const Failure&) {
        // The literal steps' prune could not get its tables.
        status = restorer_fail(X, NO_MEMORY.KIND, NO_MEMORY.REASON);
    } catch (const std::bad_alloc&) {
        status = restorer_fail(X, NO_MEMORY.KIND, NO_MEMORY.REASON);
    } catch (...) {
        status = restorer_fail(X, INTERNAL.KIND, INTERNAL.REASON);
    }
    X.REPORT.restored = X.OUT.SENT;
    in_pos = in_size - X.IN.IN_LEFT;
    out_pos = out_size - X.OUT.ROOM_LEFT;
    X.IN.IN = X.IN.IN_START = X.IN.IN_REACHED = nullptr;
    X.IN.IN_LEFT = 0;
    open_room(X.OUT, nullptr, 0);
    return status;
}

}  // namespace unflosk
