/*
 * Copies the counted entries out of the dictionary, sorts indices to them instead of the entries
 * themselves, and writes them back packed from FIRST_CODE. ORDER, which sort_order permutes, says
 * which entry goes to each new slot; its inverse, RANK, turns old prefix links into new codes.
 */
#include "decode/prune.h"

#include <memory>
#include <new>
#include <utility>

#include "platform/failure.h"

namespace unflosk {

void sort_order(const int32_t* sort_key, int16_t* order, int16_t last) {
    auto key = [&](int32_t p) { return sort_key[order[p]]; };
    int32_t gap = last / 2;  // truncated toward zero: 0 for last -1, 0 and 1
    do {
        const int32_t limit = last - gap;
        for (int32_t d = 0; d <= limit; ++d) {
            // Strict, so at gap 0, where an entry meets itself, nothing swaps and the inner loop,
            // whose j would never fall, is not entered.
            if (key(d) > key(d + gap)) {
                std::swap(order[d], order[d + gap]);
                // Carries the smaller key back by gaps until its predecessor is not larger.
                for (int32_t j = d - gap, k = d; j >= 0; k = j, j -= gap) {
                    if (!(key(j) > key(k))) break;
                    std::swap(order[j], order[k]);
                }
            }
        }
        gap /= 2;
    } while (gap > 0);
}

int16_t prune(Dictionary& D, int16_t& old) {
    std::unique_ptr<PruneTables> tables(new (std::nothrow) PruneTables{});
    if (!tables) throw Failure{};
    PruneTables& T = *tables;

    int32_t n = 0;
    for (int32_t b = FIRST_CODE; b < PRUNE_SCAN_END; ++b) {
        if (D.USES[b] > 0) {
            D.USES[b] = 0;
            T.KEPT_PREFIX[n] = D.PREFIX[b];
            T.KEPT_SUFFIX[n] = D.SUFFIX[b];
            T.SORT_KEY[n] = int32_t{D.PREFIX[b]} * SORT_KEY_SCALE + int32_t{D.SUFFIX[b]};
            T.COMPACT[b] = static_cast<int16_t>(n);
            ++n;
        }
    }
    const auto last = static_cast<int16_t>(n - 1);
    for (int32_t p = 0; p <= last; ++p) T.ORDER[p] = static_cast<int16_t>(p);
    sort_order(T.SORT_KEY.data(), T.ORDER.data(), last);
    for (int32_t p = 0; p <= last; ++p) T.RANK[T.ORDER[p]] = static_cast<int16_t>(p);

    auto renumber = [&](int16_t x) {
        // With old codes 260, 270 and 300 at compact indices 0, 1 and 2, if 300 sorts first,
        // RANK[2] is 0 and 300 becomes 259.
        return x >= FIRST_CODE ? static_cast<int16_t>(FIRST_CODE + T.RANK[T.COMPACT[x]]) : x;
    };
    // The rewrite reads only the working tables, so overwriting a slot disturbs nothing.
    for (int32_t p = 0; p <= last; ++p) {
        const int16_t i = T.ORDER[p];
        D.PREFIX[FIRST_CODE + p] = renumber(T.KEPT_PREFIX[i]);
        D.SUFFIX[FIRST_CODE + p] = T.KEPT_SUFFIX[i];
    }
    old = renumber(old);
    return static_cast<int16_t>(last + 1);
}

}  // namespace unflosk
