// src/tool/tool_files.h -- flosk's files over the platform's calls: every failure names the
// file and the system's reason, and no output is ever left half written under its name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "decode/stream_io.h"
#include "platform/posix_io.h"
#include "platform/signals.h"

namespace unflosk {

// flosk reports each failure as "NAME: reason" and goes on with the next file, so unlike
// unflosk's Failure its one exception type carries the text.
struct ToolError {
    std::string MESSAGE;  // "NAME: reason", printed after "flosk: "
};

// Throws ToolError "name: detail: the system's words for err" (detail only when given).
// EFBIG says that the file-size limit was reached.
[[noreturn]] void fail(const std::string& name, int err, std::string_view detail = "");

struct ToolFile {
    int FD = -1;         // -1: not open (a directory to walk is judged, never opened)
    bool OWNED = false;  // opened here, so closed here
    std::string NAME;    // as shown in messages
    FileInfo INFO;       // as opened
    bool TTY = false;

    ToolFile() = default;
    ToolFile(ToolFile&& other) noexcept;
    ToolFile& operator=(ToolFile&& other) noexcept;
    ~ToolFile();
};

bool is_regular(const ToolFile& F);

// How a FILE operand is judged, as gzip judges it: what the run would do to its name
// decides what it may be.
struct InputRules {
    bool FORCE = false;      // -f: follows a symbolic link, takes hard links and set-ID bits
    bool NAME_KEPT = false;  // -c or -t: nothing is removed, so links are followed and a
                             // FIFO is read
    bool RECURSIVE = false;  // -r: a directory is walked (never through a symbolic link)
};

// Opens a FILE operand for reading, or refuses it with its reason ("NAME: is a symbolic
// link -- ignored"). Devices and sockets are always refused; a directory comes back
// unopened (FD -1) for the walk under RECURSIVE and is refused otherwise. The file is
// judged again once open, so a name switched to another kind of file in between gains
// nothing.
ToolFile open_input(const std::string& path, const InputRules& rules);
// Standard input or output, never closed here; name is shown in messages. It is read or
// written whatever it is.
ToolFile standard_stream(int fd, const std::string& name);

// Reads fill whole requests (fewer bytes only at the end); writes store everything.
Input tool_input(ToolFile& F);
Output tool_output(ToolFile& F);

// Where one result goes when it is given a name.
enum class Target {
    ABSENT,    // nothing there: a new file, through a temporary one
    REGULAR,   // an existing regular file: replaced, with -f, through a temporary one
    IN_PLACE,  // an existing file of another kind (a device, a FIFO): written into as it is
};
// What is at name now, as the output would meet it. Throws for a directory, for the input
// itself (a regular file), and for an existing regular file without replace (or a
// symbolic link there).
Target judge_target(const std::string& name, const ToolFile& in, bool replace);
// An existing output of another kind opened for writing, never created, cut or replaced.
ToolFile open_in_place(const std::string& name);

// A temporary file in the target's directory, given the target's name only when the output
// is complete; until then an error, an exception or an ending signal removes it. Where the
// file system allows it the file has no name at all until then.
struct TempTarget {
    std::string TARGET;
    std::string TEMP;
    ToolFile FILE;
    bool DONE = false;         // renamed or removed
    bool UNNAMED = false;      // FILE has no name (TEMP empty) until commit links it
    int32_t GUARD = NO_GUARD;  // TEMP's place among the files an ending signal removes

    TempTarget() = default;
    TempTarget(const TempTarget&) = delete;
    TempTarget& operator=(const TempTarget&) = delete;
    ~TempTarget();
};

// mode: the permission bits it will most likely have, which a file with no name is made
// with (a named one is made readable by its owner alone).
void create_beside(TempTarget& T, const std::string& target, uint32_t mode);
// Gives the file like's owner and group (root: both; others: the group when they belong
// to it), permission bits and times, or 0666 less the umask when like is null; closes it
// and renames it to the target. Without replace the rename itself refuses an existing
// target.
void commit(TempTarget& T, const ToolFile* like, bool replace);
void discard(TempTarget& T);

// Does a name exist at all (a dangling symbolic link counts)?
bool name_exists(const std::string& path);
void remove_file(const std::string& path);

}  // namespace unflosk
