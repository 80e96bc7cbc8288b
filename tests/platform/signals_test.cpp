/*
 * Forks a child for each scenario, has it install the signal handling, guard files and raise a
 * signal at itself, then judges the result from the parent. The parent learns two things: from
 * waitpid how the child ended, and from the directory which files are left. Everything that could
 * end the process therefore happens in the child, and the files are looked at only after the child
 * is reaped. The first test plays short scripts of steps in one thread; the second guards files
 * from several threads at once.
 */
#include "platform/signals.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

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
            // Dispositions pass through fork, and an ignored one would stay ignored here, so every
            // case starts from the default whatever the test process has set.
            for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(s, SIG_DFL);
            bool installed = false;
            int32_t guard = NO_GUARD;
            for (Step step : c.steps) {
                if (step == S::IGNORE_FIRST) {
                    signal(c.sig, SIG_IGN);
                    continue;
                }
                // Called once, at the first step other than IGNORE_FIRST, so that an ignored
                // signal is already in place when the handling is installed.
                if (!installed) end_by_signals(c.broken_pipe);
                installed = true;
                switch (step) {
                    case S::GUARD: guard = guard_file(path); break;
                    case S::RELEASE: release_file(guard); break;
                    case S::HOLD: hold_signals(); break;
                    case S::LET: let_signals(); break;
                    // In the held case this returns with the signal not yet acted on: GUARD still
                    // runs after it, and LET is where the process ends.
                    case S::RAISE: raise(c.sig); break;
                    case S::IGNORE_FIRST: break;
                }
            }
            // Reached when no signal ended the child. _exit runs no destructors, so the child's
            // copy of dir does not delete the directory the parent is about to look at.
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // True only if the signal itself ended the child; a handler that cleaned up and then
        // called exit would not pass.
        EXPECT_EQ(WIFSIGNALED(status), c.ended_by_signal);
        if (c.ended_by_signal) {
            EXPECT_EQ(WTERMSIG(status), c.sig);
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        EXPECT_EQ(test::exists(path), c.file_left);
    }
}

// Files guarded on other threads go too, also one made in a hold that is still held when
// the signal comes (the handler waits for it); one released stays, and a slot let go is
// taken again.
TEST(Signals, AnEndingSignalRemovesTheFilesGuardedOnEveryThread) {
    TempDir dir;
    const int threads = 6;
    // Forked before any thread exists, since only the calling thread lives on in a child.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGTERM, SIG_DFL);
        end_by_signals(false);
        std::atomic<int> guarded{0};
        std::vector<std::thread> others;
        for (int i = 0; i < threads; ++i)
            others.emplace_back([&, i] {
                const std::string path = dir.at("f" + std::to_string(i));
                test::write_bytes(path, test::bytes("partial"));
                int32_t guard = guard_file(path);
                if (i == 0) release_file(guard);  // stays
                if (i == 1) {
                    // Released, and the slot taken again by a file of another name.
                    release_file(guard);
                    const std::string again = dir.at("again");
                    test::write_bytes(again, test::bytes("partial"));
                    guard = guard_file(again);
                }
                // Counted after guarding, so once the main thread sees 6 every file's guard is
                // settled.
                ++guarded;
                for (;;) pause();
            });
        while (guarded.load() < threads) std::this_thread::yield();
        std::thread late([&] {
            // Made, and guarded only after the signal has come.
            hold_signals();
            const std::string path = dir.at("made in a hold");
            test::write_bytes(path, test::bytes("partial"));
            // Counted before guarding, unlike above: the main thread goes on to raise while this
            // hold is on, and the sleep gives the signal time to come first.
            ++guarded;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            guard_file(path);
            let_signals();
            for (;;) pause();
        });
        while (guarded.load() < threads + 1) std::this_thread::yield();
        raise(SIGTERM);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    // Left are f0, released, and f1, whose slot went to "again"; f2 to f5, "again" and "made in a
    // hold" are gone.
    EXPECT_EQ(test::names_in(dir), (std::set<std::string>{"f0", "f1"}));
}

}  // namespace
}  // namespace unflosk
