// src/tool/listing.h -- what -l and --json print of a FILE: its row, the header and the
// totals' row, and its JSON line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flosk.h"

namespace unflosk {

// What -l counts of a FILE that restores, for its row and the totals.
struct Figures {
    int64_t PACKED = 0;  // the file's size, padding included
    int64_t RESTORED = 0;
    uint64_t STREAMS = 0;
    bool ALL_CHECKED = true;  // every stream had a verified check
};

// A row of -l: right-aligned columns, the crc32 column with -v (crc32 not null), the name
// last.
std::string list_row(const std::string& packed, const std::string& restored,
                     const std::string& ratio, const std::string& streams, const std::string& check,
                     const std::string* crc32, const std::string& name);
std::string list_header(bool crc32);
std::string figures_row(const Figures& f, const std::string* crc32, const std::string& name);
std::string hex8(uint32_t v);
// A JSON string. Bytes that are not UTF-8 are written as Python's surrogateescape keeps
// them, \udc80 to \udcff, so that no name is lost.
std::string json_string(const std::string& text);
// -t's or -l's word for an outcome, in JSON.
std::string json_status(flosk_status status, const flosk_report& R);
// The JSON line of --json for a FILE restored to nothing: crc32s of its verified streams.
std::string json_line(const std::string& name, const std::string& output, int64_t packed,
                      flosk_status status, const flosk_report& R,
                      const std::vector<uint32_t>& crc32s, const std::string& message);
// The JSON line of --json for a FILE that could not be handled.
std::string json_error_line(const std::string& name, const std::string& output,
                            const std::string& message);

}  // namespace unflosk
