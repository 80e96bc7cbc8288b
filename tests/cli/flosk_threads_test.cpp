// The built flosk on many files at once: a tree of every kind of file gives, on any number
// of threads, exactly what one thread gives; an ending signal in the middle of a tree
// leaves every file whole in one of its forms and no temporary file; a run over more files
// than the open-file limit succeeds; --repair on a tree gives what -T 1 gives.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/pack_codes.h"
#include "support/run_binary.h"
#include "support/transfers.h"

namespace unflosk {
namespace {

namespace fs = std::filesystem;
using test::get;
using test::names_in;
using test::Outcome;
using test::put;
using test::TempDir;

Outcome flosk_in(const TempDir& dir, const std::vector<std::string>& args,
                 const std::string& input = "") {
    return test::run_binary(FLOSK_BINARY, args, dir.PATH, input);
}

// What flosk -T 1 packs text to, packed once for every tree that holds it.
std::string packed_with_flosk(const std::string& text) {
    static std::map<std::string, std::string> packed;
    if (const auto known = packed.find(text); known != packed.end()) return known->second;
    TempDir dir;
    const Outcome o = flosk_in(dir, {"-c", "-T", "1"}, text);
    EXPECT_EQ(o.STATUS, 0);
    return packed[text] = o.OUT;
}

std::string text_of(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string text;
    while (text.size() < size)
        text += "line " + std::to_string(rng() % 5000) + " of file " + std::to_string(seed) + "\n";
    text.resize(size);
    return text;
}

std::string random_of(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    return bytes;
}

// Every name under dir with what it holds: a file's bytes and permission bits, a link's
// target, a directory as such.
std::map<std::string, std::string> tree_of(const TempDir& dir) {
    std::map<std::string, std::string> tree;
    for (const std::string& name : names_in(dir)) {
        const fs::path p = dir.at(name);
        const fs::file_status s = fs::symlink_status(p);
        if (fs::is_symlink(s)) {
            tree[name] = "link to " + fs::read_symlink(p).string();
        } else if (fs::is_directory(s)) {
            tree[name] = "directory";
        } else {
            tree[name] = std::to_string(static_cast<int>(s.permissions())) + ": " + get(dir, name);
        }
    }
    return tree;
}

// Files of every kind: to pack (texts and bytes of many sizes, one large enough to be
// packed in pieces, an empty one, one that cannot be read, links), and packed ones to
// restore (sound, damaged in its codes or after its check, cut short, not packed at all,
// empty). Each kind in a folder of its own and beside the others.
struct Tree {
    std::string BIG;         // packed in two pieces of 4 MiB
    std::string BIG_PACKED;  // by flosk -T 1
};

const Tree& tree_inputs() {
    static const Tree t = [] {
        Tree made;
        made.BIG = text_of((4 << 20) + 300000, 99);
        made.BIG_PACKED = packed_with_flosk(made.BIG);
        return made;
    }();
    return t;
}

void make_tree(const TempDir& dir, bool packed) {
    const Tree& t = tree_inputs();
    for (const char* d : {"tree", "tree/a", "tree/a/deep", "tree/b", "tree/c"})
        fs::create_directory(dir.at(d));
    const std::string sfx = packed ? ".pak" : "";
    auto file = [&](const std::string& name, const std::string& original) {
        put(dir, name + sfx, packed ? packed_with_flosk(original) : original);
    };
    for (int i = 0; i < 24; ++i)
        file("tree/c/f" + std::to_string(i), text_of(100 + static_cast<size_t>(i) * 997, i));
    file("tree/a/text", text_of(30000, 1));
    file("tree/a/deep/bytes", random_of(20000, 2));
    file("tree/b/one byte", "x");
    put(dir, "tree/b/big" + sfx, packed ? t.BIG_PACKED : t.BIG);
    put(dir, "tree/b/empty" + sfx, "");
    put(dir, "tree/b/unreadable" + sfx, packed ? packed_with_flosk("secret") : "secret");
    chmod(dir.at("tree/b/unreadable" + sfx).c_str(), 0);  // root reads it all the same
    fs::create_symlink("text" + sfx, dir.at("tree/a/link" + sfx));
    fs::create_directory_symlink("deep", dir.at("tree/a/dirlink" + sfx));
    put(dir, "tree/a/hard" + sfx, packed ? packed_with_flosk("linked") : "linked");
    fs::create_hard_link(dir.at("tree/a/hard" + sfx), dir.at("tree/a/hard2" + sfx));
    if (packed) {
        put(dir, "tree/a/not packed.pak", "plain text, not packed\n");
        std::string damaged = packed_with_flosk(text_of(20000, 3));
        damaged[1100] = static_cast<char>(damaged[1100] ^ 0x55);
        put(dir, "tree/a/damaged.pak", damaged);
        const std::string whole = packed_with_flosk(text_of(20000, 4));
        put(dir, "tree/a/cut.pak", whole.substr(0, whole.size() / 2));
        put(dir, "tree/a/tail.pak", whole + "not a stream");
        put(dir, "tree/c/plain", "no suffix: passed by\n");
    } else {
        put(dir, "tree/a/already.pak", packed_with_flosk("packed once"));
    }
}

struct TreeRun {
    Outcome OUTCOME;
    std::map<std::string, std::string> TREE;
};

TreeRun run_on_tree(const std::vector<std::string>& args, bool packed) {
    TempDir dir;
    make_tree(dir, packed);
    TreeRun r;
    r.OUTCOME = flosk_in(dir, args);
    r.TREE = tree_of(dir);
    return r;
}

// The same bytes, messages, rows, status and files on every number of threads, in every
// mode; and the messages show that the tree's files of every kind were there.
TEST(FloskThreads, ATreeOfEveryKindGivesOnAnyThreadsWhatOneGives) {
    const struct {
        std::vector<std::string> ARGS;
        bool PACKED;       // the tree of packed files
        const char* SAYS;  // in what -T 1 prints
    } modes[] = {
        {{"-rv"}, false, "is a symbolic link"},
        {{"-drv"}, true, "damaged stream"},
        {{"-drv", "--salvage"}, true, "kept"},
        {{"-trv"}, true, "not a packed file"},
        {{"-tr", "--json"}, true, "\"status\": \"damaged\""},
        {{"-lrv"}, true, "(totals)"},
        {{"-lr", "--json"}, true, "\"status\": \"not packed\""},
    };
    for (const auto& m : modes) {
        std::vector<std::string> args = m.ARGS;
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        args.insert(args.end(), {"-T", "1", "tree"});
        const TreeRun one = run_on_tree(args, m.PACKED);
        EXPECT_NE((one.OUTCOME.OUT + one.OUTCOME.ERR).find(m.SAYS), std::string::npos)
            << one.OUTCOME.OUT << one.OUTCOME.ERR;
        for (const char* threads : {"4", "0"}) {
            SCOPED_TRACE(threads);
            args[args.size() - 2] = threads;
            const TreeRun many = run_on_tree(args, m.PACKED);
            EXPECT_EQ(many.OUTCOME.STATUS, one.OUTCOME.STATUS);
            EXPECT_EQ(many.OUTCOME.OUT, one.OUTCOME.OUT);
            EXPECT_EQ(many.OUTCOME.ERR, one.OUTCOME.ERR);
            EXPECT_EQ(many.TREE, one.TREE);
        }
    }
}

// --repair over a tree repairs one file at a time, its bit search on the threads -T
// gives: on any number of them, the same files, bytes, lines and status as on one.
TEST(FloskThreads, RepairGivesOnAnyThreadsWhatOneGives) {
    const std::string text = text_of(3000, 7);
    const std::string packed = packed_with_flosk(text);
    auto make = [&](const TempDir& dir) {
        for (const char* d : {"r", "r/sub"}) fs::create_directory(dir.at(d));
        put(dir, "r/a.pak", test::text(test::every_lf_after_cr(test::bytes(packed))));
        put(dir, "r/b.pak", test::text(test::flipped(test::bytes(packed), {8 * 700 + 3})));
        put(dir, "r/c.pak", packed);
        put(dir, "r/d.pak", "plain text, not packed\n");
        put(dir, "r/sub/e.pak", test::text(test::TIED_REPAIRS));
        put(dir, "r/sub/plain", text);
    };
    const struct {
        std::vector<std::string> ARGS;
        const char* SAYS;  // in what -T 1 prints
    } modes[] = {
        {{"--repair"}, "b.pak: repaired (bit, 1 changes)"},
        {{"--repair", "--json"}, "\"kind\": \"lf-to-crlf\""},
        {{"--repair", "-d"}, "repaired (bit, 1 changes): r/b;"},
    };
    for (const auto& m : modes) {
        std::vector<std::string> args = m.ARGS;
        SCOPED_TRACE(args.back());
        args.insert(args.end(), {"-r", "-T", "1", "r"});
        TreeRun one;
        {
            TempDir dir;
            make(dir);
            one.OUTCOME = flosk_in(dir, args);
            one.TREE = tree_of(dir);
        }
        EXPECT_EQ(one.OUTCOME.STATUS, 2);
        EXPECT_NE((one.OUTCOME.OUT + one.OUTCOME.ERR).find(m.SAYS), std::string::npos)
            << one.OUTCOME.OUT << one.OUTCOME.ERR;
        for (const char* threads : {"4", "0"}) {
            SCOPED_TRACE(threads);
            args[args.size() - 2] = threads;
            TempDir dir;
            make(dir);
            const Outcome many = flosk_in(dir, args);
            EXPECT_EQ(many.STATUS, one.OUTCOME.STATUS);
            EXPECT_EQ(many.OUT, one.OUTCOME.OUT);
            EXPECT_EQ(many.ERR, one.OUTCOME.ERR);
            EXPECT_EQ(tree_of(dir), one.TREE);
        }
    }
}

// Files whose jobs meet (one name given twice, a FILE given and walked too, two packed
// files that restore to one name, -d finding a FILE under another name, a link followed
// to a file that another job removes) are handled as one thread handles them, one after
// the other in their order.
TEST(FloskThreads, FilesThatMeetAreHandledInTheirOrder) {
    const int n = 30;
    const struct {
        const char* WHAT;
        std::vector<std::string> ARGS;
        bool PACKED;  // the files are packed (f0.pak, f0.PAK ...), else plain (f0 ...)
    } cases[] = {
        {"each FILE twice", {"-v"}, false},
        {"a FILE walked and given", {"-rv", "d"}, false},
        {"two packed files restore to one name", {"-drv", "d"}, true},
        {"-d finds a FILE given by another name", {"-dv"}, true},
        {"links followed to files packed and removed", {"-fv"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.WHAT);
        std::vector<TreeRun> runs;
        for (const char* threads : {"1", "8"}) {
            TempDir dir;
            fs::create_directory(dir.at("d"));
            std::vector<std::string> args = {"-T", threads};
            args.insert(args.end(), c.ARGS.begin(), c.ARGS.end());
            for (int i = 0; i < n; ++i) {
                const std::string f = "d/f" + std::to_string(i);
                const std::string text = text_of(2000 + static_cast<size_t>(i) * 311, 500 + i);
                if (c.PACKED) {
                    put(dir, f + ".pak", packed_with_flosk(text));
                    put(dir, f + ".PAK", packed_with_flosk(text + "upper"));
                } else {
                    put(dir, f, text);
                }
                if (std::string(c.WHAT) == "each FILE twice") args.push_back(f);
                if (std::string(c.WHAT) == "a FILE walked and given") args.push_back(f);
                if (std::string(c.WHAT) == "-d finds a FILE given by another name") {
                    args.push_back(f + ".pak");
                    args.push_back(f);
                }
                if (std::string(c.WHAT) == "links followed to files packed and removed") {
                    fs::create_symlink("f" + std::to_string(i),
                                       dir.at("d/link" + std::to_string(i)));
                    args.push_back(f);
                    args.push_back("d/link" + std::to_string(i));
                }
            }
            if (std::string(c.WHAT) == "each FILE twice")
                for (int i = 0; i < n; ++i) args.push_back("d/f" + std::to_string(i));
            TreeRun r;
            r.OUTCOME = flosk_in(dir, args);
            r.TREE = tree_of(dir);
            runs.push_back(r);
        }
        EXPECT_NE(runs[0].OUTCOME.ERR.find("flosk: "), std::string::npos);  // they did meet
        EXPECT_EQ(runs[1].OUTCOME.STATUS, runs[0].OUTCOME.STATUS);
        EXPECT_EQ(runs[1].OUTCOME.ERR, runs[0].OUTCOME.ERR);
        EXPECT_EQ(runs[1].OUTCOME.OUT, runs[0].OUTCOME.OUT);
        EXPECT_EQ(runs[1].TREE, runs[0].TREE);
    }
}

// Waits until done(names) holds of the names under dir, for at most a minute.
template <class Done>
void wait_for(const TempDir& dir, Done done) {
    for (int i = 0; i < 60000 && !done(names_in(dir)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// An ending signal while several threads pack or restore a tree: the process ends by
// it, and every file is whole in one of its two forms (the input as it was, or the
// output complete and the input removed, or both); no other name is left, so no
// temporary file either.
TEST(FloskThreads, AnEndingSignalMidTreeLosesNothingAndLeavesNoTemporaryFile) {
    // Enough that two threads take a while over them: the signal comes in the middle.
    const int files = 48;
    std::vector<std::string> texts, packs;
    for (int i = 0; i < 4; ++i) {
        texts.push_back(text_of(600000, 100 + i));
        packs.push_back(packed_with_flosk(texts.back()));
    }
    auto name = [](int i) { return "d" + std::to_string(i % 3) + "/f" + std::to_string(i); };
    for (const bool restoring : {false, true}) {
        for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(restoring ? "-dr, " : "-r, ") + strsignal(sig));
            TempDir dir;
            for (const char* d : {"d0", "d1", "d2"}) fs::create_directory(dir.at(d));
            for (int i = 0; i < files; ++i)
                put(dir, name(i) + (restoring ? ".pak" : ""),
                    restoring ? packs[i % 4] : texts[i % 4]);
            const pid_t pid = test::start_binary(
                FLOSK_BINARY, {restoring ? "-dr" : "-r", "-T", "2", "d0", "d1", "d2"}, dir.PATH);
            // Once an output has its name it is whole, and others are being written.
            const std::string made = restoring ? "" : ".pak";
            wait_for(dir, [&](const std::set<std::string>& names) {
                for (int i = 0; i < files; ++i)
                    if (names.count(name(i) + made) != 0) return true;
                return false;
            });
            kill(pid, sig);
            int status = 0;
            waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;

            std::set<std::string> allowed = {"d0", "d1", "d2"};
            int untouched = 0;
            for (int i = 0; i < files; ++i) {
                SCOPED_TRACE(name(i));
                const std::string plain = name(i), pak = name(i) + ".pak";
                allowed.insert({plain, pak});
                const bool has_plain = test::exists(dir.at(plain));
                const bool has_pak = test::exists(dir.at(pak));
                EXPECT_TRUE(has_plain || has_pak);
                if (has_plain) {
                    EXPECT_EQ(get(dir, plain), texts[i % 4]);
                }
                if (has_pak) {
                    EXPECT_EQ(get(dir, pak), packs[i % 4]);
                }
                untouched += (restoring ? has_pak && !has_plain : has_plain && !has_pak) ? 1 : 0;
            }
            for (const std::string& n : names_in(dir)) EXPECT_EQ(allowed.count(n), 1u) << n;
            EXPECT_GT(untouched, 0);  // the signal came in the middle
        }
    }
}

// More files than the open-file limit, with more threads asked for than it leaves room
// for: the threads are fewer, and every file is handled.
TEST(FloskThreads, ARunOverMoreFilesThanTheOpenFileLimitSucceeds) {
    TempDir dir;
    std::map<std::string, std::string> originals;
    for (int i = 0; i < 150; ++i) {
        const std::string n = "t/d" + std::to_string(i % 4) + "/f" + std::to_string(i);
        fs::create_directories(fs::path(dir.at(n)).parent_path());
        originals[n] = text_of(500 + static_cast<size_t>(i) * 37, 300 + i);
        put(dir, n, originals[n]);
    }
    for (const char* args : {"-r -T 1024", "-tr", "-lr -T 64", "-dr"}) {
        SCOPED_TRACE(args);
        const Outcome o = test::run_binary(
            "/bin/sh",
            {"-c", std::string("ulimit -n 64 && exec ") + FLOSK_BINARY + " " + args + " t"},
            dir.PATH);
        EXPECT_EQ(o.STATUS, 0) << o.ERR;
        EXPECT_EQ(o.ERR, "");
    }
    for (const auto& [n, text] : originals) EXPECT_EQ(get(dir, n), text) << n;
    EXPECT_EQ(names_in(dir).size(), 150u + 5u);  // t and its four folders
}

}  // namespace
}  // namespace unflosk
