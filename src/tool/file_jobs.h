// src/tool/file_jobs.h -- one FILE's job: what its handling needs travels with it (the
// options, its name, what the walk found), it is handled whole on the thread that runs it
// (opened, read, written, renamed, removed), and what it said and left comes back with it.
#pragma once

#include <optional>
#include <string>

#include "tool/job_pool.h"
#include "tool/listing.h"
#include "tool/options.h"
#include "tool/tool_files.h"

namespace unflosk {

inline constexpr const char* STDIN_NAME = "(stdin)";
inline constexpr const char* STDOUT_NAME = "(stdout)";

// What a FILE's handling leaves for the run: the status it adds to, and for -l its figures.
struct Handled {
    bool ERROR = false;
    bool DAMAGED = false;
    std::optional<Figures> FIGURES;  // -l: a FILE that restores
};

// How a mode handles one opened FILE, on the thread of its job; file is its name ("-":
// standard input), pool where a large input's pieces may be packed. A failure of the
// file's own is thrown as ToolError, which the job turns into its message.
using Handling = Handled (*)(const FloskOptions& O, const std::string& file, ToolFile& in,
                             JobPool* pool);
// The mode's handling: each mode is one of these.
Handling handling_for(Mode mode);

enum class JobKind : uint8_t {
    HANDLE,   // open the FILE and handle it in the options' mode
    NOTE,     // only say MESSAGE (-v: a file the walk passes by)
    REFUSED,  // a failure of the run's own at this FILE's place: say MESSAGE, an error
};

struct FileJob {
    const FloskOptions* O = nullptr;
    JobKind KIND = JobKind::HANDLE;
    std::string FILE;         // as given, or as the walk found it; "-": standard input
    bool IN_WALK = false;     // found by the walk: its name is taken as it is
    std::string MESSAGE;      // NOTE and REFUSED: the text after "flosk: "
    JobPool* POOL = nullptr;  // where the pieces of a large input are packed
    Said SAID;                // once run
    Handled HANDLED;
};

// Handles the job on this thread, keeping what it says in J.SAID.
void run_file_job(FileJob& J);

// The FILE that -d means by name: name itself when it exists or has the suffix, else
// name.pak (or name.PAK) when that exists, as gzip finds name.gz; with -S the suffix as
// given, then in small letters, then in capitals.
std::string packed_name_for(const std::string& name, const std::string& suffix);
// The name -l shows a FILE restoring to: what -d names it, standard output for standard
// input, the FILE itself when it has no suffix to take off.
std::string restores_to(const FloskOptions& O, const std::string& file);
// The overwrite question is asked only of someone at a terminal: standard input to
// answer it, standard error to show it.
bool may_ask();
// -T's count as threads: 0 one per core (the processors this process may use).
int32_t thread_count(int threads);

}  // namespace unflosk
