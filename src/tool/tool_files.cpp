#include "tool/tool_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace unflosk {

namespace {

// The temporary file of the output under way, for the signal handler: a signal that ends
// the process must not leave it behind. One output is written at a time.
char PENDING_TEMP[4096];
volatile sig_atomic_t HAVE_PENDING = 0;

extern "C" void remove_pending_and_die(int sig) {
    if (HAVE_PENDING != 0) unlink(PENDING_TEMP);
    signal(sig, SIG_DFL);
    raise(sig);
}

void watch_signals() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        if (old.sa_handler == SIG_IGN) continue;  // as the shell asked (nohup, background)
        signal(sig, remove_pending_and_die);
    }
}

void set_pending(const std::string& temp) {
    HAVE_PENDING = 0;
    if (temp.size() >= sizeof PENDING_TEMP) return;
    std::memcpy(PENDING_TEMP, temp.c_str(), temp.size() + 1);
    HAVE_PENDING = 1;
}

void describe(ToolFile& F) {
    struct stat st {};
    if (fstat(F.FD, &st) != 0) fail(F.NAME, errno);
    if (S_ISDIR(st.st_mode)) fail(F.NAME, EISDIR);
    F.REGULAR = S_ISREG(st.st_mode);
    F.SIZE = F.REGULAR ? static_cast<int64_t>(st.st_size) : -1;
    F.DEVICE = static_cast<uint64_t>(st.st_dev);
    F.INODE = static_cast<uint64_t>(st.st_ino);
    F.MODE = st.st_mode & 07777;
    F.ATIME = st.st_atim;
    F.MTIME = st.st_mtim;
    F.TTY = isatty(F.FD) != 0;
}

std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

mode_t default_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

void fail(const std::string& name, int err, std::string_view detail) {
    std::string message = name + ": ";
    if (!detail.empty()) message.append(detail).append(": ");
    message += std::strerror(err);
    throw ToolError{message};
}

ToolFile::ToolFile(ToolFile&& other) noexcept { *this = std::move(other); }

ToolFile& ToolFile::operator=(ToolFile&& other) noexcept {
    if (this != &other) {
        if (OWNED && FD >= 0) close(FD);
        FD = other.FD;
        OWNED = other.OWNED;
        NAME = std::move(other.NAME);
        REGULAR = other.REGULAR;
        TTY = other.TTY;
        SIZE = other.SIZE;
        DEVICE = other.DEVICE;
        INODE = other.INODE;
        MODE = other.MODE;
        ATIME = other.ATIME;
        MTIME = other.MTIME;
        other.FD = -1;
        other.OWNED = false;
    }
    return *this;
}

ToolFile::~ToolFile() {
    if (OWNED && FD >= 0) close(FD);
}

ToolFile open_input(const std::string& path) {
    ToolFile F;
    F.NAME = path;
    do {
        F.FD = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (F.FD < 0 && errno == EINTR);
    if (F.FD < 0) fail(path, errno);
    F.OWNED = true;
    describe(F);
    return F;
}

ToolFile standard_stream(int fd, const std::string& name) {
    ToolFile F;
    F.FD = fd;
    F.NAME = name;
    describe(F);
    return F;
}

Input tool_input(ToolFile& F) {
    return {&F, [](void* ctx, uint8_t* bytes, int32_t n) {
                auto& f = *static_cast<ToolFile*>(ctx);
                int32_t got = 0;
                while (got < n) {
                    const ssize_t r = read(f.FD, bytes + got, static_cast<size_t>(n - got));
                    if (r < 0 && errno == EINTR) continue;
                    if (r < 0) fail(f.NAME, errno);
                    if (r == 0) break;
                    got += static_cast<int32_t>(r);
                }
                return got;
            }};
}

Output tool_output(ToolFile& F) {
    return {&F, [](void* ctx, const uint8_t* bytes, int32_t n) {
                auto& f = *static_cast<ToolFile*>(ctx);
                int32_t put = 0;
                while (put < n) {
                    const ssize_t w = write(f.FD, bytes + put, static_cast<size_t>(n - put));
                    if (w < 0 && errno == EINTR) continue;
                    if (w < 0) fail(f.NAME, errno);
                    if (w == 0) fail(f.NAME, EIO);
                    put += static_cast<int32_t>(w);
                }
            }};
}

TempTarget::~TempTarget() { discard(*this); }

void create_beside(TempTarget& T, const std::string& target) {
    watch_signals();
    T.TARGET = target;
    std::string pattern = directory_of(target) + "/.flosk-XXXXXX";
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) fail(target, errno, "cannot create a temporary file beside it");
    T.TEMP = pattern;
    set_pending(T.TEMP);
    T.FILE.FD = fd;
    T.FILE.OWNED = true;
    T.FILE.NAME = target;
    T.FILE.REGULAR = true;
    T.DONE = false;
}

void commit(TempTarget& T, const ToolFile* like, bool replace) {
    ToolFile& F = T.FILE;
    const mode_t mode = like != nullptr ? like->MODE & 0777 : default_mode();
    if (fchmod(F.FD, mode) != 0) fail(T.TARGET, errno);
    if (like != nullptr) {
        const timespec times[2] = {like->ATIME, like->MTIME};
        futimens(F.FD, times);  // the times are a courtesy: a file system may refuse them
    }
    const int fd = F.FD;
    F.FD = -1;
    F.OWNED = false;
    if (close(fd) != 0) fail(T.TARGET, errno);
    if (!replace && path_exists(T.TARGET)) fail(T.TARGET, EEXIST);
    if (rename(T.TEMP.c_str(), T.TARGET.c_str()) != 0) fail(T.TARGET, errno);
    HAVE_PENDING = 0;
    T.DONE = true;
}

void discard(TempTarget& T) {
    if (T.DONE || T.TEMP.empty()) return;
    if (T.FILE.OWNED && T.FILE.FD >= 0) close(T.FILE.FD);
    T.FILE.FD = -1;
    T.FILE.OWNED = false;
    unlink(T.TEMP.c_str());
    HAVE_PENDING = 0;
    T.DONE = true;
}

bool path_exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

bool same_file(const std::string& path, const ToolFile& F) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_dev) == F.DEVICE &&
           static_cast<uint64_t>(st.st_ino) == F.INODE;
}

void remove_file(const std::string& path) {
    if (unlink(path.c_str()) != 0) fail(path, errno, "cannot remove it");
}

void write_text(int fd, std::string_view text) {
    size_t put = 0;
    while (put < text.size()) {
        const ssize_t w = write(fd, text.data() + put, text.size() - put);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        put += static_cast<size_t>(w);
    }
}

}  // namespace unflosk
