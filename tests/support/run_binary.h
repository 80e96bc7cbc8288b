// tests/support/run_binary.h -- runs a built program in a directory and captures it.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace unflosk::test {

struct Outcome {
    int STATUS = -1;  // exit status; -1 when the program did not exit normally
    std::string OUT;  // everything it wrote to standard output
    std::string ERR;  // everything it wrote to standard error
};

// Runs program with args in dir, standard output and error into pipes, standard input
// from input (empty: end of file at once).
Outcome run_binary(const std::string& program, const std::vector<std::string>& args,
                   const std::string& dir, const std::string& input = "");

// Starts program with args in dir, its standard descriptors on the null device and the
// ending signals at their usual actions, and returns at once: the caller signals it or
// waits for it (waitpid).
int start_binary(const std::string& program, const std::vector<std::string>& args,
                 const std::string& dir);

// Keys typed at the terminal once the program has shown PROMPT (after the previous reply).
struct Reply {
    std::string PROMPT;
    std::string KEYS;  // as a keyboard sends them: "y\r", "\x04" (end of input)
};

// Runs program with args in dir on a new pseudo-terminal of columns x 24 rows, standard
// input, output and error all on it; what it wrote, with the terminal's echo of what was
// typed, comes back in ERR. A program that shows nothing for 30 seconds is killed (STATUS
// -1), so a prompt that never comes fails the test instead of hanging it.
Outcome run_on_terminal(const std::string& program, const std::vector<std::string>& args,
                        const std::string& dir, int columns = 80,
                        const std::vector<Reply>& replies = {});

// A fresh private directory under the system's temporary directory, removed with its
// contents by ~TempDir.
struct TempDir {
    std::string PATH;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string at(const std::string& name) const { return PATH + "/" + name; }
};

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> read_bytes(const std::string& path);
// The same for a file of dir given by name, its bytes as a string.
void put(const TempDir& dir, const std::string& name, const std::string& bytes);
std::string get(const TempDir& dir, const std::string& name);
bool exists(const std::string& path);
// Every name under dir, as paths relative to it ("sub/file"), without following symbolic
// links: a temporary file left behind shows here.
std::set<std::string> names_in(const TempDir& dir);

}  // namespace unflosk::test
