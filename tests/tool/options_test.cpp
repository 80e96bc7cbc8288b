/*
 * Checks the command line parser and the naming of unpacked files against tables of cases. Each
 * row of GOOD lists arguments and the options they must give, and each row of BAD lists arguments
 * and the message they must be refused with. parse_options returns options and error together, and
 * an empty ERROR marks success. The tests run no program and touch no files, so a new case is
 * usually just a new row.
 */
#include "tool/options.h"

#include <gtest/gtest.h>

#include "tool/flosk_run.h"

namespace unflosk {
namespace {

// One command line and the options expected from it. The rows are positional, so the order of the
// members is part of the table: a new member belongs at the end, with a default, or the existing
// rows change meaning.
struct OptionCase {
    const char* WHAT;
    std::vector<std::string> ARGS;
    Mode MODE;
    bool TO_STDOUT, FORCE, KEEP, SALVAGE;
    int VERBOSITY;
    std::string OUTPUT;
    std::vector<std::string> FILES;
    // Rows that stop early get these defaults. A row that sets SUFFIX has to spell out the two
    // flags before it, as in false, false, ".z".
    bool RECURSIVE = false;
    bool NO_CHECK = false;
    std::string SUFFIX = ".pak";
};

// The four flags in a row are TO_STDOUT, FORCE, KEEP and SALVAGE, and the number after them is
// VERBOSITY: 1 by default, 0 after -q, 2 after -v. In a group of short options, the first one that
// takes a value takes the rest of the group: -kout is -k and then -o with the name "ut". A digit
// takes nothing, so -5k still sets KEEP. An option given twice keeps its last value, as the row
// with .flk and then .z shows.
const OptionCase GOOD[] = {
    {"nothing: pack standard input", {}, Mode::PACK, false, false, false, false, 1, "", {}},
    {"files in order", {"a", "-", "b"}, Mode::PACK, false, false, false, false, 1, "", {"a", "-", "b"}},
    {"combined short options", {"-dckf", "x.pak"}, Mode::UNPACK, true, true, true, false, 1, "", {"x.pak"}},
    {"long options", {"--decompress", "--stdout", "--keep", "--force", "x"}, Mode::UNPACK, true, true, true, false, 1, "", {"x"}},
    {"-t wins over -d, either order", {"-t", "-d", "x"}, Mode::TEST, false, false, false, false, 1, "", {"x"}},
    {"-d then -t", {"-dt", "x"}, Mode::TEST, false, false, false, false, 1, "", {"x"}},
    {"the last of -q and -v counts", {"-q", "-v"}, Mode::PACK, false, false, false, false, 2, "", {}},
    {"-v then -q", {"-vq"}, Mode::PACK, false, false, false, false, 0, "", {}},
    {"-o with its name apart", {"-o", "out", "in"}, Mode::PACK, false, false, false, false, 1, "out", {"in"}},
    {"-o with its name joined", {"-kout", "in"}, Mode::PACK, false, false, true, false, 1, "ut", {"in"}},
    {"--output=NAME", {"--output=o", "in"}, Mode::PACK, false, false, false, false, 1, "o", {"in"}},
    {"--salvage implies -d", {"--salvage", "x.pak"}, Mode::UNPACK, false, false, false, true, 1, "", {"x.pak"}},
    {"-- ends the options", {"--", "-d", "-"}, Mode::PACK, false, false, false, false, 1, "", {"-d", "-"}},
    {"long options shortened", {"--dec", "--std", "--ke", "x"}, Mode::UNPACK, true, false, true, false, 1, "", {"x"}},
    {"--sal for --salvage", {"--sal", "x.pak"}, Mode::UNPACK, false, false, false, true, 1, "", {"x.pak"}},
    {"--out=NAME", {"--out=o", "in"}, Mode::PACK, false, false, false, false, 1, "o", {"in"}},
    {"--out NAME", {"--out", "o", "in"}, Mode::PACK, false, false, false, false, 1, "o", {"in"}},
    {"levels are taken and ignored", {"-1", "-9", "-5k", "in"}, Mode::PACK, false, false, true, false, 1, "", {"in"}},
    {"-o - is standard output", {"-o", "-", "in"}, Mode::PACK, true, false, false, false, 1, "", {"in"}},
    {"-r", {"-r", "d"}, Mode::PACK, false, false, false, false, 1, "", {"d"}, true},
    {"--rec with -d", {"--rec", "-d", "d"}, Mode::UNPACK, false, false, false, false, 1, "", {"d"}, true},
    {"--no-check", {"--no-check", "in"}, Mode::PACK, false, false, false, false, 1, "", {"in"}, false, true},
    {"--no for --no-check", {"-k", "--no", "in"}, Mode::PACK, false, false, true, false, 1, "", {"in"}, false, true},
    {"--fast and --best are taken and ignored", {"--fast", "--best", "--fa", "--b", "in"}, Mode::PACK, false, false, false, false, 1, "", {"in"}},
    {"-S joined, then -k", {"-kS.flk", "-S", ".z", "in"}, Mode::PACK, false, false, true, false, 1, "", {"in"}, false, false, ".z"},
    {"-S joined", {"-dS.flk", "in"}, Mode::UNPACK, false, false, false, false, 1, "", {"in"}, false, false, ".flk"},
    {"--suffix SUF", {"--suffix", "_p", "in"}, Mode::PACK, false, false, false, false, 1, "", {"in"}, false, false, "_p"},
    {"--suf=SUF", {"--suf=.Z", "in"}, Mode::PACK, false, false, false, false, 1, "", {"in"}, false, false, ".Z"},
    {"-S takes a dash", {"-S", "-", "in"}, Mode::PACK, false, false, false, false, 1, "", {"in"}, false, false, "-"},
};

TEST(Options, ParsesEachOption) {
    for (const OptionCase& c : GOOD) {
        SCOPED_TRACE(c.WHAT);
        const ParsedOptions p = parse_options(c.ARGS);
        // ASSERT leaves the test at the first row that is refused, since its options would mean
        // nothing. The EXPECTs below go on, so one run shows every field that differs.
        ASSERT_EQ(p.ERROR, "");
        const FloskOptions& o = p.OPTIONS;
        EXPECT_EQ(o.MODE, c.MODE);
        EXPECT_EQ(o.TO_STDOUT, c.TO_STDOUT);
        EXPECT_EQ(o.FORCE, c.FORCE);
        EXPECT_EQ(o.KEEP, c.KEEP);
        EXPECT_EQ(o.SALVAGE, c.SALVAGE);
        EXPECT_EQ(o.VERBOSITY, c.VERBOSITY);
        EXPECT_EQ(o.OUTPUT, c.OUTPUT);
        EXPECT_EQ(o.FILES, c.FILES);
        EXPECT_EQ(o.RECURSIVE, c.RECURSIVE);
        EXPECT_EQ(o.NO_CHECK, c.NO_CHECK);
        EXPECT_EQ(o.SUFFIX, c.SUFFIX);
    }
}

TEST(Options, HelpAndVersion) {
    EXPECT_TRUE(parse_options({"-h"}).OPTIONS.HELP);
    // Asking for help does not end the parsing: a bad option after --help is still reported.
    EXPECT_EQ(parse_options({"--help", "-x"}).ERROR, "unknown option -x");  // still wrong
    EXPECT_TRUE(parse_options({"--version"}).OPTIONS.VERSION);
}

// A command line that must be refused, with the full text of the message.
struct BadCase {
    std::vector<std::string> ARGS;
    const char* ERROR;
};

// Messages are compared whole, so a change of wording, or a new long option that shares a prefix
// with others, means changing rows here. --f is refused because it fits --force and --fast, while
// --fa in GOOD fits one option only. A shortened option that lacks its value is named in full,
// --out as --output, but one given a value it does not take is repeated as typed, --kee=yes. A
// missing suffix and an empty one have different messages. "-o -" still counts as -o beside -c,
// although alone it selects standard output.
const BadCase BAD[] = {
    {{"-x"}, "unknown option -x"},
    {{"--frobnicate"}, "unknown option --frobnicate"},
    {{"--keep=yes"}, "unknown option --keep=yes"},
    {{"-o"}, "option -o needs a file name"},
    {{"--output="}, "option --output needs a file name"},
    {{"-o", "out", "a", "b"}, "-o names one output, so it takes one FILE"},
    {{"-c", "-o", "out", "a"}, "-c and -o cannot be used together"},
    {{"-t", "-c", "a"}, "-t writes nothing, so it takes neither -c nor -o"},
    {{"-t", "-o", "b", "a"}, "-t writes nothing, so it takes neither -c nor -o"},
    {{"-t", "--salvage", "a"}, "--salvage restores what it can; it does not go with -t"},
    {{"--s"}, "option --s is ambiguous (--stdout, --salvage, --suffix)"},
    {{"--f"}, "option --f is ambiguous (--force, --fast)"},
    {{"-S"}, "option -S needs a suffix"},
    {{"--suffix"}, "option --suffix needs a suffix"},
    {{"-S", "", "a"}, "the suffix of -S cannot be empty: each output would have its input's name"},
    {{"--suffix=", "a"}, "the suffix of -S cannot be empty: each output would have its input's name"},
    {{"-S", "x/y", "a"}, "the suffix 'x/y' of -S holds a slash: it would name a file in another folder"},
    {{"--suf=/", "a"}, "the suffix '/' of -S holds a slash: it would name a file in another folder"},
    {{"--fast=1"}, "unknown option --fast=1"},
    {{"--ver"}, "option --ver is ambiguous (--verbose, --version)"},
    {{"--kee=yes"}, "unknown option --kee=yes"},
    {{"--output"}, "option --output needs a file name"},
    {{"--out"}, "option --output needs a file name"},
    {{"-0"}, "unknown option -0"},
    {{"-c", "-o", "-", "a"}, "-c and -o cannot be used together"},
    {{"-r", "-o", "x", "d"}, "-o names one output, so it does not go with -r"},
};

TEST(Options, RejectsWhatCannotBeRight) {
    for (const BadCase& c : BAD) {
        SCOPED_TRACE(c.ERROR);
        EXPECT_EQ(parse_options(c.ARGS).ERROR, c.ERROR);
    }
}

// An empty result means that the name cannot be unpacked under that suffix: either it does not end
// in it, or no file name would be left, as with ".pak" and "dir/.pak".
TEST(Options, UnpackedNameDropsTheSuffixInAnyCase) {
    struct Name {
        const char* NAME;
        const char* SUFFIX;
        const char* UNPACKED;
    };
    // Case is ignored on both sides, so "notes_z" matches "_Z", but what is left keeps its own
    // case: "dir/REPORT.PAK" gives "dir/REPORT". One suffix is dropped per call, so "a.pak.pak"
    // gives "a.pak". A suffix needs no dot and may hold several, as ".tar.pk" does.
    const Name NAMES[] = {
        {"a.pak", ".pak", "a"},     {"dir/REPORT.PAK", ".pak", "dir/REPORT"}, {"x.Pak", ".pak", "x"},
        {"a.txt", ".pak", ""},      {".pak", ".pak", ""},                     {"dir/.pak", ".pak", ""},
        {"pak", ".pak", ""},        {"a.pak.pak", ".pak", "a.pak"},
        {"a.flk", ".flk", "a"},     {"A.FLK", ".flk", "A"},                   {"a.pak", ".flk", ""},
        {"notes_z", "_Z", "notes"}, {"dir/x.tar.pk", ".tar.pk", "dir/x"},     {"z", "z", ""},
    };
    for (const Name& n : NAMES) {
        // The same name can appear with different suffixes, as "a.pak" does, so the trace shows
        // both.
        SCOPED_TRACE(std::string(n.NAME) + " with " + n.SUFFIX);
        EXPECT_EQ(unpacked_name(n.NAME, n.SUFFIX), n.UNPACKED);
    }
}

}  // namespace
}  // namespace unflosk
