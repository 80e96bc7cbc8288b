// The built unflosk, run in a private directory with standard output redirected: the exact
// screen text, the exit status and the files, for every ending.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>

#include "support/pack_codes.h"
#include "support/run_binary.h"

namespace unflosk {
namespace {

using test::Outcome;
using test::TempDir;

// Closes a successful run, and is the whole screen when fewer than two names are given; the status
// is 0 in both cases.
const char* const THANKS = "Thanks For Using UNFLOSK.EXE Version 1.2\n";
// For a file that cannot be opened, read or written as needed, with status 1. The output, if there
// is one, is left in place.
const char* const FAILED = "File(s) NOT Found!\nOr NOT Accessable!\n";
// For a corrupt stream, with status 2. An ordinary output file is deleted, a device is not.
const char* const WARNING = "WARNING...: CANNOT UNFLOSK FILE!\n";

// Runs unflosk inside dir with the arguments as given, blanks and empty ones included, since some
// cases depend on them.
Outcome unflosk_in(const TempDir& dir, const std::vector<std::string>& args) {
    return test::run_binary(UNFLOSK_BINARY, args, dir.PATH);
}

// 65 66 259 261 260: ABABABABA.
std::vector<uint8_t> good_stream() { return test::pack_stream({65, 66, 259, 261, 260, 256}); }
// 300 names no entry: NEXT is 259 after the first code.
std::vector<uint8_t> corrupt_stream() { return test::pack_stream({65, 300, 256}); }
// The letters a to z over and over, n in all: the text that test::letter_stream(n, ...) must
// restore to.
std::string long_text(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}
// The report made after k codes of 9 bits, of a packed file of total bytes: the byte
// whose bits are only partly used counts as consumed.
std::string report(int64_t k, int64_t total) {
    // Adding 7 before dividing by 8 rounds the bits up to whole bytes, and multiplying by 100
    // first keeps the integer division from giving 0. For k = 1024, 9216 bits are 1152 bytes; of a
    // file of 10131 bytes that is 115200 / 10131, shown as 11.
    return " " + std::to_string((k * 9 + 7) / 8 * 100 / total) + " % done";
}

// Longer than the 9 bytes of ABABABABA, so a tail left behind by a missing cut would show. It also
// shows when an output was not touched at all.
const std::string OLD_CONTENT = "an older and longer file, which must be cut";

struct CliCase {
    const char* what;
    std::map<std::string, std::string> files;  // made before the run
    std::vector<std::string> args;
    std::string screen;
    int status;
    // An empty string and nullopt are different demands: the first wants a file of no bytes, the
    // second no file. Files not named here are not checked.
    std::map<std::string, std::optional<std::string>> after;  // nullopt: must not exist
};

// Together the rows fix the order of a run. The packed file is opened first, so a missing one
// leaves no output behind. The output is opened next without being cut, so a failure at the first
// report keeps older contents or leaves a new empty file. Only a finished restore cuts it to
// length.
std::vector<CliCase> cli_cases() {
    const std::string good = test::text(good_stream());
    const std::string bad = test::text(corrupt_stream());
    // The arguments count as one line joined by blanks: "a.pak", "b", "c" gives the output name "b
    // c". Capitals are for the screen only; the file is made under the name as typed.
    return {
        {"restored, names shown in capitals",
         {{"a.pak", good}}, {"a.pak", "b.out"},
         "Unflosking...: A.PAK \nUnflosked To...: B.OUT\n" + std::string(THANKS), 0,
         {{"b.out", "ABABABABA"}, {"a.pak", good}}},
        {"blanks before, between and after the names",
         {{"a.pak", good}}, {"  a.pak", "  ", "b.out "},
         "Unflosking...: A.PAK \nUnflosked To...: B.OUT \n" + std::string(THANKS), 0,
         {{"b.out", "ABABABABA"}}},
        {"three names: the output name keeps its inner blank",
         {{"a.pak", good}}, {"a.pak", "b", "c"},
         "Unflosking...: A.PAK \nUnflosked To...: B C\n" + std::string(THANKS), 0,
         {{"b c", "ABABABABA"}, {"b", std::nullopt}}},
        {"an older, longer output is cut to the restored length",
         {{"a.pak", good}, {"b.out", OLD_CONTENT}}, {"a.pak", "b.out"},
         "Unflosking...: A.PAK \nUnflosked To...: B.OUT\n" + std::string(THANKS), 0,
         {{"b.out", "ABABABABA"}}},
        {"the packed name found ignoring case; the output name as typed",
         {{"Data.PAK", good}}, {"data.pak", "Out.Bin"},
         "Unflosking...: DATA.PAK \nUnflosked To...: OUT.BIN\n" + std::string(THANKS), 0,
         {{"Out.Bin", "ABABABABA"}, {"OUT.BIN", std::nullopt}}},
        {"no argument: the thanks line only", {}, {}, THANKS, 0, {}},
        {"one name: the thanks line only, nothing opened or made",
         {}, {"a.pak"}, THANKS, 0, {{"a.pak", std::nullopt}}},
        {"nothing after the blank: the output cannot be opened",
         {{"a.pak", good}}, {"a.pak", ""}, FAILED, 1, {{"a.pak", good}}},
        {"a missing packed file is not created, the output not opened",
         {}, {"a.pak", "b.out"}, FAILED, 1, {{"a.pak", std::nullopt}, {"b.out", std::nullopt}}},
        {"two matches ignoring case are no match",
         {{"X.PAK", good}, {"x.Pak", good}}, {"x.pak", "b.out"}, FAILED, 1,
         {{"b.out", std::nullopt}}},
        {"the same file named twice is left unchanged",
         {{"a.pak", good}}, {"a.pak", "./a.pak"}, FAILED, 1, {{"a.pak", good}}},
        {"an empty packed file: the first report cannot divide",
         {{"a.pak", ""}, {"b.out", OLD_CONTENT}}, {"a.pak", "b.out"},
         "Unflosking...: A.PAK \n" + std::string(FAILED), 1, {{"b.out", OLD_CONTENT}}},
        {"an empty packed file creates an empty output",
         {{"a.pak", ""}}, {"a.pak", "b.out"},
         "Unflosking...: A.PAK \n" + std::string(FAILED), 1, {{"b.out", ""}}},
        {"a code above NEXT: the output is deleted",
         {{"a.pak", bad}, {"b.out", OLD_CONTENT}}, {"a.pak", "b.out"},
         "Unflosking...: A.PAK \n" + std::string(WARNING), 2, {{"b.out", std::nullopt}}},
    };
}

TEST(UnfloskCli, EndsEachRunWithItsTextStatusAndFiles) {
    for (const CliCase& c : cli_cases()) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        for (const auto& [name, content] : c.files) test::write_bytes(dir.at(name), test::bytes(content));
        const Outcome o = unflosk_in(dir, c.args);
        EXPECT_EQ(o.OUT, c.screen);
        // Failures and warnings go to standard output too, so standard error stays empty for every
        // ending.
        EXPECT_EQ(o.ERR, "");
        EXPECT_EQ(o.STATUS, c.status);
        for (const auto& [name, content] : c.after) {
            SCOPED_TRACE(name);
            if (!content) {
                EXPECT_FALSE(test::exists(dir.at(name)));
            } else {
                // Stops here when the file is missing, so that the read below has a file to open.
                ASSERT_TRUE(test::exists(dir.at(name)));
                EXPECT_EQ(test::text(test::read_bytes(dir.at(name))), *content);
            }
        }
    }
}

TEST(UnfloskCli, ReportsFollowOneAnotherAndWrapAtEightyColumns) {
    // 9000 byte codes, 4 prunes and END_CODE: eight reports of ten characters, the eighth
    // of which still fits at columns 71..80; the closing line then starts a new row.
    TempDir dir;
    // The list holds only the codes that close the stream; the prunes among the letters come from
    // letter_stream itself.
    const std::vector<uint8_t> packed = test::letter_stream(9000, {256});
    test::write_bytes(dir.at("a.pak"), packed);
    const Outcome o = unflosk_in(dir, {"a.pak", "b.out"});
    std::string reports;
    // A report comes after each 1024 codes, prunes included. The 9005 codes here give eight, the
    // last at 8192.
    for (int k = 1024; k <= 8192; k += 1024) reports += report(k, static_cast<int64_t>(packed.size()));
    // The test rests on a row that is filled exactly. A report such as " 11 % done" has ten
    // characters only while its number has two digits, so a change in the packed size that upset
    // this must stop the test here.
    ASSERT_EQ(reports.size(), 80u);
    EXPECT_EQ(o.OUT, "Unflosking...: A.PAK \n" + reports + "\nUnflosked To...: B.OUT\n" + THANKS);
    EXPECT_EQ(o.STATUS, 0);
    EXPECT_EQ(test::text(test::read_bytes(dir.at("b.out"))), long_text(9000));
}

TEST(UnfloskCli, RedirectedEachPercentageIsWrittenOnce) {
    // 20000 byte codes, 9 prunes and END_CODE: 19 reports, after 1152 * k bytes of a file
    // padded to 200000 bytes (what follows END_CODE is never read): 0, 1, 1, 2, 2, 3, 4, 4,
    // 5, 5, 6, 6, 7, 8, 8, 9, 9, 10, 10 %. Each is written once; the ninth begins at column
    // 73, where its number fits and "% done" does not; the closing line starts a new line.
    TempDir dir;
    std::vector<uint8_t> packed = test::letter_stream(20000, {256});
    // One report covers 1152 bytes, which is 0.576 % of 200000, so neighbouring reports often
    // share a number. Without the padding each would be about 5 % further on and no number would
    // repeat.
    packed.resize(200000, 0);
    test::write_bytes(dir.at("a.pak"), packed);
    const Outcome o = unflosk_in(dir, {"a.pak", "b.out"});
    // A report with one digit takes nine columns, so eight of them fill 72 and the ninth would end
    // at column 81. It is broken before "% done", and the blank after the 8 stays on the first
    // row.
    EXPECT_EQ(o.OUT,
              "Unflosking...: A.PAK \n"
              " 0 % done 1 % done 2 % done 3 % done 4 % done 5 % done 6 % done 7 % done 8 \n"
              "% done 9 % done 10 % done\n"
              "Unflosked To...: B.OUT\n" + std::string(THANKS));
    EXPECT_EQ(o.STATUS, 0);
    EXPECT_EQ(test::text(test::read_bytes(dir.at("b.out"))), long_text(20000));
}

TEST(UnfloskCli, RedirectedTheWarningAfterAReportStartsALineOfItsOwn) {
    TempDir dir;
    // Widened to 12 bits, 4000 is far above NEXT (2257).
    const std::vector<uint8_t> packed = test::letter_stream(1999, {257, 257, 257, 4000});
    test::write_bytes(dir.at("a.pak"), packed);
    const Outcome o = unflosk_in(dir, {"a.pak", "b.out"});
    // The report leaves the line unfinished, so a line end has to come before the warning.
    EXPECT_EQ(o.OUT, "Unflosking...: A.PAK \n" + report(1024, static_cast<int64_t>(packed.size())) + "\n" + WARNING);
    EXPECT_EQ(o.STATUS, 2);
    EXPECT_FALSE(test::exists(dir.at("b.out")));
}

TEST(UnfloskCli, LongNamesBeginOnTheNextRow) {
    // The lengths count the letters of the names alone, without the blank that is shown after the
    // packed name.
    struct NameCase { size_t in_length, out_length; std::string screen_in, screen_out; };
    // The row has 80 columns. "Unflosking...: " takes 15, leaving 65 for the name and its blank;
    // "Unflosked To...: " takes 17, leaving 63. The first two cases sit on either side of both
    // limits, and a row that is just full is not followed by an empty one.
    const NameCase cases[] = {
        // IN_NAME holds its closing blank: 64 letters and the blank fill the row to column 80.
        {64, 63, "Unflosking...: " + std::string(64, 'P') + " \n",
         "Unflosked To...: " + std::string(63, 'Q') + "\n"},
        {65, 64, "Unflosking...: \n" + std::string(65, 'P') + " \n",
         "Unflosked To...: \n" + std::string(64, 'Q') + "\n"},
        // Longer than a row: it goes on at column 1 of the row after.
        {100, 63, "Unflosking...: \n" + std::string(80, 'P') + "\n" + std::string(20, 'P') + " \n",
         "Unflosked To...: " + std::string(63, 'Q') + "\n"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.in_length);
        TempDir dir;
        const std::string in(c.in_length, 'p'), out(c.out_length, 'q');
        test::write_bytes(dir.at(in), good_stream());
        const Outcome o = unflosk_in(dir, {in, out});
        EXPECT_EQ(o.OUT, c.screen_in + c.screen_out + THANKS);
        // The breaks are made on the screen only: the file has its whole name, and the restore is
        // not affected.
        EXPECT_EQ(test::text(test::read_bytes(dir.at(out))), "ABABABABA");
    }
}

TEST(UnfloskCli, RestoresAReadOnlyPackedFile) {
    TempDir dir;
    test::write_bytes(dir.at("a.pak"), good_stream());
    // Without write permission the restore works only if the packed file can be opened for reading
    // alone. Root may write to it anyway, but success is expected then too, so this test needs no
    // skip.
    ASSERT_EQ(chmod(dir.at("a.pak").c_str(), 0444), 0);
    const Outcome o = unflosk_in(dir, {"a.pak", "b.out"});
    EXPECT_EQ(o.STATUS, 0);
    EXPECT_EQ(test::text(test::read_bytes(dir.at("b.out"))), "ABABABABA");
    EXPECT_EQ(test::read_bytes(dir.at("a.pak")), good_stream());
}

TEST(UnfloskCli, AReadOnlyOutputFailsAtTheFirstWrite) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes to a read-only file";
    TempDir dir;
    test::write_bytes(dir.at("a.pak"), good_stream());
    test::write_bytes(dir.at("b.out"), test::bytes(OLD_CONTENT));
    ASSERT_EQ(chmod(dir.at("b.out").c_str(), 0444), 0);
    const Outcome o = unflosk_in(dir, {"a.pak", "b.out"});
    // The first line shows that both files were opened before the failure; when an open fails, the
    // failure text stands alone.
    EXPECT_EQ(o.OUT, "Unflosking...: A.PAK \n" + std::string(FAILED));
    EXPECT_EQ(o.STATUS, 1);
    // A failed write neither cuts nor deletes the output, unlike a corrupt stream, which deletes
    // it.
    EXPECT_EQ(test::text(test::read_bytes(dir.at("b.out"))), OLD_CONTENT);
}

// A private null device inside the test's own directory; never the system's node.
bool make_null_device(const std::string& path) {
    // Device 1, 3 is the null device on Linux. Making a node needs root, so mknod is not tried for
    // other users; it can still fail for root, and false then makes the caller skip.
    return geteuid() == 0 && mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
}

TEST(UnfloskCli, AnOutputDeviceIsNeitherCutNorDeleted) {
    // The two rows are the endings that change an ordinary output: a restore cuts it to length,
    // and a corrupt stream deletes it.
    struct DeviceCase { const char* what; std::vector<uint8_t> packed; std::string screen; int status; };
    const DeviceCase cases[] = {
        {"restored", good_stream(), "Unflosking...: A.PAK \nUnflosked To...: NULL\n" + std::string(THANKS), 0},
        {"corrupt", corrupt_stream(), "Unflosking...: A.PAK \n" + std::string(WARNING), 2},
    };
    for (const DeviceCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // The skip leaves the whole test, not just this case, since the next case would need a
        // device as well.
        if (!make_null_device(dir.at("null"))) GTEST_SKIP() << "making a device node needs root";
        test::write_bytes(dir.at("a.pak"), c.packed);
        const Outcome o = unflosk_in(dir, {"a.pak", "null"});
        EXPECT_EQ(o.OUT, c.screen);
        EXPECT_EQ(o.STATUS, c.status);
        struct stat st {};
        // lstat looks at the name itself and not at what a link leads to, so it fails if the node
        // was deleted, and the check after it fails if an ordinary file took its place.
        ASSERT_EQ(lstat(dir.at("null").c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
}

}  // namespace
}  // namespace unflosk
