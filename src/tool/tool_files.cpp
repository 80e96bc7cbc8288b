#include "tool/tool_files.h"

#include <cerrno>

#include "platform/signals.h"

namespace unflosk {

namespace {

[[noreturn]] void refuse(const std::string& name, const std::string& reason) {
    throw ToolError{name + ": " + reason + " -- ignored"};
}

std::string counted(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Why a file of this kind may not be taken under these rules; "" when it may. Removing the
// name of a hard link, a setuid program or a sticky file after packing it loses what only
// that name or those bits meant, and a FIFO's data would be gone once read, so those are
// taken only where asked for. Devices and sockets are never a file's contents.
std::string refusal(const FileInfo& I, const InputRules& R, bool through_link) {
    switch (I.KIND) {
        case FileKind::REGULAR:
            break;
        case FileKind::DIRECTORY:
            if (!R.RECURSIVE) return "is a directory";
            return through_link ? "is a symbolic link to a directory" : "";
        case FileKind::SYMLINK:
            return "is a symbolic link";
        case FileKind::FIFO:
            return R.NAME_KEPT ? "" : "is a FIFO";
        case FileKind::CHAR_DEVICE:
            return "is a character device";
        case FileKind::BLOCK_DEVICE:
            return "is a block device";
        case FileKind::SOCKET:
            return "is a socket";
        case FileKind::OTHER:
            return "is not a regular file";
    }
    if (R.FORCE || R.NAME_KEPT) return "";
    if (I.LINKS > 1) return "has " + counted(I.LINKS - 1, "other link", "other links");
    if ((I.MODE & SET_USER_ID) != 0) return "is set-user-ID";
    if ((I.MODE & SET_GROUP_ID) != 0) return "is set-group-ID";
    if ((I.MODE & STICKY) != 0) return "has the sticky bit set";
    return "";
}

std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

void close_owned(ToolFile& F) {
    if (F.OWNED && F.FD >= 0) close_fd(F.FD);
    F.FD = -1;
    F.OWNED = false;
}

}  // namespace

void fail(const std::string& name, int err, std::string_view detail) {
    std::string message = name + ": ";
    if (!detail.empty()) message.append(detail).append(": ");
    if (err == EFBIG) {
        message += "the file size limit was reached (" + error_text(err) + ")";
    } else {
        message += error_text(err);
    }
    throw ToolError{message};
}

ToolFile::ToolFile(ToolFile&& other) noexcept { *this = std::move(other); }

ToolFile& ToolFile::operator=(ToolFile&& other) noexcept {
    if (this != &other) {
        close_owned(*this);
        FD = other.FD;
        OWNED = other.OWNED;
        NAME = std::move(other.NAME);
        INFO = other.INFO;
        TTY = other.TTY;
        other.FD = -1;
        other.OWNED = false;
    }
    return *this;
}

ToolFile::~ToolFile() { close_owned(*this); }

bool is_regular(const ToolFile& F) { return F.INFO.KIND == FileKind::REGULAR; }

ToolFile open_input(const std::string& path, const InputRules& rules) {
    FileInfo seen;
    if (const int err = describe_path(path, false, seen)) fail(path, err);
    const bool through_link = seen.KIND == FileKind::SYMLINK;
    if (through_link) {
        if (!rules.FORCE && !rules.NAME_KEPT) refuse(path, "is a symbolic link");
        if (const int err = describe_path(path, true, seen)) fail(path, err);
    }
    if (const std::string why = refusal(seen, rules, through_link); !why.empty()) refuse(path, why);
    ToolFile F;
    F.NAME = path;
    F.INFO = seen;
    if (seen.KIND == FileKind::DIRECTORY) return F;
    // A FIFO waits for its writer, as for any reader. Anything else opens without waiting,
    // so a name switched to a FIFO or a device meanwhile cannot hold the run.
    OpenHow how;
    how.NO_FOLLOW = !through_link;
    how.NO_BLOCK = seen.KIND != FileKind::FIFO;
    if (const int err = open_file(path, how, F.FD)) fail(path, err);
    F.OWNED = true;
    if (const int err = describe_fd(F.FD, F.INFO)) fail(path, err);
    if (!same_file(F.INFO, seen)) refuse(path, "was replaced while it was opened");
    if (const std::string why = refusal(F.INFO, rules, through_link); !why.empty())
        refuse(path, why);
    // A regular file is never a terminal, and reads it without waiting whatever O_NONBLOCK
    // says: the two calls are left out for it.
    if (how.NO_BLOCK && !is_regular(F)) {
        if (const int err = set_blocking(F.FD)) fail(path, err);
    }
    F.TTY = !is_regular(F) && is_terminal(F.FD);
    return F;
}

ToolFile standard_stream(int fd, const std::string& name) {
    ToolFile F;
    F.FD = fd;
    F.NAME = name;
    if (const int err = describe_fd(fd, F.INFO)) fail(name, err);
    F.TTY = is_terminal(fd);
    return F;
}

Input tool_input(ToolFile& F) {
    return {&F, [](void* ctx, uint8_t* bytes, int32_t n) {
                auto& f = *static_cast<ToolFile*>(ctx);
                int64_t got = 0;
                if (const int err = read_fully(f.FD, bytes, n, got)) fail(f.NAME, err);
                return static_cast<int32_t>(got);
            }};
}

Output tool_output(ToolFile& F) {
    return {&F, [](void* ctx, const uint8_t* bytes, int32_t n) {
                auto& f = *static_cast<ToolFile*>(ctx);
                if (const int err = write_fully(f.FD, bytes, n)) fail(f.NAME, err);
            }};
}

Target judge_target(const std::string& name, const ToolFile& in, bool replace) {
    FileInfo here;
    int err = describe_path(name, false, here);
    if (err == ENOENT) return Target::ABSENT;
    if (err == 0 && here.KIND == FileKind::SYMLINK) {
        FileInfo linked;
        err = describe_path(name, true, linked);
        // A symbolic link to nothing: the name is taken all the same.
        if (err == ENOENT)
            err = 0;
        else if (err == 0)
            here = linked;
    }
    if (err != 0) fail(name, err);
    if (here.KIND == FileKind::DIRECTORY) fail(name, EISDIR);
    // A regular file would be read where it is written; a device may be both (/dev/null).
    if (here.KIND == FileKind::REGULAR && in.FD >= 0 && same_file(here, in.INFO))
        throw ToolError{in.NAME + ": the output would be the input itself"};
    if (here.KIND != FileKind::REGULAR && here.KIND != FileKind::SYMLINK) return Target::IN_PLACE;
    if (!replace) throw ToolError{name + ": already exists; not overwritten (use -f)"};
    return Target::REGULAR;
}

ToolFile open_in_place(const std::string& name) {
    ToolFile F;
    F.NAME = name;
    OpenHow how;
    how.ACCESS = Access::WRITE;
    if (const int err = open_file(name, how, F.FD)) fail(name, err);
    F.OWNED = true;
    if (const int err = describe_fd(F.FD, F.INFO)) fail(name, err);
    // Only what is not a regular file is written in place; a regular file put there
    // meanwhile would be overwritten without being cut.
    if (F.INFO.KIND == FileKind::REGULAR || F.INFO.KIND == FileKind::DIRECTORY)
        throw ToolError{name + ": was replaced while it was opened; not written"};
    F.TTY = is_terminal(F.FD);
    return F;
}

TempTarget::~TempTarget() { discard(*this); }

namespace {

// A named temporary file beside the target, guarded from the moment it exists.
int create_named(TempTarget& T, const std::string& prefix, int fd) {
    // Held from making the file to guarding it: a signal between them would leave it.
    hold_signals();
    std::string temp;
    int err =
        fd < 0 ? create_temporary(prefix, temp, fd) : link_unnamed_temporary(fd, prefix, temp);
    if (err == 0) {
        T.GUARD = guard_file(temp);
        if (T.GUARD == NO_GUARD) {
            // Never left unguarded: more files at once than the table holds.
            remove_name(temp);
            err = EMFILE;
        }
    }
    if (err == 0) {
        T.TEMP = temp;
        T.FILE.FD = fd;
        T.FILE.OWNED = true;
    }
    let_signals();
    return err;
}

}  // namespace

void create_beside(TempTarget& T, const std::string& target, uint32_t mode) {
    T.TARGET = target;
    T.TEMP.clear();
    T.FILE.NAME = target;
    T.FILE.INFO.KIND = FileKind::REGULAR;
    T.DONE = false;
    // Where the file system allows it the file has no name until it is whole, and then
    // only the target's: an ending signal leaves nothing, and the directory changes once.
    int fd = -1;
    T.UNNAMED = create_unnamed(directory_of(target), mode, fd) == 0;
    if (T.UNNAMED) {
        T.FILE.FD = fd;
        T.FILE.OWNED = true;
        return;
    }
    if (const int err = create_named(T, directory_of(target) + "/.flosk-", -1))
        fail(target, err, "cannot create a temporary file beside it");
}

void commit(TempTarget& T, const ToolFile* like, bool replace) {
    ToolFile& F = T.FILE;
    // Owner, group and mode are set where the file was not made with them already.
    FileInfo made;
    if (const int err = describe_fd(F.FD, made)) fail(T.TARGET, err);
    uint32_t mode = 0666 & ~creation_mask();
    bool owner_set = false;
    if (like != nullptr) {
        // As gzip and zstd keep them: root gives both ids, anyone else the group, when
        // they belong to it. Neither is an error when refused. The mode comes after, since
        // a change of owner may clear bits of it.
        owner_set = made.OWNER != like->INFO.OWNER || made.GROUP != like->INFO.GROUP;
        if (owner_set && set_owner(F.FD, like->INFO.OWNER, like->INFO.GROUP) != 0)
            set_owner(F.FD, -1, like->INFO.GROUP);
        mode = like->INFO.MODE & 0777;
    }
    if (owner_set || made.MODE != mode) {
        if (const int err = set_mode(F.FD, mode)) fail(T.TARGET, err);
    }
    // The times are a courtesy: a file system may refuse them.
    if (like != nullptr) set_times(F.FD, like->INFO.ACCESSED, like->INFO.MODIFIED);
    if (T.UNNAMED) {
        // The link itself refuses an existing target.
        int err = link_unnamed(F.FD, T.TARGET);
        if (err == 0) {
            T.DONE = true;
            const int fd = F.FD;
            F.FD = -1;
            F.OWNED = false;
            if (const int closed = close_fd(fd)) {
                remove_name(T.TARGET);  // nothing was there before it
                fail(T.TARGET, closed);
            }
            return;
        }
        if (err == EEXIST && replace) {
            // Replaced as a named file is: a name of its own beside it, renamed over it.
            const int fd = F.FD;
            F.FD = -1;
            F.OWNED = false;
            err = create_named(T, directory_of(T.TARGET) + "/.flosk-", fd);
            if (err != 0) close_fd(fd);
            T.UNNAMED = false;
        }
        if (err == EEXIST) throw ToolError{T.TARGET + ": already exists; not overwritten (use -f)"};
        if (err != 0) fail(T.TARGET, err);
    }
    const int fd = F.FD;
    F.FD = -1;
    F.OWNED = false;
    if (const int err = close_fd(fd)) fail(T.TARGET, err);
    hold_signals();
    const int err = rename_file(T.TEMP, T.TARGET, replace);
    if (err == 0) {
        release_file(T.GUARD);
        T.DONE = true;
    }
    let_signals();
    if (err == EEXIST) throw ToolError{T.TARGET + ": already exists; not overwritten (use -f)"};
    if (err != 0) fail(T.TARGET, err);
}

void discard(TempTarget& T) {
    if (T.DONE) return;
    close_owned(T.FILE);
    T.DONE = true;
    if (T.UNNAMED || T.TEMP.empty()) return;  // nothing of it has a name
    hold_signals();
    remove_name(T.TEMP);
    release_file(T.GUARD);
    let_signals();
}

bool name_exists(const std::string& path) {
    FileInfo info;
    return describe_path(path, false, info) == 0;
}

void remove_file(const std::string& path) {
    if (const int err = remove_name(path)) fail(path, err, "cannot remove it");
}

}  // namespace unflosk
