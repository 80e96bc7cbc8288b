// src/run/run_files.h -- unflosk's two files by its rules: open, read, write, cut, close,
// delete, and each as the decoder's input or output.
#pragma once

#include <cstdint>
#include <string>

#include "decode/stream_io.h"
#include "platform/posix_io.h"
#include "platform/signals.h"

namespace unflosk {

// Every operation here that fails throws Failure (after any fallback of its own).
// Neither open accepts a directory.
struct File {
    int FD = -1;               // -1: not open
    FileInfo INFO;             // as opened; only a regular file is cut or deleted
    int32_t GUARD = NO_GUARD;  // the output: until released, an interrupt removes it
};

// The packed file, for reading only. When the name as typed does not exist and exactly
// one entry of its directory matches its last component ignoring ASCII case, that entry
// is opened, as a case-blind file system would have found it.
File open_packed(const std::string& path);
// The output file: read and write without shortening, created (0666 less the umask)
// when missing; when access is refused, write only, then read only. Refused before
// anything is written: the packed file itself (it would be read where it is written), and
// the regular file or pipe that standard output is (the screen's texts would be mixed into
// the restored bytes); a device such as the null device may be both. A regular output is
// guarded from here on (platform/signals.h): an interrupt removes it, since it does not
// hold the packed file's contents until the run is over. The caller releases its GUARD.
File open_output(const std::string& path, const File& packed);

bool is_regular(const File& F);

// Reads up to n bytes at the current position; fewer only at the end of the file.
int32_t read_file(File& F, uint8_t* bytes, int32_t n);
// Writes all n bytes at the current position; fewer stored is a failure (a full disk).
void write_file(File& F, const uint8_t* bytes, int32_t n);
// The length in bytes, leaving the position where it is (0 for what has no length).
int64_t file_length(const File& F);
// Cuts a regular file at its current position; any other file is left as it is.
void cut_file(File& F);
void close_file(File& F);
// Removes the name path (refused while the file is open on some platforms: close first).
void delete_file(const std::string& path);

// The file as the block reader's input and the block writer's output; both throw Failure.
Input file_input(File& F);
Output file_output(File& F);

}  // namespace unflosk
