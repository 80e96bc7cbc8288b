// The built flosk on what a Linux user meets besides plain files: inputs of every kind as
// gzip judges them, directories walked, outputs that are devices or FIFOs, owners, the
// file-size limit, messages, and the progress line on a terminal of some width.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <set>

#include "support/pack_codes.h"
#include "support/run_binary.h"

namespace unflosk {
namespace {

using test::names_in;
using test::Outcome;
using test::TempDir;
using Names = std::set<std::string>;

// Runs flosk directly, with no shell between, so the arguments need no quoting. Tests that need a
// redirection, a closed descriptor or a limit use shell_in instead.
Outcome flosk_in(const TempDir& dir, const std::vector<std::string>& args,
                 const std::string& input = "") {
    return test::run_binary(FLOSK_BINARY, args, dir.PATH, input);
}
// A shell command line in dir with flosk as $0, for redirections and writers of FIFOs.
Outcome shell_in(const TempDir& dir, const std::string& line) {
    return test::run_binary("/bin/sh", {"-c", line, FLOSK_BINARY}, dir.PATH);
}
using test::get;
using test::put;
// What flosk packs bytes into, through a pipe: the reference for every packed output.
std::string packed(const std::string& bytes) {
    // This directory is separate from the caller's, so computing a reference adds no name to the
    // directory under test.
    TempDir dir;
    return flosk_in(dir, {}, bytes).OUT;
}
// The effective user decides whether mknod and chown are permitted, so this is the one to ask.
bool is_root() { return geteuid() == 0; }

// Binding a Unix socket to a path creates the socket file. It remains after the descriptor is
// closed, so nothing has to listen while flosk looks at it.
bool make_socket(const std::string& path) {
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path has a fixed size, and a path as long as the array would leave no room for the
    // terminating zero, so such a path gives false.
    if (s < 0 || path.size() >= sizeof addr.sun_path) return false;
    // copy adds no terminator. The zero comes from addr, which was cleared when it was declared.
    path.copy(addr.sun_path, path.size());
    const bool made = bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(s);
    return made;
}

// The kinds of operand that make can create. Several cases share one kind, and the command line of
// each case decides what is done with it.
enum class Kind {
    REGULAR,
    SYMLINK,
    HARD_LINKS,
    SETUID,
    SETGID,
    STICKY,
    FIFO,
    DEVICE,
    SOCKET,
    DIRECTORY
};

// 25 bytes with the newline, the number that the -tv report of a restored file must show.
const std::string CONTENT = "the contents of one file\n";

// Makes the FILE operand of a kind, beside what it needs: false when it cannot be made
// here (a device node without root).
bool make(const TempDir& dir, Kind kind) {
    switch (kind) {
        case Kind::REGULAR:
            put(dir, "a", CONTENT);
            return true;
        case Kind::SYMLINK:
            put(dir, "a", CONTENT);
            // The link's target is relative to the directory that holds the link, so it points to
            // the a beside it.
            std::filesystem::create_symlink("a", dir.at("link"));
            return true;
        case Kind::HARD_LINKS:
            put(dir, "hard", CONTENT);
            // The second name raises the link count to 2, which flosk reports as 1 other link.
            return link(dir.at("hard").c_str(), dir.at("hard2").c_str()) == 0;
        case Kind::SETUID:
            put(dir, "suid", CONTENT);
            // The leading 4 is the set-user-ID bit; 2 and 1 in the same place below are
            // set-group-ID and sticky. The remaining 644 lets the owner read and write, so the
            // special bit is the only thing unusual about the file.
            return chmod(dir.at("suid").c_str(), 04644) == 0;
        case Kind::SETGID:
            put(dir, "sgid", CONTENT);
            return chmod(dir.at("sgid").c_str(), 02644) == 0;
        case Kind::STICKY:
            put(dir, "sticky", CONTENT);
            return chmod(dir.at("sticky").c_str(), 01644) == 0;
        case Kind::FIFO:
            return mkfifo(dir.at("fifo").c_str(), 0600) == 0;
        case Kind::DEVICE:
            // Character device 1, 3 is the null device on Linux. Having a node in the temporary
            // directory keeps the system's own /dev/null out of the test.
            return is_root() && mknod(dir.at("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
        case Kind::SOCKET:
            return make_socket(dir.at("sock"));
        case Kind::DIRECTORY:
            std::filesystem::create_directory(dir.at("dir"));
            put(dir, "dir/x", CONTENT);
            return true;
    }
    // Reached only for a value outside the enumerators, since each case above returns.
    return false;
}

// One command and everything it may affect: messages, exit status, standard output and the names
// left behind. The kind picks the fixture, so a line must use the name that make gives to that
// kind.
struct InputCase {
    const char* what;
    Kind kind;
    std::string line;  // the command, run by the shell with flosk as $0
    std::string err;
    int status;
    std::string out;  // standard output
    Names after;      // every name in the directory after the run
};

TEST(FloskEdges, EachKindOfInputIsJudgedAsGzipJudgesIt) {
    const std::string pk = packed(CONTENT);
    // With -f, links and the special mode bits are accepted, but a FIFO, a device or a directory
    // is still refused. With -c, where the input stays, links, the sticky bit and even a FIFO are
    // accepted, but not a device, a socket or a directory. The commands use exec so that flosk
    // replaces the shell, and the status is flosk's own.
    const InputCase cases[] = {
        {"a regular file", Kind::REGULAR, "exec \"$0\" a", "", 0, "", {"a.pak"}},
        {"a symbolic link: refused",
         Kind::SYMLINK,
         "exec \"$0\" link",
         "flosk: link: is a symbolic link -- ignored\n",
         1,
         "",
         {"a", "link"}},
        {"a symbolic link with -f: followed, the link's name removed",
         Kind::SYMLINK,
         "exec \"$0\" -f link",
         "",
         0,
         "",
         {"a", "link.pak"}},
        {"a symbolic link with -c: followed",
         Kind::SYMLINK,
         "exec \"$0\" -c link",
         "",
         0,
         pk,
         {"a", "link"}},
        {"hard links: refused",
         Kind::HARD_LINKS,
         "exec \"$0\" hard",
         "flosk: hard: has 1 other link -- ignored\n",
         1,
         "",
         {"hard", "hard2"}},
        {"hard links with -f",
         Kind::HARD_LINKS,
         "exec \"$0\" -f hard",
         "",
         0,
         "",
         {"hard.pak", "hard2"}},
        {"hard links with -c",
         Kind::HARD_LINKS,
         "exec \"$0\" -c hard",
         "",
         0,
         pk,
         {"hard", "hard2"}},
        {"set-user-ID: refused",
         Kind::SETUID,
         "exec \"$0\" suid",
         "flosk: suid: is set-user-ID -- ignored\n",
         1,
         "",
         {"suid"}},
        {"set-user-ID with -f", Kind::SETUID, "exec \"$0\" -f suid", "", 0, "", {"suid.pak"}},
        {"set-group-ID: refused",
         Kind::SETGID,
         "exec \"$0\" sgid",
         "flosk: sgid: is set-group-ID -- ignored\n",
         1,
         "",
         {"sgid"}},
        {"sticky: refused",
         Kind::STICKY,
         "exec \"$0\" sticky",
         "flosk: sticky: has the sticky bit set -- ignored\n",
         1,
         "",
         {"sticky"}},
        {"sticky with -c", Kind::STICKY, "exec \"$0\" -c sticky", "", 0, pk, {"sticky"}},
        {"a FIFO: refused, never opened",
         Kind::FIFO,
         "exec \"$0\" fifo",
         "flosk: fifo: is a FIFO -- ignored\n",
         1,
         "",
         {"fifo", "content"}},
        {"a FIFO with -f: refused",
         Kind::FIFO,
         "exec \"$0\" -f fifo",
         "flosk: fifo: is a FIFO -- ignored\n",
         1,
         "",
         {"fifo", "content"}},
        {"a FIFO with -c: read",
         Kind::FIFO,
         "cat content > fifo & exec \"$0\" -c fifo",
         "",
         0,
         pk,
         {"fifo", "content"}},
        {"a device: refused",
         Kind::DEVICE,
         "exec \"$0\" null",
         "flosk: null: is a character device -- ignored\n",
         1,
         "",
         {"null"}},
        {"a device with -f: refused",
         Kind::DEVICE,
         "exec \"$0\" -f null",
         "flosk: null: is a character device -- ignored\n",
         1,
         "",
         {"null"}},
        {"a device with -c: refused",
         Kind::DEVICE,
         "exec \"$0\" -c null",
         "flosk: null: is a character device -- ignored\n",
         1,
         "",
         {"null"}},
        {"a device with -t: refused",
         Kind::DEVICE,
         "exec \"$0\" -t null",
         "flosk: null: is a character device -- ignored\n",
         1,
         "",
         {"null"}},
        {"a socket: refused",
         Kind::SOCKET,
         "exec \"$0\" sock",
         "flosk: sock: is a socket -- ignored\n",
         1,
         "",
         {"sock"}},
        {"a socket with -c: refused",
         Kind::SOCKET,
         "exec \"$0\" -fc sock",
         "flosk: sock: is a socket -- ignored\n",
         1,
         "",
         {"sock"}},
        {"a directory: refused without -r",
         Kind::DIRECTORY,
         "exec \"$0\" -f dir",
         "flosk: dir: is a directory -- ignored\n",
         1,
         "",
         {"dir", "dir/x"}},
        {"a directory with -c: refused without -r",
         Kind::DIRECTORY,
         "exec \"$0\" -c dir",
         "flosk: dir: is a directory -- ignored\n",
         1,
         "",
         {"dir", "dir/x"}},
        {"a refusal does not stop the run",
         Kind::SYMLINK,
         "exec \"$0\" link a",
         "flosk: link: is a symbolic link -- ignored\n",
         1,
         "",
         {"a.pak", "link"}},
        {"standard input is read whatever it is",
         Kind::HARD_LINKS,
         "exec \"$0\" < hard",
         "",
         0,
         pk,
         {"hard", "hard2"}},
        {"standard input named -", Kind::SETUID, "exec \"$0\" -c - < suid", "", 0, pk, {"suid"}},
    };
    for (const InputCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // A kind that cannot be made skips its own case with a printed note, and the remaining
        // cases still run.
        if (!make(dir, c.kind)) {
            std::printf("skipped \"%s\": making a device node needs root\n", c.what);
            continue;
        }
        // Written for every FIFO case, also where no cat reads it, which is why each of those
        // cases lists content among the names left.
        if (c.kind == Kind::FIFO) put(dir, "content", CONTENT);
        const Outcome o = shell_in(dir, c.line);
        EXPECT_EQ(o.ERR, c.err);
        EXPECT_EQ(o.STATUS, c.status);
        EXPECT_EQ(o.OUT, c.out);
        EXPECT_EQ(names_in(dir), c.after);
        for (const std::string& name : c.after) {
            // The length test keeps substr from starting before the name and leaves out a name
            // that is nothing but the suffix.
            if (name.size() > 4 && name.substr(name.size() - 4) == ".pak") {
                // Every packed file must hold the packed form of CONTENT. For link.pak this shows
                // that the bytes of the link's target were packed and not the path stored in the
                // link.
                EXPECT_EQ(get(dir, name), pk);
            }
        }
    }
}

TEST(FloskEdges, RestoringJudgesItsInputsTheSameWay) {
    TempDir dir;
    put(dir, "real.pak", packed(CONTENT));
    std::filesystem::create_symlink("real.pak", dir.at("link.pak"));
    const Outcome refused = flosk_in(dir, {"-d", "link.pak"});
    EXPECT_EQ(refused.ERR, "flosk: link.pak: is a symbolic link -- ignored\n");
    EXPECT_EQ(refused.STATUS, 1);
    // Testing writes and removes nothing, so the link that -d refused is followed here. The report
    // has no note about a missing check, because this file was packed by flosk itself.
    const Outcome tested = flosk_in(dir, {"-tv", "link.pak"});
    EXPECT_EQ(tested.ERR, "flosk: link.pak: OK, restores 25 bytes\n");
    EXPECT_EQ(tested.STATUS, 0);
    EXPECT_EQ(names_in(dir), (Names{"link.pak", "real.pak"}));
}

// A tree: a file, a packed file, a subdirectory two deep, a symbolic link to a file outside
// the tree and one to the subdirectory.
void make_tree(const TempDir& dir) {
    std::filesystem::create_directories(dir.at("t/sub/deeper"));
    put(dir, "t/a", "alpha");
    put(dir, "t/old.pak", packed("old"));
    put(dir, "t/sub/c", "gamma");
    put(dir, "t/sub/deeper/d", "delta");
    put(dir, "outside", "omega");
    // The target is resolved from t, where the link lies, so ../outside is the file beside the
    // tree. Following it must not change that file.
    std::filesystem::create_symlink("../outside", dir.at("t/link"));
    std::filesystem::create_symlink("sub", dir.at("t/dlink"));
}

TEST(FloskEdges, RecursiveWalksDirectoriesWithTheSameRulesAndNoLinkedDirectory) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string err;
        int status;
        Names after;
    };
    // The names include the directories and the links themselves. No name appears below t/dlink,
    // so names_in lists a linked directory without entering it.
    const Names tree = {"outside", "t",       "t/a",          "t/old.pak",
                        "t/sub",   "t/sub/c", "t/sub/deeper", "t/sub/deeper/d",
                        "t/link",  "t/dlink"};
    // The messages are compared as one string, so the order of the walk matters: t/dlink must be
    // reported before t/link. Names the walk passes by, such as t/old.pak when packing or t/link
    // when restoring, cause no message and no error status. A refused link does set the status to
    // 1.
    const Case cases[] = {
        {"packing: .pak files passed by, links refused",
         {"-r", "t"},
         "flosk: t/dlink: is a symbolic link -- ignored\n"
         "flosk: t/link: is a symbolic link -- ignored\n",
         1,
         {"outside", "t", "t/a.pak", "t/old.pak", "t/sub", "t/sub/c.pak", "t/sub/deeper",
          "t/sub/deeper/d.pak", "t/link", "t/dlink"}},
        {"with -f a link to a file is followed, a linked directory never",
         {"-rf", "t"},
         "flosk: t/dlink: is a symbolic link to a directory -- ignored\n",
         1,
         {"outside", "t", "t/a.pak", "t/old.pak", "t/sub", "t/sub/c.pak", "t/sub/deeper",
          "t/sub/deeper/d.pak", "t/link.pak", "t/dlink"}},
        {"restoring: only .pak files are taken",
         {"-dr", "t"},
         "",
         0,
         {"outside", "t", "t/a", "t/old", "t/sub", "t/sub/c", "t/sub/deeper", "t/sub/deeper/d",
          "t/link", "t/dlink"}},
        {"testing writes nothing", {"-tr", "t"}, "", 0, tree},
        {"a linked directory named itself is not walked either",
         {"-rf", "t/dlink"},
         "flosk: t/dlink: is a symbolic link to a directory -- ignored\n",
         1,
         tree},
        {"without -r a directory is refused",
         {"t"},
         "flosk: t: is a directory -- ignored\n",
         1,
         tree},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        make_tree(dir);
        const Outcome o = flosk_in(dir, c.args);
        EXPECT_EQ(o.ERR, c.err);
        EXPECT_EQ(o.STATUS, c.status);
        EXPECT_EQ(names_in(dir), c.after);
    }
    // A packed tree restores to the same bytes, file by file.
    TempDir dir;
    make_tree(dir);
    // Status 1 is expected here: the linked directory is refused, yet the rest of the tree is
    // packed.
    ASSERT_EQ(flosk_in(dir, {"-rf", "t"}).STATUS, 1);
    EXPECT_EQ(get(dir, "t/link.pak"), packed("omega"));
    const Outcome back = flosk_in(dir, {"-dr", "t"});
    EXPECT_EQ(back.STATUS, 0);
    EXPECT_EQ(get(dir, "t/a"), "alpha");
    EXPECT_EQ(get(dir, "t/sub/deeper/d"), "delta");
    // Packing with -f removed the link's name, so t/link comes back as a file with the bytes that
    // the link used to lead to.
    EXPECT_EQ(get(dir, "t/link"), "omega");
    // The file behind the link was only read, so it is still there with its contents.
    EXPECT_EQ(get(dir, "outside"), "omega");
}

TEST(FloskEdges, AnOutputThatIsNoRegularFileIsWrittenInPlace) {
    // One output node and the command that writes to it. The input must still be listed in after
    // although only one case gives -k: data sent to a FIFO or a device may not be kept anywhere,
    // so the input is not removed.
    struct Case {
        const char* what;
        bool device;  // the output is a private null device (root); else a FIFO read by cat
        std::string args;
        std::string got;  // what the FIFO's reader got
        Names after;
    };
    const std::string pk = packed(CONTENT);
    const Case cases[] = {
        {"packing into a FIFO; the input is kept", false, "-o out a", pk, {"a", "out", "got"}},
        {"restoring into a FIFO; the packed file is kept",
         false,
         "-d -o out a.pak",
         CONTENT,
         {"a.pak", "out", "got"}},
        {"packing into a device without -f", true, "-o out a", "", {"a", "out"}},
        {"restoring into a device, forced", true, "-dkf -o out a.pak", "", {"a.pak", "out"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        put(dir, "a", CONTENT);
        put(dir, "a.pak", pk);
        // Both files were written above, and the one the command does not name is removed here.
        // The other file would otherwise stay and spoil the comparison of names.
        if (c.args.find("a.pak") != std::string::npos) {
            std::filesystem::remove(dir.at("a"));
        } else {
            std::filesystem::remove(dir.at("a.pak"));
        }
        if (c.device) {
            if (!is_root() || mknod(dir.at("out").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
                std::printf("skipped \"%s\": making a device node needs root\n", c.what);
                continue;
            }
        } else {
            // The FIFO exists before the command starts, so flosk meets it as an existing output.
            // No case with a FIFO passes -f, and none may be refused as already existing.
            ASSERT_EQ(mkfifo(dir.at("out").c_str(), 0600), 0);
        }
        // Opening a FIFO waits for the other side, so cat is started in the background first.
        // Flosk is not run with exec here because the shell still has to wait for cat, or got
        // could be read before it is complete. The status is saved first, since wait sets its own.
        const Outcome o = shell_in(
            dir, c.device ? "exec \"$0\" " + c.args
                          : "cat out > got & \"$0\" " + c.args + "; status=$?; wait; exit $status");
        EXPECT_EQ(o.ERR, "");
        EXPECT_EQ(o.STATUS, 0);
        EXPECT_EQ(names_in(dir), c.after);
        if (!c.device) {
            EXPECT_EQ(get(dir, "got"), c.got);
        }
        struct stat st {};
        // lstat looks at the node itself. A new file renamed over the output name would have
        // replaced the FIFO or device with a regular file, and the check below would fail.
        ASSERT_EQ(lstat(dir.at("out").c_str(), &st), 0);
        EXPECT_EQ(c.device ? S_ISCHR(st.st_mode) : S_ISFIFO(st.st_mode), true);
    }
}

TEST(FloskEdges, AFullDeviceAsOutputIsAnErrorAndStaysADevice) {
    TempDir dir;
    // Character device 1, 7 is the full device on Linux: each write to it fails with ENOSPC.
    if (!is_root() || mknod(dir.at("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "making a device node needs root";
    put(dir, "a", CONTENT);
    const Outcome o = flosk_in(dir, {"-o", "full", "a"});
    EXPECT_EQ(o.ERR, "flosk: full: No space left on device\n");
    EXPECT_EQ(o.STATUS, 1);
    // The failed write keeps the input, and no temporary file is left beside the device.
    EXPECT_EQ(names_in(dir), (Names{"a", "full"}));
    struct stat st {};
    ASSERT_EQ(lstat(dir.at("full").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(FloskEdges, DashAsOutputIsStandardOutput) {
    const std::string pk = packed(CONTENT);
    struct Case {
        const char* what;
        std::string line;
        std::string out;
        Names after;
    };
    // No case gives -c or -k, yet the input has to stay, just as it does with -c. A file literally
    // named - would show up in the set of names.
    const Case cases[] = {
        {"packing", "exec \"$0\" -o - a", pk, {"a"}},
        {"restoring", "exec \"$0\" -d -o - a.pak", CONTENT, {"a.pak"}},
        {"from standard input", "exec \"$0\" -o - < a", pk, {"a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // The command's own text decides which of the two files is needed, so after lists just
        // that one.
        if (c.line.find("a.pak") != std::string::npos) {
            put(dir, "a.pak", pk);
        } else {
            put(dir, "a", CONTENT);
        }
        const Outcome o = shell_in(dir, c.line);
        EXPECT_EQ(o.ERR, "");
        EXPECT_EQ(o.STATUS, 0);
        EXPECT_EQ(o.OUT, c.out);
        EXPECT_EQ(names_in(dir), c.after);
    }
}

// The owner and group of one input and those expected on the packed file. Plain numbers are used,
// so no such user or group has to exist on the machine.
struct OwnerCase {
    const char* what;
    bool as_root;    // else as uid 65534, a member of group 4242 only
    uint32_t group;  // the input's group; its owner is 65534
    uint32_t owner_after, group_after;
};

TEST(FloskEdges, OwnerAndGroupAreKeptAsGzipKeepsThem) {
    if (!is_root()) GTEST_SKIP() << "giving the input another owner needs root";
    const OwnerCase cases[] = {
        {"root keeps both", true, 4242, 65534, 4242},
        {"a user keeps a group of theirs", false, 4242, 65534, 4242},
        {"a user cannot give a group not theirs: their own", false, 4243, 65534, 65534},
    };
    for (const OwnerCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // The unprivileged user must be able to create a.pak and remove a, and both need write
        // permission on the directory, not on the file.
        ASSERT_EQ(chmod(dir.PATH.c_str(), 0777), 0);
        put(dir, "a", CONTENT);
        ASSERT_EQ(chmod(dir.at("a").c_str(), 0640), 0);
        // Done after the file is written and its mode is set, as root. From here on the input
        // belongs to 65534 in each case, so the user in the later cases owns what they pack.
        ASSERT_EQ(chown(dir.at("a").c_str(), 65534, c.group), 0);
        Outcome o;
        if (c.as_root) {
            o = flosk_in(dir, {"a"});
        } else {
            // setpriv changes the user and the primary group to 65534 and makes 4242 the one
            // supplementary group. A process without privilege can give its file only to a group
            // it belongs to: 4242 is possible, while with 4243 the output stays in group 65534.
            o = test::run_binary(
                "/usr/bin/setpriv",
                {"--reuid=65534", "--regid=65534", "--groups=4242", FLOSK_BINARY, "a"}, dir.PATH);
            // Status 127 stands for a program that could not be run, and a message naming setpriv
            // comes from that tool and not from flosk. Either one skips the case, since neither
            // tells anything about flosk.
            if (o.STATUS == 127 || o.ERR.find("setpriv") != std::string::npos) {
                std::printf("skipped \"%s\": cannot run as another user: %s\n", c.what,
                            o.ERR.c_str());
                continue;
            }
        }
        EXPECT_EQ(o.ERR, "");
        EXPECT_EQ(o.STATUS, 0);
        struct stat st {};
        ASSERT_EQ(stat(dir.at("a.pak").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.owner_after);
        EXPECT_EQ(st.st_gid, c.group_after);
        // The mask covers the set-ID and sticky bits as well as the permissions. The mode must be
        // exactly 0640 even where the group could not be kept.
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(names_in(dir), (Names{"a.pak"}));
    }
}

TEST(FloskEdges, AFileSizeLimitSaysSoAndLeavesNoTemporaryFile) {
    std::mt19937 rng(5);
    // Random bytes do not shrink when packed, so both the packed and the restored file are far
    // above the limit of 24 * 512 = 12288 bytes.
    std::string noise(100000, '\0');
    for (char& ch : noise) ch = static_cast<char>(rng());
    struct Case {
        const char* what;
        std::string args;
        std::string err;
        Names after;
    };
    const Case cases[] = {
        {"packing", "a", "flosk: a.pak: the file size limit was reached (File too large)\n", {"a"}},
        {"restoring",
         "-d b.pak",
         "flosk: b: the file size limit was reached (File too large)\n",
         {"a", "b.pak"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        put(dir, "a", noise);
        put(dir, "b.pak", packed(noise));
        // Packing would otherwise start with an unrelated b.pak in its directory. In the restoring
        // case a stays, as a file the command has no business with.
        if (c.args == "a") std::filesystem::remove(dir.at("b.pak"));
        // The limit is 24 blocks of 512 bytes; SIGXFSZ is left at its default.
        const Outcome o = shell_in(dir, "ulimit -f 24; exec \"$0\" " + c.args);
        EXPECT_EQ(o.ERR, c.err);
        EXPECT_EQ(o.STATUS, 1);
        EXPECT_EQ(names_in(dir), c.after);
    }
}

TEST(FloskEdges, ClosedStandardDescriptorsFailAsClosedAndTakeNoFile) {
    struct Case {
        const char* what;
        std::string line;
        std::string err;
        int status;
        Names after;
    };
    // In the shell >&- closes standard output, <&- standard input and 2>&- standard error. The
    // system hands out the lowest free descriptor, so a file opened while one of these is closed
    // would get its number, and text meant for messages could end up in it.
    const Case cases[] = {
        {"standard output closed",
         "exec \"$0\" -c a >&-",
         "flosk: (stdout): Bad file descriptor\n",
         1,
         {"a"}},
        {"standard input closed",
         "exec \"$0\" -d <&-",
         "flosk: (stdin): Bad file descriptor\n",
         1,
         {"a"}},
        // Closed, 0 and 2 would be the packed file and the temporary file, and the warning
        // about the padding after the end code written into the restored bytes.
        {"standard input and error closed", "exec \"$0\" -d p.pak <&- 2>&-", "", 0, {"a", "p"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        put(dir, "a", CONTENT);
        // The three zero bytes follow a complete stream, so the file restores in full but gives
        // flosk a reason to warn, which the case with standard error closed depends on.
        put(dir, "p.pak", packed(CONTENT) + std::string(3, '\0'));
        // A case whose result has no p does not use the packed file, so it is removed and after
        // can list a alone.
        if (c.after.count("p") == 0) std::filesystem::remove(dir.at("p.pak"));
        const Outcome o = shell_in(dir, c.line);
        EXPECT_EQ(o.ERR, c.err);
        EXPECT_EQ(o.STATUS, c.status);
        EXPECT_EQ(names_in(dir), c.after);
        if (c.after.count("p") != 0) {
            // Equal contents show that the warning did not land in the restored file.
            EXPECT_EQ(get(dir, "p"), CONTENT);
        }
    }
}

TEST(FloskEdges, MessagesSayWhatIsWrong) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string err;
        int status;
        Names after;
    };
    // 'x' and END_CODE, 9 bits each: 3 bytes, then the 16 of the check.
    const std::string one = packed("x");
    // Two codes of 9 bits are 18 bits, which fill 3 bytes with 6 bits to spare, and 16 more make
    // 19. The messages below contain this number, so a different size stops the test here.
    ASSERT_EQ(one.size(), 19u);
    // Every directory starts with the same four files, so after lists the untouched ones too. The
    // name w is missing, so w.pak is taken in its place. A long option may be cut as far as it
    // stays unique: --verb is the shortest form that --version does not share. The size of 1900.0%
    // is 19 bytes for 1.
    const Case cases[] = {
        {"nothing before the suffix",
         {"-d", ".pak"},
         "flosk: .pak: nothing before the .pak suffix to name the output; name it with -o NAME "
         "or write to standard output with -c\n",
         1,
         {".pak", "one", "w.pak", "x.pak"}},
        {"a file named as a directory",
         {"-d", "x.pak/"},
         "flosk: x.pak/: Not a directory\n",
         1,
         {".pak", "one", "w.pak", "x.pak"}},
        {"-d w finds w.pak",
         {"-dv", "w"},
         "flosk: w.pak: restored 1 byte from 19, w, input removed\n",
         0,
         {".pak", "one", "w", "x.pak"}},
        {"-t w finds it too",
         {"-tv", "w"},
         "flosk: w.pak: OK, restores 1 byte\n",
         0,
         {".pak", "one", "w.pak", "x.pak"}},
        {"one byte packed",
         {"-v", "one"},
         "flosk: one: packed 1 byte into 19 (1900.0%), one.pak, input removed\n",
         0,
         {".pak", "one.pak", "w.pak", "x.pak"}},
        {"--output without a name",
         {"--output"},
         "flosk: option --output needs a file name\nTry 'flosk --help' for more information.\n",
         1,
         {".pak", "one", "w.pak", "x.pak"}},
        {"shortened long options and a level",
         {"--dec", "--ke", "-9", "--verb", "w.pak"},
         "flosk: w.pak: restored 1 byte from 19, w\n",
         0,
         {".pak", "one", "w", "w.pak", "x.pak"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        put(dir, ".pak", one);
        put(dir, "x.pak", one);
        put(dir, "w.pak", one);
        put(dir, "one", "x");
        const Outcome o = flosk_in(dir, c.args);
        EXPECT_EQ(o.ERR, c.err);
        EXPECT_EQ(o.STATUS, c.status);
        EXPECT_EQ(names_in(dir), c.after);
    }
    TempDir dir;
    // 'A', then 300 at bit 9, above NEXT: a second code that is already impossible says the
    // file is no packed file, and there is nothing to salvage, even with --salvage.
    test::write_bytes(dir.at("bad.pak"), test::pack_stream({65, 300, 256}));
    // Both options must give the same message and leave the same names. Byte 1, bit 1 is bit 9,
    // far inside the first 128 bytes, so --salvage does not offer even the one A before it.
    for (const char* salvage : {"-d", "--salvage"}) {
        SCOPED_TRACE(salvage);
        const Outcome bad = flosk_in(dir, {salvage, "bad.pak"});
        EXPECT_EQ(bad.ERR,
                  "flosk: bad.pak: not a packed file (damaged at byte 1, bit 1, within its first "
                  "128 bytes); "
                  "nothing written\n");
        EXPECT_EQ(bad.STATUS, 2);
        EXPECT_EQ(names_in(dir), (std::set<std::string>{"bad.pak"}));
    }
}

// Each line has its own number, so the text does not repeat as a whole, though its lines share
// most of their words. 5 MiB is 80 pieces of 64 KiB, which is why an update can read exactly 50%.
std::string big_text() {
    std::string s;
    for (int i = 0; s.size() < (5u << 20); ++i)
        s += "line " + std::to_string(i) + " of a large file\n";
    s.resize(5u << 20);  // read in 64 KiB pieces: the 40th is exactly half
    return s;
}

TEST(FloskEdges, TheProgressLineFitsTheTerminalAndStaysOutOfWhatGoesToIt) {
    TempDir dir;
    const std::string name = std::string(50, 'n') + ".txt";  // 54 characters
    put(dir, name, big_text());
    // The terminal is 40 columns wide, less than the 54 characters of the name alone, so the name
    // has to be shortened. A line that reached the edge could wrap, and a carriage return would
    // then go back only to the start of its last row.
    const Outcome packing = test::run_on_terminal(FLOSK_BINARY, {"-k", name}, dir.PATH, 40);
    EXPECT_EQ(packing.STATUS, 0);
    // 39 columns at most: "flosk: ", "...", the name's end, ": 50%".
    EXPECT_NE(packing.ERR.find("\rflosk: ..." + name.substr(name.size() - 24) + ": 50%"),
              std::string::npos);
    EXPECT_NE(packing.ERR.find("\rflosk: ..." + name.substr(name.size() - 23) + ": 100%\r\033[K"),
              std::string::npos);
    size_t longest = 0;
    // Splits the output at each carriage return and measures the pieces, so every state of the
    // line is checked and not just the two searched for above. The last piece has no return after
    // it and ends with the text.
    for (size_t at = 0, next; at < packing.ERR.size(); at = next + 1) {
        next = packing.ERR.find('\r', at);
        if (next == std::string::npos) next = packing.ERR.size();
        longest = std::max(longest, next - at);
    }
    EXPECT_LE(longest, 39u);

    // Restored to the terminal itself, the progress line would be mixed into the bytes; into
    // a file it shows. Random bytes, so that the packed file is large enough for a line.
    std::mt19937 rng(9);
    std::string noise(7u << 20, '\0');
    // One of 26 letters carries about 4.7 bits, so 7 MiB cannot pack much below 4.1 MiB. Letters
    // alone also keep newlines and control bytes out, which the count at the end of the test
    // depends on.
    for (char& ch : noise) ch = static_cast<char>('a' + rng() % 26);
    put(dir, "noise.pak", packed(noise));
    // The progress of restoring is measured on the packed file, so it is that file which must be
    // large. If packing got it below 4 MiB, the test would stop here and not fail later for want
    // of a line.
    ASSERT_GE(std::filesystem::file_size(dir.at("noise.pak")), 4u << 20);
    const Outcome to_file =
        test::run_on_terminal(FLOSK_BINARY, {"-dk", "-o", "noise", "noise.pak"}, dir.PATH, 80);
    EXPECT_EQ(to_file.STATUS, 0);
    EXPECT_NE(to_file.ERR.find("\rflosk: noise.pak: 50%"), std::string::npos);
    const Outcome to_terminal =
        test::run_on_terminal(FLOSK_BINARY, {"-dc", "noise.pak"}, dir.PATH, 80);
    EXPECT_EQ(to_terminal.STATUS, 0);
    // The restored bytes are lowercase letters without a colon, so flosk: can come only from a
    // message or a progress line.
    EXPECT_EQ(to_terminal.ERR.find("flosk:"), std::string::npos);
    // The terminal expands newlines but passes letters through one for one, so the number of bytes
    // must match exactly. One extra byte, such as a carriage return, would show.
    EXPECT_EQ(to_terminal.ERR.size(), noise.size());
}

}  // namespace
}  // namespace unflosk
