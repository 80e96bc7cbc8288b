#include "tool/flosk_run.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <new>
#include <optional>
#include <vector>

#include "flosk.h"
#include "platform/ascii.h"
#include "platform/failure.h"
#include "tool/progress_line.h"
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

void say(const std::string& text) { write_best_effort(STANDARD_ERROR, "flosk: " + text + "\n"); }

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
    R.NAME_KEPT = O.TO_STDOUT || O.MODE == Mode::TEST;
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

// The one place a stream is packed: all of in, through the library, into out, followed by
// its check unless --no-check.
Packed pack_into(ToolFile& in, ToolFile& out, ProgressLine& line, bool check) {
    LibraryFiles f;
    f.FROM = tool_input(in);
    f.TO = tool_output(out);
    f.LINE = &line;
    f.PACKING = true;
    const flosk_pack_options options{sizeof(flosk_pack_options), 0, check ? 0 : 1};
    flosk_report r = FLOSK_REPORT_INIT;
    if (flosk_pack_stream(read_for_library, &f, &options, write_for_library, &f, &r) != FLOSK_OK)
        throw_failure(f, in, r);
    return {static_cast<int64_t>(r.consumed), static_cast<int64_t>(r.restored)};
}

struct Restored {
    flosk_status STATUS = FLOSK_OK;
    flosk_report REPORT = FLOSK_REPORT_INIT;
};

// The one place a stream is restored or tested: every stream of in, each check verified,
// through the library into sink; the report says how it ended.
Restored restore_into(ToolFile& in, Output sink, ProgressLine& line) {
    LibraryFiles f;
    f.FROM = tool_input(in);
    f.TO = sink;
    f.LINE = &line;
    Restored done;
    flosk_report& r = done.REPORT;
    const flosk_status status = flosk_restore_stream(
        read_for_library, &f, write_for_library, &f,
        [](void* ctx, uint64_t consumed) {
            show_progress(*static_cast<ProgressLine*>(ctx), static_cast<int64_t>(consumed));
        },
        &line, &r);
    if (status == FLOSK_ERROR) throw_failure(f, in, r);
    done.STATUS = status;
    return done;
}

// Packs one opened input; returns true when a stream was damaged (never, packing).
bool pack_file(const FloskOptions& O, const std::string& file, ToolFile& in) {
    const bool from_stdin = file == "-";
    if (!from_stdin && has_suffix(file, O.SUFFIX) && !O.FORCE)
        throw ToolError{file + ": already has the " + O.SUFFIX +
                        " suffix; left unchanged (-f packs it anyway)"};
    const bool to_stdout = O.TO_STDOUT || (from_stdin && O.OUTPUT.empty());
    Destination to;
    open_destination(to, O, in, to_stdout ? "" : O.OUTPUT.empty() ? file + O.SUFFIX : O.OUTPUT,
                     true);

    ProgressLine line = progress_line(in.NAME, is_regular(in) ? in.INFO.SIZE : -1, O.VERBOSITY == 0,
                                      &written(to).INFO);
    const Packed r = pack_into(in, written(to), line, !O.NO_CHECK);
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
    return false;
}

// Restores or tests one opened input; returns true when its stream was damaged.
bool unpack_file(const FloskOptions& O, const std::string& file, ToolFile& in) {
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
    ProgressLine line = progress_line(in.NAME, is_regular(in) ? in.INFO.SIZE : -1, O.VERBOSITY == 0,
                                      testing ? nullptr : &written(to).INFO);
    const Restored done = restore_into(in, sink, line);
    end_progress(line);
    const flosk_report& r = done.REPORT;
    const std::string said = described(done.STATUS, r);

    const int64_t restored = static_cast<int64_t>(r.restored);
    const std::string kept = bytes_text(restored);
    if (done.STATUS == FLOSK_DAMAGED && r.sound != 0) {
        // The verified streams are whole and are kept; only what follows them is lost.
        if (to.SINK == Sink::TEMPORARY) commit(to.TEMP, from_stdin ? nullptr : &in, to.REPLACE);
        if (O.VERBOSITY > 0) say(in.NAME + ": " + said);
        return true;
    }
    if (done.STATUS == FLOSK_DAMAGED && r.damage == FLOSK_DAMAGE_NOT_PACKED) {
        // Nothing of it is restored, so nothing is kept, not even by --salvage.
        say(in.NAME + ": " + said + (testing ? "" : "; nothing written"));
        return true;
    }
    if (done.STATUS == FLOSK_DAMAGED) {
        std::string what = in.NAME + ": " + said + "; ";
        if (testing) {
            what += kept + (restored == 1 ? " restores" : " restore") + " before it";
        } else if (to.SINK != Sink::TEMPORARY) {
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
        return true;
    }
    if (!said.empty() && O.VERBOSITY > 0) say(in.NAME + ": " + said);
    if (testing) {
        if (O.VERBOSITY == 2)
            say(in.NAME +
                (r.streams == 0 ? ": OK, empty" : ": OK, restores " + kept + streams_text(r)));
        return false;
    }
    if (to.SINK == Sink::TEMPORARY) commit(to.TEMP, from_stdin ? nullptr : &in, to.REPLACE);
    // A salvaged file is kept whatever it turned out to be: it may be the only copy.
    const bool remove =
        to.SINK == Sink::TEMPORARY && !from_stdin && !O.KEEP && !O.SALVAGE && is_regular(in);
    if (O.VERBOSITY == 2)
        say(in.NAME + ": restored " + kept + " from " + std::to_string(r.consumed) +
            streams_text(r) + ", " + shown_target(to) + (remove ? ", input removed" : ""));
    if (remove) remove_file(file);
    return false;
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

struct Outcome {
    bool ERROR = false;    // some FILE could not be handled
    bool DAMAGED = false;  // some stream was damaged
};

void handle(const FloskOptions& O, const std::string& file, bool in_walk, Outcome& out);

// Every entry of a directory, in name order, judged by the same rules as a FILE. A
// directory reached through a symbolic link is never walked.
void walk(const FloskOptions& O, const std::string& dir, Outcome& out) {
    std::vector<std::string> names;
    if (const int err = list_directory(dir, names)) fail(dir, err);
    for (const std::string& name : names) handle(O, joined(dir, name), true, out);
}

// Inside a walk, only the files the mode is for are taken: no .pak file is packed again,
// and no other file is restored or tested. They are passed by, without an error.
bool taken_in_walk(const FloskOptions& O, const std::string& path) {
    FileInfo info;
    if (describe_path(path, false, info) == 0 && info.KIND == FileKind::DIRECTORY) return true;
    const bool packed = has_suffix(path, O.SUFFIX);
    if (O.MODE == Mode::PACK ? !packed : packed) return true;
    if (O.VERBOSITY == 2)
        say(path + (packed ? ": already has the " + O.SUFFIX + " suffix -- ignored"
                           : ": does not end in " + O.SUFFIX + " -- ignored"));
    return false;
}

void handle(const FloskOptions& O, const std::string& file, bool in_walk, Outcome& out) {
    const std::string shown = file == "-" ? STDIN_NAME : file;
    try {
        if (in_walk && !taken_in_walk(O, file)) return;
        const std::string path =
            O.MODE != Mode::PACK && !in_walk && file != "-" ? packed_name_for(file, O.SUFFIX) : file;
        ToolFile in = path == "-" ? standard_stream(STANDARD_INPUT, STDIN_NAME)
                                  : open_input(path, rules_of(O));
        if (in.INFO.KIND == FileKind::DIRECTORY && in.FD < 0) {
            walk(O, path, out);
            return;
        }
        out.DAMAGED |= O.MODE == Mode::PACK ? pack_file(O, path, in) : unpack_file(O, path, in);
    } catch (const ToolError& e) {
        say(e.MESSAGE);
        out.ERROR = true;
    } catch (const Failure&) {
        say(shown + ": out of memory");
        out.ERROR = true;
    } catch (const std::bad_alloc&) {
        say(shown + ": out of memory");
        out.ERROR = true;
    }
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
        write_best_effort(STANDARD_OUTPUT, std::string("flosk ") + FLOSK_VERSION + "\n" + LICENCE_LINE);
        return EXIT_OK;
    }
    if (O.FILES.empty()) O.FILES.push_back("-");
    Outcome out;
    for (const std::string& file : O.FILES) handle(O, file, false, out);
    return out.ERROR ? EXIT_ERROR : out.DAMAGED ? EXIT_DAMAGED : EXIT_OK;
}

}  // namespace unflosk
