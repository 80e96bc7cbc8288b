#include "run/progress_display.h"

#include <gtest/gtest.h>

#include "platform/failure.h"
#include "run/memory_run.h"
#include "support/pack_codes.h"

namespace unflosk {
namespace {

// A stream of exactly n codes, END_CODE included: byte codes, and with reserved a
// WIDEN_CODE and a PRUNE_CODE in every 100 codes (the prune keeps the dictionary from
// filling and takes the width back to 9).
std::vector<int> stream_of(int n, bool reserved) {
    std::vector<int> codes{'a'};
    for (int i = 1; i < n - 1; ++i) {
        if (reserved && i % 100 == 50) codes.push_back(257);
        else if (reserved && i % 100 == 99) codes.push_back(258);
        else if (!reserved && i % 2000 == 1999) codes.push_back(258);
        else codes.push_back('a' + i % 26);
    }
    codes.push_back(256);
    return codes;
}

size_t reports_in(const std::string& screen) {
    size_t n = 0;
    for (size_t at = screen.find("% done"); at != std::string::npos; at = screen.find("% done", at + 1)) ++n;
    return n;
}

TEST(ProgressDisplay, ReportsAfterEveryThousandAndTwentyFourCodesRead) {
    struct Case { int codes; bool reserved; size_t reports; };
    const Case cases[] = {
        {2, false, 0},    {1024, false, 0}, {1025, false, 1}, {2048, false, 1},
        {2049, false, 2}, {5121, false, 5},
        // WIDEN_CODE and PRUNE_CODE are codes read like any other.
        {1024, true, 0},  {1025, true, 1},  {3073, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.codes << (c.reserved ? " with reserved codes" : ""));
        const MemoryRestore r = restore_memory(test::pack_stream(stream_of(c.codes, c.reserved)));
        ASSERT_EQ(r.END, Ending::RESTORED);
        EXPECT_EQ(reports_in(r.SCREEN), c.reports);
    }
}

TEST(ProgressDisplay, TheFirstReportCountsTheBytesOfTheFirstThousandAndTwentyFourCodes) {
    // 1024 codes of 9 bits are 1152 bytes exactly; the report comes before the 1025th code.
    const std::vector<uint8_t> packed = test::pack_stream(stream_of(1025, false));
    const MemoryRestore r = restore_memory(packed);
    const std::string expected = " " + std::to_string(1152 * 100 / static_cast<int64_t>(packed.size())) + " % done";
    EXPECT_EQ(r.SCREEN, "Unflosking...: \n" + expected);
}

TEST(ProgressDisplay, PrintsTheWholePercentageConsumed) {
    struct Case { int64_t consumed, total; const char* text; };
    const Case cases[] = {
        {1152, 200000, " 0 % done"},
        {45, 100, " 45 % done"},
        {3377, 3377, " 100 % done"},
        {5000, 4000, " 125 % done"},               // decoding has run past the end of the file
        {30000000, 40000000, " 75 % done"},        // the product passes 32 bits
        {3000000000, 4000000000, " 75 % done"},    // and so do the counts themselves
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string screen;
        Console con;
        con.CAPTURE = &screen;
        ProgressDisplay P;
        progress_mark(P, con);
        P.TICKS = PROGRESS_INTERVAL - 1;
        progress_tick(P, con, c.consumed, c.total);
        EXPECT_EQ(screen, c.text);
        EXPECT_EQ(P.TICKS, 0);
    }
}

TEST(ProgressDisplay, TicksBetweenReportsPrintNothing) {
    std::string screen;
    Console con;
    con.CAPTURE = &screen;
    ProgressDisplay P;
    progress_mark(P, con);
    for (int i = 1; i < PROGRESS_INTERVAL; ++i) progress_tick(P, con, i, 0);  // 0 would fail a report
    flush(con);
    EXPECT_EQ(screen, "");
    EXPECT_EQ(P.TICKS, PROGRESS_INTERVAL - 1);
}

TEST(ProgressDisplay, AnEmptyPackedFileFailsTheFirstReportAndPrintsNothingOfIt) {
    std::string screen;
    Console con;
    con.CAPTURE = &screen;
    ProgressDisplay P;
    progress_mark(P, con);
    P.TICKS = PROGRESS_INTERVAL - 1;
    EXPECT_THROW(progress_tick(P, con, 1152, 0), Failure);
    flush(con);
    EXPECT_EQ(screen, "");
    EXPECT_EQ(con.COL, 1);
}

TEST(ProgressDisplay, OnATerminalEachReportStartsAtTheMarkedPlace) {
    std::string screen;
    Console con;
    con.TTY = true;
    con.CAPTURE = &screen;
    print_item(con, "Unflosking...: A ");
    line_end(con);
    ProgressDisplay P;
    progress_mark(P, con);
    EXPECT_EQ(P.PROG_ROW, 2);
    EXPECT_EQ(P.PROG_COL, 1);
    screen.clear();
    for (int64_t consumed : {5, 5, 10, 10, 10}) {
        P.TICKS = PROGRESS_INTERVAL - 1;
        progress_tick(P, con, consumed, 100);
        EXPECT_EQ(P.TICKS, 0);
    }
    progress_home(P, con);
    flush(con);
    // Column 1 of the row the cursor is on, where the reports go: no row to move by. A
    // report equal to the one shown would only write the same characters over themselves.
    EXPECT_EQ(screen, "\r 5 % done\r 10 % done\r");
}

TEST(ProgressDisplay, AReportEqualToTheLastWrittenIsNotWrittenAgain) {
    struct Case { bool tty; const char* screen; };
    const Case cases[] = {
        // Redirected the reports follow one another: 5, 10, 11, each once.
        {false, " 5 % done 10 % done 11 % done"},
        // On a terminal each goes to the report's place: column 1 of the cursor's row.
        {true, "\r 5 % done\r 10 % done\r 11 % done"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tty ? "terminal" : "redirected");
        std::string screen;
        Console con;
        con.TTY = c.tty;
        con.CAPTURE = &screen;
        ProgressDisplay P;
        progress_mark(P, con);
        for (int64_t consumed : {5, 5, 10, 10, 10, 11, 11}) {
            P.TICKS = PROGRESS_INTERVAL - 1;
            progress_tick(P, con, consumed, 100);
        }
        flush(con);
        EXPECT_EQ(screen, c.screen);
    }
}

TEST(ProgressDisplay, RedirectedTheNextOtherTextStartsALineOfItsOwn) {
    struct Case {
        const char* what;
        bool tty;
        std::vector<int64_t> reports;  // consumed of 100 at each report
        const char* screen;            // then "X" printed after progress_leave
    };
    const Case cases[] = {
        {"after a report", false, {45}, " 45 % done\nX"},
        {"after reports that filled a row: one line end, no empty row", false,
         {10, 11, 12, 13, 14, 15, 16, 17}, " 10 % done 11 % done 12 % done 13 % done 14 % done"
                                           " 15 % done 16 % done 17 % done\nX"},
        {"no report: nothing to end", false, {}, "X"},
        {"on a terminal the text follows the report", true, {45}, "\r 45 % doneX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string screen;
        Console con;
        con.TTY = c.tty;
        con.CAPTURE = &screen;
        ProgressDisplay P;
        progress_mark(P, con);
        for (int64_t consumed : c.reports) {
            P.TICKS = PROGRESS_INTERVAL - 1;
            progress_tick(P, con, consumed, 100);
        }
        progress_leave(P, con);
        print_item(con, "X");
        flush(con);
        EXPECT_EQ(screen, c.screen);
    }
}

}  // namespace
}  // namespace unflosk
