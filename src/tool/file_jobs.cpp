#include "tool/file_jobs.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "flosk.h"
#include "platform/ascii.h"
#include "platform/failure.h"
#include "tool/flosk_run.h"
#include "tool/progress_line.h"
#include "tool/repair_file.h"

namespace unflosk {

namespace {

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
    if (D.SINK == Sink::TEMPORARY)
        create_beside(D.TEMP, target, is_regular(in) ? in.INFO.MODE & 0777 : 0666);
}

struct Packed {
    int64_t READ = 0;     // input bytes; 0: the empty file, packed to nothing
    int64_t WRITTEN = 0;  // packed bytes, the check included
};

// One packer and one restorer for each thread, made once and reset for every file.
flosk_packer& thread_packer() {
    thread_local std::unique_ptr<flosk_packer, void (*)(flosk_packer*)> p{nullptr,
                                                                          flosk_packer_free};
    if (!p) p.reset(flosk_packer_new());
    if (!p) throw std::bad_alloc();
    flosk_packer_reset(p.get());
    return *p;
}

flosk_restorer& thread_restorer() {
    thread_local std::unique_ptr<flosk_restorer, void (*)(flosk_restorer*)> r{nullptr,
                                                                              flosk_restorer_free};
    if (!r) r.reset(flosk_restorer_new());
    if (!r) throw std::bad_alloc();
    flosk_restorer_reset(r.get());
    return *r;
}

// The input is read in pieces of this size, small enough that the progress line of the
// smallest input it is shown for passes through every percentage; packing reads more at
// a time, as the packer takes 4 MiB pieces. The results are written in pieces of ROOM.
constexpr size_t PIECE = 1 << 14;
constexpr size_t PACK_PIECE = 1 << 18;
constexpr size_t ROOM = 1 << 16;
// A 4 MiB piece packs to about 2 MiB, handed out at once: room for it, so that none of it
// waits in the packer to be copied out later.
constexpr size_t PACK_ROOM = 1 << 22;

// The one place a stream is packed: all of in, through a packer, into out, followed by
// its check unless --no-check; pieces of a large input go to the pool's threads, as many
// at once as it has.
Packed pack_into(ToolFile& in, ToolFile& out, ProgressLine& line, bool check, JobPool* pool) {
    flosk_packer& p = thread_packer();
    const int threads = pool != nullptr ? pool->THREADS : 1;
    flosk_report r = FLOSK_REPORT_INIT;
    if (flosk_packer_set(&p, FLOSK_PARAM_THREADS, threads) != FLOSK_OK ||
        flosk_packer_set(&p, FLOSK_PARAM_CHECK, check ? 1 : 0) != FLOSK_OK ||
        flosk_packer_set_runner(&p, threads > 1 ? hand_piece : nullptr, pool) != FLOSK_OK) {
        flosk_packer_report(&p, &r);
        throw ToolError{in.NAME + ": " + described(FLOSK_ERROR, r)};
    }
    thread_local std::vector<uint8_t> in_bytes(PACK_PIECE);
    // Not cleared: only the pages a small file's bytes reach are ever touched.
    thread_local const std::unique_ptr<uint8_t[]> out_bytes(new uint8_t[PACK_ROOM]);
    const Input from = tool_input(in);
    const Output to = tool_output(out);
    int64_t read = 0;
    bool end = false;
    flosk_status status = FLOSK_MORE;
    try {
        while (status == FLOSK_MORE) {
            flosk_in piece{in_bytes.data(), 0, 0};
            if (!end) {
                piece.size = static_cast<size_t>(
                    from.READ(from.CTX, in_bytes.data(), static_cast<int32_t>(PACK_PIECE)));
                end = piece.size < PACK_PIECE;
                read += static_cast<int64_t>(piece.size);
                show_progress(line, read);
            }
            // Until the piece is consumed and what it gave is out.
            for (;;) {
                flosk_out room{out_bytes.get(), PACK_ROOM, 0};
                status = flosk_packer_run(&p, &piece, &room, end ? 1 : 0);
                if (room.pos > 0) to.WRITE(to.CTX, out_bytes.get(), static_cast<int32_t>(room.pos));
                if (status != FLOSK_MORE || room.pos < room.size) break;
            }
        }
    } catch (const ToolError&) {
        flosk_packer_reset(&p);  // the pieces of it still waiting for a thread are not packed
        throw;
    }
    flosk_packer_report(&p, &r);
    // A failure of the library's own (no memory, no thread) names the input, as any other.
    if (status != FLOSK_OK) throw ToolError{in.NAME + ": " + described(FLOSK_ERROR, r)};
    return {static_cast<int64_t>(r.consumed), static_cast<int64_t>(r.restored)};
}

struct Restored {
    flosk_status STATUS = FLOSK_OK;
    flosk_report REPORT = FLOSK_REPORT_INIT;
    std::vector<uint32_t> CRCS;  // of each stream whose check verified
    int64_t READ = 0;            // input bytes read
};

// The one place a stream is restored, tested or listed: every stream of in, each check
// verified, through a restorer into sink (nowhere when it has no WRITE), in pieces; the
// report says how it ended. Reads to the end of the input, unless the damage is known
// before it.
Restored restore_into(ToolFile& in, Output sink, ProgressLine& line) {
    flosk_restorer& r = thread_restorer();
    thread_local std::vector<uint8_t> in_bytes(PACK_PIECE), out_bytes(ROOM);
    // Without a progress line to pass through every percentage, larger reads.
    const size_t piece_size = line.ACTIVE ? PIECE : PACK_PIECE;
    const Input from = tool_input(in);
    Restored done;
    bool end = false;
    flosk_status status = FLOSK_MORE;
    while (status == FLOSK_MORE) {
        flosk_in piece{in_bytes.data(), 0, 0};
        if (!end) {
            piece.size = static_cast<size_t>(
                from.READ(from.CTX, in_bytes.data(), static_cast<int32_t>(piece_size)));
            end = piece.size < piece_size;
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
Handled pack_file(const FloskOptions& O, const std::string& file, ToolFile& in, JobPool* pool) {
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
                                      O.VERBOSITY == 0 || !handled_alone(), &written(to).INFO);
    const Packed r = pack_into(in, written(to), line, !O.NO_CHECK, pool);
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
    return {};
}

// Restores, tests or lists one opened input.
Handled unpack_file(const FloskOptions& O, const std::string& file, ToolFile& in, JobPool*) {
    const bool from_stdin = file == "-";
    const bool testing = O.MODE == Mode::TEST;
    const bool to_stdout = !testing && (O.TO_STDOUT || (from_stdin && O.OUTPUT.empty()));
    std::string target;
    if (!testing && !to_stdout) target = restored_name(O, file);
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
                      O.VERBOSITY == 0 || !handled_alone(), testing ? nullptr : &written(to).INFO);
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
            put_row(json_line(in.NAME, output, packed, done.STATUS, r, done.CRCS, message));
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
                put_row(list_row(std::to_string(packed), json_status(done.STATUS, r), none, none,
                                 none, crc_column != nullptr ? &none : nullptr, output));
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

// Repairs one opened input (--repair), with the run's words and outputs.
Handled repair_handled(const FloskOptions& O, const std::string& file, ToolFile& in, JobPool*) {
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

// A FILE that could not be handled at all: its message, and its JSON line under --json.
Handled refused(const FloskOptions& O, const std::string& shown, const std::string& message) {
    say(message);
    if (O.JSON) {
        // The message as -t prints it, after the file's name.
        const std::string prefix = shown + ": ";
        const std::string said =
            message.rfind(prefix, 0) == 0 ? message.substr(prefix.size()) : message;
        put_row(
            O.MODE == Mode::REPAIR
                ? repair_json_error(shown, said)
                : json_error_line(shown, restores_to(O, shown == STDIN_NAME ? "-" : shown), said));
    }
    Handled h;
    h.ERROR = true;
    return h;
}

}  // namespace

std::string packed_name_for(const std::string& name, const std::string& suffix) {
    if (name_exists(name) || has_suffix(name, suffix)) return name;
    std::string lower = suffix;
    for (char& c : lower) c = lower_ascii(c);
    for (const std::string& s : {suffix, lower, upper_ascii(suffix)})
        if (name_exists(name + s)) return name + s;
    return name;
}

std::string restores_to(const FloskOptions& O, const std::string& file) {
    if (file == "-") return STDOUT_NAME;
    const std::string name = unpacked_name(file, O.SUFFIX);
    return name.empty() ? file : name;
}

int32_t thread_count(int threads) {
    if (threads > 0) return std::min(threads, 1024);
    return std::clamp(usable_processors(), 1, 1024);
}

bool may_ask() {
    // Asked once: what the standard descriptors are does not change while flosk runs.
    static const bool terminal = is_terminal(STANDARD_INPUT) && is_terminal(STANDARD_ERROR);
    return terminal;
}

Handling handling_for(Mode mode) {
    switch (mode) {
        case Mode::PACK:
            return pack_file;
        case Mode::UNPACK:
        case Mode::TEST:
            return unpack_file;
        case Mode::REPAIR:
            return repair_handled;
    }
    return unpack_file;
}

namespace {

// Opens the FILE by the options' rules and handles it. A failure to open it is said as
// a failure at its place (with its JSON line under --json), one in its handling as its
// message.
Handled handle_file(const FileJob& J) {
    const FloskOptions& O = *J.O;
    const std::string shown = J.FILE == "-" ? STDIN_NAME : J.FILE;
    std::string path;
    ToolFile in;
    try {
        path = O.MODE != Mode::PACK && !J.IN_WALK && J.FILE != "-"
                   ? packed_name_for(J.FILE, O.SUFFIX)
                   : J.FILE;
        InputRules rules;
        rules.FORCE = O.FORCE;
        rules.NAME_KEPT =
            O.TO_STDOUT || O.MODE == Mode::TEST || O.MODE == Mode::REPAIR;  // FILE is kept
        rules.RECURSIVE = O.RECURSIVE;
        in = path == "-" ? standard_stream(STANDARD_INPUT, STDIN_NAME) : open_input(path, rules);
        // The run walks every directory it is given; this one was put here since it looked.
        if (in.INFO.KIND == FileKind::DIRECTORY && in.FD < 0)
            throw ToolError{path + ": is a directory -- ignored"};
    } catch (const ToolError& e) {
        return refused(O, shown, e.MESSAGE);
    } catch (const Failure&) {
        return refused(O, shown, shown + ": out of memory");
    } catch (const std::bad_alloc&) {
        return refused(O, shown, shown + ": out of memory");
    }
    return handling_for(O.MODE)(O, path, in, J.POOL);
}

}  // namespace

void run_file_job(FileJob& J) {
    Said* before = saying_into(&J.SAID);
    const std::string shown = J.FILE == "-" ? STDIN_NAME : J.FILE;
    try {
        switch (J.KIND) {
            case JobKind::HANDLE:
                J.HANDLED = handle_file(J);
                break;
            case JobKind::NOTE:
                say(J.MESSAGE);
                break;
            case JobKind::REFUSED:
                J.HANDLED = refused(*J.O, shown, J.MESSAGE);
                break;
        }
    } catch (const ToolError& e) {
        say(e.MESSAGE);
        J.HANDLED.ERROR = true;
    } catch (const Failure&) {
        say(shown + ": out of memory");
        J.HANDLED.ERROR = true;
    } catch (const std::bad_alloc&) {
        say(shown + ": out of memory");
        J.HANDLED.ERROR = true;
    }
    saying_into(before);
}

}  // namespace unflosk
