#include "lib/stream_source.h"

#include <algorithm>
#include <limits>

#include "decode/format.h"

namespace unflosk {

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
        if (h.RUN_LEFT == 0 && h.POS == h.BYTES.size()) S.BACK.pop_front();
    }
    while (got < n && !S.FROM_ENDED) {
        const int32_t ask = static_cast<int32_t>(
            std::min<size_t>(n - got, static_cast<size_t>(std::numeric_limits<int32_t>::max())));
        const int32_t read = S.FROM.READ(S.FROM.CTX, bytes + got, ask);
        got += static_cast<size_t>(read);
        if (read < ask) S.FROM_ENDED = true;
    }
    S.OFFSET += static_cast<int64_t>(got);
    return got;
}

void give_back(Source& S, std::span<const uint8_t> bytes) {
    if (bytes.empty()) return;
    HandedBack h;
    h.BYTES.assign(bytes.begin(), bytes.end());
    S.BACK.push_front(std::move(h));
    S.OFFSET -= static_cast<int64_t>(bytes.size());
}

void give_back_run(Source& S, uint8_t value, int64_t count) {
    if (count <= 0) return;
    HandedBack h;
    h.RUN_VALUE = value;
    h.RUN_LEFT = count;
    S.BACK.push_front(std::move(h));
    S.OFFSET -= count;
}

int64_t skip_to_end(Source& S) {
    std::vector<uint8_t> scratch(static_cast<size_t>(BLOCK_SIZE) * 16);
    int64_t skipped = 0;
    for (;;) {
        const size_t got = take(S, scratch.data(), scratch.size());
        skipped += static_cast<int64_t>(got);
        if (got < scratch.size()) return skipped;
    }
}

Input source_input(Source& S) {
    return {&S, [](void* ctx, uint8_t* bytes, int32_t n) {
                return static_cast<int32_t>(
                    take(*static_cast<Source*>(ctx), bytes, static_cast<size_t>(n)));
            }};
}

}  // namespace unflosk
