// src/platform/console.h -- the text console: 80-column rows, a cursor, terminal or not.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace unflosk {

inline constexpr int32_t ROW_WIDTH = 80;

// The console keeps its own record of the cursor: nothing is ever read back from the
// terminal, where it could be mistaken for what the user typed. ROW counts from the row
// on which the run started (1), whatever the terminal scrolled since; on a terminal a
// move to another row is made relative to ROW, so scrolling does not disturb it.
struct Console {
    int FD = 1;                        // where the text goes
    bool TTY = false;                  // cursor moves act only on a terminal
    std::string* CAPTURE = nullptr;    // tests: collect the bytes instead of writing them
    int32_t ROW = 1;                   // 1..: row of the cursor, counted from the start row
    int32_t COL = 1;                   // 1..81: column of the next character; 81 waits to wrap
    std::string PENDING;               // text not yet written; one write per line or report
};

// A console on standard output that is a terminal exactly when standard output is one.
Console standard_console();

// Moves the cursor to column 1 of its row (on a terminal; otherwise nothing goes out).
void console_column_one(Console& C);
// One printed item: begun on the next row when it does not fit in the rest of the row
// (unless the cursor stands at column 1); a longer item continues on the next row.
void print_item(Console& C, std::string_view text);
// A number: a sign position, its decimal digits, one blank; printed as one item.
void print_number(Console& C, int64_t value);
void line_end(Console& C);
// Cursor to ROW, COL of the console's record; no effect on the text when not a terminal.
void move_to(Console& C, int32_t row, int32_t col);
// Hands the pending text to the device in one write.
void flush(Console& C);

}  // namespace unflosk
