#include "tool/flosk_run.h"

#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "decode/checked_restore.h"
#include "decode/format.h"
#include "platform/failure.h"
#include "tool/pack.h"
#include "tool/progress_line.h"
#include "tool/tool_files.h"

#ifndef FLOSK_VERSION
#define FLOSK_VERSION "unknown"
#endif

namespace unflosk {

namespace {

constexpr const char* STDIN_NAME = "(stdin)";
constexpr const char* STDOUT_NAME = "(stdout)";

void say(const std::string& text) { write_text(2, "flosk: " + text + "\n"); }

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ratio(int64_t part, int64_t whole) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", whole > 0 ? 100.0 * part / whole : 0.0);
    return text;
}

// Where the damage starts: the bad code's first bit, as a byte offset and a bit within
// it, counted from 0, lowest bit first as the codes are packed.
std::string where(const StreamCheck& R) {
    return "damaged stream at byte " + std::to_string(R.BAD_BIT / 8) + ", bit " +
           std::to_string(R.BAD_BIT % 8) + ": " + describe_damage(R);
}

// Where one FILE's result goes: standard output, or a temporary file renamed to TARGET.
struct Destination {
    bool TO_STDOUT = false;
    std::string TARGET;  // when not TO_STDOUT
};

// Refuses an existing target unless forced, and always the input itself.
void check_target(const FloskOptions& O, const std::string& target, const ToolFile& in) {
    if (!path_exists(target)) return;
    if (same_file(target, in)) throw ToolError{in.NAME + ": the output would be the input itself"};
    if (!O.FORCE) throw ToolError{target + ": already exists; not overwritten (use -f)"};
}

// Returns true when the stream was damaged.
bool pack_file(const FloskOptions& O, const std::string& file) {
    const bool from_stdin = file == "-";
    if (!from_stdin && has_pak_suffix(file) && !O.FORCE)
        throw ToolError{file + ": already has the .pak suffix; left unchanged (-f packs it anyway)"};
    ToolFile in = from_stdin ? standard_stream(0, STDIN_NAME) : open_input(file);
    Destination to;
    to.TO_STDOUT = O.TO_STDOUT || (from_stdin && O.OUTPUT.empty());
    if (!to.TO_STDOUT) to.TARGET = O.OUTPUT.empty() ? file + ".pak" : O.OUTPUT;

    std::optional<ToolFile> out_stream;
    TempTarget temp;
    if (to.TO_STDOUT) {
        out_stream = standard_stream(1, STDOUT_NAME);
        if (out_stream->TTY && !O.FORCE)
            throw ToolError{"refusing to write packed data to a terminal (-f forces it)"};
    } else {
        check_target(O, to.TARGET, in);
        create_beside(temp, to.TARGET);
    }
    ToolFile& out = to.TO_STDOUT ? *out_stream : temp.FILE;

    ProgressLine line = progress_line(in.NAME, in.SIZE, O.VERBOSITY == 0);
    const PackReport r = pack_stream(tool_input(in), tool_output(out), {},
                                     [&](int64_t done) { show_progress(line, done); });
    end_progress(line);
    if (r.READ == 0)
        throw ToolError{in.NAME + ": empty input: the format cannot hold an empty file; "
                                  "nothing written"};
    if (!to.TO_STDOUT) commit(temp, in.REGULAR ? &in : nullptr, O.FORCE);
    const bool remove = !to.TO_STDOUT && !from_stdin && !O.KEEP && in.REGULAR;
    if (O.VERBOSITY == 2)
        say(in.NAME + ": packed " + std::to_string(r.READ) + " bytes into " +
            std::to_string(r.WRITTEN) + " (" + ratio(r.WRITTEN, r.READ) + "), " +
            (to.TO_STDOUT ? STDOUT_NAME : to.TARGET) + (remove ? ", input removed" : ""));
    if (remove) remove_file(file);
    return false;
}

bool unpack_file(const FloskOptions& O, const std::string& file) {
    const bool from_stdin = file == "-";
    const bool testing = O.MODE == Mode::TEST;
    Destination to;
    to.TO_STDOUT = !testing && (O.TO_STDOUT || (from_stdin && O.OUTPUT.empty()));
    if (!testing && !to.TO_STDOUT) {
        to.TARGET = O.OUTPUT.empty() ? unpacked_name(file) : O.OUTPUT;
        if (to.TARGET.empty())
            throw ToolError{file + ": the name does not end in .pak; name the output with -o "
                                   "NAME or write to standard output with -c"};
    }
    ToolFile in = from_stdin ? standard_stream(0, STDIN_NAME) : open_input(file);
    if (in.TTY && !O.FORCE)
        throw ToolError{"refusing to read packed data from a terminal (-f forces it)"};

    std::optional<ToolFile> out_stream;
    TempTarget temp;
    Output sink{nullptr, [](void*, const uint8_t*, int32_t) {}};
    if (to.TO_STDOUT) {
        out_stream = standard_stream(1, STDOUT_NAME);
        sink = tool_output(*out_stream);
    } else if (!testing) {
        check_target(O, to.TARGET, in);
        create_beside(temp, to.TARGET);
        sink = tool_output(temp.FILE);
    }

    ProgressLine line = progress_line(in.NAME, in.SIZE, O.VERBOSITY == 0);
    const Input packed = tool_input(in);
    const StreamCheck r = restore_checked(
        packed, sink, {&line, [](void* ctx, int64_t consumed) {
                           show_progress(*static_cast<ProgressLine*>(ctx), consumed);
                       }});
    end_progress(line);

    const bool damaged = r.DAMAGE != Damage::NONE;
    const std::string kept = std::to_string(r.RESTORED) + " bytes";
    if (damaged) {
        std::string what = in.NAME + ": " + where(r) + "; ";
        if (testing) {
            what += kept + " restore before it";
        } else if (to.TO_STDOUT) {
            what += "the " + kept + " before it went to standard output";
        } else if (O.SALVAGE) {
            what += "kept " + kept + " in " + to.TARGET;
        } else {
            what += "nothing written (--salvage keeps the " + kept + " before it)";
        }
        if (!testing && !to.TO_STDOUT && O.SALVAGE) commit(temp, in.REGULAR ? &in : nullptr, O.FORCE);
        say(what);
        return true;
    }
    // Counted, never decoded: packed files written one after another to one output
    // restore as the first alone.
    int64_t trailing = static_cast<int64_t>(r.AFTER.size());
    if (!r.INPUT_ENDED) {
        std::vector<uint8_t> scratch(static_cast<size_t>(BLOCK_SIZE));
        for (int32_t got = BLOCK_SIZE; got == BLOCK_SIZE;) {
            got = packed.READ(packed.CTX, scratch.data(), BLOCK_SIZE);
            trailing += got;
        }
    }
    if (trailing > 0 && O.VERBOSITY > 0)
        say(in.NAME + ": warning: " + std::to_string(trailing) +
            " bytes after the end code ignored");
    if (testing) {
        if (O.VERBOSITY == 2) say(in.NAME + ": OK, restores " + kept);
        return false;
    }
    if (!to.TO_STDOUT) commit(temp, in.REGULAR ? &in : nullptr, O.FORCE);
    // A salvaged file is kept whatever it turned out to be: it may be the only copy.
    const bool remove = !to.TO_STDOUT && !from_stdin && !O.KEEP && !O.SALVAGE && in.REGULAR;
    if (O.VERBOSITY == 2)
        say(in.NAME + ": restored " + kept + " from " + std::to_string(r.PACKED) + ", " +
            (to.TO_STDOUT ? STDOUT_NAME : to.TARGET) + (remove ? ", input removed" : ""));
    if (remove) remove_file(file);
    return false;
}

}  // namespace

bool has_pak_suffix(const std::string& name) {
    static const std::string SUFFIX = ".pak";
    if (name.size() < SUFFIX.size()) return false;
    for (size_t i = 0; i < SUFFIX.size(); ++i)
        if (lower_ascii(name[name.size() - SUFFIX.size() + i]) != SUFFIX[i]) return false;
    return true;
}

std::string unpacked_name(const std::string& name) {
    if (!has_pak_suffix(name)) return "";
    std::string base = name.substr(0, name.size() - 4);
    if (base.empty() || base.back() == '/') return "";
    return base;
}

int run_flosk(const std::vector<std::string>& args) {
    ParsedOptions P = parse_options(args);
    if (!P.ERROR.empty()) {
        say(P.ERROR);
        write_text(2, "Try 'flosk --help' for more information.\n");
        return FLOSK_ERROR;
    }
    FloskOptions& O = P.OPTIONS;
    if (O.HELP) {
        write_text(1, usage_text());
        return FLOSK_OK;
    }
    if (O.VERSION) {
        write_text(1, std::string("flosk ") + FLOSK_VERSION + "\n");
        return FLOSK_OK;
    }
    if (O.FILES.empty()) O.FILES.push_back("-");
    bool error = false, damaged = false;
    for (const std::string& file : O.FILES) {
        const std::string shown = file == "-" ? STDIN_NAME : file;
        try {
            damaged |= O.MODE == Mode::PACK ? pack_file(O, file) : unpack_file(O, file);
        } catch (const ToolError& e) {
            say(e.MESSAGE);
            error = true;
        } catch (const Failure&) {
            say(shown + ": out of memory");
            error = true;
        } catch (const std::bad_alloc&) {
            say(shown + ": out of memory");
            error = true;
        }
    }
    return error ? FLOSK_ERROR : damaged ? FLOSK_DAMAGED : FLOSK_OK;
}

}  // namespace unflosk
