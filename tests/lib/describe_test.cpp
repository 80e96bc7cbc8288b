// flosk_describe: the words of every outcome, the one text that flosk, the Python module
// and the page show, and how it fills a buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "flosk.h"
#include "support/checks.h"
#include "support/pack_codes.h"

namespace unflosk {
namespace {

using Bytes = std::vector<uint8_t>;

// Returning 0 tells the restore to go on, so the bytes are dropped and only the status and the
// report matter.
int discard(void*, const void*, size_t) { return 0; }

struct Described {
    flosk_status STATUS;
    std::string TEXT;
};

// The status and the report must come from the same call, since the text is made from both. The
// returned length is that of the whole text even when the buffer cuts it, so the comparison with
// the string's own length also shows that 512 bytes were enough.
Described describe_restore(const Bytes& input) {
    flosk_report r = FLOSK_REPORT_INIT;
    const flosk_status s = flosk_restore(input.data(), input.size(), discard, nullptr, &r);
    char text[512];
    const size_t n = flosk_describe(s, &r, text, sizeof text);
    EXPECT_EQ(n, std::string(text).size());
    return {s, text};
}

// The expected positions can be worked out in bits. Code 300 is refused at byte 139, bit 4, which
// is bit 1116, two 9-bit codes after the lead, so the lead ends at bit 1098. The fourth widen code
// then lies at 1098 + 9 + 9 + 9 + 10 + 11 = 1146, byte 143, bit 2, because each widen code is
// itself read at the width before it. A change to the lead moves these numbers.
TEST(Describe, SaysWhatEachOutcomeIs) {
    // Four codes of 9 bits are 36 bits, which fill 5 bytes with the last one padded. The check
    // therefore begins at byte 5, and the stream with its check ends at byte 21, where the junk is
    // reported.
    const Bytes s1 = test::pack_stream({65, 66, 259, 256});
    const Bytes a = test::with_check(s1, test::bytes("ABAB"));
    const struct {
        const char* WHAT;
        Bytes INPUT;
        flosk_status STATUS;
        std::string TEXT;
    } cases[] = {
        {"restored", a, FLOSK_OK, ""},
        {"the empty input", {}, FLOSK_OK, ""},
        {"padding", test::concat({a, Bytes(3, 0)}), FLOSK_OK,
         "warning: 3 bytes of padding after the end ignored"},
        {"one byte of padding", test::concat({a, {0x1A}}), FLOSK_OK,
         "warning: 1 byte of padding after the end ignored"},
        {"bytes after the last check", test::concat({a, test::bytes("junk")}), FLOSK_DAMAGED,
         "warning: 4 bytes after the last check, from byte 21, are not a packed stream and were "
         "not restored"},
        {"bytes after an unchecked end", test::concat({s1, test::bytes("junk")}), FLOSK_DAMAGED,
         "damaged stream at byte 5, bit 0: 4 bytes after the end code, and the stream has no check "
         "(a damaged "
         "code may have ended it early)"},
        {"a code above the next entry", test::pack_stream(test::after_lead({65, 66, 300, 256})),
         FLOSK_DAMAGED, "damaged stream at byte 139, bit 4: code 300 above the next entry 260"},
        {"a full dictionary", test::pack_stream(test::after_lead(std::vector<int>(3840, 65))),
         FLOSK_DAMAGED, "damaged stream at byte 4456, bit 1: code 65 after the dictionary is full"},
        {"a cycle", test::pack_stream(test::after_lead({65, 66, 259, 258, 260, 67, 258, 260})),
         FLOSK_DAMAGED,
         "damaged stream at byte 145, bit 1: code 260 whose chain of entries never ends"},
        {"a fourth widen code",
         test::pack_stream(test::after_lead({65, 66, 257, 257, 257, 257, 256})), FLOSK_DAMAGED,
         "damaged stream at byte 143, bit 2: a fourth widen code: codes cannot be wider than 12 "
         "bits"},
        {"a wrong check",
         [&] {
             // Works on a copy, because other cases are built from a. Flipping one bit of the last
             // byte leaves the codes intact, so the stream restores correctly and only the
             // comparison with the check fails.
             Bytes b = a;
             b.back() ^= 1;
             return b;
         }(),
         FLOSK_DAMAGED,
         "damaged stream at byte 5, bit 0: the check does not match the restored bytes"},
        {"not packed", test::bytes("not packed"), FLOSK_DAMAGED,
         "not a packed file (damaged at byte 5, bit 5, within its first 128 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.WHAT);
        const Described d = describe_restore(c.INPUT);
        EXPECT_EQ(d.STATUS, c.STATUS);
        EXPECT_EQ(d.TEXT, c.TEXT);
    }
}

TEST(Describe, AnErrorIsItsReason) {
    // For FLOSK_ERROR the text is the report's reason word for word, without a position or a
    // prefix.
    flosk_report r = FLOSK_REPORT_INIT;
    EXPECT_EQ(flosk_restore(nullptr, 3, discard, nullptr, &r), FLOSK_ERROR);
    char text[100];
    flosk_describe(FLOSK_ERROR, &r, text, sizeof text);
    EXPECT_STREQ(text, "packed is NULL but size is not 0");
}

// As snprintf: at most size - 1 bytes and a NUL, the whole length returned; nothing for
// the outcomes that say nothing, with or without a report.
TEST(Describe, FillsABufferAsSnprintfDoes) {
    flosk_report r = FLOSK_REPORT_INIT;
    const Bytes text = test::bytes("not packed");
    const flosk_status s = flosk_restore(text.data(), text.size(), discard, nullptr, &r);
    const std::string whole =
        "not a packed file (damaged at byte 5, bit 5, within its first 128 bytes)";
    // A null buffer of size 0 only measures, so a caller can ask for the length first and then
    // allocate that length plus one for the NUL.
    EXPECT_EQ(flosk_describe(s, &r, nullptr, 0), whole.size());
    // Eleven bytes hold ten characters and the NUL, here "not a pack". The fill with 'x' makes a
    // missing NUL show.
    char small[11];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(flosk_describe(s, &r, small, sizeof small), whole.size());
    EXPECT_STREQ(small, whole.substr(0, 10).c_str());
    // With room for one byte, the NUL takes it and no text is written.
    char one[1] = {'x'};
    EXPECT_EQ(flosk_describe(s, &r, one, 1), whole.size());
    EXPECT_EQ(one[0], '\0');
    // Starts with a character in it, to show that an outcome without words still writes the NUL.
    char none[4] = {'x'};
    EXPECT_EQ(flosk_describe(FLOSK_MORE, &r, none, sizeof none), 0u);
    EXPECT_STREQ(none, "");
    EXPECT_EQ(flosk_describe(FLOSK_OK, nullptr, none, sizeof none), 0u);
    EXPECT_STREQ(none, "");
    // A report whose size is smaller than this version's gives no text, even with a status that
    // otherwise has one.
    flosk_report tiny = FLOSK_REPORT_INIT;
    tiny.size = 4;
    EXPECT_EQ(flosk_describe(s, &tiny, none, sizeof none), 0u);
}

}  // namespace
}  // namespace unflosk
