#include "tool/progress_line.h"

#include <gtest/gtest.h>

namespace unflosk {
namespace {

TEST(ProgressLine, FitsInTheTerminalWidthWithoutWrapping) {
    struct Case {
        const char* what;
        std::string name;
        int32_t percent, columns;
        std::string line;
    };
    const Case cases[] = {
        {"a short name as it is", "big", 50, 80, "flosk: big: 50%"},
        {"exactly one column to spare", "abcdefgh", 7, 20, "flosk: abcdefgh: 7%"},
        {"one character too many: the name loses its beginning", "abcdefghi", 7, 20,
         "flosk: ...efghi: 7%"},
        {"a long path keeps its end", std::string(60, 'd') + "/file.pak", 100, 40,
         "flosk: ..." + std::string(14, 'd') + "/file.pak: 100%"},
        {"control characters shown as '?'", "a\nb\tc", 1, 80, "flosk: a?b?c: 1%"},
        // U+00E9 counted as two columns: eight for "..." and the name's end hold two of them
        // and one column more, which is left free rather than given half a character.
        {"a character outside ASCII is never cut in two",
         "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 9, 20, "flosk: ...\xc3\xa9\xc3\xa9: 9%"},
        {"outside ASCII, where it fits", "\xc3\xa9t\xc3\xa9", 9, 20, "flosk: \xc3\xa9t\xc3\xa9: 9%"},
        {"too narrow for any of the name", "name", 42, 12, "42%"},
        {"too narrow even for the percentage", "name", 42, 3, "42"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string line = fitted_progress(c.name, c.percent, c.columns);
        EXPECT_EQ(line, c.line);
    }
}

}  // namespace
}  // namespace unflosk
