// The built unflosk where the run meets the rest of the system: an output that standard
// output already is, standard output that cannot be written, interrupts, descriptors
// closed by the caller.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <optional>
#include <thread>

#include "support/pack_codes.h"
#include "support/run_binary.h"

namespace unflosk {
namespace {

using test::Outcome;
using test::TempDir;

const std::string THANKS = "Thanks For Using UNFLOSK.EXE Version 1.2\n";
const std::string FAILED = "File(s) NOT Found!\nOr NOT Accessable!\n";
const std::string OLD_CONTENT = "an older file of the output's name";

// 65 66 259 261 260: ABABABABA.
std::vector<uint8_t> good_stream() { return test::pack_stream({65, 66, 259, 261, 260, 256}); }

std::string letters(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}

// Runs a shell command line in dir, with unflosk as $0: the shell does the redirections.
Outcome shell_in(const TempDir& dir, const std::string& line) {
    return test::run_binary("/bin/sh", {"-c", line, UNFLOSK_BINARY}, dir.PATH);
}

TEST(UnfloskEdges, AnOutputThatStandardOutputIsFailsBeforeAnythingIsWritten) {
    struct Case {
        const char* what;
        std::string line;
        std::string screen;  // what reached standard output, wherever it went
        int status;
        std::string file;    // "f" after the run
    };
    const Case cases[] = {
        {"/dev/stdout redirected to a file", "exec \"$0\" a.pak /dev/stdout > f", "", 1, FAILED},
        {"the name of the file standard output is redirected to", "exec \"$0\" a.pak f > f", "",
         1, FAILED},
        {"the same file appended to", "echo kept > f; exec \"$0\" a.pak f >> f", "", 1,
         "kept\n" + FAILED},
        {"/dev/stdout on a pipe", "exec \"$0\" a.pak /dev/stdout", FAILED, 1, ""},
        {"another file beside it is restored as ever", "exec \"$0\" a.pak b.out > f", "", 0,
         "Unflosking...: A.PAK \nUnflosked To...: B.OUT\n" + THANKS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        test::write_bytes(dir.at("a.pak"), good_stream());
        const Outcome o = shell_in(dir, c.line);
        EXPECT_EQ(o.STATUS, c.status);
        EXPECT_EQ(o.OUT, c.screen);
        EXPECT_EQ(test::text(test::read_bytes(dir.at("f"))), c.file);
        EXPECT_EQ(test::read_bytes(dir.at("a.pak")), good_stream());
    }
}

TEST(UnfloskEdges, ACharacterDeviceMayBeStandardOutputAndTheOutputAtOnce) {
    TempDir dir;
    if (geteuid() != 0 || mknod(dir.at("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "making a device node needs root";
    test::write_bytes(dir.at("a.pak"), good_stream());
    const Outcome o = shell_in(dir, "exec \"$0\" a.pak null > null");
    EXPECT_EQ(o.STATUS, 0);
    struct stat st {};
    ASSERT_EQ(lstat(dir.at("null").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// Runs unflosk in dir with standard output on a pipe whose reader is gone, so that every
// screen write fails; SIGPIPE is left at its default, as a shell pipeline leaves it.
int run_into_closed_pipe(const TempDir& dir, const std::vector<std::string>& args) {
    int p[2];
    if (pipe(p) != 0) return -1;
    close(p[0]);
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        dup2(p[1], 1);
        close(p[1]);
        if (chdir(dir.PATH.c_str()) != 0) _exit(126);
        std::vector<char*> argv{const_cast<char*>(UNFLOSK_BINARY)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(UNFLOSK_BINARY, argv.data());
        _exit(127);
    }
    close(p[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST(UnfloskEdges, AScreenThatCannotBeWrittenChangesNothing) {
    // Five reports and the closing lines all fail to be written.
    struct Case {
        const char* what;
        std::vector<uint8_t> packed;
        int status;
        std::optional<std::string> output;  // nullopt: must not exist
    };
    const Case cases[] = {
        {"restored", test::letter_stream(5000, {256}), 0, letters(5000)},
        // Widened to 12 bits, 4000 is far above NEXT.
        {"a corrupt stream", test::letter_stream(5000, {257, 257, 257, 4000}), 2, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        test::write_bytes(dir.at("a.pak"), c.packed);
        const int status = run_into_closed_pipe(dir, {"a.pak", "b.out"});
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        if (c.output) {
            EXPECT_EQ(test::text(test::read_bytes(dir.at("b.out"))), *c.output);
        } else {
            EXPECT_FALSE(test::exists(dir.at("b.out")));
        }
    }
    TempDir dir;
    const int missing = run_into_closed_pipe(dir, {"a.pak", "b.out"});
    ASSERT_TRUE(WIFEXITED(missing));
    EXPECT_EQ(WEXITSTATUS(missing), 1);
}

TEST(UnfloskEdges, ClosedStandardDescriptorsTakeNoFile) {
    // Closed, descriptors 0 and 1 would be taken by the two files, and the screen's texts
    // written into the output.
    TempDir dir;
    test::write_bytes(dir.at("a.pak"), test::letter_stream(3000, {256}));
    const Outcome o = shell_in(dir, "exec \"$0\" a.pak b.out <&- >&-");
    EXPECT_EQ(o.STATUS, 0);
    EXPECT_EQ(test::text(test::read_bytes(dir.at("b.out"))), letters(3000));
}

std::string link_target(const std::string& link) {
    char buf[PATH_MAX];
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf);
    return n < 0 ? "" : std::string(buf, static_cast<size_t>(n));
}

// The process has one of its descriptors open on path.
bool has_open(pid_t pid, const std::string& path) {
    std::error_code ec;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& e : std::filesystem::directory_iterator(fds, ec))
        if (link_target(e.path().string()) == path) return true;
    return false;
}

struct InterruptCase {
    const char* what;
    int sig;
    bool output_exists;   // an older regular file of the output's name is there first
    bool output_fifo;     // the output is a FIFO
    bool writer;          // the packed FIFO gets a writer, so the output is opened
};

TEST(UnfloskEdges, AnInterruptWhileRestoringRemovesTheOutputAndEndsByTheSignal) {
    const InterruptCase cases[] = {
        {"SIGINT while restoring: a new output is removed", SIGINT, false, false, true},
        {"SIGTERM while restoring: an older output is removed too", SIGTERM, true, false, true},
        {"SIGHUP while restoring", SIGHUP, false, false, true},
        {"a FIFO as output is only closed", SIGINT, false, true, true},
        {"before the output is opened the signal acts as usual", SIGTERM, true, false, false},
    };
    for (const InterruptCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // The packed file is a FIFO that the test feeds: unflosk waits in its first block
        // read, with the output open, for as long as the test likes.
        ASSERT_EQ(mkfifo(dir.at("a.pak").c_str(), 0600), 0);
        if (c.output_exists) test::write_bytes(dir.at("b.out"), test::bytes(OLD_CONTENT));
        if (c.output_fifo) {
            ASSERT_EQ(mkfifo(dir.at("b.out").c_str(), 0600), 0);
        }
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            if (chdir(dir.PATH.c_str()) != 0) _exit(126);
            execl(UNFLOSK_BINARY, UNFLOSK_BINARY, "a.pak", "b.out", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        int writer = -1;
        if (c.writer) {
            writer = open(dir.at("a.pak").c_str(), O_WRONLY);  // waits for unflosk to open it
            ASSERT_GE(writer, 0);
            const std::vector<uint8_t> start = test::letter_stream(100, {});
            ASSERT_EQ(write(writer, start.data(), start.size()), static_cast<ssize_t>(start.size()));
            bool opened = false;
            for (int i = 0; i < 2000 && !opened; ++i) {
                opened = has_open(pid, dir.at("b.out"));
                if (!opened) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            ASSERT_TRUE(opened);
        } else {
            // Wait for the exec only: the program cannot get past opening the packed FIFO.
            for (int i = 0; i < 2000 && link_target("/proc/" + std::to_string(pid) + "/exe") !=
                                            std::filesystem::canonical(UNFLOSK_BINARY).string();
                 ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        kill(pid, c.sig);
        int status = 0;
        waitpid(pid, &status, 0);
        if (writer >= 0) close(writer);
        std::string screen;
        char buf[4096];
        for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) {
            screen.append(buf, static_cast<size_t>(n));
        }
        close(out[0]);

        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), c.sig);
        EXPECT_EQ(screen, "");
        struct stat st {};
        if (c.output_fifo) {
            ASSERT_EQ(lstat(dir.at("b.out").c_str(), &st), 0);
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
        } else if (c.writer) {
            EXPECT_FALSE(test::exists(dir.at("b.out")));
        } else {
            EXPECT_EQ(test::text(test::read_bytes(dir.at("b.out"))), OLD_CONTENT);
        }
    }
}

}  // namespace
}  // namespace unflosk
