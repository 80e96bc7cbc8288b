/*
 * Serves the packed input as one sequence of bytes: the entries of BACK from the front, then the
 * caller's bytes at IN. Taking bytes moves OFFSET forward and giving them back moves it back, so
 * it stays the offset of the next byte to read. BACK_BYTES changes with each entry, because
 * available() adds it to IN_LEFT without walking the deque. IN is valid only during one
 * restorer_run, so keep_rest must copy what is left before a call that needs more input returns.
 */
#include "lib/stream_source.h"

#include <algorithm>

#include "decode/format.h"

namespace unflosk {

namespace {

// Keeps a used-up entry from staying at the front, where peek would index past the end of BYTES. A
// finished run passes the test too, since its BYTES is empty and POS is 0.
void drop_front_if_used(Source& S) {
    const HandedBack& h = S.BACK.front();
    if (h.RUN_LEFT == 0 && h.POS == h.BYTES.size()) S.BACK.pop_front();
}

}  // namespace

uint8_t peek(const Source& S) {
    if (!S.BACK.empty()) {
        const HandedBack& h = S.BACK.front();
        return h.RUN_LEFT > 0 ? h.RUN_VALUE : h.BYTES[h.POS];
    }
    return *S.IN;
}

size_t take(Source& S, uint8_t* bytes, size_t n) {
    size_t got = 0;
    while (got < n && !S.BACK.empty()) {
        HandedBack& h = S.BACK.front();
        size_t step;
        if (h.RUN_LEFT > 0) {
            step =
                static_cast<size_t>(std::min<int64_t>(h.RUN_LEFT, static_cast<int64_t>(n - got)));
            std::fill_n(bytes + got, step, h.RUN_VALUE);
            h.RUN_LEFT -= static_cast<int64_t>(step);
        } else {
            step = std::min(n - got, h.BYTES.size() - h.POS);
            std::copy_n(h.BYTES.data() + h.POS, step, bytes + got);
            h.POS += step;
        }
        got += step;
        S.BACK_BYTES -= static_cast<int64_t>(step);
        drop_front_if_used(S);
    }
    // Nonzero only once BACK is empty: with a run of 3 in BACK, 5 caller's bytes and n = 6, the
    // run gives 3 and IN gives 3.
    const size_t step = std::min(n - got, S.IN_LEFT);
    std::copy_n(S.IN, step, bytes + got);
    S.IN += step;
    S.IN_LEFT -= step;
    got += step;
    S.OFFSET += static_cast<int64_t>(got);
    return got;
}

int64_t take_run(Source& S, uint8_t value) {
    int64_t run = 0;
    while (!S.BACK.empty()) {
        HandedBack& h = S.BACK.front();
        int64_t step;
        if (h.RUN_LEFT > 0) {
            if (h.RUN_VALUE != value) break;
            step = h.RUN_LEFT;
            h.RUN_LEFT = 0;
        } else {
            const auto from = h.BYTES.begin() + static_cast<ptrdiff_t>(h.POS);
            step = std::find_if(from, h.BYTES.end(), [&](uint8_t b) { return b != value; }) - from;
            h.POS += static_cast<size_t>(step);
        }
        run += step;
        S.BACK_BYTES -= step;
        // Worked out before the drop, which may destroy h. For value 0 and BYTES {0, 0, 5}, step
        // is 2 and the 5 stays in front, so the run ends here.
        const bool other = h.RUN_LEFT == 0 && h.POS < h.BYTES.size();
        drop_front_if_used(S);
        if (other) break;
    }
    if (S.BACK.empty()) {
        const uint8_t* other =
            std::find_if(S.IN, S.IN + S.IN_LEFT, [&](uint8_t b) { return b != value; });
        const auto step = static_cast<size_t>(other - S.IN);
        S.IN = other;
        S.IN_LEFT -= step;
        run += static_cast<int64_t>(step);
    }
    S.OFFSET += run;
    return run;
}

int64_t take_all(Source& S) {
    const int64_t all = available(S);
    S.BACK.clear();
    S.BACK_BYTES = 0;
    S.IN += S.IN_LEFT;
    S.IN_LEFT = 0;
    S.OFFSET += all;
    return all;
}

void give_back(Source& S, std::span<const uint8_t> bytes) {
    // An entry without bytes must not enter BACK, as peek relies on the front one having a byte.
    if (bytes.empty()) return;
    // With nothing handed back before them, the last bytes taken in this call are the
    // caller's: a step back reads them again.
    if (S.BACK.empty() && S.IN_START != nullptr &&
        bytes.size() <= static_cast<size_t>(S.IN - S.IN_START)) {
        S.IN_REACHED = std::max(S.IN_REACHED, S.IN);
        S.IN -= bytes.size();
        S.IN_LEFT += bytes.size();
        S.OFFSET -= static_cast<int64_t>(bytes.size());
        return;
    }
    // Copied when the bytes reach back past this call's input, or must go before entries already
    // in BACK.
    HandedBack h;
    h.BYTES.assign(bytes.begin(), bytes.end());
    S.BACK.push_front(std::move(h));
    S.BACK_BYTES += static_cast<int64_t>(bytes.size());
    S.OFFSET -= static_cast<int64_t>(bytes.size());
}

void give_back_run(Source& S, uint8_t value, int64_t count) {
    if (count <= 0) return;
    HandedBack h;
    h.RUN_VALUE = value;
    h.RUN_LEFT = count;
    S.BACK.push_front(std::move(h));
    S.BACK_BYTES += count;
    S.OFFSET -= count;
}

void keep_rest(Source& S) {
    if (S.IN_LEFT == 0) return;
    HandedBack h;
    h.BYTES.assign(S.IN, S.IN + S.IN_LEFT);
    // At the back, since these bytes follow everything in BACK; OFFSET stays, as they are still
    // unread.
    S.BACK.push_back(std::move(h));
    S.BACK_BYTES += static_cast<int64_t>(S.IN_LEFT);
    S.IN += S.IN_LEFT;
    S.IN_LEFT = 0;
}

std::vector<uint8_t> take_unused(Source& S) {
    std::vector<uint8_t> bytes;
    for (const HandedBack& h : S.BACK) {
        if (h.RUN_LEFT > 0) {
            bytes.insert(bytes.end(), static_cast<size_t>(h.RUN_LEFT), h.RUN_VALUE);
        } else {
            bytes.insert(bytes.end(), h.BYTES.begin() + static_cast<ptrdiff_t>(h.POS),
                         h.BYTES.end());
        }
    }
    // With 20 bytes given, 16 taken and 4 handed back in place, IN is at 12 and IN_REACHED at 16:
    // those 4 are returned, and the last 4 stay the caller's.
    if (S.IN_REACHED > S.IN) {
        const auto n = static_cast<size_t>(S.IN_REACHED - S.IN);
        bytes.insert(bytes.end(), S.IN, S.IN_REACHED);
        S.IN += n;
        S.IN_LEFT -= n;
        S.OFFSET += static_cast<int64_t>(n);
    }
    return bytes;
}

Input source_input(Source& S) {
    Input in;
    // The Input keeps a pointer to S, so S must stay in place while it is used.
    in.CTX = &S;
    in.READ = [](void* ctx, uint8_t* bytes, int32_t n) {
        return static_cast<int32_t>(
            take(*static_cast<Source*>(ctx), bytes, static_cast<size_t>(n)));
    };
    in.AVAILABLE = [](void* ctx) { return available(*static_cast<const Source*>(ctx)); };
    in.ENDED = [](void* ctx) { return static_cast<const Source*>(ctx)->ENDED; };
    return in;
}

}  // namespace unflosk
