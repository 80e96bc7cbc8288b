// src/lib/check_trailer.h -- the 16 bytes flosk writes after each stream, so that a
// restore can prove its bytes right. Restorers of the format stop at END_CODE and never
// read them.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace unflosk {

// The tag "FLK1", the restored length (8 bytes, little-endian), then the CRC-32 of the
// restored bytes (4 bytes, little-endian), from the first whole byte after END_CODE's
// last bit.
inline constexpr std::array<uint8_t, 4> CHECK_TAG = {0x46, 0x4C, 0x4B, 0x31};
inline constexpr int32_t CHECK_SIZE = 16;

std::array<uint8_t, CHECK_SIZE> check_trailer(uint64_t length, uint32_t crc);

enum class CheckFit {
    NONE,       // not this stream's check: too short, another tag, or another length
    VERIFIED,   // this stream's check, and the CRC agrees
    WRONG_CRC,  // this stream's check (tag and length), but the CRC differs: damage
};

// bytes: what follows the stream, up to CHECK_SIZE of them.
CheckFit fit_check(std::span<const uint8_t> bytes, uint64_t length, uint32_t crc);

}  // namespace unflosk
