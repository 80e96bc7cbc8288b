/*
 * Builds the check written after a stream and tests whether given bytes are that check. Both sides
 * use the same offsets: tag at 0, length at 4, CRC at 12, so a change to one must be made in the
 * other.
 */
#include "lib/check_trailer.h"

#include <algorithm>

namespace unflosk {

namespace {

// Takes at most 8 bytes, last one first: 01 02 gives 0x0201.
uint64_t load_le(std::span<const uint8_t> bytes) {
    uint64_t v = 0;
    for (size_t i = bytes.size(); i > 0; --i) v = v << 8 | bytes[i - 1];
    return v;
}

}  // namespace

std::array<uint8_t, CHECK_SIZE> check_trailer(uint64_t length, uint32_t crc) {
    std::array<uint8_t, CHECK_SIZE> t{};
    std::copy(CHECK_TAG.begin(), CHECK_TAG.end(), t.begin());
    for (size_t i = 0; i < 8; ++i) t[4 + i] = static_cast<uint8_t>(length >> (8 * i));
    for (size_t i = 0; i < 4; ++i) t[12 + i] = static_cast<uint8_t>(crc >> (8 * i));
    return t;
}

CheckFit fit_check(std::span<const uint8_t> bytes, uint64_t length, uint32_t crc) {
    // Must come first: the reads below rely on 16 bytes being there.
    if (bytes.size() < static_cast<size_t>(CHECK_SIZE)) return CheckFit::NONE;
    if (!std::equal(CHECK_TAG.begin(), CHECK_TAG.end(), bytes.begin())) return CheckFit::NONE;
    if (load_le(bytes.subspan(4, 8)) != length) return CheckFit::NONE;
    return load_le(bytes.subspan(12, 4)) == crc ? CheckFit::VERIFIED : CheckFit::WRONG_CRC;
}

}  // namespace unflosk
