// The catalogue of fixture streams in tests/data: every file in bad/ ends as a corrupt
// stream (or as its NAME.ending file says), every file in good/ restores exactly to its
// NAME.out, both in memory and through the built program. The fixtures listed here are
// written from their codes; UNFLOSK_WRITE_FIXTURES=1 rewrites them in the source tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run/memory_run.h"
#include "support/pack_codes.h"
#include "support/run_binary.h"

namespace unflosk {
namespace {

namespace fs = std::filesystem;
using test::Code;
using test::pack_codes;
using test::pack_stream;

const fs::path DATA = UNFLOSK_TEST_DATA;

// 'a', then every code equal to NEXT from 259 to last: each adds one more 'a', so the
// stream restores 1 + 2 + ... + (last - 257) bytes.
std::vector<int> a_run_to(int last) {
    std::vector<int> codes = {97};
    for (int c = 259; c <= last; ++c) codes.push_back(c);
    return codes;
}
std::vector<int> plus(std::vector<int> codes, std::initializer_list<int> more) {
    codes.insert(codes.end(), more);
    return codes;
}
// END_CODE at the width given, then one-bits to the end of its byte and two more bytes:
// nothing after END_CODE is read.
std::vector<uint8_t> end_at(int width) {
    std::vector<Code> codes = {{65, 9}};
    for (int w = 9; w < width; ++w) codes.push_back({257, w});
    codes.push_back({66, width});
    codes.push_back({256, width});
    codes.push_back({0xFFFFFF, 24});
    return pack_codes(codes);
}

struct Fixture {
    const char* NAME;  // the file in bad/ or good/
    std::vector<uint8_t> PACKED;
    std::string RESTORED;  // good/ only: NAME.out
    const char* ENDING;    // bad/ only, when not a corrupt stream: NAME.ending
};

std::vector<Fixture> bad_fixtures() {
    return {
        {"code-above-next-as-second-code", pack_stream({65, 260}), "", nullptr},
        // 15051 bytes: three blocks are in the file when 432 (NEXT is 431) comes.
        {"code-above-next-after-three-blocks", pack_stream(plus(a_run_to(430), {432})), "",
         nullptr},
        {"code-above-next-at-twelve-bits", pack_stream({65, 66, 257, 257, 257, 262}), "", nullptr},
        {"fourth-widen", pack_stream({65, 66, 257, 257, 257, 67, 257}), "", nullptr},
        // A prune goes back to 9 bits: two widens before it and three after it are fine.
        {"fourth-widen-after-a-prune", pack_stream({65, 257, 257, 258, 257, 257, 257, 66, 257}), "",
         nullptr},
        // Cut short before END_CODE: the zero codes past the end fill the dictionary.
        {"truncated-worked-prune-example",
         pack_stream({66, 65, 259, 66, 262, 263, 261, 65, 266, 258, 260, 68, 67, 66}), "", nullptr},
        {"truncated-at-twelve-bits", pack_stream({65, 257, 257, 257, 66, 67}), "", nullptr},
        // After the worked example's prune NEXT is 264: 264 as the first code after it
        // counts the empty slot 264 and makes no entry, so OLD becomes 264 and the entry
        // that 67 makes at 264 has itself as PREFIX. Naming it walks the cycle.
        {"cyclic-chain-after-a-prune",
         pack_stream({66, 65, 259, 66, 262, 263, 261, 65, 266, 258, 264, 67, 264}), "", nullptr},
        // The same cycle at 260; its count is above 0, so the next prune retains it and
        // renumbers its PREFIX to its own new code.
        {"cyclic-chain-kept-by-a-prune", pack_stream({65, 66, 259, 258, 260, 67, 258, 260}), "",
         nullptr},
        // Zeros only: the first report cannot divide by a length of 0.
        {"empty", {}, "", "failure"},
    };
}

std::vector<Fixture> good_fixtures() {
    return {
        // The first code is never reserved: 256..258 restore the bytes 0..2 and become OLD.
        {"first-code-256", pack_stream({256, 259, 256}), std::string(3, '\0'), nullptr},
        {"first-code-257-does-not-widen", pack_stream({257, 66, 256}),
         "\x01"
         "B",
         nullptr},
        {"first-code-258-does-not-prune", pack_stream({258, 259, 256}), "\x02\x02\x02", nullptr},
        // Nothing counted: nothing retained, 66 makes no entry, 259 restores BB.
        {"prune-as-second-code", pack_stream({65, 258, 66, 259, 256}), "ABBB", nullptr},
        {"prune-as-second-code-then-twelve-bits",
         pack_stream({65, 258, 257, 257, 257, 66, 259, 256}), "ABBB", nullptr},
        {"end-at-9-bits", end_at(9), "AB", nullptr},
        {"end-at-10-bits", end_at(10), "AB", nullptr},
        {"end-at-11-bits", end_at(11), "AB", nullptr},
        {"end-at-12-bits", end_at(12), "AB", nullptr},
    };
}

std::string read_text(const fs::path& p) { return test::text(test::read_bytes(p.string())); }

std::vector<fs::path> packed_files(const char* dir) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(DATA / dir))
        if (e.path().extension() == ".pak") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(StreamCatalogue, FixturesHoldTheirCodes) {
    const bool write = std::getenv("UNFLOSK_WRITE_FIXTURES") != nullptr;
    const struct {
        const char* DIR;
        std::vector<Fixture> FIXTURES;
    } sets[] = {{"bad", bad_fixtures()}, {"good", good_fixtures()}};
    for (const auto& set : sets) {
        const bool good = std::string(set.DIR) == "good";
        for (const Fixture& f : set.FIXTURES) {
            SCOPED_TRACE(f.NAME);
            const std::string base = (DATA / set.DIR / f.NAME).string();
            if (write) {
                fs::create_directories(DATA / set.DIR);
                test::write_bytes(base + ".pak", f.PACKED);
                if (good) test::write_bytes(base + ".out", test::bytes(f.RESTORED));
                if (f.ENDING != nullptr) test::write_bytes(base + ".ending", test::bytes(f.ENDING));
            }
            EXPECT_EQ(test::read_bytes(base + ".pak"), f.PACKED);
            if (good) {
                EXPECT_EQ(read_text(base + ".out"), f.RESTORED);
            }
            if (f.ENDING != nullptr) {
                EXPECT_EQ(read_text(base + ".ending"), f.ENDING);
            }
        }
    }
}

const std::string WARNING_LINE = "WARNING...: CANNOT UNFLOSK FILE!\n";
const std::string FAILURE_LINES = "File(s) NOT Found!\nOr NOT Accessable!\n";
const std::string PACKED_LINE = "Unflosking...: IN.PAK \n";

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(StreamCatalogue, EveryBadFileEndsAsStated) {
    const auto files = packed_files("bad");
    ASSERT_FALSE(files.empty());
    for (const fs::path& p : files) {
        SCOPED_TRACE(p.filename().string());
        fs::path ending_file = p;
        ending_file.replace_extension(".ending");
        const std::string ending = fs::exists(ending_file) ? read_text(ending_file) : "corrupt";
        ASSERT_TRUE(ending == "corrupt" || ending == "failure") << ending;
        const auto packed = test::read_bytes(p.string());

        const MemoryRestore r = restore_memory(packed);
        EXPECT_EQ(r.END, ending == "corrupt" ? Ending::CORRUPT : Ending::FAILURE);

        test::TempDir dir;
        test::write_bytes(dir.at("in.pak"), packed);
        const test::Outcome o = test::run_binary(UNFLOSK_BINARY, {"in.pak", "out.bin"}, dir.PATH);
        EXPECT_EQ(o.OUT.substr(0, PACKED_LINE.size()), PACKED_LINE);
        if (ending == "corrupt") {
            EXPECT_EQ(o.STATUS, 2);
            EXPECT_TRUE(ends_with(o.OUT, WARNING_LINE)) << o.OUT;
            EXPECT_FALSE(test::exists(dir.at("out.bin")));
        } else {
            EXPECT_EQ(o.STATUS, 1);
            EXPECT_TRUE(ends_with(o.OUT, FAILURE_LINES)) << o.OUT;
        }
    }
}

TEST(StreamCatalogue, EveryGoodFileRestoresExactly) {
    const auto files = packed_files("good");
    ASSERT_FALSE(files.empty());
    for (const fs::path& p : files) {
        SCOPED_TRACE(p.filename().string());
        fs::path out = p;
        out.replace_extension(".out");
        ASSERT_TRUE(fs::exists(out));
        const auto packed = test::read_bytes(p.string());
        const auto expected = test::read_bytes(out.string());

        const MemoryRestore r = restore_memory(packed);
        EXPECT_EQ(r.END, Ending::RESTORED);
        EXPECT_EQ(r.BYTES, expected);

        test::TempDir dir;
        test::write_bytes(dir.at("in.pak"), packed);
        const test::Outcome o = test::run_binary(UNFLOSK_BINARY, {"in.pak", "out.bin"}, dir.PATH);
        EXPECT_EQ(o.STATUS, 0);
        EXPECT_EQ(o.OUT.substr(0, PACKED_LINE.size()), PACKED_LINE);
        EXPECT_TRUE(ends_with(
            o.OUT, "Unflosked To...: OUT.BIN\nThanks For Using UNFLOSK.EXE Version 1.2\n"))
            << o.OUT;
        EXPECT_EQ(test::read_bytes(dir.at("out.bin")), expected);
    }
}

}  // namespace
}  // namespace unflosk
