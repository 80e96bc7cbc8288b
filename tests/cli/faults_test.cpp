// Real file faults, end to end through the built program with standard output on a pipe:
// each ends through the failure handler, with its two lines and exit status 1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "support/pack_codes.h"
#include "support/run_binary.h"

namespace unflosk {
namespace {

using test::Outcome;
using test::TempDir;

const std::string FAILURE_LINES = "File(s) NOT Found!\nOr NOT Accessable!\n";
const std::string PACKED_LINE = "Unflosking...: A.PAK \n";

// The worked example: ABABABABA.
const std::vector<uint8_t> SMALL = test::pack_stream({65, 66, 259, 261, 260, 256});

Outcome unflosk_in(const TempDir& dir, const std::vector<std::string>& args) {
    return test::run_binary(UNFLOSK_BINARY, args, dir.PATH);
}

bool is_directory(const std::string& path) { return std::filesystem::is_directory(path); }

// A byte b sent as b, 259, 260, ..., 259 + k - 1 restores b 1 + 2 + ... + (k + 1) times:
// each code equals NEXT and adds one b. Two prunes in a row retain nothing, so every
// segment starts from an empty dictionary; the last one ends the stream instead.
struct Segments {
    std::vector<int> CODES;
    std::string RESTORED;
};
Segments run_segments(int segments, int k) {
    Segments s;
    for (int i = 0; i < segments; ++i) {
        const int b = 'a' + i;
        s.CODES.push_back(b);
        for (int c = 259; c < 259 + k; ++c) s.CODES.push_back(c);
        if (i + 1 < segments) s.CODES.insert(s.CODES.end(), {258, 258});
        s.RESTORED.append(static_cast<size_t>((k + 1) * (k + 2) / 2), static_cast<char>(b));
    }
    s.CODES.push_back(256);
    return s;
}

TEST(Faults, OpensThatFailEndBeforeAnythingIsShown) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"the output's directory does not exist", {"a.pak", "missing/b.out"}},
        {"the output is a directory", {"a.pak", "sub"}},
        {"the packed file is a directory", {"sub", "b.out"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        test::write_bytes(dir.at("a.pak"), SMALL);
        std::filesystem::create_directory(dir.at("sub"));
        const Outcome o = unflosk_in(dir, c.args);
        EXPECT_EQ(o.STATUS, 1);
        EXPECT_EQ(o.OUT, FAILURE_LINES);
        EXPECT_EQ(o.ERR, "");
        EXPECT_EQ(test::read_bytes(dir.at("a.pak")), SMALL);
        EXPECT_TRUE(is_directory(dir.at("sub")));
        EXPECT_TRUE(std::filesystem::is_empty(dir.at("sub")));
        EXPECT_FALSE(test::exists(dir.at("missing")));
        EXPECT_FALSE(test::exists(dir.at("b.out")));
    }
}

TEST(Faults, TheSameFileUnderAnotherSpellingIsLeftUntouched) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"dot slash first", {"./a.pak", "a.pak"}},
        {"through a directory and back", {"a.pak", "sub/../a.pak"}},
        {"a hard link", {"a.pak", "hard.pak"}},
        {"a symbolic link", {"a.pak", "soft.pak"}},
        {"the packed name found ignoring case", {"A.PAK", "a.pak"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        test::write_bytes(dir.at("a.pak"), SMALL);
        std::filesystem::create_directory(dir.at("sub"));
        std::filesystem::create_hard_link(dir.at("a.pak"), dir.at("hard.pak"));
        std::filesystem::create_symlink("a.pak", dir.at("soft.pak"));
        const Outcome o = unflosk_in(dir, c.args);
        EXPECT_EQ(o.STATUS, 1);
        EXPECT_EQ(o.OUT, FAILURE_LINES);
        EXPECT_EQ(test::read_bytes(dir.at("a.pak")), SMALL);
    }
}

TEST(Faults, AnUnreadablePackedFileFailsBeforeTheOutputIsMade) {
    TempDir dir;
    test::write_bytes(dir.at("a.pak"), SMALL);
    ASSERT_EQ(chmod(dir.at("a.pak").c_str(), 0), 0);
    std::string program = UNFLOSK_BINARY;
    std::vector<std::string> args = {"a.pak", "b.out"};
    if (geteuid() == 0) {
        // Root reads any file: run the program as an unprivileged user instead, if it can.
        program = "/usr/bin/setpriv";
        args.insert(args.begin(),
                    {"--reuid=65534", "--regid=65534", "--clear-groups", UNFLOSK_BINARY});
        ASSERT_EQ(chmod(dir.PATH.c_str(), 0777), 0);
        const Outcome probe =
            test::run_binary(program, {args[0], args[1], args[2], args[3]}, dir.PATH);
        if (probe.STATUS != 0 || probe.OUT != "Thanks For Using UNFLOSK.EXE Version 1.2\n")
            GTEST_SKIP()
                << "running as root, and the program cannot be run as an unprivileged user";
    }
    const Outcome o = test::run_binary(program, args, dir.PATH);
    EXPECT_EQ(o.STATUS, 1);
    EXPECT_EQ(o.OUT, FAILURE_LINES);
    EXPECT_FALSE(test::exists(dir.at("b.out")));
}

TEST(Faults, AFullDeviceEndsThroughTheFailureHandler) {
    if (geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
    // 2100 byte codes at 9 bits: 2364 packed bytes, 2100 restored, so only the last write
    // fails. Reports come after 1024 and 2048 codes, when 1152 and 2304 bytes are consumed:
    // 1152 * 100 / 2364 = 48 and 2304 * 100 / 2364 = 97.
    std::vector<int> bytes_only;
    for (int i = 0; i < 2100; ++i) bytes_only.push_back((i * 7) % 256);
    bytes_only.push_back(256);
    // 'a' then 259..358: 1 + 2 + ... + 101 = 5151 bytes, so the first block write fails.
    std::vector<int> a_run = {97};
    for (int c = 259; c <= 358; ++c) a_run.push_back(c);
    a_run.push_back(256);
    struct Case {
        const char* what;
        std::vector<int> codes;
        std::string screen;
    };
    const Case cases[] = {
        {"a block write, before any report", a_run, PACKED_LINE + FAILURE_LINES},
        {"the last write, after two reports", bytes_only,
         PACKED_LINE + " 48 % done 97 % done\n" + FAILURE_LINES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        test::write_bytes(dir.at("a.pak"), test::pack_stream(c.codes));
        // The system's full device is a character device 1,7; this one is the test's own.
        const std::string full = dir.at("full");
        if (mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
            GTEST_SKIP() << "cannot make a device node here";
        const int fd = open(full.c_str(), O_WRONLY);
        if (fd < 0) GTEST_SKIP() << "device nodes do not work on this file system";
        const char byte = 0;
        const bool refuses = write(fd, &byte, 1) < 0 && errno == ENOSPC;
        close(fd);
        ASSERT_TRUE(refuses);

        const Outcome o = unflosk_in(dir, {"a.pak", "full"});
        EXPECT_EQ(o.STATUS, 1);
        EXPECT_EQ(o.OUT, c.screen);
        // A failure deletes nothing: the device stays where it was.
        struct stat st {};
        ASSERT_EQ(stat(full.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
}

TEST(Faults, AFileSizeLimitEndsThroughTheFailureHandler) {
    // 18 segments of a byte and 40 run codes: 18 * 861 = 15498 bytes in 774 codes (no
    // report). With a limit of 24 * 512 = 12288 bytes the blocks written at bytes 5001 and
    // 10001 are stored, the third, at byte 15001, only up to the limit.
    const Segments s = run_segments(18, 40);
    ASSERT_EQ(s.RESTORED.size(), 15498u);
    // 3000 letters, a prune and END_CODE: 3002 codes of 9 bits in 3378 bytes, reports after
    // 1024 and 2048 codes (1152 and 2304 bytes: 34 % and 68 %), and one write at the end,
    // of which a limit of 512 bytes stores the first 512.
    std::string letters;
    for (int i = 0; i < 3000; ++i) letters += static_cast<char>('a' + i % 26);
    struct Case {
        const char* what;
        std::vector<uint8_t> packed;
        const char* shell;  // the shell sets the limit, then runs the program with exec
        std::string screen;
        std::string kept;
    };
    const Case cases[] = {
        {"the signal ignored by the shell already", test::pack_stream(s.CODES),
         "trap '' XFSZ; ulimit -f 24; exec \"$0\" \"$@\"", PACKED_LINE + FAILURE_LINES,
         s.RESTORED.substr(0, 12288)},
        {"the signal left as it is: the program ignores it itself", test::pack_stream(s.CODES),
         "ulimit -f 24; exec \"$0\" \"$@\"", PACKED_LINE + FAILURE_LINES,
         s.RESTORED.substr(0, 12288)},
        {"after reports: the failure lines start a line of their own",
         test::letter_stream(3000, {256}), "ulimit -f 1; exec \"$0\" \"$@\"",
         PACKED_LINE + " 34 % done 68 % done\n" + FAILURE_LINES, letters.substr(0, 512)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        test::write_bytes(dir.at("a.pak"), c.packed);
        const Outcome o = test::run_binary(
            "/bin/sh", {"-c", c.shell, UNFLOSK_BINARY, "a.pak", "b.out"}, dir.PATH);
        EXPECT_EQ(o.STATUS, 1);
        EXPECT_EQ(o.OUT, c.screen);
        EXPECT_EQ(test::text(test::read_bytes(dir.at("b.out"))), c.kept);
    }
}

}  // namespace
}  // namespace unflosk
