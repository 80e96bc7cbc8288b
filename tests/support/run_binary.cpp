/*
 * Runs programs in child processes for the tests and hands back what they wrote and how they
 * ended, and keeps the temporary directories and files they work on. A program can be run to its
 * end on pipes, run on a pseudo-terminal with typed replies, or just started, in which case the
 * caller gets the pid and has to wait for it. All three go through one exec step in the child.
 * Where a status is collected, -1 stands for a program that did not exit by itself, which no exit
 * status (0 to 255) can be.
 */
#include "support/run_binary.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace unflosk::test {

namespace {

// In a forked child: becomes program with args, in dir (status 126 when dir cannot be
// entered, 127 when program cannot be run).
[[noreturn]] void exec_in(const std::string& program, const std::vector<std::string>& args,
                          const std::string& dir) {
    // The directory changes first, so a relative program path is looked up from dir.
    if (chdir(dir.c_str()) != 0) _exit(126);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // execv returns only on failure; _exit then leaves without running the test process's own
    // cleanup in the child.
    _exit(127);
}

}  // namespace

// Input is fed and both outputs are drained in one loop. A pipe holds only so much, so writing all
// the input first could leave the program stuck on a full output and the test stuck on a full
// input.
Outcome run_binary(const std::string& program, const std::vector<std::string>& args,
                   const std::string& dir, const std::string& input) {
    std::signal(SIGPIPE, SIG_IGN);  // a program that stops reading must not end the test
    int out_pipe[2], err_pipe[2], in_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0 || pipe(in_pipe) != 0)
        throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        // An ignored signal stays ignored across exec, so the program gets the default back.
        std::signal(SIGPIPE, SIG_DFL);
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // The copies on 0, 1 and 2 remain. A write end of in_pipe left open here would keep the
        // program from ever seeing the end of its input.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            close(fd);
        exec_in(program, args, dir);
    }
    // With the parent's own write ends open, the reads below would never come to an end of file.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    Outcome o;
    size_t written = 0;
    int in_fd = in_pipe[1];
    if (input.empty()) {
        close(in_fd);
        in_fd = -1;
    } else {
        // A blocking write of more than the pipe has room for would wait until all of it is taken,
        // and the outputs would go unread meanwhile.
        fcntl(in_fd, F_SETFL, O_NONBLOCK);
    }
    int out_fd = out_pipe[0], err_fd = err_pipe[0];
    while (out_fd >= 0 || err_fd >= 0) {
        // poll passes over negative descriptors and leaves their revents 0, so a closed stream
        // needs no special case.
        pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
        if (poll(fds, 3, -1) < 0) continue;
        char buf[65536];
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, a hang-up too: the read then gives 0 and the stream is
            // closed.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? o.OUT : o.ERR).append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                (i == 0 ? out_fd : err_fd) = -1;
            }
        }
        if (in_fd >= 0 && fds[2].revents != 0) {
            const ssize_t n = write(in_fd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            // A failed write, as when the program has closed its input, gives up the rest of the
            // input; the outputs are still collected.
            if (n < 0 || written == input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
    }
    // The program may close both outputs with input left over; closing this end lets one that
    // still reads come to its end before the wait.
    if (in_fd >= 0) close(in_fd);
    int status = 0;
    waitpid(pid, &status, 0);
    o.STATUS = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
}

int start_binary(const std::string& program, const std::vector<std::string>& args,
                 const std::string& dir) {
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(s, SIG_DFL);
        const int null = open("/dev/null", O_RDWR);
        for (int fd : {0, 1, 2}) dup2(null, fd);
        // If 0, 1 or 2 was closed before, open may have returned that number, and closing it would
        // undo the dup2.
        if (null > 2) close(null);
        exec_in(program, args, dir);
    }
    return pid;
}

// Both output streams of the program are the one terminal, so all it shows lands in ERR and OUT
// stays empty. Replies are typed in order, each once its prompt has appeared.
Outcome run_on_terminal(const std::string& program, const std::vector<std::string>& args,
                        const std::string& dir, int columns, const std::vector<Reply>& replies) {
    int master = -1;
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = 24;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) throw std::runtime_error("forkpty");
    if (pid == 0) {
        exec_in(program, args, dir);
    }
    Outcome o;
    char buf[65536];
    size_t next_reply = 0, seen = 0;  // seen: where the next prompt is looked for in ERR
    for (;;) {
        pollfd fd{master, POLLIN, 0};
        // The 30 seconds start anew at every read: they limit silence, not the whole run. A
        // program killed here gets STATUS -1.
        if (poll(&fd, 1, 30000) == 0) {
            kill(pid, SIGKILL);
            break;
        }
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;  // EIO once the program has closed the terminal
        o.ERR.append(buf, static_cast<size_t>(n));
        // One read may bring several prompts, or half of one; searching the whole of ERR from seen
        // handles both. A prompt of 3 characters found at 10 moves seen to 13, so the same text
        // must appear again to earn the next reply.
        while (next_reply < replies.size()) {
            const Reply& r = replies[next_reply];
            const size_t at = o.ERR.find(r.PROMPT, seen);
            if (at == std::string::npos) break;
            if (write(master, r.KEYS.data(), r.KEYS.size()) != static_cast<ssize_t>(r.KEYS.size()))
                throw std::runtime_error("typing at the terminal");
            seen = at + r.PROMPT.size();
            ++next_reply;
        }
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    o.STATUS = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "unflosk-test-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, hence the string that can be changed.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    PATH = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have taken rights off the directory, and without them its entries could not be
    // removed. Errors go to ec and are dropped, as a destructor must not throw.
    std::filesystem::permissions(PATH, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(PATH, ec);
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as empty; exists() tells the two apart.
std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The link itself is looked at, not its target, so a dangling symlink counts as existing.
bool exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace unflosk::test

namespace unflosk::test {

// Directories are listed as well as files, and deeper entries by their path from dir, such as
// "a/b".
std::set<std::string> names_in(const TempDir& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (auto e = std::filesystem::recursive_directory_iterator(dir.PATH, ec);
         e != std::filesystem::recursive_directory_iterator(); e.increment(ec))
        names.insert(e->path().lexically_relative(dir.PATH).string());
    return names;
}

void put(const TempDir& dir, const std::string& name, const std::string& bytes) {
    write_bytes(dir.at(name), {bytes.begin(), bytes.end()});
}

std::string get(const TempDir& dir, const std::string& name) {
    const std::vector<uint8_t> bytes = read_bytes(dir.at(name));
    return {bytes.begin(), bytes.end()};
}

}  // namespace unflosk::test
