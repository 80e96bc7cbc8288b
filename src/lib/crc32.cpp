#include "lib/crc32.h"

#include <array>

#ifdef UNFLOSK_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace unflosk {

namespace {

inline constexpr uint32_t CRC_POLYNOMIAL = 0xEDB88320;  // reflected
inline constexpr int32_t CRC_TABLES = 16;               // 16 KB: 1.5 times the speed of 8 tables

// TABLES[0][b] is the CRC step of the byte b; TABLES[k][b] that of b followed by k zero
// bytes, so sixteen bytes are folded in at once.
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

// Polynomials over GF(2) modulo the CRC's, in its reflected form: bit 31 is x^0.
constexpr uint32_t X_TO_THE_0 = 1u << 31;
constexpr uint32_t X_TO_THE_8 = 1u << 23;

uint32_t multiply_mod(uint32_t a, uint32_t b) {
    uint32_t product = 0;
    for (uint32_t m = X_TO_THE_0; m != 0; m >>= 1) {
        if ((a & m) != 0) product ^= b;
        b = (b & 1) != 0 ? (b >> 1) ^ CRC_POLYNOMIAL : b >> 1;
    }
    return product;
}

}  // namespace

// The CRC's conditioning cancels out: crc(a b) is crc(a) times x^(8 |b|), plus crc(b).
uint32_t crc32_combine(uint32_t crc_a, uint32_t crc_b, int64_t length_b) {
    uint32_t power = X_TO_THE_8, shift = X_TO_THE_0;
    for (auto n = static_cast<uint64_t>(length_b); n != 0; n >>= 1) {
        if ((n & 1) != 0) shift = multiply_mod(shift, power);
        power = multiply_mod(power, power);
    }
    return multiply_mod(shift, crc_a) ^ crc_b;
}

uint32_t crc32_tables(uint32_t crc, const uint8_t* bytes, size_t n) {
    uint32_t c = ~crc;
    for (; n >= 16; n -= 16, bytes += 16) {
        const uint32_t a = load_le32(bytes) ^ c, b = load_le32(bytes + 4);
        const uint32_t d = load_le32(bytes + 8), e = load_le32(bytes + 12);
        c = TABLES[15][a & 0xFF] ^ TABLES[14][(a >> 8) & 0xFF] ^ TABLES[13][(a >> 16) & 0xFF] ^
            TABLES[12][a >> 24] ^ TABLES[11][b & 0xFF] ^ TABLES[10][(b >> 8) & 0xFF] ^
            TABLES[9][(b >> 16) & 0xFF] ^ TABLES[8][b >> 24] ^ TABLES[7][d & 0xFF] ^
            TABLES[6][(d >> 8) & 0xFF] ^ TABLES[5][(d >> 16) & 0xFF] ^ TABLES[4][d >> 24] ^
            TABLES[3][e & 0xFF] ^ TABLES[2][(e >> 8) & 0xFF] ^ TABLES[1][(e >> 16) & 0xFF] ^
            TABLES[0][e >> 24];
    }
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
