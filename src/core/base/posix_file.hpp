#pragma once
#include <cstddef>
#include <filesystem>
#include <string_view>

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

}  // namespace zorbel
