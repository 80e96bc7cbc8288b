// The built flosk end to end: round trips with both restorers, each option, each error
// with its message and exit status, and salvage on fixtures written code by code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "support/decode_run.h"
#include "support/pack_codes.h"
#include "support/run_binary.h"

namespace unflosk {
namespace {

using test::Outcome;
using test::TempDir;
using test::text;

// The command runs with dir as its working directory, so the tests pass bare names such as "a.pak"
// and the expected messages hold those same bare names instead of a temporary path. input is what
// flosk finds on standard input; a test that gives none passes an empty string.
Outcome flosk_in(const TempDir& dir, const std::vector<std::string>& args,
                 const std::string& input = "") {
    return test::run_binary(FLOSK_BINARY, args, dir.PATH, input);
}

using test::get;
using test::put;

using test::names_in;

std::string text_input(size_t size) {
    std::string s;
    for (int i = 0; s.size() < size; ++i)
        s += "Section " + std::to_string(i % 97) + ": packed files restore byte for byte.\n";
    s.resize(size);
    return s;
}

// The C++ standard fixes the output of mt19937 for a given seed, so the bytes are the same on
// every run and a failure can be reproduced. Each byte is the low 8 bits of one draw.
std::string random_input(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

struct Sample {
    const char* WHAT;
    std::string BYTES;
};
// Built once, on the first call, and shared by the round-trip tests; the reference stays valid
// until the program ends.
const std::vector<Sample>& samples() {
    static const std::vector<Sample> S = {
        {"one byte", "Z"},
        {"a block and one", text_input(5001)},
        {"random", random_input(70000, 3)},
        {"text, enough to prune", text_input(300000)},
    };
    return S;
}

TEST(FloskCli, PacksThenUnfloskRestores) {
    for (const Sample& s : samples()) {
        SCOPED_TRACE(s.WHAT);
        TempDir dir;
        put(dir, "in", s.BYTES);
        // Without -k a successful pack replaces its input, so "in" is gone before unflosk runs and
        // "out" can only come from in.pak.
        const Outcome p = flosk_in(dir, {"in"});
        EXPECT_EQ(p.STATUS, 0);
        EXPECT_EQ(p.ERR, "");
        EXPECT_EQ(names_in(dir), (std::set<std::string>{"in.pak"}));  // input removed
        const Outcome u = test::run_binary(UNFLOSK_BINARY, {"in.pak", "out"}, dir.PATH);
        EXPECT_EQ(u.STATUS, 0);
        EXPECT_EQ(get(dir, "out"), s.BYTES);
    }
}

TEST(FloskCli, PacksThenUnpacksFilesAndPipes) {
    for (const Sample& s : samples()) {
        SCOPED_TRACE(s.WHAT);
        TempDir dir;
        put(dir, "in", s.BYTES);
        // An ASSERT, since the steps below need in.pak; when it fails it leaves the whole test, so
        // the remaining samples are not tried either.
        ASSERT_EQ(flosk_in(dir, {"in"}).STATUS, 0);
        // Read now because the -d below removes in.pak. The copy is compared later with what the
        // pipe produces.
        const std::string packed = get(dir, "in.pak");
        const Outcome d = flosk_in(dir, {"-d", "in.pak"});
        EXPECT_EQ(d.STATUS, 0);
        EXPECT_EQ(d.ERR, "");
        EXPECT_EQ(names_in(dir), (std::set<std::string>{"in"}));
        EXPECT_EQ(get(dir, "in"), s.BYTES);

        const Outcome piped = flosk_in(dir, {}, s.BYTES);  // no FILE: stdin to stdout
        EXPECT_EQ(piped.STATUS, 0);
        // Equal bytes show that the packed form depends on the contents alone, not on the file's
        // name or on whether the input was a file or a pipe.
        EXPECT_EQ(piped.OUT, packed);
        const Outcome back = flosk_in(dir, {"-d", "-"}, piped.OUT);
        EXPECT_EQ(back.STATUS, 0);
        EXPECT_EQ(back.OUT, s.BYTES);
    }
}

TEST(FloskCli, KeepStdoutAndOutputName) {
    TempDir dir;
    const std::string data = text_input(20000);
    put(dir, "a", data);
    // c.OUT becomes the reference for the rest of the test: the packs through -k, through -o and
    // from standard input must all give these same bytes.
    const Outcome c = flosk_in(dir, {"-c", "a"});
    EXPECT_EQ(c.STATUS, 0);
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"a"}));  // -c keeps the input

    const Outcome k = flosk_in(dir, {"-k", "a"});
    EXPECT_EQ(k.STATUS, 0);
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"a", "a.pak"}));
    EXPECT_EQ(get(dir, "a.pak"), c.OUT);

    // -k is needed again here, because "a" must survive and a.pak must stay for the last step. The
    // existing a.pak does not matter, since -o sends the output elsewhere.
    const Outcome o = flosk_in(dir, {"-k", "-o", "x.bin", "a"});
    EXPECT_EQ(o.STATUS, 0);
    EXPECT_EQ(get(dir, "x.bin"), c.OUT);
    // x.bin has no .pak suffix to strip, so the restore depends on -o for its output name. There
    // is no -k, so x.bin is removed afterwards.
    const Outcome od = flosk_in(dir, {"-d", "-o", "y", "x.bin"});
    EXPECT_EQ(od.STATUS, 0);
    EXPECT_EQ(get(dir, "y"), data);
    EXPECT_FALSE(test::exists(dir.at("x.bin")));

    const Outcome from_stdin = flosk_in(dir, {"-o", "s.pak"}, data);
    EXPECT_EQ(from_stdin.STATUS, 0);
    EXPECT_EQ(from_stdin.OUT, "");
    EXPECT_EQ(get(dir, "s.pak"), c.OUT);

    const Outcome dc = flosk_in(dir, {"-dc", "a.pak"});
    EXPECT_EQ(dc.STATUS, 0);
    EXPECT_EQ(dc.OUT, data);
    EXPECT_TRUE(test::exists(dir.at("a.pak")));
}

TEST(FloskCli, RestoresCapitalPakNames) {
    TempDir dir;
    // New entries start at 259. Codes 65 and 66 give A and B and make 259 = AB; reading 259 makes
    // 260 = BA. Code 261 is then used before it is complete: it is the previous string plus its
    // own first letter, AB + A = ABA. Last comes 260 = BA, so A, B, AB, ABA, BA join to the 9
    // bytes ABABABABA, and 256 ends the stream.
    put(dir, "REPORT.PAK", text(test::pack_stream({65, 66, 259, 261, 260, 256})));
    const Outcome o = flosk_in(dir, {"-d", "REPORT.PAK"});
    EXPECT_EQ(o.STATUS, 0);
    EXPECT_EQ(get(dir, "REPORT"), "ABABABABA");
}

TEST(FloskCli, OverwritesOnlyWithForce) {
    TempDir dir;
    put(dir, "a", "new contents");
    put(dir, "a.pak", "old");
    // Standard input is no terminal here, so flosk refuses outright instead of asking whether to
    // overwrite.
    const Outcome refused = flosk_in(dir, {"a"});
    EXPECT_EQ(refused.STATUS, 1);
    EXPECT_EQ(refused.ERR, "flosk: a.pak: already exists; not overwritten (use -f)\n");
    // The contents are compared as well as the names, because an overwritten a.pak would leave the
    // list of names unchanged.
    EXPECT_EQ(get(dir, "a.pak"), "old");
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"a", "a.pak"}));

    const Outcome forced = flosk_in(dir, {"-f", "a"});
    EXPECT_EQ(forced.STATUS, 0);
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"a.pak"}));
    const Outcome back = flosk_in(dir, {"-dc", "a.pak"});
    EXPECT_EQ(back.OUT, "new contents");

    // The forced pack removed "a", so it is put back with other contents to try the same refusal
    // in the restoring direction.
    put(dir, "a", "old");
    const Outcome d = flosk_in(dir, {"-d", "a.pak"});
    EXPECT_EQ(d.STATUS, 1);
    EXPECT_EQ(d.ERR, "flosk: a: already exists; not overwritten (use -f)\n");
    EXPECT_EQ(get(dir, "a"), "old");
}

// Each error: its message, exit status 1, and nothing written or removed.
TEST(FloskCli, ErrorsNameTheFileAndTheReason) {
    // ARGS is the command line after the program name, and ERR is the whole of standard error,
    // compared exactly. The exit status is not part of a case, since each one must end with 1.
    struct Case {
        const char* WHAT;
        std::vector<std::string> ARGS;
        std::string INPUT;
        std::string ERR;
    };
    // Each case is set up so that only the intended error can apply. The one whose output is its
    // input passes -f, so the refusal cannot come from the check for an existing file; the one
    // with two files names "plain" twice, so neither is missing.
    const Case cases[] = {
        {"a missing file", {"nosuch"}, "", "flosk: nosuch: No such file or directory\n"},
        {"a directory", {"sub"}, "", "flosk: sub: is a directory -- ignored\n"},
        {"a .pak name to pack",
         {"good.pak"},
         "",
         "flosk: good.pak: already has the .pak suffix; left unchanged (-f packs it anyway)\n"},
        {"-d on a name without .pak",
         {"-d", "plain"},
         "",
         "flosk: plain: the name does not end in .pak; name the output with -o NAME or write to "
         "standard output with -c\n"},
        {"the output is the input",
         {"-f", "-o", "plain", "plain"},
         "",
         "flosk: plain: the output would be the input itself\n"},
        {"an unknown option",
         {"-x", "plain"},
         "",
         "flosk: unknown option -x\nTry 'flosk --help' for more information.\n"},
        {"-o with two files",
         {"-o", "z", "plain", "plain"},
         "",
         "flosk: -o names one output, so it takes one FILE\nTry 'flosk --help' for more "
         "information.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.WHAT);
        TempDir dir;
        std::filesystem::create_directory(dir.at("sub"));
        put(dir, "empty", "");
        put(dir, "plain", "plain bytes");
        put(dir, "good.pak", text(test::pack_stream({65, 256})));
        // Taken after the fixture is complete, so any name that flosk adds or removes shows up as
        // a difference.
        const std::set<std::string> before = names_in(dir);
        const Outcome o = flosk_in(dir, c.ARGS, c.INPUT);
        EXPECT_EQ(o.STATUS, 1);
        EXPECT_EQ(o.ERR, c.ERR);
        EXPECT_EQ(o.OUT, "");
        EXPECT_EQ(names_in(dir), before);
        // Comparing names alone would miss a "plain" that was overwritten in place.
        EXPECT_EQ(get(dir, "plain"), "plain bytes");
    }
}

TEST(FloskCli, GoesOnAfterAnErrorAndExitsWithOne) {
    TempDir dir;
    put(dir, "a", "first");
    put(dir, "c", "third");
    // The missing file stands in the middle: "a" shows that earlier work is kept, and "c" that
    // later files are still packed, though the exit status stays 1.
    const Outcome o = flosk_in(dir, {"a", "b", "c"});
    EXPECT_EQ(o.STATUS, 1);
    EXPECT_EQ(o.ERR, "flosk: b: No such file or directory\n");
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"a.pak", "c.pak"}));
}

// A write that fails leaves nothing behind: not the target, not a temporary file.
TEST(FloskCli, LeavesNoPartialOutput) {
    TempDir dir;
    put(dir, "a", text_input(50000));
    // A directory that is not empty cannot be replaced by a file, so the output fails at its final
    // name even though -f allows overwriting.
    std::filesystem::create_directory(dir.at("target"));
    std::filesystem::create_directory(dir.at("target/inside"));
    const Outcome o = flosk_in(dir, {"-f", "-k", "-o", "target", "a"});
    EXPECT_EQ(o.STATUS, 1);
    EXPECT_EQ(o.ERR, "flosk: target: Is a directory\n");
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"a", "target", "target/inside"}));

    // The shell is there for the redirection. On Linux every write to /dev/full fails with "No
    // space left on device", and the shell's exit status is that of flosk, its last command.
    const Outcome full = test::run_binary(
        "/bin/sh", {"-c", std::string(FLOSK_BINARY) + " -c a >/dev/full"}, dir.PATH);
    EXPECT_EQ(full.STATUS, 1);
    EXPECT_EQ(full.ERR, "flosk: (stdout): No space left on device\n");
    EXPECT_TRUE(test::exists(dir.at("a")));
}

// A signal that ends flosk while the output is being written leaves no temporary file:
// flosk reads standard input from a pipe that the test keeps open, so it is mid-way when
// the signal comes, and it still ends by that signal.
TEST(FloskCli, AnEndingSignalLeavesNoTemporaryFile) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir dir;
        int in[2];
        ASSERT_EQ(pipe(in), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // An ignored signal stays ignored across exec, so a test started with, say, SIGHUP
            // ignored would pass that on to flosk. Resetting all four makes each signal's effect
            // the same wherever the tests run.
            for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(s, SIG_DFL);
            // _exit ends the child without running the exit handlers or flushing the stdio buffers
            // it copied from the test process, which would print the test's output twice.
            if (chdir(dir.PATH.c_str()) != 0) _exit(126);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            dup2(in[0], 0);
            close(in[0]);
            // If flosk inherited this write end, its own input could never reach the end of file,
            // even after the test closed its copy.
            close(in[1]);
            execl(FLOSK_BINARY, FLOSK_BINARY, "-o", "out.pak", static_cast<char*>(nullptr));
            _exit(127);
        }
        // This leaves flosk as the pipe's only reader, so if it dies early the write below fails
        // instead of blocking for good.
        close(in[0]);
        const std::string chunk = text_input(100000);
        // A Linux pipe holds 65536 bytes by default, so writing 100000 returns only after flosk
        // has read at least 34464 of them: by then it is running and taking input.
        ASSERT_EQ(write(in[1], chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
        // The output is open once a descriptor of flosk's is a file in dir: a temporary
        // one, with a name of its own or none at all (O_TMPFILE).
        bool writing = false;
        // Polls up to 500 times with 10 ms between tries, about 5 seconds in all, so a slow start
        // is waited for and a flosk that never opens its output still ends the loop.
        for (int i = 0; i < 500 && !writing; ++i) {
            std::error_code ec;
            for (const auto& fd : std::filesystem::directory_iterator(
                     "/proc/" + std::to_string(pid) + "/fd", ec)) {
                // A descriptor may be closed between the listing and this call. The error then
                // goes to ec and target is empty, which does not match.
                const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
                // The path must begin with dir's, slash included, so a neighbouring directory
                // whose name merely starts the same does not count. A file opened with O_TMPFILE
                // also shows a path under its directory, marked as deleted.
                writing |= target.rfind(dir.PATH + "/", 0) == 0;
            }
            if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(writing);
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        // Closed only after flosk has ended. Earlier, the end of input could let flosk finish
        // normally and leave out.pak before the signal took effect.
        close(in[1]);
        // Exiting with a nonzero status is not enough: whoever started flosk must see that the
        // signal ended it.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig);
        // Empty means that out.pak itself is missing too, not just the temporary file.
        EXPECT_EQ(names_in(dir), std::set<std::string>{});
    }
}

TEST(FloskCli, TestsWithoutWriting) {
    TempDir dir;
    put(dir, "good.pak", text(test::pack_stream({65, 66, 259, 261, 260, 256})));
    // The lead moves the damage beyond the first 128 bytes: its 1098 bits already fill 137 bytes.
    // Without it, code 300 would be reported as "not a packed file" instead of as damage.
    put(dir, "bad.pak", text(test::pack_stream(test::after_lead({65, 66, 300, 256}))));
    put(dir, "text.pak", "not packed\n");
    const std::set<std::string> before = names_in(dir);
    const Outcome quiet = flosk_in(dir, {"-t", "good.pak"});
    EXPECT_EQ(quiet.STATUS, 0);
    EXPECT_EQ(quiet.ERR, "");
    const Outcome verbose = flosk_in(dir, {"-tv", "good.pak"});
    EXPECT_EQ(verbose.STATUS, 0);
    EXPECT_EQ(verbose.ERR, "flosk: good.pak: OK, restores 9 bytes (no check stored)\n");
    // The sound file adds no line to the messages, yet the one damaged file decides the exit
    // status for both. The 122 bytes in the message are the lead's 120 plus A and B.
    const Outcome bad = flosk_in(dir, {"-t", "good.pak", "bad.pak"});
    EXPECT_EQ(bad.STATUS, 2);
    // After the lead's 1098 bits, 65 and 66 at 9 bits, then 300 at bit 1116: byte 139, bit 4.
    EXPECT_EQ(
        bad.ERR,
        "flosk: bad.pak: damaged stream at byte 139, bit 4: code 300 above the next entry 260; "
        "122 bytes restore before it\n");
    // A text's first codes are already impossible: no packed file, and nothing to salvage.
    const Outcome not_packed = flosk_in(dir, {"-t", "text.pak"});
    // Byte 5, bit 5 is bit 45, so five codes of 9 bits were accepted and the sixth was impossible.
    // That lies within the first 128 bytes, which is what separates this message from the one for
    // damage.
    EXPECT_EQ(not_packed.STATUS, 2);
    EXPECT_EQ(not_packed.ERR,
              "flosk: text.pak: not a packed file (damaged at byte 5, bit 5, within its first 128 "
              "bytes)\n");
    EXPECT_EQ(names_in(dir), before);
    EXPECT_EQ(flosk_in(dir, {"-t", "bad.pak", "nosuch"}).STATUS, 1);  // an error outweighs damage
}

// flosk -c a b > ab.pak writes two streams, each with its check: -d restores both.
TEST(FloskCli, RestoresEveryStreamOfAConcatenation) {
    TempDir dir;
    put(dir, "a", "first file");
    put(dir, "b", "second file");
    const Outcome both = flosk_in(dir, {"-c", "a", "b"});
    ASSERT_EQ(both.STATUS, 0);
    put(dir, "ab.pak", both.OUT);
    // -k keeps ab.pak for the -tv run below.
    const Outcome o = flosk_in(dir, {"-dk", "ab.pak"});
    EXPECT_EQ(o.STATUS, 0);
    EXPECT_EQ(o.ERR, "");
    EXPECT_EQ(get(dir, "ab"), "first filesecond file");
    const Outcome piped = flosk_in(dir, {"-dc"}, both.OUT);
    EXPECT_EQ(piped.STATUS, 0);
    EXPECT_EQ(piped.OUT, "first filesecond file");
    const Outcome verbose = flosk_in(dir, {"-tv", "ab.pak"});
    EXPECT_EQ(verbose.STATUS, 0);
    // The count covers both streams: 10 bytes of "first file" and 11 of "second file".
    EXPECT_EQ(verbose.ERR, "flosk: ab.pak: OK, restores 21 bytes (2 streams)\n");
}

// One damaged stream and what must come of it. KEPT serves twice, as the expected contents and,
// through its size, as the number in the messages. DAMAGE leaves out the ending because that
// differs between a plain -d and --salvage.
struct SalvageCase {
    const char* WHAT;
    std::vector<uint8_t> PACKED;
    std::string KEPT;
    std::string DAMAGE;  // the message's part between the file name and the kept count
};

std::vector<SalvageCase> salvage_cases() {
    // After the lead (bits 0..1097), 65, 66, 259, 261 (A B AB ABA) at bits 1098..1133, then
    // 260 at bits 1134..1142 and the end code; cut after 142 bytes (1136 bits), 260 lacks
    // its last bits.
    auto truncated = test::pack_stream(test::after_lead({65, 66, 259, 261, 260, 256}));
    // Of the nine bits of code 260 only two are left, at 1134 and 1135. Bit 1134 is byte 141, bit
    // 6, so the message names where the incomplete code starts, not where the file ends.
    truncated.resize(142);
    // 3000 byte codes, two prunes (an empty dictionary again), 3000 more, at 9 bits each;
    // cut after 6000 bytes (48000 bits): the code at 27018 + 9 * 2331 = 47997 runs out.
    std::vector<int> run(3000, 'r');
    run.insert(run.end(), {258, 258});
    run.insert(run.end(), 3000, 'r');
    run.push_back(256);
    auto long_cut = test::pack_stream(run);
    // The 3000 codes and two prunes take 3002 * 9 = 27018 bits. The remaining 20982 bits hold 2331
    // whole codes, so 3000 + 2331 = 5331 bytes are kept. The incomplete code starts at bit 47997,
    // which is byte 5999, bit 5. No lead is needed this far into the file.
    long_cut.resize(6000);
    // After the lead, widths 9, 9, 9, 9, 9 (257), 10 (257), 11 (257): code 4095 at bit
    // 1098 + 66, NEXT 262.
    auto above = test::pack_stream(test::after_lead({65, 66, 259, 261, 257, 257, 257, 4095, 256}));
    // After the lead, widths 9, 9, 9 (257), 10 (257), 11 (257): the fourth widen code at bit
    // 1098 + 48, 12 bits wide.
    auto widen = test::pack_stream(test::after_lead({65, 66, 257, 257, 257, 257, 259, 256}));
    // The text that the lead's codes restore to. It comes before the damage, so it is part of what
    // is kept in the three cases built with after_lead.
    const std::string lead = test::lead_text();
    // The positions follow from the sums above: bit 1164 is byte 145, bit 4, and bit 1146 is byte
    // 143, bit 2. In the last case three widen codes have taken the width from 9 to 12 bits, so
    // the fourth is itself the damage.
    return {
        {"a truncated file", truncated, lead + "ABABABA",
         "damaged stream at byte 141, bit 6: the file ends before the end code"},
        {"a truncated file, past its first block", long_cut, std::string(5331, 'r'),
         "damaged stream at byte 5999, bit 5: the file ends before the end code"},
        {"a code above NEXT", above, lead + "ABABABA",
         "damaged stream at byte 145, bit 4: code 4095 above the next entry 262"},
        {"a fourth widen code", widen, lead + "AB",
         "damaged stream at byte 143, bit 2: a fourth widen code: codes cannot be wider than 12 "
         "bits"},
    };
}

TEST(FloskCli, SalvageKeepsWhatRestoresSoundly) {
    for (const SalvageCase& c : salvage_cases()) {
        SCOPED_TRACE(c.WHAT);
        TempDir dir;
        test::write_bytes(dir.at("x.pak"), c.PACKED);
        // Runs before the salvage, and must leave no x behind: an existing x would make the next
        // run refuse its output.
        const Outcome plain = flosk_in(dir, {"-d", "x.pak"});
        EXPECT_EQ(plain.STATUS, 2);
        EXPECT_EQ(plain.ERR, "flosk: x.pak: " + c.DAMAGE +
                                 "; nothing written (--salvage keeps the " +
                                 std::to_string(c.KEPT.size()) + " bytes before it)\n");
        EXPECT_EQ(names_in(dir), (std::set<std::string>{"x.pak"}));

        const Outcome salvaged = flosk_in(dir, {"-d", "--salvage", "x.pak"});
        EXPECT_EQ(salvaged.STATUS, 2);
        EXPECT_EQ(salvaged.ERR, "flosk: x.pak: " + c.DAMAGE + "; kept " +
                                    std::to_string(c.KEPT.size()) + " bytes in x\n");
        EXPECT_EQ(get(dir, "x"), c.KEPT);
        EXPECT_EQ(test::read_bytes(dir.at("x.pak")), c.PACKED);  // the damaged file stays

        // There is no -d here, since --salvage implies it. With standard output as the target the
        // kept bytes still come out, and the exit status still reports the damage.
        const Outcome piped = flosk_in(dir, {"--salvage", "-c"}, text(c.PACKED));
        EXPECT_EQ(piped.STATUS, 2);
        EXPECT_EQ(piped.OUT, c.KEPT);
    }
}

TEST(FloskCli, HelpAndVersion) {
    TempDir dir;
    const Outcome h = flosk_in(dir, {"--help"});
    EXPECT_EQ(h.STATUS, 0);
    // rfind with position 0 can match only at the start, so this tests for a prefix without
    // searching the rest of the text.
    EXPECT_EQ(h.OUT.rfind("Usage: flosk [OPTIONS] [FILE...]\n", 0), 0u);
    EXPECT_NE(h.OUT.find("--salvage"), std::string::npos);
    EXPECT_NE(h.OUT.find("(implies -d)"), std::string::npos);
    const Outcome v = flosk_in(dir, {"--version"});
    EXPECT_EQ(v.STATUS, 0);
    // The licence line as gzip has one, naming the licence LICENSE holds.
    EXPECT_EQ(v.OUT, "flosk " FLOSK_EXPECTED_VERSION
                     "\nThis is free software under the MIT License (Expat); there is NO WARRANTY.\n");
    // Ties the licence named by --version to the LICENSE file in the source tree, so changing one
    // without the other fails here.
    EXPECT_EQ(text(test::read_bytes(std::string(UNFLOSK_SOURCE) + "/LICENSE")).rfind("MIT License\n", 0), 0u);
}

TEST(FloskCli, VerboseReportsSizes) {
    TempDir dir;
    put(dir, "a", std::string(1000, 'a'));
    const Outcome p = flosk_in(dir, {"-v", "a"});
    // Measured now because the -dv run below removes a.pak, and that run's message needs the size
    // too.
    const auto size = std::filesystem::file_size(dir.at("a.pak"));
    EXPECT_EQ(
        p.ERR, "flosk: a: packed 1000 bytes into " + std::to_string(size) + " (" + [&] {
            char t[16];
            // The packed size as a share of the original 1000 bytes, not the saving: a size of 123
            // would print as 12.3%. The 100.0 makes the division a floating-point one.
            snprintf(t, sizeof t, "%.1f%%", 100.0 * size / 1000);
            return std::string(t);
        }() + "), a.pak, input removed\n");
    const Outcome d = flosk_in(dir, {"-dv", "a.pak"});
    EXPECT_EQ(d.ERR, "flosk: a.pak: restored 1000 bytes from " + std::to_string(size) +
                         ", a, input removed\n");
}

// The packed file's permission bits and modification time go to the restored file, also
// bits that the umask (022 or so) would take from a new file.
TEST(FloskCli, OutputTakesTheInputsModeAndTime) {
    // Under a umask of 022 a new file asked for with 0666 would get 0644, and one with 0757 would
    // get 0755, so these two fail if the mode is only passed when the file is created. 0640 loses
    // nothing to that umask and is the plain case.
    for (const mode_t mode : {0640, 0666, 0757}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        put(dir, "a", "mode and time");
        // chmod is not subject to the umask, so the input has exactly this mode whatever the test
        // runs under.
        chmod(dir.at("a").c_str(), mode);
        const auto when = std::filesystem::file_time_type::clock::now() - std::chrono::hours(50);
        // Set after the contents, since writing them updates the time. Fifty hours back, it cannot
        // be mistaken for the moment of packing.
        std::filesystem::last_write_time(dir.at("a"), when);
        ASSERT_EQ(flosk_in(dir, {"a"}).STATUS, 0);
        struct stat st {};
        ASSERT_EQ(stat(dir.at("a.pak").c_str(), &st), 0);
        // st_mode also holds the file type, which the mask removes before the comparison.
        EXPECT_EQ(st.st_mode & 0777, mode);
        EXPECT_EQ(std::filesystem::last_write_time(dir.at("a.pak")), when);
    }
}

TEST(FloskCli, TerminalRulesAndProgressLine) {
    TempDir dir;
    const Outcome to_tty = test::run_on_terminal(FLOSK_BINARY, {}, dir.PATH);
    EXPECT_EQ(to_tty.STATUS, 1);
    // The terminal turns each newline written to it into a carriage return and a newline, hence
    // the \r\n at the end of messages seen through it.
    EXPECT_EQ(to_tty.ERR, "flosk: refusing to write packed data to a terminal (-f forces it)\r\n");
    const Outcome from_tty = test::run_on_terminal(FLOSK_BINARY, {"-d"}, dir.PATH);
    EXPECT_EQ(from_tty.STATUS, 1);
    EXPECT_EQ(from_tty.ERR,
              "flosk: refusing to read packed data from a terminal (-f forces it)\r\n");

    put(dir, "big", text_input(5 << 20));
    put(dir, "small", text_input(100000));
    const Outcome big = test::run_on_terminal(FLOSK_BINARY, {"-k", "big"}, dir.PATH);
    EXPECT_EQ(big.STATUS, 0);
    EXPECT_NE(big.ERR.find("\rflosk: big: 50%"), std::string::npos);
    // After 100% the line is wiped: \r returns to its start and the escape sequence ESC [K erases
    // to its end, so nothing of the progress stays on the screen.
    EXPECT_NE(big.ERR.find("\rflosk: big: 100%\r\033[K"), std::string::npos);
    // The run before left big.pak in place, so without -f flosk would stop here to ask about
    // overwriting it.
    const Outcome quiet = test::run_on_terminal(FLOSK_BINARY, {"-q", "-f", "-k", "big"}, dir.PATH);
    EXPECT_EQ(quiet.STATUS, 0);
    EXPECT_EQ(quiet.ERR, "");
    const Outcome small = test::run_on_terminal(FLOSK_BINARY, {"-k", "small"}, dir.PATH);
    EXPECT_EQ(small.STATUS, 0);
    EXPECT_EQ(small.ERR, "");
    // Not a terminal: no progress line however large the input.
    const Outcome piped = flosk_in(dir, {"-d", "-k", "big.pak", "-o", "again"});
    EXPECT_EQ(piped.STATUS, 0);
    EXPECT_EQ(piped.ERR, "");
    EXPECT_EQ(get(dir, "again"), get(dir, "big"));
}

// The bundled sample is a real document packed by flosk: both tools restore it, and it
// is long enough that its dictionary was pruned.
TEST(FloskCli, BundledSampleRestoresAndPrunes) {
    const std::string sample = UNFLOSK_SAMPLES;
    const auto packed = test::read_bytes(sample + "/sample.pak");
    const auto restored = test::read_bytes(sample + "/sample.txt");
    TempDir dir;
    const Outcome u = test::run_binary(UNFLOSK_BINARY, {sample + "/sample.pak", "out"}, dir.PATH);
    EXPECT_EQ(u.STATUS, 0);
    EXPECT_EQ(test::read_bytes(dir.at("out")), restored);
    // -c matters beyond the output: a plain -d would write next to the bundled sample and then
    // remove it.
    const Outcome f = flosk_in(dir, {"-dc", sample + "/sample.pak"});
    EXPECT_EQ(f.STATUS, 0);
    EXPECT_EQ(test::bytes(f.OUT), restored);

    test::DecodeRun run(packed);
    start_decoding(run.D, run.C, run.R, run.W);
    int prunes = 0;
    // The starting value is taken after start_decoding has set up the state and before
    // decode_stream changes it, so the first call of the lambda has something valid to compare
    // with.
    int16_t next = run.D.NEXT;
    decode_stream(run.D, run.C, run.R, run.W, [&] {
        // A prune shows as a NEXT lower than at the previous call. Several prunes between two
        // calls would count as one, so the total is a lower bound, which is enough for the check
        // below.
        if (run.D.NEXT < next) ++prunes;  // only a prune lowers NEXT
        next = run.D.NEXT;
    });
    EXPECT_GE(prunes, 1);
}

}  // namespace
}  // namespace unflosk
