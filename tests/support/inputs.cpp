/*
 * Makes repeatable test data, compressible or not, and collects a call's output in a vector.
 */
#include "support/inputs.h"

#include <random>
#include <string>

namespace unflosk::test {

std::vector<uint8_t> text_bytes(size_t size) {
    std::string s;
    // The numbers run 0, 919, 838, 757 and repeat only after 1000 lines, as 7919 shares no factor
    // with 1000.
    for (int64_t i = 0; s.size() < size; ++i)
        s += "line " + std::to_string(i * 7919 % 1000) + ": packed files restore byte for byte\n";
    // Whole lines can overshoot size, so the last one is cut to fit.
    s.resize(size);
    return {s.begin(), s.end()};
}

std::vector<uint8_t> random_bytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> b(size);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

int append_bytes(void* ctx, const void* data, size_t size) {
    auto& bytes = *static_cast<std::vector<uint8_t>*>(ctx);
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
    return 0;
}

}  // namespace unflosk::test
