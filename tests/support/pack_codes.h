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

// Codes given as values only; the width starts at 9, grows by one after each 257 and
// returns to 9 after each 258 (not for the first code, which is always a string), as the
// decoder's does, so fixtures read like the stream.
std::vector<uint8_t> pack_stream(const std::vector<int>& values);

// n byte codes of 9 bits ('a' to 'z' in turn), a PRUNE_CODE after every 2000 so that the
// dictionary never fills, then the tail: enough codes for progress reports.
std::vector<uint8_t> letter_stream(int n, const std::vector<int>& tail);

std::string text(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> bytes(const std::string& text);

}  // namespace unflosk::test
