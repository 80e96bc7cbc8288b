#include <gtest/gtest.h>

#include "support/pack_codes.h"
#include "support/run_binary.h"

namespace unflosk {
namespace {

using test::Outcome;
using test::TempDir;

Outcome unflosk_in(const TempDir& dir, const std::vector<std::string>& args) {
    return test::run_binary(UNFLOSK_BINARY, args, dir.PATH);
}

TEST(UnfloskCli, RestoresAFileAndShowsTheClosingLines) {
    TempDir dir;
    test::write_bytes(dir.at("a.pak"), test::pack_stream({65, 66, 259, 261, 260, 256}));
    const Outcome o = unflosk_in(dir, {"a.pak", "b.out"});
    EXPECT_EQ(o.STATUS, 0);
    EXPECT_EQ(o.OUT, "Unflosking...: A.PAK \nUnflosked To...: B.OUT\nThanks For Using UNFLOSK.EXE Version 1.2\n");
    EXPECT_EQ(test::text(test::read_bytes(dir.at("b.out"))), "ABABABABA");
}

}  // namespace
}  // namespace unflosk
