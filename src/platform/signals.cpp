#include "platform/signals.h"

#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>

namespace unflosk {

namespace {

// A guarded path. The table is written only within a hold, and the handler reads it only
// once every hold is let and no other can begin, so it never sees a path half written.
struct GuardSlot {
    std::atomic<int32_t> TAKEN{0};  // 1: PATH is guarded
    char PATH[4096]{};              // PATH_MAX: no longer name can have been made
};
// Zeros known when the program is built, so the table costs no memory until a slot is used
// (no code at start touches its 4 MB).
constinit std::array<GuardSlot, GUARD_SLOTS> GUARDS{};
std::atomic<int32_t> HOLDS{0};   // threads within a hold
std::atomic<int32_t> ENDING{0};  // 1: the handler has begun
static_assert(std::atomic<int32_t>::is_always_lock_free, "read by a signal handler");

sigset_t ENDING_SIGNALS;            // the signals end_by_signals handles; set once
thread_local sigset_t BEFORE_HOLD;  // the mask hold_signals replaced in this thread
thread_local bool HELD = false;

extern "C" void remove_guarded_and_end(int sig) {
    if (ENDING.exchange(1) == 0) {
        // Files being made or renamed now are made and guarded, or renamed, first.
        while (HOLDS.load() != 0) {
        }
        for (GuardSlot& g : GUARDS)
            if (g.TAKEN.load() == 1) unlink(g.PATH);
    }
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
    sigemptyset(&ENDING_SIGNALS);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ENDING_SIGNALS, sig);
    if (broken_pipe) sigaddset(&ENDING_SIGNALS, SIGPIPE);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        if (sigismember(&ENDING_SIGNALS, sig) != 1) continue;
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        if (old.sa_handler == SIG_IGN) continue;
        struct sigaction handler {};
        handler.sa_handler = remove_guarded_and_end;
        handler.sa_mask = ENDING_SIGNALS;  // one cleanup at a time on this thread
        sigaction(sig, &handler, nullptr);
    }
}

int32_t guard_file(const std::string& path) {
    // A longer name cannot have been opened (PATH_MAX is 4096).
    if (path.empty() || path.size() >= sizeof GUARDS[0].PATH) return NO_GUARD;
    const bool held = HELD;
    hold_signals();
    int32_t guard = NO_GUARD;
    for (int32_t i = 0; i < GUARD_SLOTS && guard == NO_GUARD; ++i) {
        int32_t free = 0;
        if (GUARDS[i].TAKEN.load() == 0 && GUARDS[i].TAKEN.compare_exchange_strong(free, -1))
            guard = i;
    }
    if (guard != NO_GUARD) {
        std::memcpy(GUARDS[guard].PATH, path.c_str(), path.size() + 1);
        GUARDS[guard].TAKEN.store(1);
    }
    if (!held) let_signals();
    return guard;
}

void release_file(int32_t& guard) {
    if (guard < 0 || guard >= GUARD_SLOTS) return;
    const bool held = HELD;
    hold_signals();
    GUARDS[guard].TAKEN.store(0);
    if (!held) let_signals();
    guard = NO_GUARD;
}

void hold_signals() {
    if (HELD) return;
    pthread_sigmask(SIG_BLOCK, &ENDING_SIGNALS, &BEFORE_HOLD);
    HELD = true;
    HOLDS.fetch_add(1);
    if (ENDING.load() != 0) {
        // The handler is removing the guarded files on another thread, and ends the
        // process then: nothing may be made now that it would not see.
        HOLDS.fetch_sub(1);
        for (;;) pause();
    }
}

void let_signals() {
    if (!HELD) return;
    HOLDS.fetch_sub(1);
    HELD = false;
    pthread_sigmask(SIG_SETMASK, &BEFORE_HOLD, nullptr);
}

}  // namespace unflosk
