/*
 * Opens, reads, writes, trims and deletes files by descriptor, and throws Failure when one of
 * these operations fails. Both openers hand their descriptor to describe, which records the file's
 * identity and kind for same_file and cut_file. open_output leaves old contents in place, so a
 * caller that writes a shorter file needs cut_file after the last write and before close_file.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/failure.h"

namespace unflosk {

namespace {

// Takes ownership of fd; refuses a directory, which is no file to read or write.
File describe(int fd) {
    struct stat st {};
    // The descriptor is closed before the throw, since no File exists yet to carry it.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        throw Failure{};
    }
    File F;
    F.FD = fd;
    F.REGULAR = S_ISREG(st.st_mode);
    F.DEVICE = static_cast<uint64_t>(st.st_dev);
    F.INODE = static_cast<uint64_t>(st.st_ino);
    return F;
}

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i)
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    // Both strings must end together: "AB" against "abc" stops at i = 2 with 'c' left over, so it
    // is no match.
    return i == a.size() && b[i] == '\0';
}

// The single entry of path's directory whose name matches path's last component
// ignoring ASCII case, or "" when there is none or more than one.
std::string case_blind_match(const std::string& path) {
    const size_t slash = path.rfind('/');
    // The slash stays on the directory part, so "/NAME" is searched in "/" and not in an empty
    // path.
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    if (leaf.empty() || leaf == "." || leaf == "..") return "";
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return "";
    std::string found;
    int matches = 0;
    while (const dirent* e = readdir(d)) {
        if (equal_ignoring_case(leaf, e->d_name)) {
            ++matches;
            found = e->d_name;
        }
    }
    closedir(d);
    if (matches != 1) return "";
    return slash == std::string::npos ? found : path.substr(0, slash + 1) + found;
}

int open_retrying(const std::string& path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

File open_packed(const std::string& path) {
    int fd = open_retrying(path, O_RDONLY);
    // The exact name wins; only a missing one is looked up by case, and an ambiguous match leaves
    // fd negative.
    if (fd < 0 && errno == ENOENT) {
        const std::string other = case_blind_match(path);
        if (!other.empty()) fd = open_retrying(other, O_RDONLY);
    }
    if (fd < 0) throw Failure{};
    return describe(fd);
}

File open_output(const std::string& path) {
    int fd = open_retrying(path, O_RDWR | O_CREAT, 0666);
    // A file that may not be both read and written is tried write-only, then read-only; the last
    // still yields a File, and a later write_file throws.
    if (fd < 0 && errno == EACCES) fd = open_retrying(path, O_WRONLY);
    if (fd < 0 && errno == EACCES) fd = open_retrying(path, O_RDONLY);
    if (fd < 0) throw Failure{};
    return describe(fd);
}

int32_t read_file(File& F, uint8_t* bytes, int32_t n) {
    int32_t got = 0;
    while (got < n) {
        ssize_t r = read(F.FD, bytes + got, static_cast<size_t>(n - got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) throw Failure{};
        if (r == 0) break;
        got += static_cast<int32_t>(r);
    }
    return got;
}

void write_file(File& F, const uint8_t* bytes, int32_t n) {
    int32_t put = 0;
    while (put < n) {
        ssize_t w = write(F.FD, bytes + put, static_cast<size_t>(n - put));
        if (w < 0 && errno == EINTR) continue;
        // A write of 0 bytes is a Failure too; going on would repeat it without progress.
        if (w <= 0) throw Failure{};
        put += static_cast<int32_t>(w);
    }
}

int64_t file_length(const File& F) {
    struct stat st {};
    if (fstat(F.FD, &st) != 0) throw Failure{};
    return S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
}

void cut_file(File& F) {
    if (!F.REGULAR) return;
    // The position after sequential writes is the new length: 200 bytes written over an old 500
    // leave 200.
    const off_t here = lseek(F.FD, 0, SEEK_CUR);
    if (here < 0 || ftruncate(F.FD, here) != 0) throw Failure{};
}

bool same_file(const File& A, const File& B) { return A.DEVICE == B.DEVICE && A.INODE == B.INODE; }

void close_file(File& F) {
    if (F.FD >= 0) close(F.FD);
    // With -1 stored, a second close_file does nothing.
    F.FD = -1;
}

void delete_file(const std::string& path) {
    if (unlink(path.c_str()) != 0) throw Failure{};
}

}  // namespace unflosk
