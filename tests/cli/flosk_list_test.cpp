// The built flosk for everyday use: -l's rows and totals, --json, files that are not
// packed, empty files each way, and -T's files at once giving what one at a time gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/checks.h"
#include "support/pack_codes.h"
#include "support/run_binary.h"

namespace unflosk {
namespace {

using test::names_in;
using test::Outcome;
using test::TempDir;

// Passes the temporary directory as the place to run in, so tests name files by relative paths
// such as "a.pak", and messages show those names without the directory in front. The input goes to
// standard input and is empty unless a test gives one.
Outcome flosk_in(const TempDir& dir, const std::vector<std::string>& args,
                 const std::string& input = "") {
    return test::run_binary(FLOSK_BINARY, args, dir.PATH, input);
}
using test::get;
using test::put;

// Packs text through standard input and output, so it leaves no file in dir that names_in would
// later see. With check false, the stream comes out without its check, which the lists then show
// as "no". The status test does not stop the caller, so after a failure the caller goes on with
// whatever was written.
std::string packed(const TempDir& dir, const std::string& text, bool check = true) {
    const Outcome o = flosk_in(
        dir, check ? std::vector<std::string>{"-c"} : std::vector<std::string>{"-c", "--no-check"},
        text);
    EXPECT_EQ(o.STATUS, 0);
    return o.OUT;
}

// Eight lower-case digits with leading zeros, so 0x1f gives "0000001f". That is the form in which
// both the verbose rows and the JSON are compared. The return builds a std::string from the local
// array before the array goes away.
std::string hex8(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", v);
    return text;
}

// Fields are right-aligned with one space between them: packed takes columns 0 to 11, restored 13
// to 24, ratio 26 to 32, streams 34 to 40 and check 42 to 46. The name starts at 48. The substr
// calls on rows rest on these offsets.
const std::string HEADER = "      packed     restored   ratio streams check name\n";

// A file the library calls not packed: damage in its first codes.
const std::string NOT_PACKED = "not packed\n";
// A packed file damaged past its first kilobyte: damage, whatever it looks like.
std::string damaged_late(const TempDir& dir) {
    std::string text;
    // The changing number keeps the lines from being one plain repeat. The packed form has to stay
    // longer than 1100 bytes, or the byte changed below would not exist.
    for (int i = 0; text.size() < 20000; ++i)
        text += "line " + std::to_string(i) + " of a text that packs\n";
    std::string p = packed(dir, text);
    // XOR with a value other than zero changes the byte whatever it held, so the damage is certain
    // to be there.
    p[1100] = static_cast<char>(p[1100] ^ 0x55);
    return p;
}

TEST(FloskList, ARowPerFileWithTotals) {
    TempDir dir;
    const std::string a = "first file, first file, first file, first file\n";
    const std::string b(3000, 'b');
    put(dir, "a.pak", packed(dir, a));
    put(dir, "b.pak", packed(dir, b, false));
    // Two packed streams put end to end make one file, listed as one row with 2 streams and the
    // sum of both restored sizes.
    put(dir, "ab.pak", packed(dir, a) + packed(dir, b));
    put(dir, "pad.pak", packed(dir, a) + std::string(7, '\0'));
    put(dir, "empty.pak", "");
    const auto size = [&](const char* n) {
        return std::to_string(std::filesystem::file_size(dir.at(n)));
    };
    const Outcome one = flosk_in(dir, {"-l", "a.pak"});
    EXPECT_EQ(one.STATUS, 0);
    EXPECT_EQ(one.ERR, "");
    char ratio[16];
    // The ratio is the share saved, not the share kept: 47 bytes packed into 20 would show as
    // 57.4%. The conversion to double keeps the division from being done in integers.
    std::snprintf(ratio, sizeof ratio, "%.1f%%",
                  100.0 * (1.0 - std::stod(size("a.pak")) / static_cast<double>(a.size())));
    // One file gives the header and its row with no totals line, since the whole output is
    // compared. The 11 fixed spaces are the separator plus the padding of a 12-wide field holding
    // "47", so a text with a length of other than two digits would need different spacing. The
    // name is shown without its suffix.
    EXPECT_EQ(one.OUT, HEADER + std::string(12 - size("a.pak").size(), ' ') + size("a.pak") +
                           "           " + std::to_string(a.size()) +
                           std::string(8 - std::string(ratio).size(), ' ') + ratio +
                           "       1   yes a\n");

    const Outcome all =
        flosk_in(dir, {"--list", "a.pak", "b.pak", "ab.pak", "pad.pak", "empty.pak"});
    EXPECT_EQ(all.STATUS, 0);
    EXPECT_EQ(all.ERR, "flosk: pad.pak: warning: 7 bytes of padding after the end ignored\n");
    const std::vector<std::string> rows = [&] {
        std::vector<std::string> r;
        // Cuts the output at each newline and leaves the newline out. Text after the last newline
        // would be dropped, so a last row without one would show up as a missing row.
        for (size_t at = 0, next; (next = all.OUT.find('\n', at)) != std::string::npos;
             at = next + 1)
            r.push_back(all.OUT.substr(at, next - at));
        return r;
    }();
    // The header, five files and the totals make seven. This has to stop the test on failure,
    // because the lines below index rows up to 6.
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0] + "\n", HEADER);
    // A file of several streams says "yes" when all of them carry a check, as both in "ab" do. The
    // empty file has no stream that lacks one, so it says "yes" too.
    const struct {
        size_t ROW;
        std::string PACKED, RESTORED, STREAMS, CHECK, NAME;
    } expected[] = {
        {1, size("a.pak"), std::to_string(a.size()), "1", "yes", "a"},
        {2, size("b.pak"), std::to_string(b.size()), "1", "no", "b"},
        {3, size("ab.pak"), std::to_string(a.size() + b.size()), "2", "yes", "ab"},
        {4, size("pad.pak"), std::to_string(a.size()), "1", "yes", "pad"},
        {5, "0", "0", "0", "yes", "empty"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.NAME);
        const std::string& row = rows[e.ROW];
        // Comparing the full field width tests the alignment as well as the number: a size of "47"
        // must come with ten spaces before it.
        EXPECT_EQ(row.substr(0, 12), std::string(12 - e.PACKED.size(), ' ') + e.PACKED);
        EXPECT_EQ(row.substr(13, 12), std::string(12 - e.RESTORED.size(), ' ') + e.RESTORED);
        EXPECT_EQ(row.substr(34, 7), std::string(7 - e.STREAMS.size(), ' ') + e.STREAMS);
        EXPECT_EQ(row.substr(42, 5), std::string(5 - e.CHECK.size(), ' ') + e.CHECK);
        EXPECT_EQ(row.substr(48), e.NAME);
    }
    EXPECT_EQ(rows[5].substr(26, 7), "   0.0%");  // the empty file's ratio
    // The totals: every file's bytes, streams and whether every stream was checked.
    const int64_t packed_total = std::stoll(size("a.pak")) + std::stoll(size("b.pak")) +
                                 std::stoll(size("ab.pak")) + std::stoll(size("pad.pak"));
    const std::string total = std::to_string(packed_total);
    EXPECT_EQ(rows[6].substr(0, 12), std::string(12 - total.size(), ' ') + total);
    // The streams add up as 1 + 1 + 2 + 1 + 0 = 5. The single unchecked stream, in b.pak, is
    // enough to turn the check of the totals to "no".
    EXPECT_EQ(rows[6].substr(34), "      5    no (totals)");
}

TEST(FloskList, DamagedAndNotPackedFilesGetTheirWordAndTestsStatus) {
    TempDir dir;
    put(dir, "ok.pak", packed(dir, "sound\n"));
    put(dir, "np.pak", NOT_PACKED);
    put(dir, "late.pak", damaged_late(dir));
    const Outcome o = flosk_in(dir, {"-l", "ok.pak", "np.pak", "late.pak"});
    // Damaged and not packed files both lead to status 2, even with a sound file among them. A
    // missing file gives 1, as the last line of this test shows.
    EXPECT_EQ(o.STATUS, 2);
    const Outcome t = flosk_in(dir, {"-t", "ok.pak", "np.pak", "late.pak"});
    EXPECT_EQ(t.STATUS, 2);
    EXPECT_EQ(o.ERR, t.ERR);  // each message as -t prints it
    // The size on disk is still given, 11 bytes for "not packed\n", while the outcome takes the
    // place of the restored size and the other columns hold dashes.
    EXPECT_NE(o.OUT.find("          11   not packed       -       -     - np\n"),
              std::string::npos);
    EXPECT_NE(o.OUT.find("      damaged       -       -     - late\n"), std::string::npos);
    EXPECT_NE(t.ERR.find("flosk: np.pak: not a packed file (damaged at byte 5, bit 5, within its "
                         "first 128 bytes)\n"),
              std::string::npos);
    // Damage past the first kilobyte is damage, not a file that is not packed.
    const size_t late = t.ERR.find("flosk: late.pak: damaged stream at byte ");
    ASSERT_NE(late, std::string::npos) << t.ERR;
    // The prefix searched for above is 40 characters long, so the number starts right after it,
    // and stoll stops at the first character that is not a digit. The test takes a lower bound
    // because decoding may run on for a while past the changed byte before the damage shows.
    EXPECT_GE(std::stoll(t.ERR.substr(late + 40)), 1100);
    // The totals count the files with figures only.
    EXPECT_NE(o.OUT.find("(totals)"), std::string::npos);
    EXPECT_EQ(flosk_in(dir, {"-l", "ok.pak", "nosuch.pak"}).STATUS, 1);
}

TEST(FloskList, VerboseAddsTheCrcOfEachVerifiedStream) {
    TempDir dir;
    const std::string a = "one stream\n", b = "and another\n";
    put(dir, "ab.pak", packed(dir, a) + packed(dir, b));
    put(dir, "bare.pak", packed(dir, a, false));
    const Outcome o = flosk_in(dir, {"-lv", "ab.pak", "bare.pak"});
    EXPECT_EQ(o.STATUS, 0);
    EXPECT_EQ(o.OUT.substr(0, o.OUT.find('\n') + 1),
              "      packed     restored   ratio streams check    crc32 name\n");
    // The expected sums come from the test's own CRC of the unpacked texts, not from flosk. They
    // stand in stream order, joined by a comma with no space, so a row of several streams grows
    // wider than the crc32 column.
    EXPECT_NE(o.OUT.find(" yes " + hex8(test::crc32_bitwise(test::bytes(a))) + "," +
                         hex8(test::crc32_bitwise(test::bytes(b))) + " ab\n"),
              std::string::npos)
        << o.OUT;
    // A stream packed without its check has no verified sum to show, so a dash fills the 8-wide
    // column.
    EXPECT_NE(o.OUT.find("  no        - bare\n"), std::string::npos) << o.OUT;
}

TEST(FloskList, ListsTrees) {
    TempDir dir;
    std::filesystem::create_directories(dir.at("t/sub"));
    put(dir, "t/x.pak", packed(dir, "x\n"));
    put(dir, "t/sub/y.pak", packed(dir, "y\n"));
    put(dir, "t/plain", "not listed: no suffix\n");
    // Names keep their path from the argument given and lose the suffix. The rows are searched for
    // one by one, so the test does not depend on the order in which the tree is walked. A file
    // without the suffix is passed over without changing the status.
    const Outcome o = flosk_in(dir, {"-lr", "t"});
    EXPECT_EQ(o.STATUS, 0);
    EXPECT_NE(o.OUT.find(" t/sub/y\n"), std::string::npos);
    EXPECT_NE(o.OUT.find(" t/x\n"), std::string::npos);
    EXPECT_NE(o.OUT.find("(totals)"), std::string::npos);
    EXPECT_EQ(o.OUT.find("plain"), std::string::npos);
}

// Parsed by Python's json module, each line an object with exactly the keys of --json.
std::string json_fields(const std::string& lines) {
    // Turns each JSON line into one line of fields split by "|", which the tests can search as
    // plain text. The name is printed as hex because it may hold bytes that are not UTF-8. A JSON
    // null prints as None, an empty list of sums as "-", and damage as a tuple of byte, bit and
    // reason. A missing, extra or reordered key fails the assert in the script, and so the status
    // check below.
    const Outcome py = test::run_binary(
        "/usr/bin/env",
        {"python3", "-c",
         "import json, sys\n"
         "for line in sys.stdin:\n"
         "    o = json.loads(line)\n"
         "    assert list(o) == ['name', 'output', 'packed', 'restored', 'streams', 'checked', "
         "'padding', 'crc32',"
         " 'status', 'damage', 'message'], list(o)\n"
         "    d = o['damage']\n"
         "    print(o['name'].encode('utf-8', 'surrogateescape').hex(), o['output'], o['packed'], "
         "o['restored'],"
         " o['streams'], o['checked'], o['padding'], ','.join(o['crc32']) or '-', o['status'],"
         " d and (d['byte'], d['bit'], d['reason']), o['message'], sep='|')\n"},
        "/", lines);
    EXPECT_EQ(py.STATUS, 0) << py.ERR;
    return py.OUT;
}

std::string hex_of(const std::string& s) {
    std::string h;
    // The unsigned type matters: a byte such as 0xff gives the indexes 15 and 15, where a signed
    // char would be negative and index outside the digits. The lower-case digits match those of
    // Python's hex().
    for (unsigned char c : s) h += "0123456789abcdef"[c >> 4], h += "0123456789abcdef"[c & 15];
    return h;
}

TEST(FloskList, JsonSaysEachOutcomeForScripts) {
    TempDir dir;
    const std::string a = "json for scripts\n";
    put(dir, "a.pak", packed(dir, a));
    put(dir, "pad.pak", packed(dir, a) + "\x1a\x1a");
    put(dir, "np.pak", NOT_PACKED);
    put(dir, "late.pak", damaged_late(dir));
    const std::string odd = std::string("caf\xc3\xa9-\xff.pak");  // UTF-8, then a byte that is not
    put(dir, odd, packed(dir, a, false));
    const std::string crc = hex8(test::crc32_bitwise(test::bytes(a)));
    const std::string a_size = std::to_string(std::filesystem::file_size(dir.at("a.pak")));
    // Listing and testing must report the same fields for the same files, so one set of
    // expectations serves both modes.
    for (const char* mode : {"-l", "-t"}) {
        SCOPED_TRACE(mode);
        const Outcome o =
            flosk_in(dir, {mode, "--json", "a.pak", "pad.pak", "np.pak", "nosuch.pak", odd});
        // The missing file's status 1 wins over the 2 that np.pak gives by itself.
        EXPECT_EQ(o.STATUS, 1);
        const std::string got = json_fields(o.OUT);
        EXPECT_NE(got.find(hex_of("a.pak") + "|a|" + a_size + "|17|1|yes|False|" + crc +
                           "|ok|None|None\n"),
                  std::string::npos)
            << got;
        EXPECT_NE(got.find(hex_of("pad.pak") + "|pad|" + std::to_string(std::stoll(a_size) + 2) +
                           "|17|1|yes|True|" + crc +
                           "|ok|None|warning: 2 bytes of padding after the end ignored\n"),
                  std::string::npos)
            << got;
        // The file's 11 bytes are counted, but nothing was restored and no stream was finished.
        // With zero streams the check reads "yes", as it does for an empty file.
        EXPECT_NE(got.find(hex_of("np.pak") +
                           "|np|11|0|0|yes|False|-|not packed|(5, 5, 'not a packed file')|not a "
                           "packed file (damaged at byte 5, bit 5, within its first 128 bytes)\n"),
                  std::string::npos)
            << got;
        // A file that cannot be opened has null for its sizes, streams and check, not zeros, so a
        // script can tell it from an empty file. The message is the system's text without the file
        // name, which has its own field.
        EXPECT_NE(got.find(hex_of("nosuch.pak") +
                           "|nosuch|None|None|None|None|False|-|error|None|No such file or "
                           "directory\n"),
                  std::string::npos)
            << got;
        // The name's bytes come back whole through surrogateescape.
        EXPECT_NE(got.find(hex_of(odd) + "|"), std::string::npos) << got;
    }
    const Outcome late = flosk_in(dir, {"-t", "--json", "late.pak"});
    EXPECT_EQ(late.STATUS, 2);
    EXPECT_NE(json_fields(late.OUT).find("|damaged|("), std::string::npos) << late.OUT;
}

// A file that is not packed is no packed file in every mode: nothing of it reaches
// standard output, and salvage keeps no file of it.
TEST(FloskList, AFileThatIsNotPackedGivesNothing) {
    TempDir dir;
    put(dir, "np.pak", NOT_PACKED);
    const std::string message =
        "flosk: np.pak: not a packed file (damaged at byte 5, bit 5, within its first 128 bytes); "
        "nothing written\n";
    // The first element spells out its type because the list's element type is deduced from it;
    // the bare braces after it could not supply one. The second argument differs in all three,
    // which is why it serves as the trace.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-dc", "np.pak"},
                                                 {"-d", "-o", "-", "np.pak"},
                                                 {"-d", "--salvage", "np.pak"}}) {
        SCOPED_TRACE(args[1]);
        const Outcome o = flosk_in(dir, args);
        EXPECT_EQ(o.STATUS, 2);
        EXPECT_EQ(o.OUT, "");
        EXPECT_EQ(o.ERR, message);
        // The input is still there and nothing has been put beside it, not even a partial file
        // from --salvage.
        EXPECT_EQ(names_in(dir), (std::set<std::string>{"np.pak"}));
    }
}

TEST(FloskList, EmptyFilesPackAndRestoreToEmptyFiles) {
    TempDir dir;
    put(dir, "e", "");
    const Outcome p = flosk_in(dir, {"e"});
    EXPECT_EQ(p.STATUS, 0);
    EXPECT_EQ(p.ERR, "");
    // Without -c the packed file takes the place of its source, and -d later does the reverse.
    // Comparing the whole set of names shows both that the new file appeared and that the old one
    // went.
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"e.pak"}));
    EXPECT_EQ(get(dir, "e.pak"), "");
    const Outcome t = flosk_in(dir, {"-t", "e.pak"});
    EXPECT_EQ(t.STATUS, 0);
    EXPECT_EQ(t.ERR, "");
    const Outcome tv = flosk_in(dir, {"-tv", "e.pak"});
    EXPECT_EQ(tv.STATUS, 0);
    EXPECT_EQ(tv.ERR, "flosk: e.pak: OK, empty\n");
    const Outcome d = flosk_in(dir, {"-d", "e.pak"});
    EXPECT_EQ(d.STATUS, 0);
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"e"}));
    EXPECT_EQ(get(dir, "e"), "");
    // Standard input to standard output, and a tree with an empty file in it.
    const Outcome piped = flosk_in(dir, {}, "");
    EXPECT_EQ(piped.STATUS, 0);
    EXPECT_EQ(piped.OUT, "");
    std::filesystem::create_directories(dir.at("pkg/sub"));
    put(dir, "pkg/__init__.py", "");
    put(dir, "pkg/sub/mod.py", "print('not empty')\n");
    EXPECT_EQ(flosk_in(dir, {"-r", "pkg"}).STATUS, 0);
    EXPECT_EQ(flosk_in(dir, {"-dr", "pkg"}).STATUS, 0);
    EXPECT_EQ(get(dir, "pkg/__init__.py"), "");
    EXPECT_EQ(get(dir, "pkg/sub/mod.py"), "print('not empty')\n");
}

// Files at once give what one at a time gives: the same files, bytes, messages in the
// order of the files, and the same status.
TEST(FloskList, FilesAtOnceGiveWhatOneAtATimeGives) {
    for (const char* mode : {"-d", "-t", "-l"}) {
        SCOPED_TRACE(mode);
        std::vector<Outcome> outcomes;
        std::vector<std::set<std::string>> trees;
        std::vector<std::string> contents;
        for (const char* threads : {"1", "0", "7"}) {
            // A new directory for each thread count is needed because -d replaces its inputs. The
            // generator starts from the same seed every time, so all three runs get identical
            // files.
            TempDir dir;
            std::mt19937 rng(4);
            std::vector<std::string> files;
            for (int i = 0; i < 40; ++i) {
                std::string text;
                // Lengths run from 50 to 11750 bytes and alphabets from 2 to 21 letters, so the
                // files differ in size and in how well they pack. That gives files on several
                // threads a chance to finish out of order.
                for (int k = 0; k < 50 + i * 300; ++k)
                    text += static_cast<char>('a' + rng() % (2 + i % 20));
                const std::string name = "f" + std::to_string(i) + ".pak";
                // Files 5, 18 and 31 are not packed, which puts error messages in the middle of
                // the run, where a wrong order would show.
                put(dir, name, i % 13 == 5 ? NOT_PACKED : packed(dir, text));
                files.push_back(name);
            }
            files.push_back("nosuch.pak");
            std::vector<std::string> args = {mode, "-T", threads};
            args.insert(args.end(), files.begin(), files.end());
            outcomes.push_back(flosk_in(dir, args));
            trees.push_back(names_in(dir));
            std::string all;
            // Joins names and contents into one string. The set is sorted, so equal directories
            // give equal strings whatever order the files were written in.
            for (const std::string& n : trees.back()) all += n + "=" + get(dir, n) + ";";
            contents.push_back(all);
        }
        // The first outcome is the run on one thread, and the runs with 0 (one per core) and 7 are
        // compared against it.
        for (size_t i = 1; i < outcomes.size(); ++i) {
            EXPECT_EQ(outcomes[i].STATUS, outcomes[0].STATUS);
            EXPECT_EQ(outcomes[i].OUT, outcomes[0].OUT);
            EXPECT_EQ(outcomes[i].ERR, outcomes[0].ERR);
            EXPECT_EQ(trees[i], trees[0]);
            EXPECT_EQ(contents[i], contents[0]);
        }
        EXPECT_EQ(outcomes[0].STATUS, 1);
    }
}

// Packing on N threads gives the bytes of one.
TEST(FloskList, PackingOnAnyThreadsGivesTheSameBytes) {
    TempDir dir;
    std::string text;
    // Builds at least 9 MiB. The numbers come round again after 1009 rows, so the text packs well
    // without being a single short repeat; i = 145, for instance, gives 1015 % 1009 = 6.
    for (int i = 0; text.size() < (9u << 20); ++i)
        text += "row " + std::to_string(i * 7 % 1009) + "\n";
    put(dir, "big", text);
    const Outcome one = flosk_in(dir, {"-c", "-T", "1", "big"});
    for (const char* threads : {"0", "3", "--threads=16"}) {
        SCOPED_TRACE(threads);
        // Tells the long form, which carries its number in the same argument, from a bare number
        // that needs -T before it. With a start of 0, rfind looks for a match at the front and
        // nowhere else.
        const Outcome o = std::string(threads).rfind("--", 0) == 0
                              ? flosk_in(dir, {"-c", threads, "big"})
                              : flosk_in(dir, {"-c", "-T", threads, "big"});
        EXPECT_EQ(o.STATUS, 0);
        EXPECT_EQ(o.OUT, one.OUT);
    }
}

TEST(FloskList, RefusesWhatDoesNotGoTogether) {
    TempDir dir;
    // The file exists and is a valid empty packed file, so a refusal can come from the options
    // alone and not from the file.
    put(dir, "x.pak", "");
    const std::string tail = "Try 'flosk --help' for more information.\n";
    // Messages name the option in the form it was given, -T or --threads. An absent or empty value
    // is reported as missing, while "-2" after -T is read as its value and refused for its range,
    // not taken as another option.
    const struct {
        std::vector<std::string> ARGS;
        std::string ERR;
    } cases[] = {
        {{"-l", "-c", "x.pak"},
         "flosk: -l lists what each FILE restores to and writes nothing, so it takes none of -d, "
         "-c, -o and "
         "--salvage\n"},
        {{"-l", "-o", "y", "x.pak"},
         "flosk: -l lists what each FILE restores to and writes nothing, so it takes none of -d, "
         "-c, -o and "
         "--salvage\n"},
        {{"-ld", "x.pak"},
         "flosk: -l lists what each FILE restores to and writes nothing, so it takes none of -d, "
         "-c, -o and "
         "--salvage\n"},
        {{"--json", "x.pak"},
         "flosk: --json writes -l's rows or -t's outcomes, so it goes with -l or -t\n"},
        {{"-d", "--json", "x.pak"},
         "flosk: --json writes -l's rows or -t's outcomes, so it goes with -l or -t\n"},
        {{"-T"}, "flosk: option -T needs a number of threads\n"},
        {{"-T", "-2", "x.pak"},
         "flosk: option -T takes a number of threads from 0 (one per core) to 1024, not '-2'\n"},
        {{"--threads=", "x.pak"}, "flosk: option --threads needs a number of threads\n"},
        {{"--threads=many", "x.pak"},
         "flosk: option --threads takes a number of threads from 0 (one per core) to 1024, not "
         "'many'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ARGS[0]);
        const Outcome o = flosk_in(dir, c.ARGS);
        EXPECT_EQ(o.STATUS, 1);
        // Standard error must match in full, so the refusal is printed once, followed by the hint,
        // with no message about the file itself.
        EXPECT_EQ(o.ERR, c.ERR + tail);
        EXPECT_EQ(o.OUT, "");
    }
}

}  // namespace
}  // namespace unflosk
