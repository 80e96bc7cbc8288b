#include "tool/flosk_run.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "platform/ascii.h"
#include "tool/file_jobs.h"
#include "tool/job_pool.h"
#include "tool/listing.h"
#include "tool/repair_file.h"

#ifndef FLOSK_VERSION
#define FLOSK_VERSION "unknown"
#endif

namespace unflosk {

namespace {

// --version's line after the version, as gzip names its licence there; LICENSE has the text.
constexpr const char* LICENCE_LINE =
    "This is free software under the MIT License (Expat); there is NO WARRANTY.\n";

// Jobs given and not yet said, at most, for each thread: while one large file is handled,
// its messages hold up the saying of every file after it, and the other threads go on only
// as far as this is ahead of it. In a collection the largest file is about a hundred times
// the average (sizes spread log-normally), so each other thread needs that many jobs and
// more to stay busy meanwhile; with 64 they ran dry every few milliseconds in -tr. A job
// waiting or said but not yet put out holds its name and its words, a few hundred bytes, so
// the whole window stays within WINDOW_MOST of them, some tens of MB at most.
constexpr int64_t JOBS_AHEAD = 256;
constexpr int64_t WINDOW_MOST = 1 << 15;

// What the run adds up in the order of the files.
struct RunState {
    bool ERROR = false;    // some FILE could not be handled
    bool DAMAGED = false;  // some stream was damaged
    bool HEADER = false;   // -l: the header row is out
    int64_t ROWS = 0;      // -l: rows of files, with figures or not
    Figures TOTAL;
};

struct Run {
    const FloskOptions* O = nullptr;
    JobPool POOL;
    RunState STATE;
    // The directory of the last FILE operand and its directory_id: operands come mostly
    // from one directory, which is described once.
    std::pair<std::string, std::string> OPERAND_DIRECTORY;
};

// A FILE's saying on the run's standard output and error, and its part of the status: in
// the order of the files, by one thread at a time.
void say_done(Run& R, const FileJob& J) {
    const FloskOptions& O = *R.O;
    RunState& S = R.STATE;
    speak(R.POOL.SPEECH, STANDARD_ERROR, J.SAID.ERR);
    if (!J.SAID.OUT.empty()) {
        if (O.LIST && !O.JSON && !S.HEADER) {
            speak(R.POOL.SPEECH, STANDARD_OUTPUT, list_header(O.VERBOSITY == 2));
            S.HEADER = true;
        }
        speak(R.POOL.SPEECH, STANDARD_OUTPUT, J.SAID.OUT);
        ++S.ROWS;
    }
    S.ERROR |= J.HANDLED.ERROR;
    S.DAMAGED |= J.HANDLED.DAMAGED;
    if (J.HANDLED.FIGURES) {
        const Figures& f = *J.HANDLED.FIGURES;
        S.TOTAL.PACKED += f.PACKED;
        S.TOTAL.RESTORED += f.RESTORED;
        S.TOTAL.STREAMS += f.STREAMS;
        S.TOTAL.ALL_CHECKED = S.TOTAL.ALL_CHECKED && f.ALL_CHECKED;
    }
}

// Which directory a path is in, as the file system knows it: device and inode, so that two
// paths to one directory are one; the path's own text where it cannot be described.
std::string directory_id(const std::string& dir) {
    FileInfo info;
    if (describe_path(dir, true, info) != 0) return "?" + dir;
    return std::to_string(info.DEVICE) + ":" + std::to_string(info.INODE);
}

std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Where a FILE is, and what the job may find there: its directory, and whether the FILE
// is a symbolic link.
struct Place {
    std::string DIRECTORY;  // directory_id
    bool SYMLINK = false;
};

// The names a FILE's job may read, make or remove: the FILE, the names -d may find it
// under, and its output; each in its directory, in small letters, since a file system may
// not tell the case of a name apart. Testing and listing make and remove nothing; a
// repair makes BASE.repaired.pak (with -d, what -d names the FILE) and removes nothing.
std::vector<std::string> names_of(const FloskOptions& O, const std::string& file, bool in_walk,
                                  const Place& place) {
    if (O.MODE == Mode::TEST || O.TO_STDOUT || file == "-") return {};
    std::vector<std::string> paths{file};
    if (O.MODE == Mode::PACK) {
        paths.push_back(file + O.SUFFIX);
    } else {
        if (!in_walk) paths.push_back(file + O.SUFFIX);
        if (std::string restored = unpacked_name(file, O.SUFFIX); !restored.empty())
            paths.push_back(std::move(restored));
        // FILE and FILE.pak, which the operand FILE may mean, are repaired to one name.
        if (O.MODE == Mode::REPAIR && O.OUTPUT.empty()) paths.push_back(repaired_name(O, file));
    }
    if (!O.OUTPUT.empty()) paths.push_back(O.OUTPUT);
    std::vector<std::string> names;
    for (const std::string& p : paths) {
        std::string name = p == O.OUTPUT ? directory_id(directory_of(p)) : place.DIRECTORY;
        name += '/';
        for (size_t i = p.rfind('/') == std::string::npos ? 0 : p.rfind('/') + 1; i < p.size(); ++i)
            name += lower_ascii(p[i]);
        names.push_back(std::move(name));
    }
    return names;
}

// A FILE's job, out to the pool in the order of the files.
void give_job(Run& R, JobKind kind, const std::string& file, bool in_walk, const Place& place,
              const std::string& message = "") {
    const FloskOptions& O = *R.O;
    // Owned by the job's SAY, which the pool calls once, after WORK: stored in place, with
    // nothing to count, the two closures cost the job no allocation of their own.
    auto* J = new FileJob;
    J->O = R.O;
    J->KIND = kind;
    J->FILE = file;
    J->IN_WALK = in_walk;
    J->MESSAGE = message;
    J->POOL = &R.POOL;
    PoolJob job{[J] { run_file_job(*J); },
                [&R, J] {
                    say_done(R, *J);
                    delete J;
                },
                {},
                false,
                std::hash<std::string>{}(place.DIRECTORY)};
    if (kind == JobKind::HANDLE) {
        job.NAMES = names_of(O, file, in_walk, place);
        // A link followed may lead to any file of the run's, which another job may remove.
        job.ALONE = place.SYMLINK && O.FORCE && !job.NAMES.empty();
    }
    give(R.POOL, std::move(job));
}

std::string joined(const std::string& dir, const std::string& name) {
    return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

void walk(Run& R, const std::string& dir);

// A directory that cannot be listed is a failure at its place among the files.
void walk_into(Run& R, const std::string& dir) {
    try {
        walk(R, dir);
    } catch (const ToolError& e) {
        give_job(R, JobKind::REFUSED, dir, true, {directory_id(directory_of(dir))}, e.MESSAGE);
    } catch (const std::bad_alloc&) {
        give_job(R, JobKind::REFUSED, dir, true, {directory_id(directory_of(dir))},
                 dir + ": out of memory");
    }
}

// Every entry of a directory, in name order: each directory walked in its turn (never
// through a symbolic link), and each file the mode is for a job; no packed file is packed
// again, and no other file is restored or tested: those are passed by, without an error.
// Only the directories are read here; each file is opened by its job.
void walk(Run& R, const std::string& dir) {
    const FloskOptions& O = *R.O;
    send_given(R.POOL);
    std::vector<DirectoryEntry> entries;
    if (const int err = list_entries(dir, entries)) fail(dir, err);
    const std::string here = directory_id(dir);
    for (const DirectoryEntry& e : entries) {
        const std::string path = joined(dir, e.NAME);
        EntryKind kind = e.KIND;
        if (kind == EntryKind::UNKNOWN) {
            FileInfo info;
            const bool known = describe_path(path, false, info) == 0;
            kind = known && info.KIND == FileKind::DIRECTORY ? EntryKind::DIRECTORY
                   : known && info.KIND == FileKind::SYMLINK ? EntryKind::SYMLINK
                                                             : EntryKind::OTHER;
        }
        if (kind == EntryKind::DIRECTORY) {
            walk_into(R, path);
            continue;
        }
        const Place place{here, kind == EntryKind::SYMLINK};
        const bool packed = has_suffix(path, O.SUFFIX);
        if (O.MODE == Mode::PACK ? !packed : packed) {
            give_job(R, JobKind::HANDLE, path, true, place);
        } else if (O.VERBOSITY == 2) {
            give_job(R, JobKind::NOTE, path, true, place,
                     path + (packed ? ": already has the " + O.SUFFIX + " suffix -- ignored"
                                    : ": does not end in " + O.SUFFIX + " -- ignored"));
        }
    }
}

// A FILE operand: with -r a directory is walked, anything else is a job.
void give_operand(Run& R, const std::string& file) {
    FileInfo info;
    const bool described = file != "-" && describe_path(file, false, info) == 0;
    if (R.O->RECURSIVE && described && info.KIND == FileKind::DIRECTORY) {
        walk_into(R, file);
        return;
    }
    const std::string dir = directory_of(file);
    if (R.OPERAND_DIRECTORY.first != dir) R.OPERAND_DIRECTORY = {dir, directory_id(dir)};
    give_job(R, JobKind::HANDLE, file, false,
             {R.OPERAND_DIRECTORY.second, described && info.KIND == FileKind::SYMLINK});
}

// Files are handled at once only where that changes nothing but the time; not when writing
// to standard output, reading standard input, or where a terminal may be asked whether to
// overwrite. The pieces of a large file go to the pool's threads in any case.
bool files_at_once(const FloskOptions& O, int32_t threads) {
    // --repair searches one file at a time, on the threads -T gives the search.
    if (threads == 1 || O.TO_STDOUT || O.MODE == Mode::REPAIR) return false;
    if (O.FILES.size() < 2 && !O.RECURSIVE) return false;
    if (std::find(O.FILES.begin(), O.FILES.end(), "-") != O.FILES.end()) return false;
    return O.MODE == Mode::TEST || O.FORCE || !may_ask();
}

// The threads of the pool: -T's, and no more than the open-file limit leaves room for,
// each handling one file (its input and its output) at a time.
int32_t pool_threads(const FloskOptions& O) {
    const int32_t room = std::max((open_file_limit() - 16) / 3, 1);
    return std::min(thread_count(O.THREADS), room);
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

std::string restored_name(const FloskOptions& O, const std::string& file) {
    if (!O.OUTPUT.empty()) return O.OUTPUT;
    const std::string target = unpacked_name(file, O.SUFFIX);
    if (target.empty() && has_suffix(file, O.SUFFIX))
        throw ToolError{file + ": nothing before the " + O.SUFFIX +
                        " suffix to name the output; name it with -o NAME or write to "
                        "standard output with -c"};
    if (target.empty())
        throw ToolError{file + ": the name does not end in " + O.SUFFIX +
                        "; name the output with -o NAME or write to standard output with -c"};
    return target;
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
    auto run = std::make_unique<Run>();
    Run& R = *run;
    R.O = &O;
    R.POOL.THREADS = pool_threads(O);
    R.POOL.FILES_AT_ONCE = files_at_once(O, R.POOL.THREADS);
    R.POOL.WINDOW = std::min(JOBS_AHEAD * R.POOL.THREADS, WINDOW_MOST);
    for (const std::string& file : O.FILES) give_operand(R, file);
    finish(R.POOL);
    const RunState& S = R.STATE;
    // With several files listed, the totals of those with figures.
    if (O.LIST && !O.JSON && S.ROWS > 1) {
        const std::string none = "-";
        write_best_effort(STANDARD_OUTPUT,
                          figures_row(S.TOTAL, O.VERBOSITY == 2 ? &none : nullptr, "(totals)"));
    }
    return S.ERROR ? EXIT_ERROR : S.DAMAGED ? EXIT_DAMAGED : EXIT_OK;
}

}  // namespace unflosk
