/*
 * Turns lists of code values into packed streams for tests. with_widths gives each value the width
 * in force at its place, and pack_codes joins the bits. letter_stream returns packed bytes, while
 * after_lead returns values that still have to go through pack_stream.
 */
#include "support/pack_codes.h"

namespace unflosk::test {

std::vector<uint8_t> pack_codes(const std::vector<Code>& codes) {
    std::vector<uint8_t> out;
    uint64_t bits = 0;
    int count = 0;
    for (const Code& c : codes) {
        // Fewer than 8 bits are left over from the codes before. 97 then 258, both 9 bits wide,
        // give 61 04 and a last byte 02 that holds the 2 remaining bits.
        bits |= static_cast<uint64_t>(c.VALUE & ((1 << c.WIDTH) - 1)) << count;
        count += c.WIDTH;
        while (count >= 8) {
            out.push_back(static_cast<uint8_t>(bits & 0xFF));
            bits >>= 8;
            count -= 8;
        }
    }
    if (count > 0) out.push_back(static_cast<uint8_t>(bits & 0xFF));
    return out;
}

std::vector<Code> with_widths(const std::vector<int>& values) {
    std::vector<Code> codes;
    int width = 9;
    for (size_t i = 0; i < values.size(); ++i) {
        const int v = values[i];
        codes.push_back({v, width});
        if (i == 0) continue;  // the first code is always a string, never reserved
        // The change counts from the next code on: 97, 257, 98 get widths 9, 9, 10.
        if (v == 257) ++width;
        if (v == 258) width = 9;
    }
    return codes;
}

std::vector<uint8_t> pack_stream(const std::vector<int>& values) {
    return pack_codes(with_widths(values));
}

std::string text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }
std::vector<uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> letter_stream(int n, const std::vector<int>& tail) {
    std::vector<int> codes;
    for (int i = 0; i < n; ++i) {
        codes.push_back('a' + i % 26);
        if (i % 2000 == 1999) codes.push_back(258);
    }
    codes.insert(codes.end(), tail.begin(), tail.end());
    return pack_stream(codes);
}

std::vector<int> after_lead(const std::vector<int>& codes) {
    std::vector<int> all;
    // lead_text() repeats this formula, so the two must change together. All 122 lead codes are 9
    // bits wide, which puts the first code after them at bit 1098, as LEAD_BITS says.
    for (int i = 0; i < LEAD_LETTERS; ++i) all.push_back('a' + i % 26);
    all.push_back(258);
    all.push_back(258);
    all.insert(all.end(), codes.begin(), codes.end());
    return all;
}

std::string lead_text() {
    std::string s;
    for (int i = 0; i < LEAD_LETTERS; ++i) s.push_back(static_cast<char>('a' + i % 26));
    return s;
}

}  // namespace unflosk::test
