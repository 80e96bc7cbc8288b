/*
 * Computes a running CRC-32, through libdeflate when the build defines UNFLOSK_LIBDEFLATE and
 * through tables made at compile time otherwise. The table version is compiled either way.
 */
#include "lib/crc32.h"

#include <array>

#ifdef UNFLOSK_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace unflosk {

namespace {

inline constexpr uint32_t CRC_POLYNOMIAL = 0xEDB88320;  // reflected
inline constexpr int32_t CRC_TABLES = 8;

// TABLES[0][b] is the CRC step of the byte b; TABLES[k][b] that of b followed by k zero
// bytes, so eight bytes are folded in at once.
constexpr std::array<std::array<uint32_t, 256>, CRC_TABLES> make_tables() {
    std::array<std::array<uint32_t, 256>, CRC_TABLES> t{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t c = b;
        for (int i = 0; i < 8; ++i) c = (c & 1) != 0 ? (c >> 1) ^ CRC_POLYNOMIAL : c >> 1;
        t[0][b] = c;
    }
    // One more zero byte moves an entry on by one step, so each table comes from the one before
    // and t[0] must be complete first.
    for (size_t k = 1; k < CRC_TABLES; ++k)
        for (size_t b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
    return t;
}

constexpr auto TABLES = make_tables();

// Put together byte by byte, so it needs no alignment and gives the same value on any machine.
inline uint32_t load_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

uint32_t crc32_tables(uint32_t crc, const uint8_t* bytes, size_t n) {
    // Undoes the final inversion of the call before, so calls chain; a crc of 0 gives the initial
    // 0xFFFFFFFF.
    uint32_t c = ~crc;
    for (; n >= 8; n -= 8, bytes += 8) {
        const uint32_t lo = load_le32(bytes) ^ c;
        const uint32_t hi = load_le32(bytes + 4);
        // The first byte has seven more after it in the group, hence TABLES[7]; the last has none,
        // hence TABLES[0].
        c = TABLES[7][lo & 0xFF] ^ TABLES[6][(lo >> 8) & 0xFF] ^ TABLES[5][(lo >> 16) & 0xFF] ^
            TABLES[4][lo >> 24] ^ TABLES[3][hi & 0xFF] ^ TABLES[2][(hi >> 8) & 0xFF] ^
            TABLES[1][(hi >> 16) & 0xFF] ^ TABLES[0][hi >> 24];
    }
    // The 0 to 7 bytes left over, one at a time.
    for (; n > 0; --n, ++bytes) c = (c >> 8) ^ TABLES[0][(c ^ *bytes) & 0xFF];
    return ~c;
}

#ifdef UNFLOSK_LIBDEFLATE
uint32_t crc32(uint32_t crc, const uint8_t* bytes, size_t n) {
    return libdeflate_crc32(crc, bytes, n);
}
const char* crc32_implementation() { return "libdeflate"; }
#else
uint32_t crc32(uint32_t crc, const uint8_t* bytes, size_t n) { return crc32_tables(crc, bytes, n); }
const char* crc32_implementation() { return "tables"; }
#endif

}  // namespace unflosk
