/*
 * Runs thin file-system and descriptor calls against real files, pipes and sockets, and compares
 * what they report with a state the tests set up themselves. The calls return 0 or an errno value
 * and hand their results back through reference parameters, so a refusal is checked by its exact
 * code. Setup leans on raw POSIX calls and std::filesystem, which keeps the expected state
 * independent of the calls being checked. describe_path and describe_fd also serve as the means of
 * checking other calls, such as the mode of a temporary file, so a mistake in them shows up in
 * several tests. ASSERT guards steps that later lines depend on.
 */
#include "platform/posix_io.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "support/pack_codes.h"
#include "support/run_binary.h"

namespace unflosk {
namespace {

using test::TempDir;

std::string content(const std::string& path) { return test::text(test::read_bytes(path)); }

TEST(PosixIo, RenameRefusesAnExistingTargetUnlessReplacing) {
    struct Case {
        const char* what;
        bool target_exists, replace;
        int err;
        std::string target_after;
        bool source_left;
    };
    // In the second row the call must give EEXIST and change nothing: "to" still reads "old" and
    // "from" is still there. In the other two, "to" reads "new" and "from" is gone.
    const Case cases[] = {
        {"no target", false, false, 0, "new", false},
        {"a target that must not be overwritten", true, false, EEXIST, "old", true},
        {"a target that may be replaced", true, true, 0, "new", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        test::write_bytes(dir.at("from"), test::bytes("new"));
        if (c.target_exists) test::write_bytes(dir.at("to"), test::bytes("old"));
        EXPECT_EQ(rename_file(dir.at("from"), dir.at("to"), c.replace), c.err);
        EXPECT_EQ(content(dir.at("to")), c.target_after);
        EXPECT_EQ(test::exists(dir.at("from")), c.source_left);
    }
}

TEST(PosixIo, DescribesEachKindOfFile) {
    TempDir dir;
    test::write_bytes(dir.at("file"), test::bytes("12345"));
    // The leading 4 is the set-user-ID bit. MODE is later expected to be 04751, so it must keep
    // that bit while leaving out the file type bits that st_mode also holds.
    ASSERT_EQ(chmod(dir.at("file").c_str(), 04751), 0);
    // A second hard link raises the link count to 2, which the LINKS check below relies on.
    ASSERT_EQ(link(dir.at("file").c_str(), dir.at("second").c_str()), 0);
    std::filesystem::create_directory(dir.at("dir"));
    std::filesystem::create_symlink("file", dir.at("link"));
    ASSERT_EQ(mkfifo(dir.at("fifo").c_str(), 0600), 0);
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string socket_path = dir.at("sock");
    // sun_path is a small fixed array and copy() adds no terminator. Strictly less leaves at least
    // one byte over, already zero from the initialiser, to end the path.
    ASSERT_LT(socket_path.size(), sizeof addr.sun_path);
    socket_path.copy(addr.sun_path, socket_path.size());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Closing the socket does not remove its name from the directory, so describe_path still finds
    // it.
    close(s);
    struct Case {
        const char* name;
        bool follow;
        FileKind kind;
    };
    const Case cases[] = {
        {"file", false, FileKind::REGULAR},  {"dir", false, FileKind::DIRECTORY},
        {"link", false, FileKind::SYMLINK},  {"link", true, FileKind::REGULAR},
        {"fifo", false, FileKind::FIFO},     {"sock", false, FileKind::SOCKET},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.follow ? ", followed" : ""));
        FileInfo info;
        ASSERT_EQ(describe_path(dir.at(c.name), c.follow, info), 0);
        EXPECT_EQ(info.KIND, c.kind);
    }
    FileInfo file, through_link;
    ASSERT_EQ(describe_path(dir.at("file"), false, file), 0);
    ASSERT_EQ(describe_path(dir.at("link"), true, through_link), 0);
    EXPECT_TRUE(same_file(file, through_link));
    EXPECT_EQ(file.MODE, 04751u);
    EXPECT_EQ(file.LINKS, 2u);
    EXPECT_EQ(file.SIZE, 5);
    FileInfo missing;
    EXPECT_EQ(describe_path(dir.at("nothing"), true, missing), ENOENT);
    // A trailing slash asks for a directory, so a regular file gives ENOTDIR rather than ENOENT.
    EXPECT_EQ(describe_path(dir.at("file") + "/", true, missing), ENOTDIR);
}

TEST(PosixIo, ReadsUntilTheRequestIsFullOrTheEnd) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write_fully(p[1], reinterpret_cast<const uint8_t*>("abc"), 3), 0);
    ASSERT_EQ(write_fully(p[1], reinterpret_cast<const uint8_t*>("defg"), 4), 0);
    // With the write end closed, the second read meets the end of the pipe. Left open, a read that
    // waits for 16 bytes would block. Of the 7 bytes written the first read takes 5, which leaves
    // 2.
    close(p[1]);
    uint8_t buf[16] = {};
    int64_t got = -1;
    EXPECT_EQ(read_fully(p[0], buf, 5, got), 0);
    EXPECT_EQ(got, 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "abcde");
    EXPECT_EQ(read_fully(p[0], buf, 16, got), 0);
    EXPECT_EQ(got, 2);
    close(p[0]);
    EXPECT_EQ(write_fully(p[0], buf, 1), EBADF);
}

TEST(PosixIo, MakesATemporaryFileForItsOwnerAlone) {
    TempDir dir;
    std::string path;
    int fd = -1;
    ASSERT_EQ(create_temporary(dir.at(".flosk-"), path, fd), 0);
    EXPECT_EQ(path.rfind(dir.at(".flosk-"), 0), 0u);
    // The prefix is followed by six generated characters.
    EXPECT_EQ(path.size(), dir.at(".flosk-").size() + 6);
    FileInfo info;
    ASSERT_EQ(describe_fd(fd, info), 0);
    EXPECT_EQ(info.KIND, FileKind::REGULAR);
    EXPECT_EQ(info.MODE, 0600u);
    close_fd(fd);
    EXPECT_EQ(create_temporary(dir.at("missing/.flosk-"), path, fd), ENOENT);
}

TEST(PosixIo, ListsADirectoryInByteOrder) {
    TempDir dir;
    for (const char* name : {"b", "B", "a", ".hidden"}) test::write_bytes(dir.at(name), {});
    std::vector<std::string> names;
    ASSERT_EQ(list_directory(dir.PATH, names), 0);
    // By byte value '.' is 0x2E, 'B' 0x42, 'a' 0x61 and 'b' 0x62, whatever the locale. The entries
    // "." and ".." are not listed.
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "B", "a", "b"}));
    EXPECT_EQ(list_directory(dir.at("a"), names), ENOTDIR);
}

// Each entry's kind as the directory says it: a symbolic link to a directory is no
// directory to walk. Where the file system does not say, describe_path does.
TEST(PosixIo, ListsEntriesWithTheirKinds) {
    TempDir dir;
    test::write_bytes(dir.at("file"), {});
    ASSERT_EQ(mkdir(dir.at("sub").c_str(), 0700), 0);
    ASSERT_EQ(symlink("sub", dir.at("link").c_str()), 0);
    std::vector<DirectoryEntry> entries;
    ASSERT_EQ(list_entries(dir.PATH, entries), 0);
    // The loop indexes expected by i, so a different count has to stop the test here.
    ASSERT_EQ(entries.size(), 3u);
    const struct {
        const char* NAME;
        FileKind KIND;
    } expected[] = {{"file", FileKind::REGULAR}, {"link", FileKind::SYMLINK}, {"sub", FileKind::DIRECTORY}};
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(expected[i].NAME);
        EXPECT_EQ(entries[i].NAME, expected[i].NAME);
        FileInfo info;
        ASSERT_EQ(describe_path(dir.at(expected[i].NAME), false, info), 0);
        ASSERT_EQ(info.KIND, expected[i].KIND);
        if (entries[i].KIND != EntryKind::UNKNOWN) {
            // Comparing two truth values checks both directions: a directory must be reported as
            // one, and nothing else may be.
            EXPECT_EQ(entries[i].KIND == EntryKind::DIRECTORY, info.KIND == FileKind::DIRECTORY);
            EXPECT_EQ(entries[i].KIND == EntryKind::SYMLINK, info.KIND == FileKind::SYMLINK);
        }
    }
    EXPECT_EQ(list_entries(dir.at("file"), entries), ENOTDIR);
}

TEST(PosixIo, KeepsOwnerModeAndTimes) {
    TempDir dir;
    test::write_bytes(dir.at("f"), test::bytes("x"));
    int fd = -1;
    OpenHow how;
    how.ACCESS = Access::WRITE;
    ASSERT_EQ(open_file(dir.at("f"), how, fd), 0);
    EXPECT_EQ(set_mode(fd, 0640), 0);
    // The access time comes first, then the modification time, each as seconds and nanoseconds.
    EXPECT_EQ(set_times(fd, {1000000000, 5}, {1200000000, 7}), 0);
    FileInfo info;
    ASSERT_EQ(describe_fd(fd, info), 0);
    EXPECT_EQ(info.MODE, 0640u);
    EXPECT_EQ(info.MODIFIED.SEC, 1200000000);
    EXPECT_EQ(info.MODIFIED.NSEC, 7);
    EXPECT_EQ(info.ACCESSED.SEC, 1000000000);
    // Giving a file to another owner normally takes root's privileges, so other users skip this
    // part.
    if (geteuid() == 0) {
        EXPECT_EQ(set_owner(fd, 65534, 65534), 0);
        ASSERT_EQ(describe_fd(fd, info), 0);
        EXPECT_EQ(info.OWNER, 65534u);
        EXPECT_EQ(info.GROUP, 65534u);
    }
    close_fd(fd);
}

}  // namespace
}  // namespace unflosk
