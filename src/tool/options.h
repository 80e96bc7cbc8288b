// src/tool/options.h -- flosk's command line, in the manner of gzip and zstd.
#pragma once

#include <string>
#include <vector>

namespace unflosk {

enum class Mode { PACK, UNPACK, TEST, REPAIR };

struct FloskOptions {
    Mode MODE = Mode::PACK;
    bool TO_STDOUT = false;  // -c or -o -: every result to standard output, inputs kept
    bool FORCE = false;      // -f: overwrite, pack a .pak name, read or write a terminal
    bool KEEP = false;       // -k: keep the input (removed after success otherwise)
    bool SALVAGE = false;    // --salvage: keep what a damaged stream restores soundly
    bool NO_CHECK = false;   // --no-check: pack without the check after the stream
    bool RECURSIVE = false;  // -r: walk each directory FILE
    bool LIST = false;       // -l: a row per FILE of what it restores to (MODE is TEST)
    bool JSON = false;       // --json: -l's rows, -t's or --repair's outcomes as JSON, a line per FILE
    // --repair (MODE is REPAIR): each FILE that does not restore whole is searched for a
    // repair, written beside it; with -d, what the repair restores to is written instead.
    bool REPAIR_RESTORE = false;
    double REPAIR_LIMIT = 0;  // --repair-limit SECONDS, above 0; 0: the library's own
    // -T N: the run's pool of threads for its files and a large file's pieces, or those of
    // --repair's search of one file; 0 one per core, also when not given (-1).
    int THREADS = -1;
    int VERBOSITY = 1;  // 0 -q: no progress line, no warnings; 1; 2 -v: a line per file
    bool HELP = false;
    bool VERSION = false;
    std::string OUTPUT;              // -o NAME; empty: the name follows from the input's
    std::string SUFFIX = ".pak";     // -S SUF: what packing adds and restoring takes off
    std::vector<std::string> FILES;  // as given; "-" is standard input
};

struct ParsedOptions {
    FloskOptions OPTIONS;
    std::string ERROR;  // not empty: the command line is wrong, and why
};

// args are argv[1..]. Short options combine (-dc, -kv, -oNAME); "--" ends the options. A
// long option may be shortened to any beginning that names it alone (--dec), as getopt_long
// allows; -1 to -9, --fast and --best are taken and ignored, since the format has one way
// of packing. A suffix may be neither empty nor hold a slash; -T takes a count of 0 or more.
ParsedOptions parse_options(const std::vector<std::string>& args);

// The text of --help.
std::string usage_text();

}  // namespace unflosk
