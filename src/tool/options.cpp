#include "tool/options.h"

namespace unflosk {

namespace {

// Applies the short option c; the option takes its value from rest or the next argument.
// Returns false with the reason in error.
bool short_option(FloskOptions& O, char c, const std::vector<std::string>& args, size_t& i,
                  std::string& rest, std::string& error) {
    switch (c) {
        case 'd': if (O.MODE != Mode::TEST) O.MODE = Mode::UNPACK; return true;
        case 't': O.MODE = Mode::TEST; return true;
        case 'c': O.TO_STDOUT = true; return true;
        case 'f': O.FORCE = true; return true;
        case 'k': O.KEEP = true; return true;
        case 'q': O.VERBOSITY = 0; return true;
        case 'v': O.VERBOSITY = 2; return true;
        case 'h': O.HELP = true; return true;
        case 'V': O.VERSION = true; return true;
        case 'o':
            if (!rest.empty()) {
                O.OUTPUT = rest;
                rest.clear();
            } else if (i + 1 < args.size()) {
                O.OUTPUT = args[++i];
            } else {
                error = "option -o needs a file name";
                return false;
            }
            if (O.OUTPUT.empty()) {
                error = "option -o needs a file name";
                return false;
            }
            return true;
        default: error = std::string("unknown option -") + c; return false;
    }
}

const struct {
    const char* LONG;
    char SHORT;
} LONG_OPTIONS[] = {
    {"decompress", 'd'}, {"unpack", 'd'}, {"test", 't'},   {"stdout", 'c'},
    {"to-stdout", 'c'},  {"force", 'f'},  {"keep", 'k'},   {"quiet", 'q'},
    {"verbose", 'v'},    {"help", 'h'},   {"version", 'V'}, {"output", 'o'},
};

}  // namespace

ParsedOptions parse_options(const std::vector<std::string>& args) {
    ParsedOptions P;
    FloskOptions& O = P.OPTIONS;
    bool options_end = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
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
            const size_t eq = name.find('=');
            const bool has_value = eq != std::string::npos;
            if (has_value) {
                value = name.substr(eq + 1);
                name.resize(eq);
            }
            if (name == "salvage" && !has_value) {
                O.SALVAGE = true;
                continue;
            }
            char c = 0;
            for (const auto& l : LONG_OPTIONS)
                if (name == l.LONG) c = l.SHORT;
            if (c == 0 || (has_value && c != 'o')) {
                P.ERROR = "unknown option " + a;
                return P;
            }
            if (c == 'o' && has_value && value.empty()) {
                P.ERROR = "option --output needs a file name";
                return P;
            }
            if (!short_option(O, c, args, i, value, P.ERROR)) return P;
            continue;
        }
        for (size_t k = 1; k < a.size(); ++k) {
            std::string rest = a.substr(k + 1);
            const bool takes_value = a[k] == 'o';
            if (!short_option(O, a[k], args, i, rest, P.ERROR)) return P;
            if (takes_value) break;
        }
    }
    if (O.HELP || O.VERSION) return P;
    if (O.SALVAGE) {
        if (O.MODE == Mode::TEST) {
            P.ERROR = "--salvage restores what it can; it does not go with -t";
            return P;
        }
        O.MODE = Mode::UNPACK;
    }
    if (O.MODE == Mode::TEST && (O.TO_STDOUT || !O.OUTPUT.empty())) {
        P.ERROR = "-t writes nothing, so it takes neither -c nor -o";
    } else if (O.TO_STDOUT && !O.OUTPUT.empty()) {
        P.ERROR = "-c and -o cannot be used together";
    } else if (!O.OUTPUT.empty() && O.FILES.size() > 1) {
        P.ERROR = "-o names one output, so it takes one FILE";
    }
    return P;
}

std::string usage_text() {
    return "Usage: flosk [OPTIONS] [FILE...]\n"
           "Packs each FILE into FILE.pak, or restores it with -d.\n"
           "With no FILE, or when FILE is -, reads standard input and writes standard output.\n"
           "\n"
           "  -d, --decompress  restore FILE.pak to FILE\n"
           "      --salvage     with -d: restore a damaged file as far as it is sound\n"
           "  -t, --test        check that each FILE restores; write nothing\n"
           "  -c, --stdout      write to standard output; keep the input\n"
           "  -o, --output NAME write to NAME (one FILE only)\n"
           "  -f, --force       overwrite outputs; pack a .pak name; use a terminal\n"
           "  -k, --keep        keep the input (removed after success otherwise)\n"
           "  -q, --quiet       no progress line, no warnings\n"
           "  -v, --verbose     a line per file with its sizes\n"
           "  -h, --help        this text\n"
           "  -V, --version     the version\n"
           "\n"
           "Exit status: 0 success, 1 an error, 2 a damaged stream.\n";
}

}  // namespace unflosk
