// The built unflosk on a real pseudo-terminal: tmux runs it in an 80x25 window, and the
// final screen is read back with capture-pane, so the cursor moves are checked by a real
// terminal emulator rather than by our own idea of one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include "support/pack_codes.h"
#include "support/run_binary.h"

namespace unflosk {
namespace {

using test::TempDir;

std::string shell_quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs a shell command, returns what it printed.
std::string shell(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

bool have_tmux() { return system("command -v tmux >/dev/null 2>&1") == 0; }

struct Screen {
    std::vector<std::string> ROWS;  // as shown, trailing blanks dropped
    std::string ALL;
    int STATUS = -1;
};

// before: shell text run first in the same window (to fill the screen, say). The window
// stays open after the run, so that nothing but the program writes to it.
Screen run_on_terminal(const TempDir& dir, const std::vector<std::string>& args,
                       const std::string& before = "") {
    const std::string socket = "unflosk-test-" + std::to_string(getpid());
    const std::string tmux = "tmux -L " + socket + " -f " + shell_quoted(dir.at("tmux.conf")) + " ";
    test::write_bytes(dir.at("tmux.conf"), test::bytes("set -g status off\n"));
    std::string command = "cd " + shell_quoted(dir.PATH) + " && " + before + shell_quoted(UNFLOSK_BINARY);
    for (const std::string& a : args) command += " " + shell_quoted(a);
    command += "; echo $? > " + shell_quoted(dir.at("status")) + "; exec sleep 60";
    shell(tmux + "new-session -d -x 80 -y 25 -s run " + shell_quoted(command));
    Screen s;
    for (int i = 0; i < 400 && s.STATUS < 0; ++i) {
        const std::string status = test::text(test::exists(dir.at("status")) ? test::read_bytes(dir.at("status"))
                                                                              : std::vector<uint8_t>{});
        if (status.find('\n') != std::string::npos) s.STATUS = std::stoi(status);
        else std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // tmux reads the terminal on its own time: wait until the screen stops changing.
    s.ALL = shell(tmux + "capture-pane -p -t run");
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::string again = shell(tmux + "capture-pane -p -t run");
        if (again == s.ALL) break;
        s.ALL = again;
    }
    shell(tmux + "kill-server 2>/dev/null");
    std::istringstream lines(s.ALL);
    for (std::string row; std::getline(lines, row);) {
        while (!row.empty() && row.back() == ' ') row.pop_back();
        s.ROWS.push_back(row);
    }
    return s;
}


const char* const THANKS = "Thanks For Using UNFLOSK.EXE Version 1.2";

class UnfloskTerminal : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have_tmux()) GTEST_SKIP() << "tmux is not installed: no pseudo-terminal to test on";
    }
    TempDir DIR;
};

TEST_F(UnfloskTerminal, TheClosingLineCoversThePercentage) {
    test::write_bytes(DIR.at("a.pak"), test::letter_stream(5000, {256}));  // four reports
    const Screen s = run_on_terminal(DIR, {"a.pak", "b.out"});
    ASSERT_GE(s.ROWS.size(), 3u) << s.ALL;
    EXPECT_EQ(s.ROWS[0], "Unflosking...: A.PAK");
    EXPECT_EQ(s.ROWS[1], "Unflosked To...: B.OUT");
    EXPECT_EQ(s.ROWS[2], THANKS);
    EXPECT_EQ(s.ALL.find("% done"), std::string::npos) << s.ALL;
    EXPECT_EQ(s.STATUS, 0);
    EXPECT_EQ(test::read_bytes(DIR.at("b.out")).size(), 5000u);
}

TEST_F(UnfloskTerminal, AWiderReportCoversTheOneBeforeAndTheWarningFollowsIt) {
    // Reports after 1024 and 2048 codes of 9 bits: 1152 and 2304 bytes of 23000, 5 % then
    // 10 %. Then a 12-bit code far above NEXT. The bytes after it are never read.
    std::vector<uint8_t> packed = test::letter_stream(2100, {257, 257, 257, 4000});
    packed.resize(23000, 0);
    test::write_bytes(DIR.at("a.pak"), packed);
    const Screen s = run_on_terminal(DIR, {"a.pak", "b.out"});
    ASSERT_GE(s.ROWS.size(), 2u) << s.ALL;
    EXPECT_EQ(s.ROWS[0], "Unflosking...: A.PAK");
    EXPECT_EQ(s.ROWS[1], " 10 % doneWARNING...: CANNOT UNFLOSK FILE!");
    EXPECT_EQ(s.STATUS, 2);
    EXPECT_FALSE(test::exists(DIR.at("b.out")));
}

TEST_F(UnfloskTerminal, FailureLinesStartWhereTheReportWouldHaveBeen) {
    test::write_bytes(DIR.at("a.pak"), {});
    const Screen s = run_on_terminal(DIR, {"a.pak", "b.out"});
    ASSERT_GE(s.ROWS.size(), 3u) << s.ALL;
    EXPECT_EQ(s.ROWS[0], "Unflosking...: A.PAK");
    EXPECT_EQ(s.ROWS[1], "File(s) NOT Found!");
    EXPECT_EQ(s.ROWS[2], "Or NOT Accessable!");
    EXPECT_EQ(s.STATUS, 1);
}

TEST_F(UnfloskTerminal, LongNamesAndAScrollingScreenKeepTheRows) {
    // The screen is full before the run, so every line end scrolls it; the packed file's
    // name does not fit behind "Unflosking...: " and begins on the next row.
    const std::string name(70, 'p');
    test::write_bytes(DIR.at(name), test::letter_stream(3000, {256}));
    const Screen s = run_on_terminal(DIR, {name, "b.out"}, "seq 30; ");
    ASSERT_EQ(s.ROWS.size(), 25u) << s.ALL;
    // The last rows: the two rows of the first line, the closing line, the thanks line,
    // then the row where the cursor stands.
    EXPECT_EQ(s.ROWS[19], "30");
    EXPECT_EQ(s.ROWS[20], "Unflosking...:");
    EXPECT_EQ(s.ROWS[21], std::string(70, 'P'));
    EXPECT_EQ(s.ROWS[22], "Unflosked To...: B.OUT");
    EXPECT_EQ(s.ROWS[23], THANKS);
    EXPECT_EQ(s.ALL.find("% done"), std::string::npos) << s.ALL;
    EXPECT_EQ(s.STATUS, 0);
}

}  // namespace
}  // namespace unflosk
