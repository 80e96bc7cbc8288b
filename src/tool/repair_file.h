// src/tool/repair_file.h -- flosk --repair for one FILE: the library's search over the
// whole file, what flosk says of it, and the repaired file (with -d, what it restores to),
// written as every output of the run is.
#pragma once

#include <functional>
#include <string>

#include "decode/stream_io.h"
#include "tool/options.h"
#include "tool/tool_files.h"

namespace unflosk {

// What the run lends the repair of a FILE.
struct RepairOutlet {
    std::function<void(const std::string&)>
        SAY;  // a message: "flosk: " before it, a line end after
    std::function<void(const std::string&)> ROW;  // a row of standard output
    // Makes the result named target (empty: standard output) as the run makes every output
    // (through a temporary file renamed once complete, replacing nothing without -f, with
    // the mode and times of in), from produce, which writes it all to the Output it is
    // given; packed: packed data, which a terminal is given only with -f. Returns the name
    // to show. Throws ToolError.
    std::function<std::string(const std::string& target, bool packed, ToolFile& in,
                              const std::function<void(Output)>& produce)>
        WRITE;
};

struct RepairDone {
    bool ERROR = false;
    bool DAMAGED = false;  // not repaired, or not a packed file
};

// Reads all of in, searches it (flosk_repair_buffer), writes what the options ask and says
// so. file is the FILE operand ("-" for standard input). Throws ToolError.
RepairDone repair_file(const FloskOptions& O, const std::string& file, ToolFile& in,
                       const RepairOutlet& out);

// Where the repaired packed file goes: BASE.repaired.pak beside FILE, BASE being FILE less
// its suffix (FILE itself when it has none), or -o's name.
std::string repaired_name(const FloskOptions& O, const std::string& file);

// The line of --repair --json for a FILE that could not be handled.
std::string repair_json_error(const std::string& name, const std::string& message);

}  // namespace unflosk
