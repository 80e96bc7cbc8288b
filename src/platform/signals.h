// src/platform/signals.h -- the signals that end a process, and the one file that must go
// with it: an output that is not complete may not be left under a name.
#pragma once

#include <string>

namespace unflosk {

// A write to a pipe nobody reads fails (EPIPE) instead of ending the process.
void ignore_broken_pipe();
// A write past the file-size limit (ulimit -f) fails (EFBIG) instead of ending the process.
void ignore_file_size_limit();

// Installs, once, the handler of SIGINT, SIGTERM and SIGHUP, and of SIGPIPE when
// broken_pipe: it removes the guarded file, if any, and then ends the process by the same
// signal, so the shell sees what it would have seen (status 130, 143, 129, 141). With
// nothing guarded the signal acts as usual. A signal the process started with ignored
// (nohup, a job in the background) stays ignored.
void end_by_signals(bool broken_pipe);

// From here until release_file, an ending signal removes path first. Hold the signals
// around the step that makes the file and this call, so that no signal comes between them.
void guard_file(const std::string& path);
void release_file();
// Holds the ending signals back in this thread until let_signals; they come then.
void hold_signals();
void let_signals();

}  // namespace unflosk
