/*
 * Checks how a command tail is split into two names, and how whole runs end when the packed data
 * and the output are held in memory. The restore tests build a code stream with pack_stream, pass
 * it to restore_memory and compare the ending, the bytes delivered and the bytes consumed.
 */
#include "run/run_control.h"

#include <gtest/gtest.h>

#include <memory>

#include "run/memory_run.h"
#include "support/pack_codes.h"

namespace unflosk {
namespace {

TEST(RunControl, SplitsTheTailIntoShownAndAccessedNames) {
    struct Case { std::string tail; bool split; std::string in, out, in_path, out_path; };
    // A split needs a blank after the first name. That blank stays in the shown name but not in
    // the path; only ASCII letters are raised, and a return or zero byte ends the tail.
    const Case cases[] = {
        {"  a.pak  b.out ", true, "A.PAK ", "B.OUT ", "a.pak", "b.out"},
        {"A B C", true, "A ", "B C", "A", "B C"},
        {"   A   B", true, "A ", "B", "A", "B"},
        {"A.PAK ", true, "A.PAK ", "", "A.PAK", ""},
        {"A.PAK", false, "", "", "", ""},
        {"", false, "", "", "", ""},
        {"   ", false, "", "", "", ""},
        {"a\tb c", true, "A\tB ", "C", "a\tb", "c"},
        {"in.pak out\rmore text", true, "IN.PAK ", "OUT", "in.pak", "out"},
        {"in.pak\r out", false, "", "", "", ""},
        {std::string("x.pak y\0z", 9), true, "X.PAK ", "Y", "x.pak", "y"},
        {"Mixed.Pak Out.Bin", true, "MIXED.PAK ", "OUT.BIN", "Mixed.Pak", "Out.Bin"},
        {"\xe9t\xe9.pak b", true, "\xe9T\xe9.PAK ", "B", "\xe9t\xe9.pak", "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        auto R = std::make_unique<RunControl>();
        ASSERT_EQ(parse_tail(*R, c.tail), c.split);
        if (!c.split) continue;
        EXPECT_EQ(R->IN_NAME, c.in);
        EXPECT_EQ(R->OUT_NAME, c.out);
        EXPECT_EQ(R->IN_PATH, c.in_path);
        EXPECT_EQ(R->OUT_PATH, c.out_path);
    }
}

TEST(RunControl, TailWithoutABlankEndsWithTheThanksLineAlone) {
    std::string screen;
    Console con;
    con.CAPTURE = &screen;
    EXPECT_EQ(run_unflosk("justone", con), EXIT_RESTORED);
    EXPECT_EQ(screen, "Thanks For Using UNFLOSK.EXE Version 1.2\n");
}

TEST(MemoryRestore, EndsLikeARunOnFiles) {
    // 261 is used before it is defined, so it is AB plus its own first letter: A, B, AB, ABA, BA.
    const auto good = test::pack_stream({65, 66, 259, 261, 260, 256});
    const MemoryRestore ok = restore_memory(good);
    EXPECT_EQ(ok.END, Ending::RESTORED);
    EXPECT_EQ(test::text(ok.BYTES), "ABABABABA");
    EXPECT_EQ(ok.CONSUMED, static_cast<int64_t>(good.size()));

    // After one byte code the next free entry is 259, so 300 refers to nothing.
    const MemoryRestore bad = restore_memory(test::pack_stream({65, 300}));
    EXPECT_EQ(bad.END, Ending::CORRUPT);
    EXPECT_TRUE(bad.BYTES.empty());

    // An empty packed file decodes zeros until the first report, after 1024 nine-bit
    // codes (1152 bytes handed out), cannot divide by its length.
    const MemoryRestore empty = restore_memory({});
    EXPECT_EQ(empty.END, Ending::FAILURE);
    EXPECT_EQ(empty.CONSUMED, 1152);
    EXPECT_TRUE(empty.BYTES.empty());
}

TEST(MemoryRestore, AFullOutputKeepsTheBlocksWrittenBeforeIt) {
    // 'a' then a run 259, 260, ... restores 1 + 2 + ... bytes: enough for three blocks.
    std::vector<int> codes = {97};
    // Each code is the entry just being made, one byte longer than the last: 1 + 2 + ... + 201 =
    // 20301 bytes.
    for (int c = 259; c < 259 + 200; ++c) codes.push_back(c);
    codes.push_back(256);
    const auto packed = test::pack_stream(codes);
    const MemoryRestore whole = restore_memory(packed);
    ASSERT_EQ(whole.END, Ending::RESTORED);
    ASSERT_GT(whole.BYTES.size(), 15000u);

    const MemoryRestore full = restore_memory(packed, 12000);
    EXPECT_EQ(full.END, Ending::FAILURE);
    // WRITES holds the sizes asked for: two blocks fit, the third gets only 2000 of its 5000 bytes
    // in, and no fourth is tried.
    EXPECT_EQ(full.WRITES, (std::vector<int32_t>{5000, 5000, 5000}));
    EXPECT_EQ(full.BYTES.size(), 12000u);
}

}  // namespace
}  // namespace unflosk
