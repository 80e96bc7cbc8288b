/*
 * Turns the argument list into a ParsedOptions in one pass from left to right, then judges the
 * options as a whole. A long option is looked up in a table, and where it has a short letter it
 * goes through the same switch as that letter, so both spellings set the same fields. The first
 * error in the pass ends it with the reason in ERROR. The checks after the pass depend on their
 * order: --repair, -l and --salvage each rewrite MODE, and later checks read the rewritten value.
 * The help text is kept here too.
 */
#include "tool/options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace unflosk {

namespace {

// The most threads -T takes, as the library does.
constexpr long MAX_THREADS = 1024;

// --repair-limit's seconds: a decimal number above 0.
bool parse_seconds(const std::string& text, double& seconds) {
    // Only digits and points reach strtod, which by itself would also take leading spaces, a sign,
    // an exponent, hexadecimal, "inf" and "nan". So "-5" and "1e3" are refused here.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
    char* end = nullptr;
    errno = 0;
    const double s = std::strtod(text.c_str(), &end);
    // The end test catches a second point: in "1.2.3" strtod stops after "1.2" and leaves ".3"
    // unread. Zero must be refused because a REPAIR_LIMIT of 0 already means that no limit was
    // given. On any failure seconds keeps its old value.
    if (errno != 0 || end != text.c_str() + text.size() || !(s > 0) || s > 1e9) return false;
    seconds = s;
    return true;
}

// -T's count: digits only, 0 to MAX_THREADS.
bool parse_threads(const std::string& text, int& threads) {
    // With digits alone there can be no sign, so n is never negative, and no trailing text, so
    // strtol needs no end pointer.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    const long n = std::strtol(text.c_str(), nullptr, 10);
    // errno is set when the number overflows a long. 1024 passes and 1025 does not, so the cast to
    // int below cannot lose anything.
    if (errno != 0 || n > MAX_THREADS) return false;
    threads = static_cast<int>(n);
    return true;
}

// The value of an option that takes one: the rest of its argument or the next argument.
bool option_value(const std::vector<std::string>& args, size_t& i, std::string& rest,
                  std::string& value) {
    // A value attached to its option comes first: -T4 arrives with rest "4", --threads=4 likewise.
    // An empty rest means that nothing was attached, not that an empty value was given.
    if (!rest.empty()) {
        value = rest;
        rest.clear();
        return true;
    }
    if (i + 1 < args.size()) {
        // i is the main loop's own index, so moving it keeps the value from being read again as a
        // FILE. The next argument is taken whatever it looks like, even with a leading dash.
        value = args[++i];
        return true;
    }
    return false;
}

// Applies the short option c; the option takes its value from rest or the next argument.
// shown is how the option is named in an error (-o, --output). Returns false with the
// reason in error.
bool short_option(FloskOptions& O, char c, const std::vector<std::string>& args, size_t& i,
                  std::string& rest, const std::string& shown, std::string& error) {
    switch (c) {
        case 'd':
            // -t wins over -d in either order: -dt sets TEST last, and -td finds TEST already set
            // and leaves it.
            if (O.MODE != Mode::TEST) O.MODE = Mode::UNPACK;
            return true;
        case 't':
            O.MODE = Mode::TEST;
            return true;
        case 'c':
            O.TO_STDOUT = true;
            return true;
        case 'f':
            O.FORCE = true;
            return true;
        case 'k':
            O.KEEP = true;
            return true;
        case 'r':
            O.RECURSIVE = true;
            return true;
        case 'l':
            O.LIST = true;
            return true;
        case 'q':
            // -q and -v write the same field, so the later one on the command line holds.
            O.VERBOSITY = 0;
            return true;
        case 'v':
            O.VERBOSITY = 2;
            return true;
        case 'h':
            O.HELP = true;
            return true;
        case 'V':
            O.VERSION = true;
            return true;
        case 'o':
            // This reads its value in place of option_value so that a missing name and an empty
            // one (-o "") meet in one test below. An empty OUTPUT means elsewhere that -o was not
            // given, so it must not pass unnoticed.
            if (!rest.empty()) {
                O.OUTPUT = rest;
                rest.clear();
            } else if (i + 1 < args.size()) {
                O.OUTPUT = args[++i];
            } else {
                O.OUTPUT.clear();
            }
            if (O.OUTPUT.empty()) {
                error = "option " + shown + " needs a file name";
                return false;
            }
            return true;
        case 'T': {
            std::string count;
            if (!option_value(args, i, rest, count)) {
                error = "option " + shown + " needs a number of threads";
                return false;
            }
            if (!parse_threads(count, O.THREADS)) {
                // The 1024 in this text is spelled out, so it has to change together with
                // MAX_THREADS.
                error = "option " + shown +
                        " takes a number of threads from 0 (one per core) to 1024, not '" + count +
                        "'";
                return false;
            }
            return true;
        }
        case 'S':
            // An empty suffix is judged with the others once the line is read.
            if (!rest.empty()) {
                O.SUFFIX = rest;
                rest.clear();
            } else if (i + 1 < args.size()) {
                O.SUFFIX = args[++i];
            } else {
                error = "option " + shown + " needs a suffix";
                return false;
            }
            return true;
        default:
            // gzip's levels: the format has one way of packing, so any level is that one.
            if (c >= '1' && c <= '9') return true;
            // -0 ends up here as well, since only 1 to 9 count as levels.
            error = std::string("unknown option -") + c;
            return false;
    }
}

// A row of the table of long names. SHORT is both the letter handed to short_option and the mark
// by which find_long tells whether two names mean one option. Rows with 0 share no meaning:
// parse_options tells them apart by NAME.
struct LongOption {
    const char* NAME;
    char SHORT;  // the short option it stands for; 0: --salvage and --no-check, which have none
};

// --fast and --best are gzip's -1 and -9.
const LongOption LONG_OPTIONS[] = {
    {"decompress", 'd'}, {"unpack", 'd'},  {"test", 't'},      {"stdout", 'c'}, {"to-stdout", 'c'},
    {"force", 'f'},      {"keep", 'k'},    {"recursive", 'r'}, {"quiet", 'q'},  {"verbose", 'v'},
    {"help", 'h'},       {"version", 'V'}, {"output", 'o'},    {"salvage", 0},  {"no-check", 0},
    {"suffix", 'S'},     {"fast", '1'},    {"best", '9'},      {"list", 'l'},   {"threads", 'T'},
    {"json", 0},         {"repair", 0},    {"repair-limit", 0},
};

// The option as an error names it: its long name where it was given by that.
std::string long_shown(const LongOption& l) { return std::string("--") + l.NAME; }

// The option that name stands for: its own, or the one that all options beginning with
// it stand for (--to and --stdout are one option). nullptr with the reason in error.
const LongOption* find_long(const std::string& name, const std::string& typed, std::string& error) {
    // A full name is looked for before any beginning. Otherwise --repair could not be given at
    // all, as it is also the beginning of --repair-limit.
    for (const LongOption& l : LONG_OPTIONS)
        if (name == l.NAME) return &l;
    const LongOption* found = nullptr;
    std::string candidates;
    bool ambiguous = false;
    for (const LongOption& l : LONG_OPTIONS) {
        // The name is empty for an argument such as "--=x". It would be the beginning of every
        // option, so it matches none and is reported as unknown.
        if (name.empty() || std::string(l.NAME).rfind(name, 0) != 0) continue;
        // Two matches clash when their letters differ, or when the letter is 0, as equal zeros do
        // not make one option. --ver meets verbose (v) and version (V); --rep meets repair and
        // repair-limit, both 0. Each is ambiguous, and the error lists the candidates gathered
        // below.
        if (found != nullptr && (found->SHORT != l.SHORT || l.SHORT == 0)) ambiguous = true;
        if (found == nullptr) found = &l;
        candidates += (candidates.empty() ? "--" : ", --") + std::string(l.NAME);
    }
    if (found == nullptr) {
        error = "unknown option " + typed;
    } else if (ambiguous) {
        error = "option --" + name + " is ambiguous (" + candidates + ")";
        found = nullptr;
    }
    return found;
}

}  // namespace

ParsedOptions parse_options(const std::vector<std::string>& args) {
    ParsedOptions P;
    FloskOptions& O = P.OPTIONS;
    bool options_end = false;
    // These are only noted during the pass and judged after it, so --repair-limit 5 --repair is as
    // good as the other order.
    bool repair = false, limit_given = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" is a FILE, and so is an empty argument, which has no first character to look
        // at. FILEs and options may be mixed freely until "--", after which everything is a FILE.
        if (options_end || a == "-" || a.empty() || a[0] != '-') {
            O.FILES.push_back(a);
            continue;
        }
        if (a == "--") {
            options_end = true;
            continue;
        }
        if (a.rfind("--", 0) == 0) {
            std::string name = a.substr(2), value;
            // The split is at the first equals sign, so a value may hold more of them:
            // --output=a=b names the file a=b.
            const size_t eq = name.find('=');
            const bool has_value = eq != std::string::npos;
            if (has_value) {
                value = name.substr(eq + 1);
                name.resize(eq);
            }
            const LongOption* l = find_long(name, a, P.ERROR);
            if (l == nullptr) return P;
            // This list of letters stands here and again in the loop over short options, and must
            // agree with the cases of short_option that read a value. A new option with a value
            // needs all three.
            const bool takes_value = l->SHORT == 'o' || l->SHORT == 'S' || l->SHORT == 'T';
            // This is told by its name, having no letter, and comes before the next test, which
            // would refuse --repair-limit=5 because the letter 0 is not among those that take a
            // value.
            if (std::string_view(l->NAME) == "repair-limit") {
                if (!has_value) {
                    if (i + 1 >= args.size()) {
                        P.ERROR = "option --repair-limit needs a number of seconds";
                        return P;
                    }
                    value = args[++i];
                }
                // An empty value, from --repair-limit= or an empty next argument, is refused by
                // parse_seconds and so gets this message.
                if (!parse_seconds(value, O.REPAIR_LIMIT)) {
                    P.ERROR = "option --repair-limit takes a number of seconds above 0, not '" +
                              value + "'";
                    return P;
                }
                limit_given = true;
                continue;
            }
            if (has_value && !takes_value) {
                P.ERROR = "unknown option " + a;
                return P;
            }
            if (l->SHORT == 0) {
                // The last arm takes whatever is not named before it, so a new option without a
                // letter needs an arm of its own or it would set NO_CHECK.
                const std::string_view n = l->NAME;
                (n == "salvage"  ? O.SALVAGE
                 : n == "json"   ? O.JSON
                 : n == "repair" ? repair
                                 : O.NO_CHECK) = true;
                continue;
            }
            // An empty value after the equals sign has to be caught before short_option, which
            // takes an empty rest as a value still to come: --threads= 8 would silently use the 8.
            // The tests for --output and --suffix are here for the same reason.
            if (l->SHORT == 'T' && has_value && value.empty()) {
                P.ERROR = "option --threads needs a number of threads";
                return P;
            }
            if (l->SHORT == 'o' && has_value && value.empty()) {
                P.ERROR = "option --output needs a file name";
                return P;
            }
            if (l->SHORT == 'S' && has_value && value.empty()) {
                O.SUFFIX.clear();  // --suffix=: refused below, as -S ""
                continue;
            }
            // value serves as rest: it holds what followed the equals sign, or is empty, and then
            // an option that needs a value reads the next argument.
            if (!short_option(O, l->SHORT, args, i, value, long_shown(*l), P.ERROR)) return P;
            continue;
        }
        // Each letter of a group is applied in turn with what follows it as rest. In -kvo out, k
        // and v ignore their rest, and o finds it empty and takes "out". At the last letter substr
        // starts at the end of the string, which is allowed and gives an empty string.
        for (size_t k = 1; k < a.size(); ++k) {
            std::string rest = a.substr(k + 1);
            const bool takes_value = a[k] == 'o' || a[k] == 'S' || a[k] == 'T';
            if (!short_option(O, a[k], args, i, rest, std::string("-") + a[k], P.ERROR)) return P;
            // The letters after such an option were its value, so going on would apply the NAME of
            // -oNAME as options.
            if (takes_value) break;
        }
    }
    // Help and version skip the checks on combinations, so they work beside options that would
    // clash. An error found during the pass has already returned.
    if (O.HELP || O.VERSION) return P;
    if (limit_given && !repair) {
        P.ERROR = "--repair-limit sets how long --repair searches, so it goes with --repair";
        return P;
    }
    if (repair) {
        // A repair writes a repaired file (or, with -d, what it restores to).
        if (O.LIST || O.MODE == Mode::TEST || O.SALVAGE) {
            P.ERROR = "--repair writes a repaired file, so it takes none of -l, -t and --salvage";
            return P;
        }
        if (O.JSON && (O.TO_STDOUT || O.OUTPUT == "-")) {
            P.ERROR = "--json writes its lines to standard output, so with --repair it takes "
                      "neither -c nor -o -";
            return P;
        }
        // With no FILE at all, standard input is read, so that counts the same as a "-" among
        // them.
        const bool from_stdin =
            O.FILES.empty() || std::find(O.FILES.begin(), O.FILES.end(), "-") != O.FILES.end();
        if (O.JSON && from_stdin && O.OUTPUT.empty()) {
            P.ERROR = "--json writes its lines to standard output, where --repair would write "
                      "what it makes of standard input: name that with -o NAME";
            return P;
        }
        // Whether -d was given must be saved before the next line overwrites MODE, which is the
        // only place that recorded it.
        O.REPAIR_RESTORE = O.MODE == Mode::UNPACK;
        O.MODE = Mode::REPAIR;
    }
    if (O.LIST) {
        // Listing restores each file to nothing, as -t does, to tell the truth of it.
        if (O.MODE == Mode::UNPACK || O.SALVAGE || O.TO_STDOUT || !O.OUTPUT.empty()) {
            P.ERROR =
                "-l lists what each FILE restores to and writes nothing, so it takes none of -d, "
                "-c, "
                "-o and --salvage";
            return P;
        }
        // Besides choosing how the files are handled, this lets -l --json pass the next check, so
        // the block for -l has to stay ahead of it.
        O.MODE = Mode::TEST;
    }
    if (O.JSON && O.MODE != Mode::TEST && O.MODE != Mode::REPAIR) {
        // The words from before --repair, kept as scripts may match them.
        P.ERROR = "--json writes -l's rows or -t's outcomes, so it goes with -l or -t";
        return P;
    }
    // --salvage implies -d. Its clashes with --repair and -l have returned above, so a MODE of
    // TEST here comes from -t.
    if (O.SALVAGE) {
        if (O.MODE == Mode::TEST) {
            P.ERROR = "--salvage restores what it can; it does not go with -t";
            return P;
        }
        O.MODE = Mode::UNPACK;
    }
    // One arm at most applies, so the first fault in this order is the one reported. The last arm
    // is no fault: it turns -o - into -c, and comes after the others so that -o - still obeys the
    // rules for -o, such as a single FILE and no -t. OUTPUT is cleared there because a name left
    // in it would be taken for a file.
    if (O.SUFFIX.empty()) {
        // gzip refuses it too: the output would take its input's own name.
        P.ERROR = "the suffix of -S cannot be empty: each output would have its input's name";
    } else if (O.SUFFIX.find('/') != std::string::npos) {
        P.ERROR = "the suffix '" + O.SUFFIX +
                  "' of -S holds a slash: it would name a file in "
                  "another folder";
    } else if (O.MODE == Mode::TEST && (O.TO_STDOUT || !O.OUTPUT.empty())) {
        P.ERROR = "-t writes nothing, so it takes neither -c nor -o";
    } else if (O.TO_STDOUT && !O.OUTPUT.empty()) {
        P.ERROR = "-c and -o cannot be used together";
    } else if (!O.OUTPUT.empty() && O.FILES.size() > 1) {
        P.ERROR = "-o names one output, so it takes one FILE";
    } else if (!O.OUTPUT.empty() && O.RECURSIVE) {
        P.ERROR = "-o names one output, so it does not go with -r";
    } else if (O.OUTPUT == "-") {
        // As zstd reads it: "-" is standard output, not a file of that name.
        O.OUTPUT.clear();
        O.TO_STDOUT = true;
    }
    return P;
}

// This text is written by hand and not built from LONG_OPTIONS, so an option added or changed
// there has to be changed here as well.
std::string usage_text() {
    return "Usage: flosk [OPTIONS] [FILE...]\n"
           "Packs each FILE into FILE.pak, or restores it with -d.\n"
           "With no FILE, or when FILE is -, reads standard input and writes standard output.\n"
           "\n"
           "  -d, --decompress  restore FILE.pak to FILE (FILE finds FILE.pak)\n"
           "      --salvage     restore a damaged file as far as it is sound (implies -d)\n"
           "      --no-check    pack without the check that flosk writes after a stream\n"
           "  -t, --test        check that each FILE restores; write nothing\n"
           "  -c, --stdout      write to standard output; keep the input\n"
           "  -o, --output NAME write to NAME (one FILE only; - is standard output)\n"
           "  -l, --list        a row per FILE: packed and restored sizes, ratio, streams,\n"
           "                    checks and the name it restores to (every check verified)\n"
           "      --json        with -l, -t or --repair: a JSON object per FILE, a line each\n"
           "      --repair      search each FILE that does not restore whole for a repair of a\n"
           "                    text-mode transfer or a flipped bit; write it to\n"
           "                    BASE.repaired.pak (with -d: restore it); keep FILE\n"
           "      --repair-limit SECONDS\n"
           "                    how long --repair may search one FILE (default: about a minute)\n"
           "  -r, --recursive   handle every file under each directory FILE\n"
           "  -T, --threads N   threads for the run's files and a large file's pieces, or\n"
           "                    for --repair's search of each FILE in turn (0, the default:\n"
           "                    one per core)\n"
           "  -f, --force       overwrite outputs without asking; pack a .pak name; use a\n"
           "                    terminal; follow symbolic links; take linked and set-ID files\n"
           "  -k, --keep        keep the input (removed after success otherwise)\n"
           "  -S, --suffix SUF  use the suffix SUF instead of .pak (any case restores)\n"
           "  -q, --quiet       no progress line, no warnings\n"
           "  -v, --verbose     a line per file with its sizes\n"
           "  -1 ... -9, --fast, --best\n"
           "                    ignored: the format has one way of packing\n"
           "  -h, --help        this text\n"
           "  -V, --version     the version and the licence\n"
           "\n"
           "Long options may be shortened to any beginning that names one option.\n"
           "An existing output is replaced with -f, or when a terminal asks and is told y.\n"
           "Exit status: 0 success, 1 an error, 2 a damaged stream (or, with --repair, one\n"
           "not repaired).\n";
}

}  // namespace unflosk
