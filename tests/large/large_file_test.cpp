// A packed file larger than 2 GiB, restored through the built program: the output exactly,
// and every percentage exactly CONSUMED * 100 / TOTAL, far past the 21,474,836 consumed
// bytes where that product leaves 32 bits. Needs about 4 GB of temporary disk.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/run_binary.h"

namespace unflosk {
namespace {

// Codes back to back, lowest bit first, written a megabyte at a time.
struct BitFile {
    std::FILE* F = nullptr;
    std::vector<uint8_t> BUF;
    uint64_t BITS = 0;  // pending bits, lowest first
    int COUNT = 0;      // 0..7 between codes
    int64_t TOTAL_BITS = 0;
    void put(int value, int width) {
        BITS |= static_cast<uint64_t>(value) << COUNT;
        COUNT += width;
        TOTAL_BITS += width;
        while (COUNT >= 8) {
            BUF.push_back(static_cast<uint8_t>(BITS));
            BITS >>= 8;
            COUNT -= 8;
        }
        if (BUF.size() >= (1u << 20)) drain();
    }
    void drain() {
        ASSERT_EQ(std::fwrite(BUF.data(), 1, BUF.size(), F), BUF.size());
        BUF.clear();
    }
    void finish() {
        if (COUNT > 0) BUF.push_back(static_cast<uint8_t>(BITS));
        COUNT = 0;
        drain();
    }
};

// 64-bit FNV-1a, fed as the bytes come.
struct Hash {
    uint64_t H = 0xcbf29ce484222325ull;
    int64_t LENGTH = 0;
    void add(uint8_t b) {
        H = (H ^ b) * 0x100000001b3ull;
        ++LENGTH;
    }
};

// What the generator knows of the stream it wrote.
struct Expected {
    Hash RESTORED;
    int64_t TOTAL = 0;              // packed bytes
    std::vector<int64_t> CONSUMED;  // at each report: after every 1024 codes
};

constexpr int BYTES_PER_SEGMENT = 3000;
constexpr int PAIRS_PER_SEGMENT = 500;

// Segment s, from an empty dictionary: a byte b at 9 bits (the first code, or the first
// after a prune: no entry), three widens, 3000 byte codes x1..x3000 at 12 bits, which make
// the entries 259 + j = (xj, xj+1) with x0 = b, then 500 of those entry codes, each
// restoring its two bytes. Two prunes then leave the dictionary empty at 9 bits for the
// next segment; the last segment ends with END_CODE instead.
void write_segment(BitFile& out, Expected& e, int64_t s, bool last, int64_t& codes) {
    auto code = [&](int value, int width) {
        out.put(value, width);
        if (++codes % 1024 == 0) e.CONSUMED.push_back((out.TOTAL_BITS + 7) / 8);
    };
    uint32_t rng = static_cast<uint32_t>(s) * 2654435761u + 12345u;
    auto next = [&] { return rng = rng * 1664525u + 1013904223u; };
    uint8_t x[BYTES_PER_SEGMENT + 1];
    x[0] = static_cast<uint8_t>(next() >> 24);
    code(x[0], 9);
    e.RESTORED.add(x[0]);
    code(257, 9);
    code(257, 10);
    code(257, 11);
    for (int i = 1; i <= BYTES_PER_SEGMENT; ++i) {
        x[i] = static_cast<uint8_t>(next() >> 24);
        code(x[i], 12);
        e.RESTORED.add(x[i]);
    }
    for (int t = 0; t < PAIRS_PER_SEGMENT; ++t) {
        const int j = static_cast<int>((next() >> 8) % BYTES_PER_SEGMENT);
        code(259 + j, 12);
        e.RESTORED.add(x[j]);
        e.RESTORED.add(x[j + 1]);
    }
    if (last) {
        code(256, 12);
    } else {
        code(258, 12);
        code(258, 9);
    }
}

Hash hash_file(const std::string& path) {
    Hash h;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return h;
    std::vector<uint8_t> buf(1 << 20);
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0)
        for (size_t i = 0; i < n; ++i) h.add(buf[i]);
    std::fclose(f);
    return h;
}

TEST(LargeFile, RestoresAPackedFileOverTwoGibibytesWithExactPercentages) {
    // 42060 bits per segment, the last 9 fewer: 409,000 segments make 2,150,317,499
    // packed bytes.
    constexpr int64_t SEGMENTS = 409000;
    test::TempDir dir;
    Expected e;
    {
        BitFile out;
        out.F = std::fopen(dir.at("big.pak").c_str(), "wb");
        ASSERT_NE(out.F, nullptr);
        int64_t codes = 0;
        for (int64_t s = 0; s < SEGMENTS; ++s) write_segment(out, e, s, s + 1 == SEGMENTS, codes);
        out.finish();
        ASSERT_EQ(std::fclose(out.F), 0);
        e.TOTAL = (out.TOTAL_BITS + 7) / 8;
        // A report comes before a code is read: none after the last code.
        if (codes % 1024 == 0) e.CONSUMED.pop_back();
    }
    ASSERT_GT(e.TOTAL, int64_t{1} << 31);

    const test::Outcome o = test::run_binary(UNFLOSK_BINARY, {"big.pak", "big.out"}, dir.PATH);
    EXPECT_EQ(o.STATUS, 0);
    const std::string first = "Unflosking...: BIG.PAK \n";
    const std::string last = "Unflosked To...: BIG.OUT\nThanks For Using UNFLOSK.EXE Version 1.2\n";
    ASSERT_GT(o.OUT.size(), first.size() + last.size());
    EXPECT_EQ(o.OUT.substr(0, first.size()), first);

    // The reports, two items each (" P " and "% done"), wrapped at 80 columns between items.
    size_t line_start = 0;
    for (size_t i = 0; i < o.OUT.size(); ++i) {
        if (o.OUT[i] != '\n') continue;
        EXPECT_LE(i - line_start, 80u);
        line_start = i + 1;
    }
    const size_t closing = o.OUT.rfind("Unflosked To...: ");
    ASSERT_NE(closing, std::string::npos);
    EXPECT_EQ(o.OUT.substr(closing), last);
    std::string reports;
    for (size_t i = first.size(); i < closing; ++i)
        if (o.OUT[i] != '\n') reports += o.OUT[i];

    std::vector<int64_t> shown;
    for (size_t at = 0; at < reports.size();) {
        const size_t done = reports.find("% done", at);
        ASSERT_NE(done, std::string::npos) << reports.substr(at, 40);
        const std::string number = reports.substr(at, done - at);  // " P "
        ASSERT_TRUE(number.size() >= 3 && number.front() == ' ' && number.back() == ' ') << number;
        shown.push_back(std::stoll(number.substr(1, number.size() - 2)));
        at = done + 6;
    }
    // One report per percentage: a report equal to the last one written is not written again.
    std::vector<int64_t> expected, consumed_at;
    for (const int64_t consumed : e.CONSUMED) {
        const int64_t percent = consumed * 100 / e.TOTAL;
        if (!expected.empty() && expected.back() == percent) continue;
        expected.push_back(percent);
        consumed_at.push_back(consumed);
    }
    ASSERT_EQ(shown, expected);
    int64_t past_32_bits = 0;
    for (const int64_t consumed : consumed_at)
        if (consumed * 100 > INT32_MAX) ++past_32_bits;
    // All but the first hundredth of the reports come where the product needs 64 bits.
    EXPECT_GT(past_32_bits, static_cast<int64_t>(shown.size()) * 98 / 100);

    const Hash restored = hash_file(dir.at("big.out"));
    EXPECT_EQ(restored.LENGTH, e.RESTORED.LENGTH);
    EXPECT_EQ(restored.H, e.RESTORED.H);
    std::printf("packed %lld bytes, restored %lld bytes, %zu reports, %lld of them past "
                "21,474,836 consumed bytes\n",
                static_cast<long long>(e.TOTAL), static_cast<long long>(e.RESTORED.LENGTH),
                shown.size(), static_cast<long long>(past_32_bits));
}

}  // namespace
}  // namespace unflosk
