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

// The CRC of a then b, from the CRC of a, the CRC of b and the length of b: so a search
// that changes the start of a stream's bytes knows the CRC of the whole without the rest.
uint32_t crc32_combine(uint32_t crc_a, uint32_t crc_b, int64_t length_b);

// The portable one: sixteen tables, sixteen bytes a step.
uint32_t crc32_tables(uint32_t crc, const uint8_t* bytes, size_t n);

// "libdeflate" or "tables": which one crc32 uses.
const char* crc32_implementation();

}  // namespace unflosk
