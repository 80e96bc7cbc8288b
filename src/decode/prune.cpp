#include "decode/prune.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <utility>

#include "platform/failure.h"

namespace unflosk {

namespace {

// With three or more entries the procedure's last pass (gap 1) is a complete insertion
// sort, so when no two keys are equal its result is the one ascending order. A stable
// radix sort finds that order in linear time; with equal keys, whose order only the
// procedure fixes, it leaves order alone and returns false.
bool sort_distinct_keys(const int32_t* sort_key, int16_t* order, int16_t last) {
    const int32_t n = last + 1;
    for (int32_t p = 0; p < n; ++p) {
        if (sort_key[order[p]] < 0 || sort_key[order[p]] >= 1 << 24) return false;
    }
    std::array<int16_t, PRUNE_TABLE_SIZE> spare_a, spare_b;
    const int16_t* from = order;
    int16_t* to = spare_a.data();
    std::array<int32_t, 256> start;
    for (int shift = 0; shift < 24; shift += 8) {
        start.fill(0);
        for (int32_t p = 0; p < n; ++p) ++start[(sort_key[from[p]] >> shift) & 0xFF];
        for (int32_t b = 0, sum = 0; b < 256; ++b) sum += std::exchange(start[b], sum);
        for (int32_t p = 0; p < n; ++p) to[start[(sort_key[from[p]] >> shift) & 0xFF]++] = from[p];
        from = to;
        to = to == spare_a.data() ? spare_b.data() : spare_a.data();
    }
    for (int32_t p = 1; p < n; ++p) {
        if (sort_key[from[p - 1]] == sort_key[from[p]]) return false;
    }
    std::copy_n(from, n, order);
    return true;
}

}  // namespace

void sort_order(const int32_t* sort_key, int16_t* order, int16_t last) {
    if (last >= 2 && sort_distinct_keys(sort_key, order, last)) return;
    auto key = [&](int32_t p) { return sort_key[order[p]]; };
    int32_t gap = last / 2;  // truncated toward zero: 0 for last -1, 0 and 1
    do {
        const int32_t limit = last - gap;
        for (int32_t d = 0; d <= limit; ++d) {
            if (key(d) > key(d + gap)) {
                std::swap(order[d], order[d + gap]);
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
