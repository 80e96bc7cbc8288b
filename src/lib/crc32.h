// src/lib/crc32.h -- the CRC-32 of gzip and zip, which the check after each stream holds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace unflosk {

// The running CRC after n more bytes: reflected polynomial 0xEDB88320, initial value and
// final xor 0xFFFFFFFF, both applied here, so a CRC starts at 0 and chains over calls
// (crc32(crc32(0, a), b) is the CRC of a then b), as zlib's and libdeflate's do.
// libdeflate's, with carry-less multiplication where the processor has it, when the
// build found it; crc32_tables otherwise.
uint32_t crc32(uint32_t crc, const uint8_t* bytes, size_t n);

// The portable one: eight tables, eight bytes a step.
uint32_t crc32_tables(uint32_t crc, const uint8_t* bytes, size_t n);

// "libdeflate" or "tables": which one crc32 uses.
const char* crc32_implementation();

}  // namespace unflosk
