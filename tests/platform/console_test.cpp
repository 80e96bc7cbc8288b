/*
 * Checks how console text is laid out in rows of 80 columns and how cursor moves come out. Text
 * goes to a string through CAPTURE, and part of it can wait in PENDING until flush or line_end.
 * COL and ROW carry the position from one call to the next, so the order of calls within a test
 * decides where rows break.
 */
#include "platform/console.h"

#include <gtest/gtest.h>

namespace unflosk {
namespace {

// C keeps a pointer to OUT in the same object, so a copy would still write into the string of the
// original.
struct Captured {
    std::string OUT;
    Console C;
    explicit Captured(bool tty = false) {
        C.CAPTURE = &OUT;
        C.TTY = tty;
    }
};

TEST(Console, BeginsAnItemThatDoesNotFitOnTheNextRow) {
    // "Unflosking...: " is 15 characters; a name of 65 ends exactly at column 80.
    Captured c;
    print_item(c.C, "Unflosking...: ");
    print_item(c.C, std::string(65, 'N'));
    // Columns count from 1: 15 + 65 characters leave COL at 81, and the row break waits for what
    // comes next.
    EXPECT_EQ(c.C.COL, 81);
    line_end(c.C);
    EXPECT_EQ(c.OUT, "Unflosking...: " + std::string(65, 'N') + "\n");  // one line end, no empty row
    EXPECT_EQ(c.C.ROW, 2);

    Captured d;
    print_item(d.C, "Unflosking...: ");
    print_item(d.C, std::string(66, 'N'));
    line_end(d.C);
    EXPECT_EQ(d.OUT, "Unflosking...: \n" + std::string(66, 'N') + "\n");
    EXPECT_EQ(d.C.ROW, 3);
}

TEST(Console, ContinuesAnItemLongerThanARow) {
    Captured c;
    print_item(c.C, std::string(170, 'x'));
    line_end(c.C);
    EXPECT_EQ(c.OUT, std::string(80, 'x') + "\n" + std::string(80, 'x') + "\n" + std::string(10, 'x') + "\n");

    Captured d;
    print_item(d.C, "ab");
    print_item(d.C, std::string(100, 'y'));  // does not fit: begun on the next row, then continues
    // Nothing has flushed the last 20 characters, so they are still in PENDING.
    EXPECT_EQ(d.OUT + d.C.PENDING, "ab\n" + std::string(80, 'y') + "\n" + std::string(20, 'y'));
}

TEST(Console, StartsTheNextItemOnANewRowAfterColumnEighty) {
    Captured c;
    print_item(c.C, std::string(80, 'a'));
    print_item(c.C, "b");
    flush(c.C);
    EXPECT_EQ(c.OUT, std::string(80, 'a') + "\nb");
}

TEST(Console, PrintsNumbersWithASignPositionAndATrailingBlank) {
    struct Case { int64_t value; const char* text; };
    const Case cases[] = {{0, " 0 "}, {7, " 7 "}, {100, " 100 "}, {-12, "-12 "}, {4294967296, " 4294967296 "}};
    for (const Case& k : cases) {
        Captured c;
        print_number(c.C, k.value);
        flush(c.C);
        EXPECT_EQ(c.OUT, k.text);
    }
}

TEST(Console, CursorMovesActOnlyOnATerminal) {
    Captured plain;
    print_item(plain.C, "abc");
    move_to(plain.C, 1, 1);
    print_item(plain.C, "de");
    flush(plain.C);
    EXPECT_EQ(plain.OUT, "abcde");
    EXPECT_EQ(plain.C.COL, 6);  // moves never reset the column counter

    Captured tty(true);
    console_column_one(tty.C);
    print_item(tty.C, "row one");
    line_end(tty.C);
    print_item(tty.C, "xyz");
    move_to(tty.C, 1, 1);
    print_item(tty.C, "R");
    move_to(tty.C, 2, 3);
    flush(tty.C);
    // Moves are relative: row 2 to row 1 is a return and one up, then column 3 is two steps right
    // of column 1.
    EXPECT_EQ(tty.OUT, "\rrow one\r\nxyz\r\x1b[1AR\r\x1b[1B\x1b[2C");
}

}  // namespace
}  // namespace unflosk
