/*
 * Carries out --repair for one FILE. The input is read whole into memory and given to the
 * library's search; then the repaired packed bytes, or what they restore to, go out through the
 * callbacks of a RepairOutlet, followed by the messages and the JSON line. Failures travel as
 * ToolError to the outermost function, which adds a JSON line for them and throws them on. A file
 * that the search cannot mend is no such failure: it comes back as a RepairDone marked DAMAGED.
 */
#include "tool/repair_file.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <new>
#include <optional>
#include <vector>

#include "flosk.h"
#include "tool/flosk_run.h"
#include "tool/listing.h"

namespace unflosk {

namespace {

// The suffix of the repaired packed file that flosk writes beside FILE.
constexpr const char* REPAIRED_SUFFIX = ".repaired.pak";
// READ takes its count as an int32_t, so a piece has to stay within that type.
constexpr size_t READ_PIECE = 1 << 16;

// Reads to the end in whole pieces, growing the vector before each read and trimming it to what
// came. A short piece is taken as the end, so READ must fill a piece whenever more input follows.
// 100000 bytes come as 65536 and then 34464; exactly 65536 bytes take a second read that returns
// 0.
std::vector<uint8_t> read_all(ToolFile& in) {
    const Input from = tool_input(in);
    std::vector<uint8_t> bytes;
    // The known size only saves reallocations. Where the input ends is decided by the reads, so a
    // file that has changed its size since is still read to its end.
    if (is_regular(in) && in.INFO.SIZE > 0) bytes.reserve(static_cast<size_t>(in.INFO.SIZE));
    for (;;) {
        const size_t had = bytes.size();
        bytes.resize(had + READ_PIECE);
        const int32_t got =
            from.READ(from.CTX, bytes.data() + had, static_cast<int32_t>(READ_PIECE));
        bytes.resize(had + static_cast<size_t>(got));
        if (got < static_cast<int32_t>(READ_PIECE)) return bytes;
    }
}

// The first call has no buffer and gives the length, the second fills the string. The size passed
// is one more than the string's, for the closing null that std::string keeps room for.
std::string described(flosk_status status, const flosk_report& R) {
    std::string text(flosk_describe(status, &R, nullptr, 0), '\0');
    flosk_describe(status, &R, text.data(), text.size() + 1);
    return text;
}

// The outcome's word in --json.
const char* status_word(flosk_repair_outcome outcome) {
    switch (outcome) {
        case FLOSK_REPAIR_REPAIRED:
            return "repaired";
        case FLOSK_REPAIR_NOTHING:
            return "nothing to repair";
        case FLOSK_REPAIR_NOT_PACKED:
            return "not packed";
        default:
            return "not repaired";
    }
}

// An overload beside the json_line of listing.h, with the fields of a repair. An output, kind or
// changes that is not there is written as null. status is put in without escaping, so it must be a
// plain word without quotes or backslashes.
std::string json_line(const std::string& name, const std::optional<std::string>& output,
                      const std::string& status, const char* kind,
                      const std::optional<uint64_t>& changes, bool verified, unsigned candidates,
                      const std::string& message) {
    return "{\"name\": " + json_string(name) +
           ", \"output\": " + (output ? json_string(*output) : "null") + ", \"status\": \"" +
           status + "\", \"kind\": " + (kind != nullptr ? json_string(kind) : "null") +
           ", \"changes\": " + (changes ? std::to_string(*changes) : "null") +
           ", \"verified\": " + (verified ? "true" : "false") +
           ", \"candidates\": " + std::to_string(candidates) +
           ", \"message\": " + json_string(message) + "}\n";
}

// The sink that restores the repaired bytes, as a library sink: a failure of the file
// cannot cross the library, so it is kept and thrown once the call has returned.
struct RestoreSink {
    Output TO;
    std::optional<ToolError> FAILED;
};

// Returns 0 when the piece is written and -1 when it is not, leaving the error in ctx for
// restore_to. The size is narrowed to an int32_t for WRITE, so a piece has to fit that.
int write_restored(void* ctx, const void* data, size_t size) {
    auto& s = *static_cast<RestoreSink*>(ctx);
    try {
        s.TO.WRITE(s.TO.CTX, static_cast<const uint8_t*>(data), static_cast<int32_t>(size));
        return 0;
    } catch (const ToolError& e) {
        s.FAILED = e;
        return -1;
    }
}

}  // namespace

// Where the repaired packed file goes: BASE.repaired.pak beside FILE, BASE being FILE less
// its suffix (FILE itself when it has none), or -o's name.
std::string repaired_name(const FloskOptions& O, const std::string& file) {
    // -o wins over any derived name. Otherwise, with the default suffix, notes.pak gives
    // notes.repaired.pak and notes.txt gives notes.txt.repaired.pak. The added ending stays the
    // same whatever -S says.
    if (!O.OUTPUT.empty()) return O.OUTPUT;
    const std::string base = unpacked_name(file, O.SUFFIX);
    return (base.empty() ? file : base) + REPAIRED_SUFFIX;
}

namespace {

// Restores bytes (which restore whole) to target, as -d -k does; returns the name shown
// and the restore's report.
std::string restore_to(const RepairOutlet& out, const std::string& target, ToolFile& in,
                       const std::vector<uint8_t>& bytes, flosk_report& report) {
    flosk_status status = FLOSK_OK;
    const std::string shown = out.WRITE(target, false, in, [&](Output sink) {
        RestoreSink s{sink, std::nullopt};
        status = flosk_restore(bytes.data(), bytes.size(), write_restored, &s, &report);
        // The sink's error goes first: the library's status would only tell that writing stopped,
        // not why. Both are thrown from inside the callback, so that out.WRITE sees the failure
        // before it finishes the output.
        if (s.FAILED) throw *s.FAILED;
        if (status != FLOSK_OK) throw ToolError{in.NAME + ": " + described(status, report)};
    });
    return shown;
}

// The search and what follows it; an error is thrown, as a ToolError.
RepairDone search_and_write(const FloskOptions& O, const std::string& file, ToolFile& in,
                            const RepairOutlet& out) {
    if (in.TTY && !O.FORCE)
        throw ToolError{"refusing to read packed data from a terminal (-f forces it)"};
    const bool from_stdin = file == "-";
    // Standard input has no name to derive an output from, so without -o its result goes to
    // standard output.
    const bool to_stdout = O.TO_STDOUT || (from_stdin && O.OUTPUT.empty());
    const std::vector<uint8_t> bytes = read_all(in);

    flosk_repair_options options = FLOSK_REPAIR_OPTIONS_INIT;
    options.limit = O.REPAIR_LIMIT;
    // -1 stands for -T not given; the library is asked for 0, one thread per core, in that case.
    options.threads = O.THREADS < 0 ? 0 : O.THREADS;
    // The repaired file may be longer than the input: there is room for one more byte at each
    // 0x0A, as when a carriage return lost in a text-mode transfer is put back. 10 bytes with
    // three 0x0A among them get 13. For an empty input the buffer still has one byte.
    const size_t room = bytes.size() + static_cast<size_t>(std::count(bytes.begin(), bytes.end(), 0x0A));
    std::vector<uint8_t> repaired(std::max<size_t>(room, 1));
    size_t size = 0;
    flosk_repair_report R = FLOSK_REPAIR_REPORT_INIT;
    const flosk_status status = flosk_repair_buffer(bytes.data(), bytes.size(), repaired.data(),
                                                    repaired.size(), &size, &options, &R);
    // Only this status is thrown. For the others the outcome in the report decides what happens.
    if (status == FLOSK_ERROR) throw ToolError{in.NAME + ": " + R.reason};
    repaired.resize(size);

    RepairDone done;
    std::optional<std::string> output;
    std::string message;
    const bool fixed = R.outcome == FLOSK_REPAIR_REPAIRED;
    // A file with nothing to repair still goes on when -d was given, and is then restored from the
    // same buffer. Without -d nothing is written for it, and output stays unset.
    if (fixed || R.outcome == FLOSK_REPAIR_NOTHING) {
        const std::string target = to_stdout              ? ""
                                   : O.REPAIR_RESTORE ? restored_name(O, file)
                                                          : repaired_name(O, file);
        flosk_report restored = FLOSK_REPORT_INIT;
        if (O.REPAIR_RESTORE) {
            output = restore_to(out, target, in, repaired, restored);
        } else if (fixed) {
            output = out.WRITE(target, true, in, [&](Output sink) {
                for (size_t at = 0; at < repaired.size();) {
                    // WRITE counts in int32_t, so a larger buffer goes out in parts: 3221225472
                    // bytes as 2147483647 and then 1073741825.
                    const size_t n = std::min<size_t>(repaired.size() - at,
                                                      std::numeric_limits<int32_t>::max());
                    sink.WRITE(sink.CTX, repaired.data() + at, static_cast<int32_t>(n));
                    at += n;
                }
            });
        }
        // output is set whenever fixed is true, as one of the two branches above has run, so it
        // can be dereferenced here.
        if (fixed) {
            // "N changes" whatever N: the form scripts match.
            message = std::string("repaired (") + R.kind_name + ", " + std::to_string(R.changes) +
                      " changes): " + *output +
                      (R.verified != 0
                           ? "; its check verifies the repair"
                           : "; the stream has no check: the likeliest repair that restores it "
                             "whole");
        } else {
            message = "nothing to repair";
        }
        if (O.VERBOSITY > 0) out.SAY(in.NAME + ": " + message);
        // The restore's own warning, as -d says it.
        if (O.REPAIR_RESTORE && restored.padding != 0 && O.VERBOSITY > 0)
            out.SAY(in.NAME + ": " + described(FLOSK_OK, restored));
    } else {
        // This is a result and not an error, so nothing is thrown. Unlike the messages of a
        // success, the one below is said even with -q.
        done.DAMAGED = true;
        message = R.outcome == FLOSK_REPAIR_NOT_PACKED ? described(R.restore_status, R.restore)
                                                       : std::string("not repaired: ") + R.reason;
        out.SAY(in.NAME + ": " + message);
    }
    if (O.VERBOSITY == 2 && R.outcome != FLOSK_REPAIR_NOTHING) {
        char took[96];
        std::snprintf(took, sizeof took, "the search took %.2f s and decoded %llu codes",
                      R.seconds, static_cast<unsigned long long>(R.work));
        out.SAY(in.NAME + ": " + took);
    }
    if (O.JSON) {
        const bool nothing = R.outcome == FLOSK_REPAIR_NOTHING;
        // Three cases are kept apart in the JSON: the count for a repair, 0 when nothing needed
        // one, and null when no repair was found.
        std::optional<uint64_t> changes;
        if (fixed) changes = R.changes;
        if (nothing) changes = 0;
        out.ROW(json_line(in.NAME, output, status_word(R.outcome), R.kind_name,
                          changes, R.verified != 0, R.candidates, message));
    }
    return done;
}

}  // namespace

std::string repair_json_error(const std::string& name, const std::string& message) {
    return json_line(name, std::nullopt, "error", nullptr, std::nullopt, false, 0, message);
}

RepairDone repair_file(const FloskOptions& O, const std::string& file, ToolFile& in,
                       const RepairOutlet& out) {
    try {
        // Two levels are needed because a handler does not catch what its neighbour throws. The
        // inner one turns a failed allocation into a ToolError, and the outer one then treats it
        // like any other.
        try {
            return search_and_write(O, file, in, out);
        } catch (const std::bad_alloc&) {
            throw ToolError{in.NAME + ": out of memory"};
        }
    } catch (const ToolError& e) {
        // Every FILE gets its line: an error's message as -t's gives it, after the name.
        if (O.JSON) {
            // The JSON line has the name in a field of its own, so "a.pak: out of memory" is cut
            // to "out of memory". A message without that beginning is kept as it is, and the error
            // thrown on to the caller is unchanged.
            const std::string prefix = in.NAME + ": ";
            out.ROW(repair_json_error(in.NAME, e.MESSAGE.rfind(prefix, 0) == 0
                                                   ? e.MESSAGE.substr(prefix.size())
                                                   : e.MESSAGE));
        }
        throw;
    }
}

}  // namespace unflosk
