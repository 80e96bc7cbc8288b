// tests/support/checks.h -- the check flosk writes after a stream, computed the slow,
// obvious way, so that tests hold the library's fast CRC and its trailers to it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace unflosk::test {

// The CRC-32 of gzip and zip, one bit at a time: reflected 0xEDB88320, initial value and
// final xor 0xFFFFFFFF.
uint32_t crc32_bitwise(const std::vector<uint8_t>& bytes);

// The 16 bytes after a stream that restores to restored: "FLK1", the length (8 bytes,
// little-endian), the CRC (4 bytes, little-endian).
std::vector<uint8_t> check_of(const std::vector<uint8_t>& restored);

// packed, then the check of restored.
std::vector<uint8_t> with_check(std::vector<uint8_t> packed, const std::vector<uint8_t>& restored);

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts);

}  // namespace unflosk::test
