// tests/support/context_run.h -- a restorer or packer context driven as a caller drives it,
// in input pieces and output rooms of the sizes given, held to the contexts' contract.
// Header only: the fuzz targets use it too, without the test library.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <span>
#include <string_view>
#include <vector>

#include "flosk.h"

namespace unflosk::test {

// How a caller cuts its input and sizes its room: the size of the next piece or room.
using Sizes = std::function<size_t()>;
inline Sizes every(size_t n) {
    return [n] { return n; };
}
inline Sizes random_sizes(uint32_t seed, size_t most) {
    auto rng = std::make_shared<std::mt19937>(seed);
    return [rng, most] { return 1 + (*rng)() % most; };
}

struct Feeding {
    Sizes INPUT;
    Sizes ROOM;
    bool END_ALONE = false;  // end given on a call of its own, after the last piece
    // A packer: flosk_packer_flush, in rooms of ROOM's sizes to FLOSK_OK, once every
    // FLUSH_EVERY pieces are consumed (0: never).
    size_t FLUSH_EVERY = 0;
};

struct ContextRun {
    flosk_status STATUS = FLOSK_ERROR;
    flosk_report REPORT = FLOSK_REPORT_INIT;
    std::vector<uint8_t> OUT;
    // The contract: FLOSK_MORE only once all of in is consumed or out is full, an ending
    // within a bound of calls, and the report's status that of the ending.
    bool CONTRACT_KEPT = true;
};

// The next piece once the last is consumed, end once the whole input has been given, what
// comes out in rooms of the sizes given; a flush, where asked for, before the next piece.
template <class Context>
ContextRun drive(Context* c, flosk_status (*run)(Context*, flosk_in*, flosk_out*, int),
                 flosk_status (*report)(const Context*, flosk_report*),
                 std::span<const uint8_t> input, const Feeding& f,
                 flosk_status (*flush)(Context*, flosk_out*) = nullptr) {
    ContextRun o;
    flosk_in in{input.data(), 0, 0};
    std::vector<uint8_t> room;
    bool given_all = input.empty() && !f.END_ALONE;
    size_t pieces = 0;
    bool flush_due = false;
    for (int64_t calls = 0;; ++calls) {
        if (calls > 200'000'000) {
            o.CONTRACT_KEPT = false;
            break;
        }
        if (flush_due && in.pos == in.size) {
            flush_due = false;
            for (int64_t flushes = 0; o.CONTRACT_KEPT; ++flushes) {
                room.resize(f.ROOM());
                flosk_out out{room.data(), room.size(), 0};
                const flosk_status status = flush(c, &out);
                o.OUT.insert(o.OUT.end(), room.begin(),
                             room.begin() + static_cast<ptrdiff_t>(out.pos));
                if (status == FLOSK_OK) break;
                // MORE only with the room full, and within a bound of calls.
                if (status != FLOSK_MORE || out.pos != out.size || flushes > 100'000'000)
                    o.CONTRACT_KEPT = false;
            }
            if (!o.CONTRACT_KEPT) break;
        }
        if (in.pos == in.size && in.size < input.size()) {
            in.size = std::min(input.size(), in.size + f.INPUT());
            flush_due = flush != nullptr && f.FLUSH_EVERY > 0 && ++pieces % f.FLUSH_EVERY == 0;
            if (in.size == input.size() && !f.END_ALONE) given_all = true;
        } else if (in.pos == in.size) {
            given_all = true;
        }
        room.resize(f.ROOM());
        flosk_out out{room.data(), room.size(), 0};
        o.STATUS = run(c, &in, &out, given_all ? 1 : 0);
        o.OUT.insert(o.OUT.end(), room.begin(), room.begin() + static_cast<ptrdiff_t>(out.pos));
        if (o.STATUS != FLOSK_MORE) break;
        if (in.pos != in.size && out.pos != out.size) {
            o.CONTRACT_KEPT = false;
            break;
        }
    }
    if (report(c, &o.REPORT) != o.STATUS) o.CONTRACT_KEPT = false;
    return o;
}

inline ContextRun run_restorer(flosk_restorer* r, std::span<const uint8_t> input,
                               const Feeding& f) {
    return drive(r, flosk_restorer_run, flosk_restorer_report, input, f);
}
inline ContextRun run_packer(flosk_packer* p, std::span<const uint8_t> input, const Feeding& f) {
    return drive(p, flosk_packer_run, flosk_packer_report, input, f, flosk_packer_flush);
}

// The one-shot restore of the same bytes, for comparison.
inline ContextRun restore_whole(std::span<const uint8_t> input) {
    ContextRun o;
    o.STATUS = flosk_restore(
        input.data(), input.size(),
        [](void* ctx, const void* data, size_t n) {
            auto& out = *static_cast<std::vector<uint8_t>*>(ctx);
            out.insert(out.end(), static_cast<const uint8_t*>(data),
                       static_cast<const uint8_t*>(data) + n);
            return 0;
        },
        &o.OUT, &o.REPORT);
    return o;
}

// Whether two restores gave the same bytes, status and every field of the report.
inline bool same_outcome(const ContextRun& a, const ContextRun& b) {
    const flosk_report &x = a.REPORT, &y = b.REPORT;
    const bool same_reason =
        (x.reason == nullptr) == (y.reason == nullptr) &&
        (x.reason == nullptr || std::string_view(x.reason) == std::string_view(y.reason));
    return a.STATUS == b.STATUS && a.OUT == b.OUT && x.restored == y.restored &&
           x.consumed == y.consumed && x.damage_byte == y.damage_byte &&
           x.damage_bit == y.damage_bit && same_reason && x.streams == y.streams &&
           x.checked == y.checked && x.trailing == y.trailing && x.padding == y.padding &&
           x.damage == y.damage && x.bad_code == y.bad_code && x.next_entry == y.next_entry &&
           x.error == y.error && x.classic_status == y.classic_status && x.sound == y.sound;
}

}  // namespace unflosk::test
