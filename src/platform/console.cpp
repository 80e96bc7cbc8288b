#include "platform/console.h"

#include "platform/posix_io.h"

namespace unflosk {

namespace {

void new_row(Console& C) {
    C.PENDING += C.TTY ? "\r\n" : "\n";
    ++C.ROW;
    C.COL = 1;
}

}  // namespace

Console standard_console() {
    Console C;
    C.FD = STANDARD_OUTPUT;
    C.TTY = is_terminal(STANDARD_OUTPUT);
    return C;
}

void console_column_one(Console& C) {
    if (C.TTY) C.PENDING += '\r';
    C.COL = 1;
}

void print_item(Console& C, std::string_view text) {
    const auto length = static_cast<int64_t>(text.size());
    if (C.COL > 1 && length > ROW_WIDTH + 1 - C.COL) new_row(C);
    for (char ch : text) {
        if (C.COL > ROW_WIDTH) new_row(C);
        C.PENDING += ch;
        ++C.COL;
    }
}

void print_number(Console& C, int64_t value) {
    std::string text = value < 0 ? "-" : " ";
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    text += digits;
    text += ' ';
    print_item(C, text);
}

void line_end(Console& C) {
    new_row(C);
    flush(C);
}

void move_to(Console& C, int32_t row, int32_t col) {
    if (C.TTY) {
        C.PENDING += '\r';
        if (row < C.ROW) C.PENDING += "\x1b[" + std::to_string(C.ROW - row) + "A";
        if (row > C.ROW) C.PENDING += "\x1b[" + std::to_string(row - C.ROW) + "B";
        if (col > 1) C.PENDING += "\x1b[" + std::to_string(col - 1) + "C";
        C.ROW = row;
        C.COL = col;
    }
    // Not a terminal: the texts follow one another, and the column counter goes on.
}

void flush(Console& C) {
    if (C.PENDING.empty()) return;
    if (C.CAPTURE != nullptr) {
        *C.CAPTURE += C.PENDING;
    } else {
        // The screen is not where data is kept: a console that cannot take the text
        // (a closed pipe, a full disk) does not change how the run ends.
        write_best_effort(C.FD, C.PENDING);
    }
    C.PENDING.clear();
}

}  // namespace unflosk
