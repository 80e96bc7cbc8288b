/*
 * Checks what a signal does to a guarded output file and to the process that guards it. Each case
 * forks a child, which plays its steps in order and either dies of the signal or reaches _exit(0).
 * The parent then compares the wait status and whether the file still exists with what the case
 * expects.
 */
#include "platform/signals.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "support/pack_codes.h"
#include "support/run_binary.h"

namespace unflosk {
namespace {

using test::TempDir;

enum class Step { GUARD, RELEASE, HOLD, LET, RAISE, IGNORE_FIRST };

struct SignalCase {
    const char* what;
    int sig;
    bool broken_pipe;  // end_by_signals(broken_pipe)
    std::vector<Step> steps;
    bool ended_by_signal;
    bool file_left;
};

// Each case in a child of its own: the signal may end it.
TEST(Signals, AnEndingSignalRemovesTheGuardedFileAndEndsTheProcess) {
    using S = Step;
    // In the held case the signal is raised before any file is guarded. It stays pending through
    // GUARD and arrives at LET, so the file is removed all the same.
    const SignalCase cases[] = {
        {"guarded: removed", SIGTERM, false, {S::GUARD, S::RAISE}, true, false},
        {"SIGINT", SIGINT, false, {S::GUARD, S::RAISE}, true, false},
        {"SIGHUP", SIGHUP, false, {S::GUARD, S::RAISE}, true, false},
        {"released: the signal acts as usual", SIGTERM, false, {S::GUARD, S::RELEASE, S::RAISE},
         true, true},
        {"nothing guarded", SIGINT, false, {S::RAISE}, true, true},
        {"held while the file is guarded, then let", SIGTERM, false,
         {S::HOLD, S::RAISE, S::GUARD, S::LET}, true, false},
        {"a broken pipe, when asked for", SIGPIPE, true, {S::GUARD, S::RAISE}, true, false},
        {"ignored when the process started: stays ignored", SIGINT, false,
         {S::IGNORE_FIRST, S::GUARD, S::RAISE}, false, true},
    };
    for (const SignalCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.at("output");
        test::write_bytes(path, test::bytes("partial"));
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A child inherits signal dispositions, so one ignored by whoever started the tests
            // would otherwise change the outcome.
            for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(s, SIG_DFL);
            bool installed = false;
            for (Step step : c.steps) {
                if (step == S::IGNORE_FIRST) {
                    signal(c.sig, SIG_IGN);
                    continue;
                }
                // Installed only at the first step other than IGNORE_FIRST, so that end_by_signals
                // finds the signal already ignored, as at a process start.
                if (!installed) end_by_signals(c.broken_pipe);
                installed = true;
                switch (step) {
                    case S::GUARD: guard_file(path); break;
                    case S::RELEASE: release_file(); break;
                    case S::HOLD: hold_signals(); break;
                    case S::LET: let_signals(); break;
                    case S::RAISE: raise(c.sig); break;
                    case S::IGNORE_FIRST: break;
                }
            }
            // _exit keeps the child from running exit handlers or flushing stdio buffers copied
            // from the parent.
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_EQ(WIFSIGNALED(status), c.ended_by_signal);
        if (c.ended_by_signal) {
            // The child must die of the signal itself, not exit with a code, so that its parent
            // can see the cause.
            EXPECT_EQ(WTERMSIG(status), c.sig);
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        EXPECT_EQ(test::exists(path), c.file_left);
    }
}

}  // namespace
}  // namespace unflosk
