// flosk --repair end to end: what it writes where and what it says, -d, -o, -c, -q,
// --json, files it leaves alone, the exit statuses, and the options it refuses.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "support/pack_codes.h"
#include "support/run_binary.h"
#include "support/transfers.h"

namespace unflosk {
namespace {

using test::get;
using test::names_in;
using test::Outcome;
using test::put;
using test::TempDir;

// The run gets dir.PATH as its folder, so the tests can pass bare names such as x.pak and compare
// messages that hold no temporary path.
Outcome flosk_in(const TempDir& dir, const std::vector<std::string>& args,
                 const std::string& input = "") {
    return test::run_binary(FLOSK_BINARY, args, dir.PATH, input);
}

const std::string SAMPLE_TEXT = test::text(test::read_bytes(UNFLOSK_SAMPLES "/sample.txt"));

// The sample text (or its first size bytes) packed by flosk, with its check or without
// (--no-check).
std::string packed_sample(bool check, size_t size = std::string::npos) {
    // The packing happens in a folder of its own, and -c brings the packed bytes back through
    // standard output, so the caller's folder gets neither t nor a packed file.
    TempDir dir;
    // With the default size of npos, substr takes the whole text; a size beyond the end of the
    // text is cut to what there is.
    put(dir, "t", SAMPLE_TEXT.substr(0, size));
    std::vector<std::string> args = {"-c"};
    if (!check) args.push_back("--no-check");
    args.push_back("t");
    const Outcome o = flosk_in(dir, args);
    // An EXPECT, because gtest's ASSERT macros return without a value and so cannot stand in a
    // function that returns a string. After a failure the caller goes on with whatever was
    // printed.
    EXPECT_EQ(o.STATUS, 0);
    return o.OUT;
}

// Takes only damage that needs nothing but the bytes, such as every_lf_after_cr. Flips also need
// their bit positions, so tests call test::flipped directly.
std::string damaged(const std::string& packed, std::vector<uint8_t> (*how)(const std::vector<uint8_t>&)) {
    return test::text(how(test::bytes(packed)));
}

// Gives the number of changes an lf-to-crlf repair must report: one for each LF in the sound
// packed bytes. For "a\nb\n" it gives 2. A std::string carries its length, so NUL bytes in packed
// data do not end the count.
size_t lfs(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

// One run of --repair on a damaged x.pak. OUTPUT does double duty: it names the file to compare
// and, with x.pak, makes up the full list of names allowed in the folder afterwards. An empty SAID
// means standard error must be empty.
struct WriteCase {
    const char* WHAT;
    std::vector<std::string> ARGS;  // the damaged file is x.pak
    bool CHECK;
    std::string OUTPUT;  // the file written ("" for standard output)
    bool RESTORES;       // -d: the restored text, not the packed bytes
    std::string SAID;    // after "flosk: x.pak: repaired (lf-to-crlf, N changes): "
};

TEST(FloskRepair, WritesTheRepairAndSaysWhatItDid) {
    const std::string checked = packed_sample(true), unchecked = packed_sample(false);
    const std::string verified = "; its check verifies the repair\n";
    const std::string likeliest =
        "; the stream has no check: the likeliest repair that restores it whole\n";
    // CHECK picks which sentence ends the message: a stream with a check must be reported as
    // verified, one without as only the likeliest repair. A new row has to keep the two in step.
    const WriteCase cases[] = {
        {"beside the file", {"--repair", "x.pak"}, true, "x.repaired.pak", false,
         "x.repaired.pak" + verified},
        {"no check", {"--repair", "x.pak"}, false, "x.repaired.pak", false,
         "x.repaired.pak" + likeliest},
        {"-o", {"--repair", "-o", "fixed", "x.pak"}, true, "fixed", false, "fixed" + verified},
        {"-c", {"--repair", "-c", "x.pak"}, true, "", false, "(stdout)" + verified},
        {"-d restores it", {"--repair", "-d", "x.pak"}, true, "x", true, "x" + verified},
        {"-d -c", {"-dc", "--repair", "x.pak"}, false, "", true, "(stdout)" + likeliest},
        {"-q says nothing", {"--repair", "-q", "x.pak"}, true, "x.repaired.pak", false, ""},
        {"FILE found as FILE.pak", {"--repair", "x"}, true, "x.repaired.pak", false,
         "x.repaired.pak" + verified},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.WHAT);
        TempDir dir;
        const std::string packed = c.CHECK ? checked : unchecked;
        const std::string bad = damaged(packed, test::every_lf_after_cr);
        put(dir, "x.pak", bad);
        const Outcome o = flosk_in(dir, c.ARGS);
        EXPECT_EQ(o.STATUS, 0);
        // The count comes from the sound bytes, before the damage, so the expected number does not
        // depend on what the damage function did.
        const std::string line = "flosk: x.pak: repaired (lf-to-crlf, " + std::to_string(lfs(packed)) +
                                 " changes): " + c.SAID;
        EXPECT_EQ(o.ERR, c.SAID.empty() ? "" : line);
        const std::string expected = c.RESTORES ? SAMPLE_TEXT : packed;
        // For standard output the folder must still hold x.pak alone; for a named output, standard
        // output must stay empty. Comparing the whole set of names also catches a stray temporary
        // file.
        if (c.OUTPUT.empty()) {
            // EXPECT_TRUE on the comparison, so that a failure does not print two long binary
            // strings.
            EXPECT_TRUE(o.OUT == expected);
            EXPECT_EQ(names_in(dir), (std::set<std::string>{"x.pak"}));
        } else {
            EXPECT_EQ(o.OUT, "");
            EXPECT_TRUE(get(dir, c.OUTPUT) == expected);
            EXPECT_EQ(names_in(dir), (std::set<std::string>{"x.pak", c.OUTPUT}));
        }
        EXPECT_TRUE(get(dir, "x.pak") == bad);  // FILE itself is never changed
    }
}

TEST(FloskRepair, NamesEachKindItRepairs) {
    const std::string checked = packed_sample(true);
    // A bit of the check's CRC, which the search tries first.
    const std::string flip =
        test::text(test::flipped(test::bytes(checked), {(checked.size() - 3) * 8 + 2}));
    TempDir dir;
    // The flipped position is a bit index over the whole stream, eight to a byte. For a stream of
    // 1000 bytes it is (1000 - 3) * 8 + 2 = 7978, which lies in the third byte from the end.
    put(dir, "flip.pak", flip);
    put(dir, "plain", damaged(checked, test::every_lf_after_cr));  // no suffix: plain.repaired.pak
    const Outcome o = flosk_in(dir, {"--repair", "flip.pak", "plain"});
    EXPECT_EQ(o.STATUS, 0);
    // Standard error is compared whole, so the two lines must also come in the order in which the
    // files were given.
    EXPECT_EQ(o.ERR,
              "flosk: flip.pak: repaired (bit, 1 changes): flip.repaired.pak; its check verifies the "
              "repair\n"
              "flosk: plain: repaired (lf-to-crlf, " +
                  std::to_string(lfs(checked)) +
                  " changes): plain.repaired.pak; its check verifies the repair\n");
    EXPECT_TRUE(get(dir, "flip.repaired.pak") == checked);
    EXPECT_TRUE(get(dir, "plain.repaired.pak") == checked);
}

// An outcome that leaves the folder as it was: STATUS is 0 when there was nothing to repair and 2
// when the file could not be repaired or is not packed.
struct SayCase {
    const char* WHAT;
    std::string BYTES;
    std::string SAID;  // after "flosk: x.pak: "
    int STATUS;
};

TEST(FloskRepair, SaysWhyItWritesNothing) {
    const std::string checked = packed_sample(true);
    // Small, so that trying every flip in vain is quick.
    const std::string small = packed_sample(true, 3000);
    // The wording for a file that is not packed is taken from a run of -t instead of being written
    // out here, so the test holds --repair to the same message as -t.
    TempDir probe;
    put(probe, "x.pak", SAMPLE_TEXT);
    // Not packed, as -t says it.
    const Outcome t = flosk_in(probe, {"-t", "x.pak"});
    ASSERT_EQ(t.STATUS, 2);
    // Drops the 14 characters of "flosk: x.pak: " and keeps the newline at the end, as SAID has it
    // in the other rows. substr throws if the message is shorter than that prefix.
    const std::string not_packed = t.ERR.substr(std::string("flosk: x.pak: ").size());
    // The flips at bits 2000 and 9000 fall in bytes 250 and 1125, so small must pack to more than
    // 1125 bytes. No single flip can undo both.
    const SayCase cases[] = {
        {"nothing to repair", checked, "nothing to repair\n", 0},
        {"the empty file", "", "nothing to repair\n", 0},
        {"not packed", SAMPLE_TEXT, not_packed, 2},
        {"two flips", test::text(test::flipped(test::bytes(small), {2000, 9000})),
         "not repaired: no repair of the kinds tried restores it whole\n", 2},
        {"candidates that disagree", test::text(test::TIED_REPAIRS),
         "not repaired: 2 repairs restore it whole with different bytes\n", 2},
    };
    for (const SayCase& c : cases) {
        SCOPED_TRACE(c.WHAT);
        TempDir dir;
        put(dir, "x.pak", c.BYTES);
        // Both runs share one folder. That works because neither may write anything, so the second
        // finds what the first found.
        for (const char* quiet : {"-v", "-q"}) {
            const Outcome o = flosk_in(dir, {"--repair", quiet, "x.pak"});
            EXPECT_EQ(o.STATUS, c.STATUS);
            EXPECT_EQ(o.OUT, "");
            // -q keeps only what is not repaired.
            const std::string line = "flosk: x.pak: " + c.SAID;
            if (std::string(quiet) == "-q") {
                EXPECT_EQ(o.ERR, c.STATUS == 0 ? "" : line);
            } else {
                // Only the start is compared, which leaves room for -v to print more after this
                // line.
                EXPECT_EQ(o.ERR.substr(0, line.size()), line);
            }
            EXPECT_EQ(names_in(dir), (std::set<std::string>{"x.pak"}));
        }
    }
}

TEST(FloskRepair, ExitsAsTestDoesOverSeveralFiles) {
    const std::string checked = packed_sample(true);
    TempDir dir;
    put(dir, "good.pak", checked);
    put(dir, "dos.pak", damaged(checked, test::every_lf_after_cr));
    put(dir, "tie.pak", test::text(test::TIED_REPAIRS));
    EXPECT_EQ(flosk_in(dir, {"--repair", "-q", "good.pak", "dos.pak"}).STATUS, 0);
    // -f is needed from here on: the run before has already made dos.repaired.pak, and an existing
    // output would turn the status into 1 and hide the 2 that tie.pak must give.
    EXPECT_EQ(flosk_in(dir, {"--repair", "-qf", "good.pak", "tie.pak", "dos.pak"}).STATUS, 2);
    const Outcome o = flosk_in(dir, {"--repair", "-qf", "tie.pak", "missing.pak", "dos.pak"});
    EXPECT_EQ(o.STATUS, 1);  // an error wins over a file not repaired
    // -q does not silence errors.
    EXPECT_NE(o.ERR.find("flosk: missing.pak: "), std::string::npos);
}

TEST(FloskRepair, NeverReplacesAFileWithoutForce) {
    const std::string checked = packed_sample(true);
    TempDir dir;
    put(dir, "x.pak", damaged(checked, test::every_lf_after_cr));
    put(dir, "x.repaired.pak", "older");
    const Outcome o = flosk_in(dir, {"--repair", "x.pak"});
    // An output that already exists counts as an error, status 1, and not as a file that could not
    // be repaired, which would be 2.
    EXPECT_EQ(o.STATUS, 1);
    EXPECT_EQ(get(dir, "x.repaired.pak"), "older");
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"x.pak", "x.repaired.pak"}));
    EXPECT_EQ(flosk_in(dir, {"--repair", "-f", "x.pak"}).STATUS, 0);
    EXPECT_TRUE(get(dir, "x.repaired.pak") == checked);
    // -d with nothing to repair restores it, as -d -k does, and keeps it.
    put(dir, "good.pak", checked);
    const Outcome d = flosk_in(dir, {"--repair", "-d", "good.pak"});
    EXPECT_EQ(d.STATUS, 0);
    EXPECT_EQ(d.ERR, "flosk: good.pak: nothing to repair\n");
    EXPECT_TRUE(get(dir, "good") == SAMPLE_TEXT);
    EXPECT_TRUE(get(dir, "good.pak") == checked);
}

// An ending signal in the middle of a search: nothing is written before the search ends,
// so nothing is left; and flosk ends by that signal.
TEST(FloskRepair, ASignalInTheSearchLeavesNothing) {
    TempDir dir;
    std::string text;
    while (text.size() < 600000) text += SAMPLE_TEXT;
    put(dir, "t", text);
    // The flips made from this stream are at bits 100000 and 200000, that is bytes 12500 and
    // 25000, so the long text must pack to more than 25000 bytes.
    const std::string packed = flosk_in(dir, {"-c", "t"}).OUT;
    // Two flips in a checked stream: every flip is tried, for as long as the limit lets it.
    put(dir, "x.pak", test::text(test::flipped(test::bytes(packed), {100000, 200000})));
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        // The test forks by itself because it needs the process id while flosk is still running.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A signal that is ignored stays ignored across exec. Setting both back to their
            // default makes sure that flosk can be ended by them, however the test itself was
            // started.
            for (int s : {SIGINT, SIGTERM}) signal(s, SIG_DFL);
            // _exit leaves the child at once, without running the exit handlers or flushing the
            // buffers it copied from the test process. Either code, 126 or 127, fails the
            // WIFSIGNALED check below.
            if (chdir(dir.PATH.c_str()) != 0) _exit(126);
            execl(FLOSK_BINARY, FLOSK_BINARY, "--repair", "-q", "--repair-limit", "60", "x.pak",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        // Time for flosk to start and get into its search. The limit of 60 seconds is far longer,
        // so the search should not end by itself before the signal comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(pid, sig);
        int status = 0;
        // Waits for the process to be gone before the folder is listed; otherwise the names could
        // be read while it is still ending.
        waitpid(pid, &status, 0);
        // An ordinary exit with a status such as 130 would not pass: the process must really die
        // of the signal.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig);
        EXPECT_EQ(names_in(dir), (std::set<std::string>{"t", "x.pak"}));
    }
}

TEST(FloskRepair, JsonGivesALinePerFileWithItsOutcome) {
    const std::string checked = packed_sample(true), unchecked = packed_sample(false);
    TempDir dir;
    put(dir, "a.pak", damaged(checked, test::every_lf_after_cr));
    put(dir, "b.pak", damaged(unchecked, test::every_lf_after_cr));
    put(dir, "c.pak", checked);
    put(dir, "d.pak", test::text(test::TIED_REPAIRS));
    put(dir, "e.pak", SAMPLE_TEXT);
    const Outcome o = flosk_in(
        dir, {"--repair", "--json", "-q", "a.pak", "b.pak", "c.pak", "d.pak", "e.pak", "f.pak"});
    // The missing f.pak gives 1, which wins over the 2 that d.pak and e.pak would give.
    EXPECT_EQ(o.STATUS, 1);
    // The two streams are counted apart, since packing with and without the check gives different
    // bytes and may give a different number of LFs.
    const std::string n = std::to_string(lfs(checked)), m = std::to_string(lfs(unchecked));
    // 14 is the length of "flosk: e.pak: ", and of the same prefix with f.pak. The newline that
    // remains is cut off below, where the text goes into the JSON message.
    const std::string not_packed = flosk_in(dir, {"-t", "e.pak"}).ERR.substr(14);
    const std::string missing = flosk_in(dir, {"-t", "f.pak"}).ERR.substr(14);
    // The lines must come in the order of the files given. "changes" is 0 only where there was
    // nothing to repair and null where no repair was made; d.pak still names a kind, though its
    // two candidates leave it without an output.
    EXPECT_EQ(
        o.OUT,
        "{\"name\": \"a.pak\", \"output\": \"a.repaired.pak\", \"status\": \"repaired\", \"kind\": "
        "\"lf-to-crlf\", \"changes\": " +
            n +
            ", \"verified\": true, \"candidates\": 1, \"message\": \"repaired (lf-to-crlf, " + n +
            " changes): a.repaired.pak; its check verifies the repair\"}\n"
            "{\"name\": \"b.pak\", \"output\": \"b.repaired.pak\", \"status\": \"repaired\", "
            "\"kind\": \"lf-to-crlf\", \"changes\": " +
            m +
            ", \"verified\": false, \"candidates\": 1, \"message\": \"repaired (lf-to-crlf, " + m +
            " changes): b.repaired.pak; the stream has no check: the likeliest repair that "
            "restores it whole\"}\n"
            "{\"name\": \"c.pak\", \"output\": null, \"status\": \"nothing to repair\", \"kind\": "
            "null, \"changes\": 0, \"verified\": false, \"candidates\": 0, \"message\": \"nothing "
            "to repair\"}\n"
            "{\"name\": \"d.pak\", \"output\": null, \"status\": \"not repaired\", \"kind\": "
            "\"crlf-to-lf\", \"changes\": null, \"verified\": false, \"candidates\": 2, "
            "\"message\": \"not repaired: 2 repairs restore it whole with different bytes\"}\n"
            "{\"name\": \"e.pak\", \"output\": null, \"status\": \"not packed\", \"kind\": null, "
            "\"changes\": null, \"verified\": false, \"candidates\": 0, \"message\": \"" +
            not_packed.substr(0, not_packed.size() - 1) +
            "\"}\n"
            "{\"name\": \"f.pak\", \"output\": null, \"status\": \"error\", \"kind\": null, "
            "\"changes\": null, \"verified\": false, \"candidates\": 0, \"message\": \"" +
            missing.substr(0, missing.size() - 1) + "\"}\n");
}

// A FILE whose handling ends in an error still gets its one line, wherever the error is
// found: before the search (opening it), or after it (naming or making the output).
TEST(FloskRepair, JsonGivesALineForAFileThatEndsInAnError) {
    const std::string bad = damaged(packed_sample(true), test::every_lf_after_cr);
    // NAME is the FILE as given, which the JSON line must show even when the error is about the
    // output.
    const struct {
        const char* WHAT;
        std::vector<std::string> ARGS;
        std::string NAME;
    } cases[] = {
        {"the output exists", {"x.pak"}, "x.pak"},
        {"the output's directory is missing", {"-o", "no/such", "x.pak"}, "x.pak"},
        {"the output cannot be written", {"-o", "/dev/full", "x.pak"}, "x.pak"},
        {"-d and no suffix to take off", {"-d", "plain"}, "plain"},
        {"a directory", {"dir.pak"}, "dir.pak"},
        {"a device", {"/dev/null"}, "/dev/null"},
        {"a missing file", {"missing.pak"}, "missing.pak"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.WHAT);
        TempDir dir;
        // Each case gets the same folder. The older x.repaired.pak is what makes the first case
        // fail, and in the others it shows that an error leaves a file already there alone.
        put(dir, "x.pak", bad);
        put(dir, "x.repaired.pak", "older");
        put(dir, "plain", bad);
        ASSERT_EQ(mkdir((dir.PATH + "/dir.pak").c_str(), 0700), 0);
        std::vector<std::string> args = {"--repair", "--json"};
        args.insert(args.end(), c.ARGS.begin(), c.ARGS.end());
        const Outcome o = flosk_in(dir, args);
        EXPECT_EQ(o.STATUS, 1);
        // The message is the error's line, less "flosk: " and the FILE's name.
        ASSERT_EQ(o.ERR.rfind("flosk: ", 0), 0u);
        ASSERT_EQ(std::count(o.ERR.begin(), o.ERR.end(), '\n'), 1);
        // Takes off the 7 characters of "flosk: " and the newline, 8 in all: "flosk: ab\n" has 10
        // characters, and substr(7, 2) leaves "ab". This relies on the checks above that there is
        // one line and that it starts so.
        std::string message = o.ERR.substr(7, o.ERR.size() - 8);
        // The name is taken off only if the line starts with it, as an error may name something
        // else, such as the output; the JSON message must then keep that name.
        if (message.rfind(c.NAME + ": ", 0) == 0) message = message.substr(c.NAME.size() + 2);
        EXPECT_EQ(o.OUT, "{\"name\": \"" + c.NAME +
                             "\", \"output\": null, \"status\": \"error\", \"kind\": null, "
                             "\"changes\": null, \"verified\": false, \"candidates\": 0, "
                             "\"message\": \"" + message + "\"}\n");
        EXPECT_EQ(get(dir, "x.repaired.pak"), "older");
    }
}

TEST(FloskRepair, RefusesWhatDoesNotGoWithIt) {
    // ERROR is the text between "flosk: " and the hint to try --help. The rows cover both ways of
    // giving a value, as the next argument and after "=", and --repair standing before or after
    // the option it clashes with.
    const struct {
        std::vector<std::string> ARGS;
        std::string ERROR;
    } cases[] = {
        {{"--repair", "-l", "x.pak"},
         "--repair writes a repaired file, so it takes none of -l, -t and --salvage"},
        {{"--repair", "-t", "x.pak"},
         "--repair writes a repaired file, so it takes none of -l, -t and --salvage"},
        {{"--salvage", "--repair", "x.pak"},
         "--repair writes a repaired file, so it takes none of -l, -t and --salvage"},
        {{"--repair", "-o", "y", "a.pak", "b.pak"}, "-o names one output, so it takes one FILE"},
        {{"--repair-limit", "5", "x.pak"},
         "--repair-limit sets how long --repair searches, so it goes with --repair"},
        {{"--repair", "--repair-limit", "0", "x.pak"},
         "option --repair-limit takes a number of seconds above 0, not '0'"},
        {{"--repair", "--repair-limit=soon", "x.pak"},
         "option --repair-limit takes a number of seconds above 0, not 'soon'"},
        {{"--repair", "--repair-limit"}, "option --repair-limit needs a number of seconds"},
        {{"--repair", "--json", "-c", "x.pak"},
         "--json writes its lines to standard output, so with --repair it takes neither -c nor -o -"},
        {{"--repair", "--json"},
         "--json writes its lines to standard output, where --repair would write what it makes "
         "of standard input: name that with -o NAME"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ERROR);
        // The folder stays empty, so the files named do not exist. Getting exactly the usage error
        // shows that the options are refused before a missing file is reported.
        TempDir dir;
        const Outcome o = flosk_in(dir, c.ARGS);
        EXPECT_EQ(o.STATUS, 1);
        EXPECT_EQ(o.ERR, "flosk: " + c.ERROR + "\nTry 'flosk --help' for more information.\n");
    }
    // A limit given is a limit taken: seconds with a fraction too.
    TempDir dir;
    // The file is sound, so this run shows only that 0.5 is accepted as a limit, not that a search
    // stops after it.
    put(dir, "x.pak", packed_sample(true));
    EXPECT_EQ(flosk_in(dir, {"--repair", "--repair-limit", "0.5", "x.pak"}).STATUS, 0);
}

}  // namespace
}  // namespace unflosk
