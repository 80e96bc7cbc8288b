#include "run/run_control.h"

#include <memory>

#include "platform/ascii.h"
#include "platform/failure.h"
#include "platform/signals.h"

namespace unflosk {

namespace {

std::string without_trailing_blanks(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

void close_all(RunControl& R) {
    close_file(R.IN_FILE);
    close_file(R.OUT_FILE);
}

void print_line(Console& C, const char* text) {
    print_item(C, text);
    line_end(C);
}

}  // namespace

bool parse_tail(RunControl& R, const std::string& tail) {
    size_t start = tail.find_first_not_of(' ');
    if (start == std::string::npos) start = tail.size();
    std::string typed = tail.substr(start);
    typed = typed.substr(0, typed.find_first_of(std::string_view("\r\0", 2)));
    const size_t blank = typed.find(' ');
    if (blank == std::string::npos) return false;
    const std::string in = typed.substr(0, blank + 1);
    const size_t out_start = typed.find_first_not_of(' ', blank);
    const std::string out = out_start == std::string::npos ? "" : typed.substr(out_start);
    R.IN_NAME = upper_ascii(in);
    R.OUT_NAME = upper_ascii(out);
    R.IN_PATH = without_trailing_blanks(in);
    R.OUT_PATH = without_trailing_blanks(out);
    return true;
}

StreamEnd restore_stream(RunControl& R, Input in, Output out) {
    Console& C = *R.CON;
    RestoreSession& S = R.SESSION;
    session_begin(S, in, out, false);
    session_start(S);
    if (R.IN_FILE.FD >= 0) R.TOTAL = file_length(R.IN_FILE);
    print_item(C, "Unflosking...: ");
    print_item(C, R.IN_NAME);
    line_end(C);
    progress_mark(R.PROGRESS, C);
    // The literal decoder ticks before every code after the first, as the format reads;
    // the fast one counts the codes itself and reports every PROGRESS_INTERVAL of them,
    // with READER.CONSUMED exact then.
    const StreamEnd end =
        S.LITERAL
            ? session_decode(S, [&] { progress_tick(R.PROGRESS, C, S.READER.CONSUMED, R.TOTAL); })
            : session_decode(S,
                             [&] { progress_report(R.PROGRESS, C, S.READER.CONSUMED, R.TOTAL); });
    if (end == StreamEnd::END) write_tail(S.WRITER);
    return end;
}

int thank_and_exit(RunControl& R) {
    print_line(*R.CON, THANKS_LINE);
    close_all(R);
    return EXIT_RESTORED;
}

int on_failure(RunControl& R) {
    // The output stays as far as it was written, whatever comes now.
    release_file(R.OUT_FILE.GUARD);
    progress_leave(R.PROGRESS, *R.CON);
    print_line(*R.CON, "File(s) NOT Found!");
    print_line(*R.CON, "Or NOT Accessable!");
    close_all(R);
    return EXIT_FAILURE_HANDLER;
}

int reject_stream(RunControl& R) {
    // Closed first: a file that is open may not be deleted. Only a regular file is
    // deleted; a device or pipe given as the output stays where it is.
    const bool regular = is_regular(R.OUT_FILE);
    close_all(R);
    if (regular) delete_file(R.OUT_PATH);
    release_file(R.OUT_FILE.GUARD);
    progress_leave(R.PROGRESS, *R.CON);
    print_line(*R.CON, "WARNING...: CANNOT UNFLOSK FILE!");
    return EXIT_CORRUPT;
}

int run_unflosk(const std::string& tail, Console& con) {
    auto run = std::make_unique<RunControl>();
    RunControl& R = *run;
    R.CON = &con;
    console_column_one(con);
    if (!parse_tail(R, tail)) return thank_and_exit(R);
    try {
        R.IN_FILE = open_packed(R.IN_PATH);
        R.OUT_FILE = open_output(R.OUT_PATH, R.IN_FILE);
        if (restore_stream(R, file_input(R.IN_FILE), file_output(R.OUT_FILE)) == StreamEnd::CORRUPT)
            return reject_stream(R);
        // Nothing of an older, longer file of the same name may remain behind the bytes.
        cut_file(R.OUT_FILE);
        // The output is whole: from here an interrupt acts as usual.
        release_file(R.OUT_FILE.GUARD);
        progress_home(R.PROGRESS, con);
        progress_leave(R.PROGRESS, con);
        print_item(con, "Unflosked To...: ");
        print_item(con, R.OUT_NAME);
        line_end(con);
        return thank_and_exit(R);
    } catch (const Failure&) {
        return on_failure(R);
    }
}

}  // namespace unflosk
