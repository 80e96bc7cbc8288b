// tests/support/pack_codes.h -- writes fixtures as codes, the way the format is read.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace unflosk::test {

struct Code {
    int VALUE;  // 0..2^WIDTH - 1
    int WIDTH;  // bits
};

// Codes back to back, lowest bit first, the last byte filled with zero bits.
std::vector<uint8_t> pack_codes(const std::vector<Code>& codes);

// Values given the widths the decoder reads them at: 9 at first, one more after each 257,
// 9 again after each 258 (not for the first code, which is always a string).
std::vector<Code> with_widths(const std::vector<int>& values);

// Codes given as values only, packed at those widths, so fixtures read like the stream.
std::vector<uint8_t> pack_stream(const std::vector<int>& values);

// n byte codes of 9 bits ('a' to 'z' in turn), a PRUNE_CODE after every 2000 so that the
// dictionary never fills, then the tail: enough codes for progress reports.
std::vector<uint8_t> letter_stream(int n, const std::vector<int>& tail);

// Letters, then two prunes: the dictionary is empty again and the code after them makes no
// entry, as a stream's first code does, but past the input's first bytes, where damage is
// taken for a file that is not packed at all. So a fixture after this lead is damaged as a
// packed file is. LEAD_BITS: where the codes after it start; lead_text(): what it restores.
inline constexpr int LEAD_LETTERS = 120;
inline constexpr int64_t LEAD_BITS = (LEAD_LETTERS + 2) * 9;
std::vector<int> after_lead(const std::vector<int>& codes);
std::string lead_text();

std::string text(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> bytes(const std::string& text);

}  // namespace unflosk::test
