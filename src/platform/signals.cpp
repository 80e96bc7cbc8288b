#include "platform/signals.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

namespace unflosk {

namespace {

// What the handler reads. GUARDED is set only once the path is whole and cleared before it
// changes, so a handler on any thread finds either no path or a whole one.
char GUARDED_PATH[4096];
std::atomic<int> GUARDED{0};
static_assert(std::atomic<int>::is_always_lock_free, "read by a signal handler");

sigset_t ENDING;       // the signals end_by_signals handles
sigset_t BEFORE_HOLD;  // the mask hold_signals replaced
bool HELD = false;     // holds do not nest: the first one counts

extern "C" void remove_guarded_and_end(int sig) {
    if (GUARDED.load() != 0) unlink(GUARDED_PATH);
    struct sigaction usual {};
    usual.sa_handler = SIG_DFL;
    sigemptyset(&usual.sa_mask);
    sigaction(sig, &usual, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    _exit(128 + sig);  // not reached: the signal's usual action ends the process
}

void ignore(int sig) {
    struct sigaction ignored {};
    ignored.sa_handler = SIG_IGN;
    sigemptyset(&ignored.sa_mask);
    sigaction(sig, &ignored, nullptr);
}

}  // namespace

void ignore_broken_pipe() { ignore(SIGPIPE); }

void ignore_file_size_limit() { ignore(SIGXFSZ); }

void end_by_signals(bool broken_pipe) {
    static bool installed = false;
    if (installed) return;
    installed = true;
    sigemptyset(&ENDING);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ENDING, sig);
    if (broken_pipe) sigaddset(&ENDING, SIGPIPE);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        if (sigismember(&ENDING, sig) != 1) continue;
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        if (old.sa_handler == SIG_IGN) continue;
        struct sigaction handler {};
        handler.sa_handler = remove_guarded_and_end;
        handler.sa_mask = ENDING;  // one cleanup at a time
        sigaction(sig, &handler, nullptr);
    }
}

void guard_file(const std::string& path) {
    GUARDED.store(0);
    // A longer name cannot have been opened (PATH_MAX is 4096).
    if (path.empty() || path.size() >= sizeof GUARDED_PATH) return;
    std::memcpy(GUARDED_PATH, path.c_str(), path.size() + 1);
    GUARDED.store(1);
}

void release_file() { GUARDED.store(0); }

void hold_signals() {
    if (HELD) return;
    pthread_sigmask(SIG_BLOCK, &ENDING, &BEFORE_HOLD);
    HELD = true;
}

void let_signals() {
    if (!HELD) return;
    HELD = false;
    pthread_sigmask(SIG_SETMASK, &BEFORE_HOLD, nullptr);
}

}  // namespace unflosk
