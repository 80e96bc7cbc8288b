// src/run/run_control.h -- one run: the command tail, the two files, the four endings.
#pragma once

#include <cstdint>
#include <string>

#include "decode/restore_session.h"
#include "platform/console.h"
#include "run/progress_display.h"
#include "run/run_files.h"

namespace unflosk {

inline constexpr const char* THANKS_LINE = "Thanks For Using UNFLOSK.EXE Version 1.2";

// Exit statuses: the original ended every run with 0, which reported failures as success.
inline constexpr int EXIT_RESTORED = 0;  // also the ending with the thanks line alone
inline constexpr int EXIT_FAILURE_HANDLER = 1;
inline constexpr int EXIT_CORRUPT = 2;

struct RunControl {
    Console* CON = nullptr;
    std::string IN_NAME;   // as shown: upper-cased, up to and including the first blank
    std::string OUT_NAME;  // as shown: the rest after the blanks that follow it; may be empty
    std::string IN_PATH;   // as accessed: the same characters as typed, less trailing blanks
    std::string OUT_PATH;
    File IN_FILE;            // file 1, the packed file, only read
    File OUT_FILE;           // file 2, the output file
    int64_t TOTAL = 0;       // the packed file's length, for the percentage
    RestoreSession SESSION;  // the stream: SESSION.LITERAL for tests and fuzzing
    ProgressDisplay PROGRESS;
};

// Splits the tail into the names; false when it holds no blank (nothing else happens).
// Leading blanks are skipped, the tail ends before the first CR or NUL, a..z are shown in
// capitals; only the blank (32) separates, and trailing blanks stay in the shown names.
bool parse_tail(RunControl& R, const std::string& tail);

// The whole run on a command tail; returns the exit status. Everything it prints goes to
// con; everything that fails ends in on_failure.
int run_unflosk(const std::string& tail, Console& con);

// Steps shared by the file run and the in-memory restore: from the first code to the last
// block, from in to out; returns how the stream ended.
StreamEnd restore_stream(RunControl& R, Input in, Output out);

// The endings; each returns the process's exit status.
int thank_and_exit(RunControl& R);
int on_failure(RunControl& R);
int reject_stream(RunControl& R);

}  // namespace unflosk
