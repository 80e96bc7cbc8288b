/*
 * Wraps the system calls for files, directories, descriptors, the terminal and process limits.
 * Most functions return 0 or the errno value of the call that failed, and hand their results back
 * through reference parameters. A file that create_unnamed opens gets its name later from
 * link_unnamed or link_unnamed_temporary, while create_temporary names its file at once. Where a
 * system or file system lacks a feature, the code takes a weaker way or returns EOPNOTSUPP.
 */
#include "platform/posix_io.h"

#include <dirent.h>
#include <fcntl.h>
#if __has_include(<malloc.h>)
#include <malloc.h>
#endif
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>

namespace unflosk {

namespace {

FileKind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::REGULAR;
    if (S_ISDIR(mode)) return FileKind::DIRECTORY;
    if (S_ISLNK(mode)) return FileKind::SYMLINK;
    if (S_ISFIFO(mode)) return FileKind::FIFO;
    if (S_ISCHR(mode)) return FileKind::CHAR_DEVICE;
    if (S_ISBLK(mode)) return FileKind::BLOCK_DEVICE;
    if (S_ISSOCK(mode)) return FileKind::SOCKET;
    return FileKind::OTHER;
}

// MODE keeps the permission, set-ID and sticky bits only, as KIND holds the type. SIZE stays 0 for
// anything but a regular file, whose st_size alone is taken as a length of data.
FileInfo info_of(const struct stat& st) {
    FileInfo I;
    I.KIND = kind_of(st.st_mode);
    I.DEVICE = static_cast<uint64_t>(st.st_dev);
    I.INODE = static_cast<uint64_t>(st.st_ino);
    I.MODE = static_cast<uint32_t>(st.st_mode & 07777);
    I.LINKS = static_cast<uint64_t>(st.st_nlink);
    I.SIZE = I.KIND == FileKind::REGULAR ? static_cast<int64_t>(st.st_size) : 0;
    I.OWNER = static_cast<uint32_t>(st.st_uid);
    I.GROUP = static_cast<uint32_t>(st.st_gid);
    I.ACCESSED = {static_cast<int64_t>(st.st_atim.tv_sec), static_cast<int64_t>(st.st_atim.tv_nsec)};
    I.MODIFIED = {static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_nsec)};
    return I;
}

// For calls that return 0 on success; errno is read at once, before another call can change it.
int result(int r) { return r == 0 ? 0 : errno; }

}  // namespace

// Inode numbers are unique only within one device, so both must match; two hard links to one file
// compare equal.
bool same_file(const FileInfo& A, const FileInfo& B) {
    return A.DEVICE == B.DEVICE && A.INODE == B.INODE;
}

int open_file(const std::string& path, const OpenHow& how, int& fd) {
    int flags = how.ACCESS == Access::READ ? O_RDONLY
                : how.ACCESS == Access::WRITE ? O_WRONLY
                                              : O_RDWR;
    // Programs started by exec do not inherit the descriptor, and opening a terminal does not make
    // it the controlling one.
    flags |= O_CLOEXEC | O_NOCTTY;
    // There is no O_EXCL or O_TRUNC: an existing file is opened with its contents kept.
    if (how.CREATE) flags |= O_CREAT;
    if (how.NO_FOLLOW) flags |= O_NOFOLLOW;
    if (how.NO_BLOCK) flags |= O_NONBLOCK;
    if (how.DIRECTORY) flags |= O_DIRECTORY;
    do {
        // The mode counts only when a file is created, and the umask reduces it: 022 gives 0644.
        fd = open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? errno : 0;
}

int describe_fd(int fd, FileInfo& info) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return errno;
    info = info_of(st);
    return 0;
}

int describe_path(const std::string& path, bool follow_links, FileInfo& info) {
    struct stat st {};
    const int r = follow_links ? stat(path.c_str(), &st) : lstat(path.c_str(), &st);
    if (r != 0) return errno;
    info = info_of(st);
    return 0;
}

// Short reads, as from a pipe, are continued. A return of 0 with got below n means the input
// ended; after an error, got still counts the bytes stored.
int read_fully(int fd, uint8_t* bytes, int64_t n, int64_t& got) {
    got = 0;
    while (got < n) {
        const ssize_t r = read(fd, bytes + got, static_cast<size_t>(n - got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return errno;
        if (r == 0) break;
        got += r;
    }
    return 0;
}

int write_fully(int fd, const uint8_t* bytes, int64_t n) {
    int64_t put = 0;
    while (put < n) {
        const ssize_t w = write(fd, bytes + put, static_cast<size_t>(n - put));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return errno;
        // Without progress the loop would never end, so a write of 0 bytes counts as an I/O error.
        if (w == 0) return EIO;
        put += w;
    }
    return 0;
}

// Ends the file at the descriptor's offset: after 300 bytes are written from the start over a file
// of 1000, the old last 700 go. Fails on a pipe, which has no offset.
int cut_at_position(int fd) {
    const off_t here = lseek(fd, 0, SEEK_CUR);
    if (here < 0) return errno;
    return result(ftruncate(fd, here));
}

// Undoes NO_BLOCK of open_file; the flags are read first so that the others survive.
int set_blocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) return errno;
    return 0;
}

int close_fd(int fd) {
    // Linux releases the descriptor even when close is interrupted: never retried.
    return result(close(fd));
}

int remove_name(const std::string& path) { return result(unlink(path.c_str())); }

// With replace, an existing target is replaced in one step. Otherwise up to three ways are tried,
// each needing less of the file system, and an existing target gives EEXIST.
int rename_file(const std::string& from, const std::string& to, bool replace) {
    if (replace) return result(rename(from.c_str(), to.c_str()));
    int err = 0;
#ifdef RENAME_NOREPLACE  // Linux: the rename itself refuses an existing target
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    err = errno;
    // These three errors mean that the kernel or file system does not support the flag; any other,
    // such as EEXIST, is the answer.
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return err;
#endif
    // A second name that link refuses to give when the target exists, then the first removed.
    if (link(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());
        return 0;
    }
    err = errno;
    if (err != EPERM && err != EOPNOTSUPP && err != EMLINK) return err;
    // No hard links either (FAT): the narrow window of a check is all that is left.
    struct stat st {};
    // lstat, so that a symbolic link pointing nowhere also counts as an existing target.
    if (lstat(to.c_str(), &st) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    return result(rename(from.c_str(), to.c_str()));
}

// mkostemp writes the chosen letters into pattern itself, so path is set from it, and only on
// success.
int create_temporary(const std::string& prefix, std::string& path, int& fd) {
    std::string pattern = prefix + "XXXXXX";
    fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    path = pattern;
    return 0;
}

int create_unnamed(const std::string& dir, uint32_t mode, int& fd) {
#ifdef O_TMPFILE
    // Naming it goes through /proc/self/fd, as an unprivileged process can.
    static const bool named_later = access("/proc/self/fd", X_OK) == 0;
    // link_unnamed could not name the file later, so this is reported like a missing O_TMPFILE,
    // before anything is opened.
    if (!named_later) return EOPNOTSUPP;
    do {
        fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(mode & 0777));
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? errno : 0;
#else
    (void)dir;
    (void)mode;
    fd = -1;
    return EOPNOTSUPP;
#endif
}

// The /proc entry is a symbolic link, and AT_SYMLINK_FOLLOW makes linkat link the open file behind
// it. An existing path is never replaced but gives EEXIST, which link_unnamed_temporary relies on.
int link_unnamed(int fd, const std::string& path) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return result(linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW));
}

int link_unnamed_temporary(int fd, const std::string& prefix, std::string& path) {
    static constexpr char LETTERS[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // One generator for each thread, so that threads need no lock.
    thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        // sizeof counts the closing NUL: 63 - 1 leaves indexes 0 to 61, the letters and digits.
        for (int i = 0; i < 6; ++i) name += LETTERS[random() % (sizeof LETTERS - 1)];
        const int err = link_unnamed(fd, name);
        // Only a name already taken is worth another try; path is set only on success.
        if (err != EEXIST) {
            if (err == 0) path = name;
            return err;
        }
    }
    return EEXIST;
}

// An owner or group of -1 leaves that one unchanged, as fchown defines it.
int set_owner(int fd, int64_t owner, int64_t group) {
    return result(fchown(fd, static_cast<uid_t>(owner), static_cast<gid_t>(group)));
}

int set_mode(int fd, uint32_t mode) { return result(fchmod(fd, static_cast<mode_t>(mode))); }

int set_times(int fd, const FileTime& accessed, const FileTime& modified) {
    timespec times[2] = {};
    times[0].tv_sec = static_cast<time_t>(accessed.SEC);
    times[0].tv_nsec = static_cast<long>(accessed.NSEC);
    times[1].tv_sec = static_cast<time_t>(modified.SEC);
    times[1].tv_nsec = static_cast<long>(modified.NSEC);
    return result(futimens(fd, times));
}

// On a read error the entries found so far stay in the list, sorted, beside the error returned.
int list_entries(const std::string& path, std::vector<DirectoryEntry>& entries) {
    entries.clear();
    DIR* d = opendir(path.c_str());
    if (d == nullptr) return errno;
    // readdir returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    while (const dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            DirectoryEntry entry;
            entry.NAME = e->d_name;
#ifdef DT_UNKNOWN
            // Some file systems do not give the type; KIND then keeps its default.
            if (e->d_type != DT_UNKNOWN)
                entry.KIND = e->d_type == DT_DIR   ? EntryKind::DIRECTORY
                             : e->d_type == DT_LNK ? EntryKind::SYMLINK
                                                   : EntryKind::OTHER;
#endif
            entries.push_back(std::move(entry));
        }
        errno = 0;
    }
    // Saved first, since closedir may change errno.
    const int err = errno;
    closedir(d);
    std::sort(entries.begin(), entries.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.NAME < b.NAME; });
    return err;
}

int list_directory(const std::string& path, std::vector<std::string>& names) {
    std::vector<DirectoryEntry> entries;
    const int err = list_entries(path, entries);
    names.clear();
    for (DirectoryEntry& e : entries) names.push_back(std::move(e.NAME));
    return err;
}

// The umask can be read only by setting it, so it is set to 0 and put back at once. This happens
// on the first call only; later changes are not seen.
uint32_t creation_mask() {
    static const uint32_t mask = [] {
        const mode_t m = umask(0);
        umask(m);
        return static_cast<uint32_t>(m);
    }();
    return mask;
}

// Blocks of 1 MiB or more get their own mapping, which goes back to the system when freed. Setting
// the threshold also stops glibc from raising it as such blocks are freed.
void give_back_large_blocks() {
#ifdef M_MMAP_THRESHOLD
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

// The affinity mask comes first, as it may allow fewer processors than are online. The result is
// at least 1.
int32_t usable_processors() {
#ifdef CPU_COUNT
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
#endif
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int32_t>(std::min<long>(online, INT32_MAX)) : 1;
}

// INT32_MAX stands for no limit, for an unknown one and for any larger one.
int32_t open_file_limit() {
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return INT32_MAX;
    return static_cast<int32_t>(std::min<rlim_t>(limit.rlim_cur, INT32_MAX));
}

bool is_terminal(int fd) { return isatty(fd) == 1; }

// 0 when fd is not a terminal or its size cannot be read.
int32_t terminal_columns(int fd) {
    winsize w {};
    if (ioctl(fd, TIOCGWINSZ, &w) != 0) return 0;
    return static_cast<int32_t>(w.ws_col);
}

std::string error_text(int err) { return std::strerror(err); }

void write_best_effort(int fd, std::string_view text) {
    write_fully(fd, reinterpret_cast<const uint8_t*>(text.data()), static_cast<int64_t>(text.size()));
}

// A new descriptor takes the lowest free number, so with one of these closed, a file opened later
// could land on it and receive the program's messages. This must therefore run before other files
// are opened.
void open_standard_descriptors() {
    for (int fd : {STANDARD_INPUT, STANDARD_OUTPUT, STANDARD_ERROR}) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // Opened the other way round, so that using it fails (EBADF) as on a closed one. The
        // lower ones are open by now, so the null device lands on fd itself.
        const int null = open("/dev/null", fd == STANDARD_INPUT ? O_WRONLY : O_RDONLY);
        // If a lower descriptor could not be filled, open may return that number; the null device
        // is then moved to fd.
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

}  // namespace unflosk
