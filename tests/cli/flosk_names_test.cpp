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

using test::get;
using test::put;

// 65 66 259 261 260 256 at 9 bits: ABABABABA, then the end code (no check).
const std::string ABABABABA = text(test::pack_stream({65, 66, 259, 261, 260, 256}));
// 150 literal A's, then 500 above the next entry 408 at bit 1350 (byte 168, bit 6): past
// the first 128 bytes, so damage and not a file that is not packed.
std::string damaged() {
    std::vector<int> codes(150, 65);
    codes.insert(codes.end(), {500, 256});
    return text(test::pack_stream(codes));
}

// floskcat is flosk -dc by the last component of its name, whether a link or a copy
// starts it: every FILE restored to standard output in order, every input kept.
TEST(FloskNames, FloskcatRestoresToStandardOutput) {
    TempDir dir;
    std::filesystem::create_directory(dir.at("bin"));
    std::filesystem::create_symlink(FLOSK_BINARY, dir.at("bin/floskcat"));
    std::filesystem::copy_file(FLOSK_BINARY, dir.at("floskcat"));
    put(dir, "a.pak", ABABABABA);
    put(dir, "b.pak", ABABABABA);
    put(dir, "bad.pak", damaged());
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
        {"a damaged file", dir.at("bin/floskcat"), {"bad.pak"}, "", 2, std::string(150, 'A'),
         "flosk: bad.pak: damaged stream at byte 168, bit 6: code 500 above the next entry 408; the "
         "150 bytes before it went to standard output\n"},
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

// --fast and --best, like -1 to -9, change nothing: the bytes are those of a plain pack.
TEST(FloskNames, FastAndBestPackAsAlways) {
    TempDir dir;
    put(dir, "a", std::string(30000, 'x') + "and then some text, twice: and then some text");
    const Outcome plain = test::run_binary(FLOSK_BINARY, {"-c", "a"}, dir.PATH);
    ASSERT_EQ(plain.STATUS, 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--fast", "-c", "a"}, {"--best", "-c", "a"}, {"-c9", "--fa", "a"}}) {
        SCOPED_TRACE(args[0]);
        const Outcome o = test::run_binary(FLOSK_BINARY, args, dir.PATH);
        EXPECT_EQ(o.STATUS, 0);
        EXPECT_EQ(o.ERR, "");
        EXPECT_EQ(o.OUT, plain.OUT);
    }
}

// -S SUF takes the place of .pak everywhere a name is made or recognised, in any case.
TEST(FloskNames, SuffixNamesWhatIsPackedAndRestored) {
    struct Case {
        const char* WHAT;
        std::vector<std::string> ARGS;
        int STATUS;
        std::string ERR;
        std::set<std::string> NAMES;  // afterwards; each restored name holds ABABABABA
    };
    // Before each case: a (text), .flk, b.flk, C.FLK, d.pak, t/e.flk (ABABABABA packed), t/f.
    const std::set<std::string> fixture = {"a", ".flk", "b.flk", "C.FLK", "d.pak", "t", "t/e.flk", "t/f"};
    auto with = [&](std::set<std::string> gone, std::set<std::string> added) {
        std::set<std::string> names = fixture;
        for (const auto& n : gone) names.erase(n);
        names.insert(added.begin(), added.end());
        return names;
    };
    const Case cases[] = {
        {"packs to FILE.SUF", {"-S", ".flk", "a"}, 0, "", with({"a"}, {"a.flk"})},
        {"--suffix=SUF", {"--suffix=_x", "a"}, 0, "", with({"a"}, {"a_x"})},
        {"a .pak name is just a name", {"-S.flk", "d.pak"}, 0, "", with({"d.pak"}, {"d.pak.flk"})},
        {"restores FILE.SUF", {"-d", "-S", ".flk", "b.flk"}, 0, "", with({"b.flk"}, {"b"})},
        {"in any case", {"-dS.flk", "C.FLK"}, 0, "", with({"C.FLK"}, {"C"})},
        {"-d w finds w.SUF", {"-dS.flk", "b"}, 0, "", with({"b.flk"}, {"b"})},
        {"-d w finds w.SUF in capitals", {"-dS.flk", "C"}, 0, "", with({"C.FLK"}, {"C"})},
        {"-r packs all but SUF files", {"-rS.flk", "t"}, 0, "", with({"t/f"}, {"t/f.flk"})},
        {"-r restores SUF files alone", {"-drS.flk", "t"}, 0, "", with({"t/e.flk"}, {"t/e"})},
        {"refuses to pack a SUF name", {"-S.flk", "b.flk"}, 1,
         "flosk: b.flk: already has the .flk suffix; left unchanged (-f packs it anyway)\n", fixture},
        {"refuses to restore another name", {"-dS.flk", "d.pak"}, 1,
         "flosk: d.pak: the name does not end in .flk; name the output with -o NAME or write to "
         "standard output with -c\n",
         fixture},
        {"nothing before the suffix", {"-dS.flk", ".flk"}, 1,
         "flosk: .flk: nothing before the .flk suffix to name the output; name it with -o NAME or "
         "write to standard output with -c\n",
         fixture},
        {"an empty suffix", {"-S", "", "a"}, 1,
         "flosk: the suffix of -S cannot be empty: each output would have its input's name\n"
         "Try 'flosk --help' for more information.\n",
         fixture},
        {"an empty --suffix=", {"--suffix=", "-d", "b.flk"}, 1,
         "flosk: the suffix of -S cannot be empty: each output would have its input's name\n"
         "Try 'flosk --help' for more information.\n",
         fixture},
        {"a suffix with a slash", {"-S", "/../x", "a"}, 1,
         "flosk: the suffix '/../x' of -S holds a slash: it would name a file in another folder\n"
         "Try 'flosk --help' for more information.\n",
         fixture},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.WHAT);
        TempDir dir;
        put(dir, "a", "some text");
        for (const char* name : {".flk", "b.flk", "C.FLK", "d.pak", "t/e.flk"}) {
            std::filesystem::create_directories(std::filesystem::path(dir.at(name)).parent_path());
            put(dir, name, ABABABABA);
        }
        put(dir, "t/f", "more text");
        const Outcome o = test::run_binary(FLOSK_BINARY, c.ARGS, dir.PATH);
        EXPECT_EQ(o.STATUS, c.STATUS);
        EXPECT_EQ(o.ERR, c.ERR);
        EXPECT_EQ(names_in(dir), c.NAMES);
        for (const char* restored : {"b", "C", "t/e"}) {
            if (c.NAMES.count(restored) != 0) {
                EXPECT_EQ(get(dir, restored), "ABABABABA");
            }
        }
        const std::pair<std::string, std::string> PACKED[] = {
            {"a.flk", "some text"}, {"a_x", "some text"}, {"d.pak.flk", ABABABABA}, {"t/f.flk", "more text"}};
        for (const auto& [packed, from] : PACKED) {
            if (c.NAMES.count(packed) != 0) {
                EXPECT_EQ(test::run_binary(FLOSK_BINARY, {"-dc", packed}, dir.PATH).OUT, from);
            }
        }
    }
}

std::string question(const std::string& name) {
    return "flosk: " + name + " already exists; do you wish to overwrite (y or n)? ";
}

// On a terminal (standard input and standard error both), an existing output is asked
// about as gzip asks: a line beginning with y or Y replaces it; any other line, or the end
// of input, leaves it and counts as a refused output. The terminal echoes what is typed.
TEST(FloskNames, AsksBeforeOverwritingOnATerminal) {
    struct Case {
        const char* WHAT;
        std::vector<std::string> ARGS;
        std::vector<test::Reply> REPLIES;
        int STATUS;
        std::string SCREEN;
        std::set<std::string> NAMES;  // afterwards
        bool REPLACED;                // a.pak (or, restoring, b) holds the new result
    };
    // Before each case: a, a.pak (old bytes), b (old bytes), b.pak (ABABABABA packed).
    const std::set<std::string> all = {"a", "a.pak", "b", "b.pak"};
    const Case cases[] = {
        {"y packs over it", {"a"}, {{question("a.pak"), "y\r"}}, 0, question("a.pak") + "y\r\n",
         {"a.pak", "b", "b.pak"}, true},
        {"a line starting with Y", {"-k", "a"}, {{question("a.pak"), "Yes, please\r"}}, 0,
         question("a.pak") + "Yes, please\r\n", all, true},
        {"n leaves it", {"a"}, {{question("a.pak"), "n\r"}}, 1,
         question("a.pak") + "n\r\nflosk: a.pak: not overwritten\r\n", all, false},
        {"an empty line is no", {"a"}, {{question("a.pak"), "\r"}}, 1,
         question("a.pak") + "\r\nflosk: a.pak: not overwritten\r\n", all, false},
        {"a line not starting with y is no", {"a"}, {{question("a.pak"), " y\r"}}, 1,
         question("a.pak") + " y\r\nflosk: a.pak: not overwritten\r\n", all, false},
        {"the end of input is no", {"a"}, {{question("a.pak"), "\x04"}}, 1,
         question("a.pak") + "\r\nflosk: a.pak: not overwritten\r\n", all, false},
        {"restoring: y", {"-d", "b.pak"}, {{question("b"), "y\r"}}, 0, question("b") + "y\r\n",
         {"a", "a.pak", "b"}, true},
        {"restoring: n", {"-d", "b.pak"}, {{question("b"), "n\r"}}, 1,
         question("b") + "n\r\nflosk: b: not overwritten\r\n", all, false},
        {"each output asked in turn, the others still done", {"-k", "a", "b"},
         {{question("a.pak"), "n\r"}, {question("b.pak"), "y\r"}}, 1,
         question("a.pak") + "n\r\nflosk: a.pak: not overwritten\r\n" + question("b.pak") + "y\r\n",
         all, false},
        {"-f does not ask", {"-f", "a"}, {}, 0, "", {"a.pak", "b", "b.pak"}, true},
        {"standard output has no name to ask about", {"-d", "-o", "-", "b.pak"}, {}, 0, "ABABABABA", all, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.WHAT);
        TempDir dir;
        put(dir, "a", "new contents");
        put(dir, "a.pak", "old");
        put(dir, "b", "old");
        put(dir, "b.pak", ABABABABA);
        const Outcome o = test::run_on_terminal(FLOSK_BINARY, c.ARGS, dir.PATH, 80, c.REPLIES);
        EXPECT_EQ(o.STATUS, c.STATUS);
        EXPECT_EQ(o.ERR, c.SCREEN);
        EXPECT_EQ(names_in(dir), c.NAMES);
        const bool restoring = c.ARGS[0] == "-d";
        const std::string replaced = restoring ? "b" : "a.pak";
        if (!test::exists(dir.at(replaced))) continue;
        if (restoring) {
            EXPECT_EQ(get(dir, "b"), c.REPLACED ? "ABABABABA" : "old");
        } else if (c.REPLACED) {
            EXPECT_EQ(test::run_binary(FLOSK_BINARY, {"-dc", "a.pak"}, dir.PATH).OUT, "new contents");
        } else {
            EXPECT_EQ(get(dir, "a.pak"), "old");
        }
    }
}

// The question needs both ends at a terminal: without one, the refusal is today's.
TEST(FloskNames, AsksOnlyWithInputAndErrorOnATerminal) {
    TempDir dir;
    put(dir, "a", "new contents");
    put(dir, "a.pak", "old");
    const std::string flosk = FLOSK_BINARY;
    const Outcome no_input = test::run_on_terminal("/bin/sh", {"-c", flosk + " a </dev/null"}, dir.PATH);
    EXPECT_EQ(no_input.STATUS, 1);
    EXPECT_EQ(no_input.ERR, "flosk: a.pak: already exists; not overwritten (use -f)\r\n");
    const Outcome no_error = test::run_on_terminal("/bin/sh", {"-c", flosk + " a 2>err"}, dir.PATH);
    EXPECT_EQ(no_error.STATUS, 1);
    EXPECT_EQ(no_error.ERR, "");
    EXPECT_EQ(get(dir, "err"), "flosk: a.pak: already exists; not overwritten (use -f)\n");
    EXPECT_EQ(get(dir, "a.pak"), "old");
}

}  // namespace
}  // namespace unflosk
