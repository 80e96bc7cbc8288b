// src/tool/tool_files.h -- flosk's files: every failure names the file and the system's reason.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "decode/stream_io.h"
#include "platform/posix_io.h"

namespace unflosk {

// flosk reports each failure as "NAME: reason" and goes on with the next file, so unlike
// unflosk's Failure its one exception type carries the text.
struct ToolError {
    std::string MESSAGE;  // "NAME: reason", printed after "flosk: "
};

// Throws ToolError "name: strerror(err)", with detail (if any) between the two.
[[noreturn]] void fail(const std::string& name, int err, std::string_view detail = "");

struct ToolFile {
    int FD = -1;
    bool OWNED = false;     // opened here, so closed here
    std::string NAME;       // as shown in messages
    bool REGULAR = false;   // only a regular input is removed, and its length known
    bool TTY = false;
    int64_t SIZE = -1;      // a regular file's length; -1: not known in advance
    uint64_t DEVICE = 0;    // with INODE, which file this is, whatever name reached it
    uint64_t INODE = 0;
    mode_t MODE = 0;        // permission bits
    timespec ATIME{};
    timespec MTIME{};

    ToolFile() = default;
    ToolFile(ToolFile&& other) noexcept;
    ToolFile& operator=(ToolFile&& other) noexcept;
    ~ToolFile();
};

// A named file for reading; a directory is refused.
ToolFile open_input(const std::string& path);
// Standard input (fd 0) or output (fd 1), never closed here; name is shown in messages.
ToolFile standard_stream(int fd, const std::string& name);

// Reads fill whole requests (fewer bytes only at the end); writes store everything.
Input tool_input(ToolFile& F);
Output tool_output(ToolFile& F);

// A temporary file in the target's directory, renamed over the target only when the
// output is complete; until then an error, an exception or a signal removes it.
struct TempTarget {
    std::string TARGET;
    std::string TEMP;
    ToolFile FILE;
    bool DONE = false;  // renamed or removed

    TempTarget() = default;
    TempTarget(const TempTarget&) = delete;
    TempTarget& operator=(const TempTarget&) = delete;
    ~TempTarget();
};

void create_beside(TempTarget& T, const std::string& target);
// Gives the file like's permission bits and times (0666 less the umask when like is null),
// closes it and renames it to the target, replacing an existing target only when replace.
void commit(TempTarget& T, const ToolFile* like, bool replace);
void discard(TempTarget& T);

bool path_exists(const std::string& path);
// path names the same file as F (same device and inode).
bool same_file(const std::string& path, const ToolFile& F);
void remove_file(const std::string& path);

// Best effort: a message that cannot be written has nowhere else to go.
void write_text(int fd, std::string_view text);

}  // namespace unflosk
