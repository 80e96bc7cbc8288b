#include "tool/flosk_run.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "flosk.h"
#include "platform/ascii.h"
#include "platform/failure.h"
#include "tool/progress_line.h"
#include "tool/repair_file.h"
#include "tool/tool_files.h"

#ifndef FLOSK_VERSION
#define FLOSK_VERSION "unknown"
#endif

namespace unflosk {

namespace {

constexpr const char* STDIN_NAME = "(stdin)";
constexpr const char* STDOUT_NAME = "(stdout)";
// --version's line after the version, as gzip names its licence there; LICENSE has the text.
constexpr const char* LICENCE_LINE =
    "This is free software under the MIT License (Expat); there is NO WARRANTY.\n";

// What the handling of one FILE says: its messages (standard error) and its rows
// (standard output). While files are handled at once each keeps its own, so that they come
// out in the order of the files, as when they are handled one after another.
struct Said {
    std::string ERR;
    std::string OUT;
};
thread_local Said* SAYING = nullptr;  // what the FILE this thread handles says
// False while files are handled at once: their progress lines would overwrite each other.
bool PROGRESS_LINES = true;

void say(const std::string& text) {
    const std::string line = "flosk: " + text + "\n";
    if (SAYING != nullptr) {
        SAYING->ERR += line;
    } else {
        write_best_effort(STANDARD_ERROR, line);
    }
}

void put_row(const std::string& row) {
    if (SAYING != nullptr) {
        SAYING->OUT += row;
    } else {
        write_best_effort(STANDARD_OUTPUT, row);
    }
}

std::string bytes_text(int64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

std::string ratio(int64_t part, int64_t whole) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", whole > 0 ? 100.0 * part / whole : 0.0);
    return text;
}

// The library's words for the outcome: the one text every front end shows.
std::string described(flosk_status status, const flosk_report& R) {
    std::string text(flosk_describe(status, &R, nullptr, 0), '\0');
    flosk_describe(status, &R, text.data(), text.size() + 1);
    return text;
}

// After the sizes in -v's line: what the restored file's checks were.
std::string streams_text(const flosk_report& R) {
    if (R.streams > 1) return " (" + std::to_string(R.streams) + " streams)";
    return R.checked < R.streams ? " (no check stored)" : "";
}

InputRules rules_of(const FloskOptions& O) {
    InputRules R;
    R.FORCE = O.FORCE;
    R.NAME_KEPT = O.TO_STDOUT || O.MODE == Mode::TEST || O.MODE == Mode::REPAIR;  // FILE is kept
    R.RECURSIVE = O.RECURSIVE;
    return R;
}

enum class Sink {
    NOWHERE,  // -t
    STDOUT,
    IN_PLACE,   // an existing device or FIFO, written into as it is
    TEMPORARY,  // a temporary file beside the target, renamed to it once complete
};

// Where one FILE's result goes.
struct Destination {
    Sink SINK = Sink::NOWHERE;
    std::string TARGET;    // IN_PLACE and TEMPORARY: the name the result is written to
    bool REPLACE = false;  // TEMPORARY: an existing regular file may be replaced (-f)
    ToolFile STREAM;       // STDOUT and IN_PLACE
    TempTarget TEMP;       // TEMPORARY
};

ToolFile& written(Destination& D) { return D.SINK == Sink::TEMPORARY ? D.TEMP.FILE : D.STREAM; }

std::string shown_target(const Destination& D) {
    return D.SINK == Sink::STDOUT ? STDOUT_NAME : D.TARGET;
}

// As gzip asks, on the terminal that standard error is: true when the answer's line
// begins with y or Y; any other line, the end of input or a failed read is no.
bool overwrite_agreed(const std::string& target) {
    write_best_effort(STANDARD_ERROR,
                      "flosk: " + target + " already exists; do you wish to overwrite (y or n)? ");
    std::string line;
    uint8_t c = 0;
    int64_t got = 0;
    while (read_fully(STANDARD_INPUT, &c, 1, got) == 0 && got == 1 && c != '\n')
        line.push_back(static_cast<char>(c));
    // Without a line end (end of input at once) the cursor still stands after the question.
    if (got != 1 || c != '\n') write_best_effort(STANDARD_ERROR, "\n");
    return !line.empty() && (line[0] == 'y' || line[0] == 'Y');
}

// The question is asked only of someone at a terminal: standard input to answer it,
// standard error to show it.
bool may_ask() { return is_terminal(STANDARD_INPUT) && is_terminal(STANDARD_ERROR); }

// target empty: standard output. Refuses what may not be written (judge_target), and
// packed data for a terminal unless forced. An existing regular file is replaced with -f,
// or when the terminal's answer is yes; no is a refused output.
void open_destination(Destination& D, const FloskOptions& O, const ToolFile& in,
                      const std::string& target, bool packing) {
    const bool ask = !target.empty() && !O.FORCE && may_ask();
    const Target found = target.empty() ? Target::ABSENT : judge_target(target, in, O.FORCE || ask);
    if (target.empty()) {
        D.SINK = Sink::STDOUT;
        D.STREAM = standard_stream(STANDARD_OUTPUT, STDOUT_NAME);
    } else if (found == Target::IN_PLACE) {
        D.SINK = Sink::IN_PLACE;
        D.TARGET = target;
        D.STREAM = open_in_place(target);
    } else {
        D.SINK = Sink::TEMPORARY;
        D.TARGET = target;
        D.REPLACE = O.FORCE;
        if (found == Target::REGULAR && !O.FORCE) {
            if (!overwrite_agreed(target)) throw ToolError{target + ": not overwritten"};
            D.REPLACE = true;
        }
    }
    if (packing && D.SINK != Sink::TEMPORARY && D.STREAM.TTY && !O.FORCE)
        throw ToolError{"refusing to write packed data to a terminal (-f forces it)"};
    if (D.SINK == Sink::TEMPORARY) create_beside(D.TEMP, target);
}

// The tool's files as the library's source and sink. A file's failure cannot cross the
// library, so the callback keeps it, and the call's caller throws it once the call ends.
struct LibraryFiles {
    Input FROM;
    Output TO;  // TO.WRITE null: -t, the restored bytes go nowhere
    ProgressLine* LINE = nullptr;
    int64_t READ = 0;  // packing: input bytes read so far, for the progress line
    bool PACKING = false;
    std::optional<ToolError> FAILED;
};

ptrdiff_t read_for_library(void* ctx, void* buffer, size_t size) {
    auto& f = *static_cast<LibraryFiles*>(ctx);
    try {
        const auto n =
            static_cast<int32_t>(std::min<size_t>(size, std::numeric_limits<int32_t>::max()));
        const int32_t got = f.FROM.READ(f.FROM.CTX, static_cast<uint8_t*>(buffer), n);
        f.READ += got;
        if (f.PACKING) show_progress(*f.LINE, f.READ);
        return got;
    } catch (const ToolError& e) {
        f.FAILED = e;
        return -1;
    }
}

int write_for_library(void* ctx, const void* data, size_t size) {
    auto& f = *static_cast<LibraryFiles*>(ctx);
    if (f.TO.WRITE == nullptr) return 0;
    try {
        f.TO.WRITE(f.TO.CTX, static_cast<const uint8_t*>(data), static_cast<int32_t>(size));
        return 0;
    } catch (const ToolError& e) {
        f.FAILED = e;
        return -1;
    }
}

// A failure of the library's own (no memory, no thread) names the input, as any other.
void throw_failure(const LibraryFiles& f, const ToolFile& in, const flosk_report& R) {
    if (f.FAILED) throw *f.FAILED;
    throw ToolError{in.NAME + ": " + described(FLOSK_ERROR, R)};
}

struct Packed {
    int64_t READ = 0;     // input bytes; 0: the empty file, packed to nothing
    int64_t WRITTEN = 0;  // packed bytes, the check included
};

// -T's count as threads: 0 one per core; not given, the library's default.
int thread_count(int threads) {
    if (threads != 0) return std::max(threads, 0);
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 1024u));
}

// The one place a stream is packed: all of in, through the library, into out, followed by
// its check unless --no-check, on the threads -T says.
Packed pack_into(ToolFile& in, ToolFile& out, ProgressLine& line, bool check, int threads) {
    LibraryFiles f;
    f.FROM = tool_input(in);
    f.TO = tool_output(out);
    f.LINE = &line;
    f.PACKING = true;
    const flosk_pack_options options{sizeof(flosk_pack_options),
                                     threads < 0 ? 0 : thread_count(threads), check ? 0 : 1};
    flosk_report r = FLOSK_REPORT_INIT;
    if (flosk_pack_stream(read_for_library, &f, &options, write_for_library, &f, &r) != FLOSK_OK)
        throw_failure(f, in, r);
    return {static_cast<int64_t>(r.consumed), static_cast<int64_t>(r.restored)};
}

struct Restored {
    flosk_status STATUS = FLOSK_OK;
    flosk_report REPORT = FLOSK_REPORT_INIT;
    std::vector<uint32_t> CRCS;  // of each stream whose check verified
    int64_t READ = 0;            // input bytes read
};

// One restorer for each thread, made once and reset for every file.
flosk_restorer& thread_restorer() {
    thread_local std::unique_ptr<flosk_restorer, void (*)(flosk_restorer*)> r{nullptr,
                                                                              flosk_restorer_free};
    if (!r) r.reset(flosk_restorer_new());
    if (!r) throw std::bad_alloc();
    flosk_restorer_reset(r.get());
    return *r;
}

// The input is read in pieces of this size, small enough that the progress line of the
// smallest input it is shown for passes through every percentage; the restored bytes are
// written in pieces of ROOM.
constexpr size_t PIECE = 1 << 14;
constexpr size_t ROOM = 1 << 16;

// The one place a stream is restored, tested or listed: every stream of in, each check
// verified, through a restorer into sink (nowhere when it has no WRITE), in pieces; the
// report says how it ended. Reads to the end of the input, unless the damage is known
// before it.
Restored restore_into(ToolFile& in, Output sink, ProgressLine& line) {
    flosk_restorer& r = thread_restorer();
    thread_local std::vector<uint8_t> in_bytes(PIECE), out_bytes(ROOM);
    const Input from = tool_input(in);
    Restored done;
    bool end = false;
    flosk_status status = FLOSK_MORE;
    while (status == FLOSK_MORE) {
        flosk_in piece{in_bytes.data(), 0, 0};
        if (!end) {
            piece.size = static_cast<size_t>(
                from.READ(from.CTX, in_bytes.data(), static_cast<int32_t>(PIECE)));
            end = piece.size < PIECE;
            done.READ += static_cast<int64_t>(piece.size);
            show_progress(line, done.READ);
        }
        // Until the piece is consumed and what it gave is out.
        for (;;) {
            flosk_out out{out_bytes.data(), out_bytes.size(), 0};
            status = flosk_restorer_run(&r, &piece, &out, end ? 1 : 0);
            if (out.pos > 0 && sink.WRITE != nullptr)
                sink.WRITE(sink.CTX, out_bytes.data(), static_cast<int32_t>(out.pos));
            if (status != FLOSK_MORE || out.pos < out.size) break;
        }
    }
    flosk_restorer_report(&r, &done.REPORT);
    if (status == FLOSK_ERROR)
        throw ToolError{in.NAME + ": " + described(FLOSK_ERROR, done.REPORT)};
    done.STATUS = status;
    done.CRCS.resize(flosk_restorer_checks(&r, nullptr, 0));
    flosk_restorer_checks(&r, done.CRCS.data(), static_cast<unsigned>(done.CRCS.size()));
    return done;
}

// Packs one opened input.
void pack_file(const FloskOptions& O, const std::string& file, ToolFile& in) {
    const bool from_stdin = file == "-";
    if (!from_stdin && has_suffix(file, O.SUFFIX) && !O.FORCE)
        throw ToolError{file + ": already has the " + O.SUFFIX +
                        " suffix; left unchanged (-f packs it anyway)"};
    const bool to_stdout = O.TO_STDOUT || (from_stdin && O.OUTPUT.empty());
    Destination to;
    open_destination(to, O, in,
                     to_stdout          ? ""
                     : O.OUTPUT.empty() ? file + O.SUFFIX
                                        : O.OUTPUT,
                     true);

    ProgressLine line = progress_line(in.NAME, is_regular(in) ? in.INFO.SIZE : -1,
                                      O.VERBOSITY == 0 || !PROGRESS_LINES, &written(to).INFO);
    const Packed r = pack_into(in, written(to), line, !O.NO_CHECK, O.THREADS);
    end_progress(line);
    if (to.SINK == Sink::TEMPORARY) commit(to.TEMP, from_stdin ? nullptr : &in, to.REPLACE);
    // Only a name whose contents now live in a kept file goes: written into a device or a
    // FIFO, they are not kept anywhere.
    const bool remove = to.SINK == Sink::TEMPORARY && !from_stdin && !O.KEEP && is_regular(in);
    if (O.VERBOSITY == 2)
        say(in.NAME + ": packed " + bytes_text(r.READ) + " into " + std::to_string(r.WRITTEN) +
            " (" + ratio(r.WRITTEN, r.READ) + "), " + shown_target(to) +
            (remove ? ", input removed" : ""));
    if (remove) remove_file(file);
}

// What -l counts of a FILE that restores, for its row and the totals.
struct Figures {
    int64_t PACKED = 0;  // the file's size, padding included
    int64_t RESTORED = 0;
    uint64_t STREAMS = 0;
    bool ALL_CHECKED = true;  // every stream had a verified check
};

// As gzip computes it: the share of the restored size that packing saved, one decimal.
std::string list_ratio(int64_t packed, int64_t restored) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%",
                  restored > 0
                      ? 100.0 * (1.0 - static_cast<double>(packed) / static_cast<double>(restored))
                      : 0.0);
    return text;
}

std::string right(const std::string& text, size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// A row of -l: right-aligned columns, the crc32 column with -v, the name last.
std::string list_row(const std::string& packed, const std::string& restored,
                     const std::string& ratio, const std::string& streams, const std::string& check,
                     const std::string* crc32, const std::string& name) {
    std::string row = right(packed, 12) + " " + right(restored, 12) + " " + right(ratio, 7) + " " +
                      right(streams, 7) + " " + right(check, 5);
    if (crc32 != nullptr) row += " " + right(*crc32, 8);
    return row + " " + name + "\n";
}

std::string list_header(bool crc32) {
    const std::string column = "crc32";
    return list_row("packed", "restored", "ratio", "streams", "check", crc32 ? &column : nullptr,
                    "name");
}

std::string figures_row(const Figures& f, const std::string* crc32, const std::string& name) {
    return list_row(std::to_string(f.PACKED), std::to_string(f.RESTORED),
                    list_ratio(f.PACKED, f.RESTORED), std::to_string(f.STREAMS),
                    f.ALL_CHECKED ? "yes" : "no", crc32, name);
}

std::string hex8(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", v);
    return text;
}

}  // namespace

// Bytes that are not UTF-8 are written as Python's surrogateescape keeps them, \udc80 to
// \udcff, so that no name is lost.
std::string json_string(const std::string& text) {
    std::string out = "\"";
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        size_t len = c < 0x80             ? 1
                     : (c & 0xE0) == 0xC0 ? 2
                     : (c & 0xF0) == 0xE0 ? 3
                     : (c & 0xF8) == 0xF0 ? 4
                                          : 0;
        bool valid = len > 0 && i + len <= n;
        for (size_t k = 1; valid && k < len; ++k) valid = (p[i + k] & 0xC0) == 0x80;
        if (valid && len > 1) {
            // No overlong forms, surrogates or code points past U+10FFFF.
            uint32_t cp = c & (0x7F >> len);
            for (size_t k = 1; k < len; ++k) cp = cp << 6 | (p[i + k] & 0x3F);
            const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
            valid = cp >= least[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        }
        char esc[16];
        if (!valid) {
            std::snprintf(esc, sizeof esc, "\\u%04x", 0xDC00 + c);
            out += esc;
            ++i;
            continue;
        }
        if (len == 1 && (c < 0x20 || c == '"' || c == '\\')) {
            const char* named = c == '"'    ? "\\\""
                                : c == '\\' ? "\\\\"
                                : c == '\n' ? "\\n"
                                : c == '\t' ? "\\t"
                                : c == '\r' ? "\\r"
                                            : nullptr;
            if (named != nullptr) {
                out += named;
            } else {
                std::snprintf(esc, sizeof esc, "\\u%04x", c);
                out += esc;
            }
        } else {
            out.append(text, i, len);
        }
        i += len;
    }
    return out + "\"";
}

namespace {

// The name -l shows a FILE restoring to: what -d names it, standard output for standard
// input, the FILE itself when it has no suffix to take off.
std::string restores_to(const FloskOptions& O, const std::string& file) {
    if (file == "-") return STDOUT_NAME;
    const std::string name = unpacked_name(file, O.SUFFIX);
    return name.empty() ? file : name;
}

// -t's or -l's word for an outcome, in JSON.
std::string json_status(const Restored& r) {
    if (r.STATUS == FLOSK_OK) return "ok";
    return r.REPORT.damage == FLOSK_DAMAGE_NOT_PACKED ? "not packed" : "damaged";
}

// The JSON line of --json for a FILE restored to nothing.
std::string json_line(const std::string& name, const std::string& output, int64_t packed,
                      const Restored& r, const std::string& message) {
    const flosk_report& R = r.REPORT;
    std::string crcs;
    for (uint32_t c : r.CRCS) crcs += (crcs.empty() ? "\"" : ", \"") + hex8(c) + "\"";
    std::string damage = "null";
    if (r.STATUS == FLOSK_DAMAGED)
        damage = "{\"byte\": " + std::to_string(R.damage_byte) +
                 ", \"bit\": " + std::to_string(R.damage_bit) +
                 ", \"reason\": " + json_string(R.reason != nullptr ? R.reason : "") + "}";
    return "{\"name\": " + json_string(name) + ", \"output\": " + json_string(output) +
           ", \"packed\": " + std::to_string(packed) +
           ", \"restored\": " + std::to_string(R.restored) +
           ", \"streams\": " + std::to_string(R.streams) + ", \"checked\": \"" +
           (R.checked == R.streams ? "yes" : "no") +
           "\", \"padding\": " + (R.padding != 0 ? "true" : "false") + ", \"crc32\": [" + crcs +
           "], \"status\": \"" + json_status(r) + "\", \"damage\": " + damage +
           ", \"message\": " + (message.empty() ? "null" : json_string(message)) + "}\n";
}

// The JSON line of --json for a FILE that could not be handled.
std::string json_error_line(const std::string& name, const std::string& output,
                            const std::string& message) {
    return "{\"name\": " + json_string(name) + ", \"output\": " + json_string(output) +
           ", \"packed\": null, \"restored\": null, \"streams\": null, \"checked\": null, "
           "\"padding\": "
           "false, \"crc32\": [], \"status\": \"error\", \"damage\": null, \"message\": " +
           json_string(message) + "}\n";
}

// What a FILE's handling leaves for the run: the status it adds to, and for -l its figures.
struct Handled {
    bool ERROR = false;
    bool DAMAGED = false;
    std::optional<Figures> FIGURES;  // -l: a FILE that restores
};

// Restores, tests or lists one opened input.
Handled unpack_file(const FloskOptions& O, const std::string& file, ToolFile& in) {
    const bool from_stdin = file == "-";
    const bool testing = O.MODE == Mode::TEST;
    const bool to_stdout = !testing && (O.TO_STDOUT || (from_stdin && O.OUTPUT.empty()));
    std::string target;
    if (!testing && !to_stdout) {
        target = O.OUTPUT.empty() ? unpacked_name(file, O.SUFFIX) : O.OUTPUT;
        if (target.empty() && has_suffix(file, O.SUFFIX))
            throw ToolError{file + ": nothing before the " + O.SUFFIX +
                            " suffix to name the output; name it with -o NAME or write to "
                            "standard output with -c"};
        if (target.empty())
            throw ToolError{file + ": the name does not end in " + O.SUFFIX +
                            "; name the output with -o NAME or write to standard output with -c"};
    }
    if (in.TTY && !O.FORCE)
        throw ToolError{"refusing to read packed data from a terminal (-f forces it)"};

    Destination to;
    Output sink;
    if (!testing) {
        open_destination(to, O, in, target, false);
        sink = tool_output(written(to));
    }
    ProgressLine line =
        progress_line(in.NAME, is_regular(in) ? in.INFO.SIZE : -1,
                      O.VERBOSITY == 0 || !PROGRESS_LINES, testing ? nullptr : &written(to).INFO);
    const Restored done = restore_into(in, sink, line);
    end_progress(line);
    const flosk_report& r = done.REPORT;
    const std::string said = described(done.STATUS, r);

    const int64_t restored = static_cast<int64_t>(r.restored);
    const std::string kept = bytes_text(restored);
    Handled handled;
    handled.DAMAGED = done.STATUS == FLOSK_DAMAGED;
    if (testing) {
        // What -t says of the file, after its name: the library's words, and for damage
        // that is no warning what restores before it.
        std::string message = said;
        const bool warning = done.STATUS == FLOSK_OK || r.sound != 0;
        if (handled.DAMAGED && !warning && r.damage != FLOSK_DAMAGE_NOT_PACKED)
            message += "; " + kept + (restored == 1 ? " restores" : " restore") + " before it";
        if (!message.empty() && (!warning || O.VERBOSITY > 0)) say(in.NAME + ": " + message);
        if (O.VERBOSITY == 2 && done.STATUS == FLOSK_OK && !O.LIST && !O.JSON)
            say(in.NAME +
                (r.streams == 0 ? ": OK, empty" : ": OK, restores " + kept + streams_text(r)));
        const int64_t packed = is_regular(in) ? in.INFO.SIZE : done.READ;
        const std::string output = restores_to(O, file);
        if (O.JSON) {
            put_row(json_line(in.NAME, output, packed, done, message));
        } else if (O.LIST) {
            std::string crcs;
            for (uint32_t c : done.CRCS) crcs += (crcs.empty() ? "" : ",") + hex8(c);
            if (crcs.empty()) crcs = "-";
            const std::string* crc_column = O.VERBOSITY == 2 ? &crcs : nullptr;
            if (done.STATUS == FLOSK_OK) {
                const Figures f{packed, restored, r.streams, r.checked == r.streams};
                put_row(figures_row(f, crc_column, output));
                handled.FIGURES = f;
            } else {
                const std::string none = "-";
                put_row(list_row(std::to_string(packed), json_status(done), none, none, none,
                                 crc_column != nullptr ? &none : nullptr, output));
            }
        }
        return handled;
    }
    if (done.STATUS == FLOSK_DAMAGED && r.sound != 0) {
        // The verified streams are whole and are kept; only what follows them is lost.
        if (to.SINK == Sink::TEMPORARY) commit(to.TEMP, from_stdin ? nullptr : &in, to.REPLACE);
        if (O.VERBOSITY > 0) say(in.NAME + ": " + said);
        return handled;
    }
    if (done.STATUS == FLOSK_DAMAGED && r.damage == FLOSK_DAMAGE_NOT_PACKED) {
        // Nothing of it is restored, so nothing is kept, not even by --salvage.
        say(in.NAME + ": " + said + "; nothing written");
        return handled;
    }
    if (done.STATUS == FLOSK_DAMAGED) {
        std::string what = in.NAME + ": " + said + "; ";
        if (to.SINK != Sink::TEMPORARY) {
            what += "the " + kept + " before it went to " +
                    (to.SINK == Sink::STDOUT ? std::string("standard output") : to.TARGET);
        } else if (O.SALVAGE) {
            what += "kept " + kept + " in " + to.TARGET;
        } else {
            what += "nothing written (--salvage keeps the " + kept + " before it)";
        }
        if (to.SINK == Sink::TEMPORARY && O.SALVAGE)
            commit(to.TEMP, from_stdin ? nullptr : &in, to.REPLACE);
        say(what);
        return handled;
    }
    if (!said.empty() && O.VERBOSITY > 0) say(in.NAME + ": " + said);
    if (to.SINK == Sink::TEMPORARY) commit(to.TEMP, from_stdin ? nullptr : &in, to.REPLACE);
    // A salvaged file is kept whatever it turned out to be: it may be the only copy.
    const bool remove =
        to.SINK == Sink::TEMPORARY && !from_stdin && !O.KEEP && !O.SALVAGE && is_regular(in);
    if (O.VERBOSITY == 2)
        say(in.NAME + ": restored " + kept + " from " + std::to_string(r.consumed) +
            streams_text(r) + ", " + shown_target(to) + (remove ? ", input removed" : ""));
    if (remove) remove_file(file);
    return handled;
}

// --repair of one opened input, with the run's words and outputs.
Handled repair_handled(const FloskOptions& O, const std::string& file, ToolFile& in) {
    RepairOutlet outlet;
    outlet.SAY = say;
    outlet.ROW = put_row;
    outlet.WRITE = [&](const std::string& target, bool packed, ToolFile& like,
                       const std::function<void(Output)>& produce) {
        Destination to;
        open_destination(to, O, like, target, packed);
        produce(tool_output(written(to)));
        if (to.SINK == Sink::TEMPORARY) commit(to.TEMP, file == "-" ? nullptr : &like, to.REPLACE);
        return shown_target(to);
    };
    const RepairDone done = repair_file(O, file, in, outlet);
    Handled h;
    h.ERROR = done.ERROR;
    h.DAMAGED = done.DAMAGED;
    return h;
}

// The packed file that -d means by name: name itself when it exists or has the suffix,
// else name.pak (or name.PAK) when that exists, as gzip finds name.gz; with -S the suffix
// as given, then in small letters, then in capitals.
std::string packed_name_for(const std::string& name, const std::string& suffix) {
    if (name_exists(name) || has_suffix(name, suffix)) return name;
    std::string lower = suffix;
    for (char& c : lower) c = lower_ascii(c);
    for (const std::string& s : {suffix, lower, upper_ascii(suffix)})
        if (name_exists(name + s)) return name + s;
    return name;
}

std::string joined(const std::string& dir, const std::string& name) {
    return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

// One FILE's handling, once done: what it said, and what it leaves for the run.
struct Done {
    Said SAID;
    Handled HANDLED;
};

// What the run adds up in the order of the files.
struct RunState {
    bool ERROR = false;    // some FILE could not be handled
    bool DAMAGED = false;  // some stream was damaged
    bool HEADER = false;   // -l: the header row is out
    int64_t ROWS = 0;      // -l: rows of files, with figures or not
    Figures TOTAL;
};

// Files handled at once by WORKERS threads, what each says coming out in the order the
// files were given, as with one worker, which handles each where it is given.
struct Work {
    const FloskOptions* O = nullptr;
    int WORKERS = 1;
    std::vector<std::thread> THREADS;
    std::mutex LOCK;
    std::condition_variable CHANGED;
    std::deque<std::pair<int64_t, std::function<Done()>>> WAITING;  // to be handled, in order
    std::map<int64_t, Done> FINISHED;                               // handled, not yet out
    int64_t GIVEN = 0;                                              // FILEs given so far
    int64_t EMITTED = 0;                                            // FILEs whose saying is out
    bool CLOSING = false;
    RunState STATE;
};

// A FILE's saying on the run's standard output and error, and its part of the status.
void emit(Work& W, const Done& d) {
    const FloskOptions& O = *W.O;
    RunState& S = W.STATE;
    if (!d.SAID.ERR.empty()) write_best_effort(STANDARD_ERROR, d.SAID.ERR);
    if (!d.SAID.OUT.empty()) {
        if (O.LIST && !O.JSON && !S.HEADER) {
            write_best_effort(STANDARD_OUTPUT, list_header(O.VERBOSITY == 2));
            S.HEADER = true;
        }
        write_best_effort(STANDARD_OUTPUT, d.SAID.OUT);
        ++S.ROWS;
    }
    S.ERROR |= d.HANDLED.ERROR;
    S.DAMAGED |= d.HANDLED.DAMAGED;
    if (d.HANDLED.FIGURES) {
        const Figures& f = *d.HANDLED.FIGURES;
        S.TOTAL.PACKED += f.PACKED;
        S.TOTAL.RESTORED += f.RESTORED;
        S.TOTAL.STREAMS += f.STREAMS;
        S.TOTAL.ALL_CHECKED = S.TOTAL.ALL_CHECKED && f.ALL_CHECKED;
    }
}

// Every FILE handled, in order, is out. With the lock held.
void emit_finished(Work& W, std::unique_lock<std::mutex>& held) {
    for (auto next = W.FINISHED.find(W.EMITTED); next != W.FINISHED.end();
         next = W.FINISHED.find(W.EMITTED)) {
        const Done d = std::move(next->second);
        W.FINISHED.erase(next);
        ++W.EMITTED;
        held.unlock();
        emit(W, d);
        held.lock();
    }
}

// Runs job with what it says kept, turning what it throws into its message.
Done run_job(const std::string& shown, const std::function<Handled()>& job) {
    Done d;
    SAYING = &d.SAID;
    try {
        d.HANDLED = job();
    } catch (const ToolError& e) {
        say(e.MESSAGE);
        d.HANDLED.ERROR = true;
    } catch (const Failure&) {
        say(shown + ": out of memory");
        d.HANDLED.ERROR = true;
    } catch (const std::bad_alloc&) {
        say(shown + ": out of memory");
        d.HANDLED.ERROR = true;
    }
    SAYING = nullptr;
    return d;
}

void worker(Work& W) {
    std::unique_lock<std::mutex> held(W.LOCK);
    for (;;) {
        W.CHANGED.wait(held, [&] { return !W.WAITING.empty() || W.CLOSING; });
        if (W.WAITING.empty()) return;
        auto [index, job] = std::move(W.WAITING.front());
        W.WAITING.pop_front();
        held.unlock();
        Done d = job();
        held.lock();
        W.FINISHED.emplace(index, std::move(d));
        W.CHANGED.notify_all();
    }
}

// Hands a FILE's handling to the work, in order; with one worker it is done here. The
// files in flight are bounded, so that their open files are too.
void give(Work& W, std::function<Done()> job) {
    if (W.WORKERS == 1) {
        emit(W, job());
        return;
    }
    if (W.THREADS.empty())
        for (int i = 0; i < W.WORKERS; ++i) W.THREADS.emplace_back(worker, std::ref(W));
    std::unique_lock<std::mutex> held(W.LOCK);
    W.WAITING.emplace_back(W.GIVEN++, std::move(job));
    W.CHANGED.notify_all();
    for (;;) {
        emit_finished(W, held);
        if (W.GIVEN - W.EMITTED <= 2 * static_cast<int64_t>(W.WORKERS)) return;
        W.CHANGED.wait(held);
    }
}

// Every FILE given is handled and out.
void finish(Work& W) {
    if (W.THREADS.empty()) return;
    std::unique_lock<std::mutex> held(W.LOCK);
    W.CLOSING = true;
    W.CHANGED.notify_all();
    while (W.EMITTED < W.GIVEN) {
        emit_finished(W, held);
        if (W.EMITTED < W.GIVEN) W.CHANGED.wait(held);
    }
    held.unlock();
    for (std::thread& t : W.THREADS) t.join();
}

// A message of the run's own, in its place among the files' (a directory that cannot be
// listed, a FILE refused), as a FILE's handling that failed.
void give_failure(Work& W, const std::string& shown, const std::string& message) {
    const bool json = W.O->JSON;
    const bool repairing = W.O->MODE == Mode::REPAIR;
    const std::string output = restores_to(*W.O, shown == STDIN_NAME ? "-" : shown);
    give(W, [=] {
        return run_job(shown, [&]() -> Handled {
            say(message);
            if (json) {
                // The message as -t prints it, after the file's name.
                const std::string prefix = shown + ": ";
                const std::string said =
                    message.rfind(prefix, 0) == 0 ? message.substr(prefix.size()) : message;
                put_row(repairing ? repair_json_error(shown, said)
                                  : json_error_line(shown, output, said));
            }
            Handled h;
            h.ERROR = true;
            return h;
        });
    });
}

void handle(Work& W, const std::string& file, bool in_walk);

// Every entry of a directory, in name order, judged by the same rules as a FILE. A
// directory reached through a symbolic link is never walked.
void walk(Work& W, const std::string& dir) {
    std::vector<std::string> names;
    if (const int err = list_directory(dir, names)) fail(dir, err);
    for (const std::string& name : names) handle(W, joined(dir, name), true);
}

// Inside a walk, only the files the mode is for are taken: no packed file is packed again,
// and no other file is restored or tested. They are passed by, without an error.
bool taken_in_walk(const FloskOptions& O, const std::string& path, std::string& said) {
    FileInfo info;
    if (describe_path(path, false, info) == 0 && info.KIND == FileKind::DIRECTORY) return true;
    const bool packed = has_suffix(path, O.SUFFIX);
    if (O.MODE == Mode::PACK ? !packed : packed) return true;
    if (O.VERBOSITY == 2)
        said = path + (packed ? ": already has the " + O.SUFFIX + " suffix -- ignored"
                              : ": does not end in " + O.SUFFIX + " -- ignored");
    return false;
}

// One FILE: judged and opened here, in order, then handled by the work.
void handle(Work& W, const std::string& file, bool in_walk) {
    const FloskOptions& O = *W.O;
    const std::string shown = file == "-" ? STDIN_NAME : file;
    try {
        std::string passed_by;
        if (in_walk && !taken_in_walk(O, file, passed_by)) {
            if (!passed_by.empty())
                give(W, [=] {
                    return run_job(shown, [&] {
                        say(passed_by);
                        return Handled{};
                    });
                });
            return;
        }
        const std::string path = O.MODE != Mode::PACK && !in_walk && file != "-"
                                     ? packed_name_for(file, O.SUFFIX)
                                     : file;
        auto in =
            std::make_shared<ToolFile>(path == "-" ? standard_stream(STANDARD_INPUT, STDIN_NAME)
                                                   : open_input(path, rules_of(O)));
        if (in->INFO.KIND == FileKind::DIRECTORY && in->FD < 0) {
            walk(W, path);
            return;
        }
        give(W, [&O, path, shown, in] {
            return run_job(shown, [&]() -> Handled {
                if (O.MODE == Mode::PACK) {
                    pack_file(O, path, *in);
                    return {};
                }
                if (O.MODE == Mode::REPAIR) return repair_handled(O, path, *in);
                return unpack_file(O, path, *in);
            });
        });
    } catch (const ToolError& e) {
        give_failure(W, shown, e.MESSAGE);
    } catch (const Failure&) {
        give_failure(W, shown, shown + ": out of memory");
    } catch (const std::bad_alloc&) {
        give_failure(W, shown, shown + ": out of memory");
    }
}

// Files are handled at once only where that changes nothing but the time: restoring into
// files of their own, testing or listing; not when packing (the threads pack each file),
// writing to standard output or asking at a terminal whether to overwrite.
int workers_for(const FloskOptions& O) {
    // --repair searches one file at a time, on the threads -T gives the search.
    if (O.MODE == Mode::PACK || O.MODE == Mode::REPAIR || O.TO_STDOUT) return 1;
    if (O.FILES.size() < 2 && !O.RECURSIVE) return 1;
    if (std::find(O.FILES.begin(), O.FILES.end(), "-") != O.FILES.end()) return 1;
    if (O.MODE == Mode::UNPACK && !O.FORCE && may_ask()) return 1;
    return thread_count(O.THREADS < 0 ? 0 : O.THREADS);
}

}  // namespace

bool has_suffix(const std::string& name, std::string_view suffix) {
    return name.size() >= suffix.size() &&
           equal_ignoring_ascii_case(std::string_view(name).substr(name.size() - suffix.size()),
                                     suffix);
}

std::string unpacked_name(const std::string& name, std::string_view suffix) {
    if (!has_suffix(name, suffix)) return "";
    std::string base = name.substr(0, name.size() - suffix.size());
    if (base.empty() || base.back() == '/') return "";
    return base;
}

std::vector<std::string> arguments_for(std::string_view program, std::vector<std::string> args) {
    const size_t slash = program.rfind('/');
    if (program.substr(slash == std::string_view::npos ? 0 : slash + 1) == "floskcat")
        args.insert(args.begin(), "-dc");
    return args;
}

int run_flosk(const std::vector<std::string>& args) {
    ParsedOptions P = parse_options(args);
    if (!P.ERROR.empty()) {
        say(P.ERROR);
        write_best_effort(STANDARD_ERROR, "Try 'flosk --help' for more information.\n");
        return EXIT_ERROR;
    }
    FloskOptions& O = P.OPTIONS;
    if (O.HELP) {
        write_best_effort(STANDARD_OUTPUT, usage_text());
        return EXIT_OK;
    }
    if (O.VERSION) {
        write_best_effort(STANDARD_OUTPUT,
                          std::string("flosk ") + FLOSK_VERSION + "\n" + LICENCE_LINE);
        return EXIT_OK;
    }
    if (O.FILES.empty()) O.FILES.push_back("-");
    Work W;
    W.O = &O;
    W.WORKERS = workers_for(O);
    // A progress line for each of several files at once would overwrite the others'.
    PROGRESS_LINES = W.WORKERS == 1;
    for (const std::string& file : O.FILES) handle(W, file, false);
    finish(W);
    const RunState& S = W.STATE;
    // With several files listed, the totals of those with figures.
    if (O.LIST && !O.JSON && S.ROWS > 1) {
        const std::string none = "-";
        write_best_effort(STANDARD_OUTPUT,
                          figures_row(S.TOTAL, O.VERBOSITY == 2 ? &none : nullptr, "(totals)"));
    }
    return S.ERROR ? EXIT_ERROR : S.DAMAGED ? EXIT_DAMAGED : EXIT_OK;
}

}  // namespace unflosk
