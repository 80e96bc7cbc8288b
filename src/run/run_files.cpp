#include "run/run_files.h"

#include <cerrno>
#include <vector>

#include "platform/ascii.h"
#include "platform/failure.h"
#include "platform/signals.h"

namespace unflosk {

namespace {

// Takes ownership of fd; refuses a directory, which is no file to read or write.
File described(int fd) {
    File F;
    F.FD = fd;
    if (describe_fd(fd, F.INFO) != 0 || F.INFO.KIND == FileKind::DIRECTORY) {
        close_fd(fd);
        throw Failure{};
    }
    return F;
}

// The single entry of path's directory whose name matches path's last component
// ignoring ASCII case, or "" when there is none or more than one.
std::string case_blind_match(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    if (leaf.empty() || leaf == "." || leaf == "..") return "";
    std::vector<std::string> names;
    if (list_directory(dir, names) != 0) return "";
    std::string found;
    int matches = 0;
    for (const std::string& name : names) {
        if (equal_ignoring_ascii_case(leaf, name)) {
            ++matches;
            found = name;
        }
    }
    if (matches != 1) return "";
    return slash == std::string::npos ? found : path.substr(0, slash + 1) + found;
}

bool is_standard_output(const File& F) {
    FileInfo out;
    if (describe_fd(STANDARD_OUTPUT, out) != 0) return false;
    return (out.KIND == FileKind::REGULAR || out.KIND == FileKind::FIFO) && same_file(out, F.INFO);
}

}  // namespace

File open_packed(const std::string& path) {
    int fd = -1;
    int err = open_file(path, {}, fd);
    if (err == ENOENT) {
        const std::string other = case_blind_match(path);
        if (!other.empty()) err = open_file(other, {}, fd);
    }
    if (err != 0) throw Failure{};
    return described(fd);
}

File open_output(const std::string& path, const File& packed) {
    // Held from the open to the guard: a signal between them would leave the file behind.
    // The open does not wait meanwhile (a device that waits for a line), and the file is
    // made to wait as usual once it is open.
    hold_signals();
    int fd = -1;
    int err = open_file(path, {.ACCESS = Access::READ_WRITE, .CREATE = true, .NO_BLOCK = true}, fd);
    if (err == EACCES) err = open_file(path, {.ACCESS = Access::WRITE, .NO_BLOCK = true}, fd);
    if (err == EACCES) err = open_file(path, {.ACCESS = Access::READ, .NO_BLOCK = true}, fd);
    File F;
    if (err == 0) {
        F.FD = fd;
        const bool refused = set_blocking(fd) != 0 || describe_fd(fd, F.INFO) != 0 ||
                             F.INFO.KIND == FileKind::DIRECTORY || same_file(F.INFO, packed.INFO) ||
                             is_standard_output(F);
        if (refused) {
            close_file(F);
            err = EINVAL;
        } else if (is_regular(F)) {
            F.GUARD = guard_file(path);
        }
    }
    let_signals();
    if (err != 0) throw Failure{};
    return F;
}

bool is_regular(const File& F) { return F.INFO.KIND == FileKind::REGULAR; }

int32_t read_file(File& F, uint8_t* bytes, int32_t n) {
    int64_t got = 0;
    if (read_fully(F.FD, bytes, n, got) != 0) throw Failure{};
    return static_cast<int32_t>(got);
}

void write_file(File& F, const uint8_t* bytes, int32_t n) {
    if (write_fully(F.FD, bytes, n) != 0) throw Failure{};
}

int64_t file_length(const File& F) {
    FileInfo info;
    if (describe_fd(F.FD, info) != 0) throw Failure{};
    return info.SIZE;
}

void cut_file(File& F) {
    if (!is_regular(F)) return;
    if (cut_at_position(F.FD) != 0) throw Failure{};
}

void close_file(File& F) {
    if (F.FD >= 0) close_fd(F.FD);
    F.FD = -1;
}

void delete_file(const std::string& path) {
    if (remove_name(path) != 0) throw Failure{};
}

Input file_input(File& F) {
    return {&F, [](void* ctx, uint8_t* bytes, int32_t n) {
                return read_file(*static_cast<File*>(ctx), bytes, n);
            }};
}

Output file_output(File& F) {
    return {&F, [](void* ctx, const uint8_t* bytes, int32_t n) {
                write_file(*static_cast<File*>(ctx), bytes, n);
            }};
}

}  // namespace unflosk
