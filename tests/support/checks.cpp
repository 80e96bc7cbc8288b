/*
 * Builds expected check trailers from restored bytes, one bit and one byte at a time, and joins
 * byte vectors into test inputs.
 */
#include "support/checks.h"

namespace unflosk::test {

uint32_t crc32_bitwise(const std::vector<uint8_t>& bytes) {
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t b : bytes) {
        crc ^= b;
        // The CRC is reflected, so it shifts right, and the bit shifted out decides whether the
        // polynomial is applied. Empty input gives 0.
        for (int i = 0; i < 8; ++i) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return crc ^ 0xFFFFFFFF;
}

std::vector<uint8_t> check_of(const std::vector<uint8_t>& restored) {
    std::vector<uint8_t> t = {'F', 'L', 'K', '1'};
    const uint64_t length = restored.size();
    // Shifts keep the byte order independent of the host: length 300 gives 2C 01, then six zero
    // bytes.
    for (int i = 0; i < 8; ++i) t.push_back(static_cast<uint8_t>(length >> (8 * i)));
    const uint32_t crc = crc32_bitwise(restored);
    for (int i = 0; i < 4; ++i) t.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    return t;
}

std::vector<uint8_t> with_check(std::vector<uint8_t> packed, const std::vector<uint8_t>& restored) {
    const auto t = check_of(restored);
    packed.insert(packed.end(), t.begin(), t.end());
    return packed;
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

}  // namespace unflosk::test
