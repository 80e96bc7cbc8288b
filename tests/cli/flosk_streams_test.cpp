// The built flosk on the stream rules: the check it writes after each stream, streams one
// after another, padding, and whatever else follows an end, each case with its message,
// exit status, output and the files left behind. Fixtures are written code by code, their
// checks computed by the test's own CRC.
#include <gtest/gtest.h>

#include <set>

#include "support/checks.h"
#include "support/pack_codes.h"
#include "support/run_binary.h"

namespace unflosk {
namespace {

using test::names_in;
using test::Outcome;
using test::TempDir;
using Bytes = std::vector<uint8_t>;
using Names = std::set<std::string>;

// Runs the built flosk inside dir, so a bare name such as x.pak is found there and appears just as
// bare in the messages. The input text is given to standard input; the table's cases name a file
// and leave it empty.
Outcome flosk_in(const TempDir& dir, const std::vector<std::string>& args,
                 const std::string& input = "") {
    return test::run_binary(FLOSK_BINARY, args, dir.PATH, input);
}

// Reading 66 makes entry 259 (AB), so the 259 after it restores AB once more. Four codes of 9 bits
// are 36 bits and end halfway through byte 4. What follows a stream starts at the next whole byte,
// hence "byte 5, bit 0" in the messages below.
const Bytes S1 = test::pack_stream({65, 66, 259, 256});  // ABAB, 5 bytes
const Bytes R1 = test::bytes("ABAB");
// The check adds 16 bytes to the 5 of S1, so whatever is put behind A begins at byte 21, the
// position the warnings name.
const Bytes A = test::with_check(S1, R1);  // 21 bytes
// Four codes again, so 5 + 16 bytes. A and B together are 42 bytes that restore 4 + 3 = 7, the
// numbers expected in the two-stream messages.
const Bytes B = test::with_check(test::pack_stream({67, 68, 69, 256}), test::bytes("CDE"));  // 21

// Flips one bit in the last byte of the check and leaves the stream and the length as they were.
// On the first stream this must be reported as a check that does not match; on a stream behind a
// good check it makes all its 21 bytes a tail that is not restored.
Bytes wrong_crc(Bytes checked) {
    checked.back() ^= 0x80;
    return checked;
}

// One run of flosk on a directory that holds x.pak alone. The rows below fill the fields by
// position, so a field added or moved here must be added or moved in each row too.
struct StreamCase {
    const char* WHAT;
    Bytes PACKED;  // x.pak
    std::vector<std::string> ARGS;
    // 0 when everything was restored or tested, even with a warning about padding; 2 when the
    // stream is damaged or bytes after the last check were not restored.
    int STATUS;
    std::string ERR;
    std::string OUT;       // standard output
    // With -d the packed file goes only when the status is 0; after a status of 2 it must still be
    // here, whether or not x was made.
    Names AFTER;           // the files left
    std::string RESTORED;  // x, when it is left
};

std::vector<StreamCase> cases() {
    // For S1 followed by the five bytes of "junk\n". Each row adds its own ending, since what
    // becomes of the 4 restored bytes depends on the options: nothing written, or kept in x with
    // --salvage.
    const std::string tail_damage =
        "flosk: x.pak: damaged stream at byte 5, bit 0: 5 bytes after the end code, and the "
        "stream has no check (a damaged code may have ended it early); ";
    // The position is where the check starts, not where the codes went wrong: S1 itself decodes to
    // its end code.
    const std::string wrong_check =
        "flosk: x.pak: damaged stream at byte 5, bit 0: the check does not match the restored "
        "bytes; ";
    // Only a warning, because the check before the tail has proved the 4 bytes good: x is written
    // without --salvage, yet the status is 2 and x.pak stays.
    const std::string after_check =
        "flosk: x.pak: warning: 5 bytes after the last check, from byte 21, are not a packed "
        "stream and were not restored\n";
    // The rows differ mainly in what follows the end code. A full 16-byte check is compared, zeros
    // or a 0x1A are padding, and anything else is damage after a bare stream but a warning after a
    // checked one. A check one byte short is no check at all: 20 - 5 leaves the 15 bytes its
    // message counts.
    return {
        {"a stream and its check", A, {"-d", "x.pak"}, 0, "", "", {"x"}, "ABAB"},
        {"a stream without a check, verbose",
         S1,
         {"-dv", "x.pak"},
         0,
         "flosk: x.pak: restored 4 bytes from 5 (no check stored), x, input removed\n",
         "",
         {"x"},
         "ABAB"},
        {"two streams, tested",
         test::concat({A, B}),
         {"-tv", "x.pak"},
         0,
         "flosk: x.pak: OK, restores 7 bytes (2 streams)\n",
         "",
         {"x.pak"},
         ""},
        {"two streams, verbose",
         test::concat({A, B}),
         {"-dv", "x.pak"},
         0,
         "flosk: x.pak: restored 7 bytes from 42 (2 streams), x, input removed\n",
         "",
         {"x"},
         "ABABCDE"},
        {"zeros after the check",
         test::concat({A, Bytes(11, 0)}),
         {"-d", "x.pak"},
         0,
         "flosk: x.pak: warning: 11 bytes of padding after the end ignored\n",
         "",
         {"x"},
         "ABAB"},
        {"zeros after the check, quiet",
         test::concat({A, Bytes(11, 0)}),
         {"-dq", "x.pak"},
         0,
         "",
         "",
         {"x"},
         "ABAB"},
        {"one 0x1A after a stream without a check",
         test::concat({S1, {0x1A}}),
         {"-dc", "x.pak"},
         0,
         "flosk: x.pak: warning: 1 byte of padding after the end ignored\n",
         "ABAB",
         {"x.pak"},
         ""},
        {"text after the last check",
         test::concat({A, test::bytes("junk\n")}),
         {"-d", "x.pak"},
         2,
         after_check,
         "",
         {"x", "x.pak"},
         "ABAB"},
        {"a further stream with a wrong check",
         test::concat({A, wrong_crc(B)}),
         {"-dc", "x.pak"},
         2,
         "flosk: x.pak: warning: 21 bytes after the last check, from byte 21, are not a packed "
         "stream and were not restored\n",
         "ABAB",
         {"x.pak"},
         ""},
        {"text after a stream without a check",
         test::concat({S1, test::bytes("junk\n")}),
         {"-d", "x.pak"},
         2,
         tail_damage + "nothing written (--salvage keeps the 4 bytes before it)\n",
         "",
         {"x.pak"},
         ""},
        {"text after a stream without a check, salvaged",
         test::concat({S1, test::bytes("junk\n")}),
         {"-d", "--salvage", "x.pak"},
         2,
         tail_damage + "kept 4 bytes in x\n",
         "",
         {"x", "x.pak"},
         "ABAB"},
        {"a wrong check",
         wrong_crc(A),
         {"-d", "x.pak"},
         2,
         wrong_check + "nothing written (--salvage keeps the 4 bytes before it)\n",
         "",
         {"x.pak"},
         ""},
        {"a wrong check, tested",
         wrong_crc(A),
         {"-t", "x.pak"},
         2,
         wrong_check + "4 bytes restore before it\n",
         "",
         {"x.pak"},
         ""},
        {"a check cut short",
         Bytes(A.begin(), A.end() - 1),
         {"-dc", "x.pak"},
         2,
         "flosk: x.pak: damaged stream at byte 5, bit 0: 15 bytes after the end code, and the "
         "stream has no check (a damaged code may have ended it early); the 4 bytes before it "
         "went to standard output\n",
         "ABAB",
         {"x.pak"},
         ""},
        // 'h' 'e' as the first code is 360, no byte: the third code, 283, is above NEXT, so
        // early that the file is no packed file: nothing of it is restored, not even to
        // standard output.
        {"text",
         test::bytes("hello, world\n"),
         {"-d", "x.pak"},
         2,
         "flosk: x.pak: not a packed file (damaged at byte 2, bit 2, within its first 128 bytes); "
         "nothing written\n",
         "",
         {"x.pak"},
         ""},
        {"text to standard output",
         test::bytes("hello, world\n"),
         {"-dc", "x.pak"},
         2,
         "flosk: x.pak: not a packed file (damaged at byte 2, bit 2, within its first 128 bytes); "
         "nothing written\n",
         "",
         {"x.pak"},
         ""},
    };
}

TEST(FloskStreams, EachEndsWithItsMessageStatusAndFiles) {
    for (const StreamCase& c : cases()) {
        SCOPED_TRACE(c.WHAT);
        // A new directory for each case, so that the names found afterwards come from this run
        // alone.
        TempDir dir;
        test::write_bytes(dir.at("x.pak"), c.PACKED);
        const Outcome o = flosk_in(dir, c.ARGS);
        EXPECT_EQ(o.ERR, c.ERR);
        EXPECT_EQ(o.STATUS, c.STATUS);
        EXPECT_EQ(o.OUT, c.OUT);
        EXPECT_EQ(names_in(dir), c.AFTER);
        // RESTORED means something only when x is expected; in the other rows it is empty and
        // there is no file to read.
        if (c.AFTER.count("x") != 0) {
            EXPECT_EQ(test::text(test::read_bytes(dir.at("x"))), c.RESTORED);
        }
    }
}

TEST(FloskStreams, PacksEachStreamWithItsCheckUnlessNoCheck) {
    TempDir dir;
    std::string data;
    // The numbers start again after 612, so the text repeats itself and has long strings to pack.
    // The loop ends with the first line that reaches 300000 bytes.
    for (int i = 0; data.size() < 300000; ++i) data += "line " + std::to_string(i % 613) + "\n";
    const Outcome checked = flosk_in(dir, {"-c"}, data);
    const Outcome bare = flosk_in(dir, {"--no-check", "-c"}, data);
    // A long option may be cut short: --no has to act as --no-check, which the equal output shows.
    const Outcome shortened = flosk_in(dir, {"--no", "-c"}, data);
    ASSERT_EQ(checked.STATUS, 0);
    ASSERT_EQ(bare.STATUS, 0);
    EXPECT_EQ(shortened.OUT, bare.OUT);
    // The stream is the same either way; the check is its 16 bytes after it.
    EXPECT_EQ(checked.OUT, bare.OUT + test::text(test::check_of(test::bytes(data))));
    // Both packings must restore to the same data; only the verbose message tells them apart. The
    // sizes in it are computed, so the test does not depend on how well the data packs.
    for (const Outcome* packed : {&checked, &bare}) {
        const Outcome back = flosk_in(dir, {"-dcv"}, packed->OUT);
        EXPECT_EQ(back.STATUS, 0);
        EXPECT_EQ(back.OUT, data);
        EXPECT_EQ(back.ERR, "flosk: (stdin): restored " + std::to_string(data.size()) +
                                " bytes from " + std::to_string(packed->OUT.size()) +
                                (packed == &bare ? " (no check stored)" : "") + ", (stdout)\n");
    }
    // Any restorer of the format stops at the end code: unflosk gives the same bytes.
    test::write_bytes(dir.at("c.pak"), test::bytes(checked.OUT));
    // The packed file given here is the one with a check, so 16 bytes follow its end code and must
    // not reach c.out.
    const Outcome u = test::run_binary(UNFLOSK_BINARY, {"c.pak", "c.out"}, dir.PATH);
    EXPECT_EQ(u.STATUS, 0);
    EXPECT_EQ(test::text(test::read_bytes(dir.at("c.out"))), data);
}

}  // namespace
}  // namespace unflosk
