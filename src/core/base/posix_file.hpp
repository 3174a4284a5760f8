#pragma once
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/posix_flags.hpp"

namespace zorbel {

// Owns one open file descriptor and closes it once.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd() { close(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    void reset(int fd) {
        close();
        fd_ = fd;
    }
    // False when the close itself reports a failure (data may not have reached the disk).
    bool close();

private:
    int fd_;
};

// Writes every byte, going on after short writes and interrupted calls; false on a write error.
bool write_all(int fd, std::string_view bytes);

// Durability on disk. A rename or a new name only survives a power cut once the folder that
// holds it has been flushed, and file contents only once the file has been. A file system that
// cannot flush a folder counts as done: nothing more can be asked of it.

// Flushes one file or folder (not following a link); false when the flush failed.
bool sync_path(const std::filesystem::path& path);
// Flushes the folder holding `path`: after a rename, a creation or a removal of `path`.
bool sync_parent(const std::filesystem::path& path);
// Flushes every file and folder below `root`, and `root` itself. Links are not followed.
bool sync_tree(const std::filesystem::path& root);
// Creates `dir` with its missing ancestors and flushes the folders their names were added to.
bool create_directories_durably(const std::filesystem::path& dir);

// The calls below take the POSIX meaning on every system; each system's file makes them with its own
// calls (posix_file.cpp here, posix_file_windows.cpp on Windows, where paths go out as UTF-16).

// fopen(3) on a path.
std::FILE* open_stdio_file(const std::filesystem::path& path, const char* mode);
// open(2) on a path: -1 with errno set on failure. Files are always binary; a mode the system has no
// use for is ignored.
int open_file(const std::filesystem::path& path, int flags, int mode = 0644);
// read(2) at an offset, leaving the file position alone (pread(2)).
long read_file_at(int fd, void* buffer, std::size_t size, std::uint64_t offset);
// fsync(2): true when the file's data and size reached the disk.
bool flush_file(int fd);
// From now on every write goes to the end of the file (O_APPEND on an open file).
bool append_from_now(int fd);
// Tells the system that the file is about to be read once from start to end.
void advise_sequential(int fd);
// Starts writing `size` bytes from `offset` to the disk without waiting for them
// (sync_file_range(2)); nothing where the system has no such call.
void start_write_back(int fd, std::uint64_t offset, std::uint64_t size);

struct FileFacts {
    bool regular = false;     // a plain file: no folder, device, pipe or socket
    bool sole_name = false;   // one name only (no hard link elsewhere), and owned by this user
    std::uint64_t size = 0;
};
// What the open file is; none when the system could not tell.
std::optional<FileFacts> file_facts(int fd);

struct DiskRoom {
    std::uint64_t bytes = 0;                // free for this user
    std::optional<std::uint64_t> files;     // new files allowed; none when unlimited
};
// Room left on the file system holding `path`; none when the system could not tell.
std::optional<DiskRoom> disk_room(const std::filesystem::path& path);

// getenv(3) as UTF-8 text (Windows keeps its environment in UTF-16); none when unset.
std::optional<std::string> env_utf8(const char* name);

// On Windows a virus scanner, the search indexer or an open Explorer window often holds a handle on
// a new file for a moment, and a rename or a removal of it (or of a folder above it) is refused
// meanwhile. The three calls below try again there for up to RETRY_LIMIT_MS when the refusal is a
// sharing, lock or access one; elsewhere they make one attempt.
inline constexpr int RETRY_LIMIT_MS = 2000;

// rename(2): replaces `to` in one step when it exists. Folders too, to a name that is free.
bool rename_file(const std::filesystem::path& from, const std::filesystem::path& to);
// unlink(2), errors ignored by callers that only tidy up.
bool remove_file(const std::filesystem::path& path);
// Removes `path` with everything under it (no link is followed); true when nothing is left there.
bool remove_tree(const std::filesystem::path& path);
// chmod(2); true where the system keeps no such modes.
bool set_file_mode(const std::filesystem::path& path, int mode);

}  // namespace zorbel
