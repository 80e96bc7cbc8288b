// src/decode/dictionary.h -- the entries of the packed format's adaptive dictionary.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "decode/format.h"

namespace unflosk {

// Entries are the codes FIRST_CODE..NEXT - 1, each the string of PREFIX followed by the
// byte SUFFIX. Slots at NEXT and above are free but may hold stale entries from before a
// prune. 16-bit signed throughout, as the format's counts and renumbering depend on it.
struct Dictionary {
    std::array<int16_t, TABLE_SIZE> PREFIX{};  // a byte code or a lower entry code
    std::array<int16_t, TABLE_SIZE> SUFFIX{};  // the first byte of the string decoded next
    std::array<int16_t, TABLE_SIZE> USES{};    // codes since the last prune with it on their chain
};

// Counts wrap as 16-bit values do; only a count above 0 keeps an entry at a prune.
inline void count_use(Dictionary& D, int16_t code) {
    auto& uses = D.USES[static_cast<size_t>(code)];
    uses = static_cast<int16_t>(uses + 1);
}

}  // namespace unflosk
