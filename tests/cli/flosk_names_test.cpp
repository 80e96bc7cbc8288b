// The built flosk under the names and options of everyday use: floskcat, --fast and --best,
// -S, and the question before an output is overwritten on a terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "support/pack_codes.h"
#include "support/run_binary.h"

namespace unflosk {
namespace {

using test::names_in;
using test::Outcome;
using test::TempDir;
using test::text;

void put(const TempDir& dir, const std::string& name, const std::string& bytes) {
    test::write_bytes(dir.at(name), test::bytes(bytes));
}

// 65 66 259 261 260 256 at 9 bits: ABABABABA, then the end code (no check).
const std::string ABABABABA = text(test::pack_stream({65, 66, 259, 261, 260, 256}));
// 65, 66, then 300 above the next entry 260 at bit 18.
const std::string DAMAGED = text(test::pack_stream({65, 66, 300, 256}));

// floskcat is flosk -dc by the last component of its name, whether a link or a copy
// starts it: every FILE restored to standard output in order, every input kept.
TEST(FloskNames, FloskcatRestoresToStandardOutput) {
    TempDir dir;
    std::filesystem::create_directory(dir.at("bin"));
    std::filesystem::create_symlink(FLOSK_BINARY, dir.at("bin/floskcat"));
    std::filesystem::copy_file(FLOSK_BINARY, dir.at("floskcat"));
    put(dir, "a.pak", ABABABABA);
    put(dir, "b.pak", ABABABABA);
    put(dir, "bad.pak", DAMAGED);
    struct Case {
        const char* WHAT;
        std::string PROGRAM;
        std::vector<std::string> ARGS;
        std::string INPUT;
        int STATUS;
        std::string OUT;
        std::string ERR;
    };
    const Case cases[] = {
        {"two files through a link", dir.at("bin/floskcat"), {"a.pak", "b.pak"}, "", 0,
         "ABABABABAABABABABA", ""},
        {"a copy, and a name that finds NAME.pak", dir.at("floskcat"), {"a"}, "", 0, "ABABABABA", ""},
        {"standard input", dir.at("bin/floskcat"), {}, ABABABABA, 0, "ABABABABA", ""},
        {"flosk's other options", dir.at("bin/floskcat"), {"-v", "--", "a.pak"}, "", 0, "ABABABABA",
         "flosk: a.pak: restored 9 bytes from 7 (no check stored), (stdout)\n"},
        {"a damaged file", dir.at("bin/floskcat"), {"bad.pak"}, "", 2, "AB",
         "flosk: bad.pak: damaged stream at byte 2, bit 2: code 300 above the next entry 260; the "
         "2 bytes before it went to standard output\n"},
        {"-t, which writes nothing", dir.at("bin/floskcat"), {"-t", "a.pak"}, "", 1, "",
         "flosk: -t writes nothing, so it takes neither -c nor -o\n"
         "Try 'flosk --help' for more information.\n"},
    };
    const std::set<std::string> before = names_in(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.WHAT);
        const Outcome o = test::run_binary(c.PROGRAM, c.ARGS, dir.PATH, c.INPUT);
        EXPECT_EQ(o.STATUS, c.STATUS);
        EXPECT_EQ(o.OUT, c.OUT);
        EXPECT_EQ(o.ERR, c.ERR);
        EXPECT_EQ(names_in(dir), before);
    }
    // Under any other name it packs, as flosk.
    std::filesystem::create_symlink(FLOSK_BINARY, dir.at("bin/floskcat2"));
    put(dir, "plain", "plain");
    const Outcome packs = test::run_binary(dir.at("bin/floskcat2"), {"plain"}, dir.PATH);
    EXPECT_EQ(packs.STATUS, 0);
    EXPECT_TRUE(test::exists(dir.at("plain.pak")));
    EXPECT_FALSE(test::exists(dir.at("plain")));
}

}  // namespace
}  // namespace unflosk
