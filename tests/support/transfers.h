// tests/support/transfers.h -- what transfers do to packed files, for the repair's tests:
// the text-mode ones, flipped bits, and a fixture whose only repairs disagree.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace unflosk::test {

// A CR put before every LF, as a text-mode upload to DOS does.
inline std::vector<uint8_t> every_lf_after_cr(const std::vector<uint8_t>& p) {
    std::vector<uint8_t> d;
    for (uint8_t b : p) {
        if (b == '\n') d.push_back('\r');
        d.push_back(b);
    }
    return d;
}

// A CR put before each LF that is not after a CR already, as unix2dos does.
inline std::vector<uint8_t> unix2dos(const std::vector<uint8_t>& p) {
    std::vector<uint8_t> d;
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i] == '\n' && (i == 0 || p[i - 1] != '\r')) d.push_back('\r');
        d.push_back(p[i]);
    }
    return d;
}

// Every CR LF made LF, as a DOS file sent to Unix in text mode.
inline std::vector<uint8_t> crlf_to_lf(const std::vector<uint8_t>& p) {
    std::vector<uint8_t> d;
    for (size_t i = 0; i < p.size(); ++i)
        if (!(p[i] == '\r' && i + 1 < p.size() && p[i + 1] == '\n')) d.push_back(p[i]);
    return d;
}

// The bits given (counted from the file's first, lowest first) flipped.
inline std::vector<uint8_t> flipped(std::vector<uint8_t> p, std::initializer_list<size_t> bits) {
    for (size_t b : bits) p.at(b / 8) ^= static_cast<uint8_t>(1u << (b % 8));
    return p;
}

inline size_t crlf_pairs(const std::vector<uint8_t>& p) {
    size_t n = 0;
    for (size_t i = 0; i + 1 < p.size(); ++i) n += p[i] == '\r' && p[i + 1] == '\n';
    return n;
}

// The codes 236 73 136 73 95 262 125 178 266 262 2 END_CODE, 9 bits each, hold a CR LF at
// bytes 9 and 10; a DOS-to-Unix transfer leaves LF LF there, and no check. A CR put back
// before either LF restores whole, the two to different bytes: nothing tells them apart.
inline const std::vector<uint8_t> TIED_REPAIRS = {0xec, 0x92, 0x20, 0x4a, 0xf2, 0xc5, 0x60,
                                                  0x1f, 0x59, 0x0a, 0x0a, 0x00, 0x08};

}  // namespace unflosk::test
