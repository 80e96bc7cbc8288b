// src/platform/signals.h -- the signals that end a process, and the files that must go
// with it: an output that is not complete may not be left under a name.
#pragma once

#include <cstdint>
#include <string>

namespace unflosk {

// Paths guarded at once at most: one for each of 1024 threads and a few more.
inline constexpr int32_t GUARD_SLOTS = 1024 + 64;
inline constexpr int32_t NO_GUARD = -1;

// A write to a pipe nobody reads fails (EPIPE) instead of ending the process.
void ignore_broken_pipe();
// A write past the file-size limit (ulimit -f) fails (EFBIG) instead of ending the process.
void ignore_file_size_limit();

// Installs, once, the handler of SIGINT, SIGTERM and SIGHUP, and of SIGPIPE when
// broken_pipe: it removes every guarded file, and then ends the process by the same
// signal, so the shell sees what it would have seen (status 130, 143, 129, 141). With
// nothing guarded the signal acts as usual. A signal the process started with ignored
// (nohup, a job in the background) stays ignored.
void end_by_signals(bool broken_pipe);

// From here until release_file, an ending signal removes path first. Returns the guard,
// or NO_GUARD when all GUARD_SLOTS are taken (or the path is too long to have been made).
// Make the file and guard it within one hold, so that no signal comes between them.
int32_t guard_file(const std::string& path);
void release_file(int32_t& guard);  // NO_GUARD afterwards; NO_GUARD itself is fine

// Holds the ending signals back in this thread until let_signals; they come then. Holds
// do not nest: the first one counts. On any thread the handler waits for every hold to be
// let before it removes the guarded files, and once it has begun no hold is given: the
// thread that asks waits for the end of the process, so no file made in a hold is missed.
void hold_signals();
void let_signals();

}  // namespace unflosk
