// src/platform/posix_io.h -- the system's file and terminal calls for both programs. Each
// returns 0 or the system's error number and never throws: unflosk turns an error into its
// Failure, flosk into a message that names the file and the reason.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace unflosk {

inline constexpr int STANDARD_INPUT = 0;
inline constexpr int STANDARD_OUTPUT = 1;
inline constexpr int STANDARD_ERROR = 2;

enum class FileKind : uint8_t {
    REGULAR,
    DIRECTORY,
    SYMLINK,  // only from describe_path without following links
    FIFO,
    CHAR_DEVICE,
    BLOCK_DEVICE,
    SOCKET,
    OTHER,
};

// Mode bits beside the permission bits 0777.
inline constexpr uint32_t SET_USER_ID = 04000;
inline constexpr uint32_t SET_GROUP_ID = 02000;
inline constexpr uint32_t STICKY = 01000;

struct FileTime {
    int64_t SEC = 0;
    int64_t NSEC = 0;  // 0..999,999,999
};

struct FileInfo {
    FileKind KIND = FileKind::OTHER;
    uint64_t DEVICE = 0;  // with INODE, which file this is, whatever name reached it
    uint64_t INODE = 0;
    uint32_t MODE = 0;    // permission bits with the set-ID and sticky bits: 0..07777
    uint64_t LINKS = 0;   // how many names the file has
    int64_t SIZE = 0;     // a regular file's length in bytes; 0 for any other kind
    uint32_t OWNER = 0;   // user and group ids
    uint32_t GROUP = 0;
    FileTime ACCESSED;
    FileTime MODIFIED;
};

// The one meaning of "the same file": the same device and inode.
bool same_file(const FileInfo& A, const FileInfo& B);

enum class Access : uint8_t { READ, WRITE, READ_WRITE };

struct OpenHow {
    Access ACCESS = Access::READ;
    bool CREATE = false;     // a missing file is made, mode 0666 less the umask
    bool NO_FOLLOW = false;  // a symbolic link as the last component is refused (ELOOP)
    bool NO_BLOCK = false;   // opening a FIFO without a writer, or a device, does not wait;
                             // set_blocking makes the reads wait again
    bool DIRECTORY = false;  // only a directory opens (ENOTDIR otherwise)
};

// Every call below is made again when a signal interrupts it. Opened descriptors are
// closed on exec and never become a controlling terminal.
int open_file(const std::string& path, const OpenHow& how, int& fd);
int describe_fd(int fd, FileInfo& info);
int describe_path(const std::string& path, bool follow_links, FileInfo& info);
// Reads until n bytes are in, or the end of the file: got < n only at the end.
int read_fully(int fd, uint8_t* bytes, int64_t n, int64_t& got);
// Writes all n bytes; a write that stores nothing is EIO.
int write_fully(int fd, const uint8_t* bytes, int64_t n);
// Cuts the file at its current position.
int cut_at_position(int fd);
int set_blocking(int fd);
int close_fd(int fd);
int remove_name(const std::string& path);
// With replace false an existing target is refused with EEXIST by the rename itself, so
// nothing can appear under the name between a check and the rename. Where the file system
// cannot do that (no RENAME_NOREPLACE, no hard links), the target is checked just before.
int rename_file(const std::string& from, const std::string& to, bool replace);
// A new file named prefix and six random characters, readable and writable by its owner
// alone; path is its name.
int create_temporary(const std::string& prefix, std::string& path, int& fd);
// A new file in the directory dir that has no name at all (O_TMPFILE), with the
// permission bits mode less the umask: nothing of it is left if the process ends before
// link_unnamed names it, and no one can open it meanwhile. An error (EOPNOTSUPP, EISDIR,
// ...) where the file system or the system cannot make one: make a named one instead.
int create_unnamed(const std::string& dir, uint32_t mode, int& fd);
// Names the unnamed file fd path; an existing path is refused (EEXIST), never replaced.
int link_unnamed(int fd, const std::string& path);
// The same under a new name, prefix and six random characters; path is that name.
int link_unnamed_temporary(int fd, const std::string& prefix, std::string& path);
// -1 leaves that id as it is. Root may set any owner; others may set a group they belong to.
int set_owner(int fd, int64_t owner, int64_t group);
int set_mode(int fd, uint32_t mode);
int set_times(int fd, const FileTime& accessed, const FileTime& modified);
// The names in a directory, without "." and "..", in byte order.
int list_directory(const std::string& path, std::vector<std::string>& names);
// The same with what the directory says of each entry's kind, where it says it.
enum class EntryKind : uint8_t {
    DIRECTORY,  // a directory itself, not a symbolic link to one
    SYMLINK,
    OTHER,
    UNKNOWN,    // the file system does not say: describe_path tells
};
struct DirectoryEntry {
    std::string NAME;
    EntryKind KIND = EntryKind::UNKNOWN;
};
int list_entries(const std::string& path, std::vector<DirectoryEntry>& entries);
// The umask, as it was at the first call: reading it sets it for a moment, which threads
// making files at the same time would see, so it is read once.
uint32_t creation_mask();
// Freed blocks of 1 MiB or more go back to the system at once. The C library would keep
// them otherwise, raising its threshold as they are freed, and a run that packs large
// files on many threads would hold far more memory than it uses.
void give_back_large_blocks();
// The processors this process may run on (its affinity), at least 1.
int32_t usable_processors();
// How many descriptors this process may have open at once (RLIMIT_NOFILE), at most
// INT32_MAX.
int32_t open_file_limit();
bool is_terminal(int fd);
int32_t terminal_columns(int fd);  // the width of the terminal on fd; 0 when not known
std::string error_text(int err);   // the system's words for err
// Best effort: text that cannot be written (a closed pipe, a full disk) is dropped.
void write_best_effort(int fd, std::string_view text);
// A standard descriptor that is closed would be taken by the next file opened, and the
// screen's texts or messages written into it: each closed one is held by the null device
// instead, opened so that reading standard input or writing the others still fails, as it
// would have (EBADF).
void open_standard_descriptors();

}  // namespace unflosk
