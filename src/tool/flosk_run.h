// src/tool/flosk_run.h -- one flosk command: each FILE packed, restored, tested or salvaged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tool/options.h"

namespace unflosk {

// Exit statuses.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_ERROR = 1;    // a file could not be handled; the others still are
inline constexpr int EXIT_DAMAGED = 2;  // a damaged stream, and no error elsewhere

// args are argv[1..]. Messages go to standard error as "flosk: NAME: what"; returns the
// exit status: 1 when any FILE had an error, else 2 when any stream was damaged, else 0.
int run_flosk(const std::vector<std::string>& args);

// The arguments flosk runs with when started under the name program (argv[0]): under
// floskcat (its last component) they follow -dc, as zcat is gzip -dc.
std::vector<std::string> arguments_for(std::string_view program, std::vector<std::string> args);

// The name -d gives the restored file: name less its suffix (.pak, or -S's), in any case
// (legacy files are often in capitals); empty when name has no such suffix or nothing
// before it.
std::string unpacked_name(const std::string& name, std::string_view suffix);
bool has_suffix(const std::string& name, std::string_view suffix);
// Where -d writes what it restores from file: -o's name, or file's unpacked_name. Throws
// ToolError when file has no such name.
std::string restored_name(const FloskOptions& O, const std::string& file);

}  // namespace unflosk
