/*
 * Implements file access on POSIX calls, with emphasis on getting data and names onto the disk.
 * Flushing a file does not secure its name, so the durable operations also flush the folder that
 * holds it, through sync_parent. write_file_atomically ties this together: it fills a temporary
 * file beside the target, flushes and closes it, renames it over the target and then flushes the
 * folder. Failures come back as false, none or an error code, and errno is cleared before steps
 * whose error is reported from it.
 */
#include "core/base/posix_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/base/atomic_file.hpp"

namespace zorbel {
namespace {

namespace fs = std::filesystem;

// O_NONBLOCK: a named pipe must not stop a flush, it has nothing to flush anyway.
int open_for_sync(const fs::path& path) {
    // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link.
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
}

bool flush(int fd) {
    if (::fsync(fd) == 0) return true;
    return errno == EINVAL;  // this kind of file or file system cannot be flushed
}

fs::path holder_of(const fs::path& path) {
    fs::path clean = path.lexically_normal();
    // A trailing slash leaves an empty file name, so "a/b/" is first cut to "a/b" and its holder
    // becomes "a". A bare "x" has no parent and gives ".".
    if (!clean.has_filename() && clean.has_relative_path()) clean = clean.parent_path();
    fs::path parent = clean.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

bool UniqueFd::close() {
    if (fd_ < 0) return true;
    const int rc = ::close(fd_);
    // Cleared even when close fails: Linux has released the number by then, and a second close
    // could hit a descriptor opened since.
    fd_ = -1;
    return rc == 0;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        // Treating 0 as failure keeps the loop from spinning without progress.
        if (n <= 0) return false;
        // write may take only part of the bytes, so the loop continues with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool sync_path(const fs::path& path) {
    UniqueFd fd(open_for_sync(path));
    if (fd.get() < 0) return false;
    return flush(fd.get()) && fd.close();
}

bool sync_parent(const fs::path& path) { return sync_path(holder_of(path)); }

bool sync_tree(const fs::path& root) {
    std::error_code ec;
    std::vector<fs::path> files;
    std::vector<fs::path> folders;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        // Looks at the entry itself, so symbolic links are neither files nor folders here and are
        // left out.
        const fs::file_status st = it->symlink_status(ec);
        if (ec) return false;
        if (fs::is_regular_file(st)) files.push_back(it->path());
        if (fs::is_directory(st)) folders.push_back(it->path());
    }
    // A failed step ends the loop through its condition, so the error is picked up here.
    if (ec) return false;
    // Start the write-back of every file first, so the disk works on all of them while the
    // flushes below wait one by one.
    for (const fs::path& f : files) {
        UniqueFd fd(open_for_sync(f));
        // Only a head start whose result is ignored; sync_path below reports any failure.
        if (fd.get() >= 0) ::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    for (const fs::path& f : files)
        if (!sync_path(f)) return false;
    for (const fs::path& d : folders)
        if (!sync_path(d)) return false;
    return sync_path(root);
}

bool create_directories_durably(const fs::path& dir) {
    std::error_code ec;
    std::vector<fs::path> created;  // innermost first
    // Collects the missing levels before they are created. If only "a" exists, "a/b/c" records
    // "a/b/c" and then "a/b", whose holders "a/b" and "a" are flushed below.
    for (fs::path p = dir.lexically_normal(); !p.empty() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path()) {
        created.push_back(p);
        // A root is its own parent, so the walk would not end without this.
        if (p == p.parent_path()) break;
    }
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir, ec)) return false;
    bool ok = true;
    // sync_parent stands first so that every level is flushed even after one has failed.
    for (const fs::path& p : created) ok = sync_parent(p) && ok;
    return ok;
}

std::FILE* open_stdio_file(const fs::path& path, const char* mode) { return std::fopen(path.c_str(), mode); }

int open_file(const fs::path& path, int flags, int mode) {
    return ::open(path.c_str(), flags, static_cast<mode_t>(mode));
}

long read_file_at(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
    // pread leaves the file position alone. It may return fewer bytes than asked, 0 at the end of
    // the file or -1 on error.
    return static_cast<long>(::pread(fd, buffer, size, static_cast<off_t>(offset)));
}

// Stricter than flush() above: EINVAL counts as failure here.
bool flush_file(int fd) { return ::fsync(fd) == 0; }

// F_SETFL replaces the changeable status flags, so others such as O_NONBLOCK are cleared.
bool append_from_now(int fd) { return ::fcntl(fd, F_SETFL, O_APPEND) == 0; }

void advise_sequential(int fd) { ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); }

void start_write_back(int fd, std::uint64_t offset, std::uint64_t size) {
    ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
}

std::optional<FileFacts> file_facts(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    FileFacts facts;
    facts.regular = S_ISREG(st.st_mode);
    // True only with a single hard link and when the effective user owns the file.
    facts.sole_name = st.st_nlink == 1 && st.st_uid == ::geteuid();
    facts.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return facts;
}

std::optional<DiskRoom> disk_room(const fs::path& path) {
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0) return std::nullopt;
    DiskRoom room;
    // f_bavail counts blocks open to unprivileged users in units of f_frsize: 1000 blocks of 4096
    // give 4096000 bytes.
    room.bytes = std::uint64_t(vfs.f_bavail) * vfs.f_frsize;
    // A total of 0 means the file system gives no file count, so files keeps its default.
    if (vfs.f_files != 0) room.files = vfs.f_favail;
    return room;
}

std::optional<std::string> env_utf8(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    // Copied, because a later change to the environment may invalidate the pointer. A variable set
    // to nothing gives "", not none.
    return std::string(v);
}

// An existing target file is replaced in one step; both paths must be on the same file system.
bool rename_file(const fs::path& from, const fs::path& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

bool remove_file(const fs::path& path) { return ::unlink(path.c_str()) == 0; }

bool remove_tree(const fs::path& path) {
    std::error_code ec;
    // A path that does not exist is no error, so the result is then true.
    fs::remove_all(path, ec);
    return !ec;
}

bool set_file_mode(const fs::path& path, int mode) { return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0; }

namespace {

// Falls back to EIO when errno is 0, so a failure can never be returned as a success code.
std::error_code last_error() { return std::error_code(errno != 0 ? errno : EIO, std::generic_category()); }

// A new file beside `target` that no one else can have opened: its name is unique to this process
// and this call, and O_EXCL refuses a name that exists anyway (a leftover, or a planted link).
int open_new_temp(const fs::path& target, int mode, fs::path& temp) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Staying in the target's folder keeps the later rename within one file system.
        temp = target;
        temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              static_cast<mode_t>(mode));
        // Only a name clash is worth another try; other errors are returned with errno intact.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

WriteResult write_file_atomically(const fs::path& path, const FileFiller& fill, Durability durability, int mode) {
    const bool durable = durability == Durability::durable;
    fs::path temp;
    UniqueFd fd(open_new_temp(path, mode, temp));
    if (fd.get() < 0) return {last_error()};
    std::error_code failed;
    const bool filled = fill([&](std::span<const std::uint8_t> piece) {
        errno = 0;
        if (write_all(fd.get(), {reinterpret_cast<const char*>(piece.data()), piece.size()})) return true;
        // Keeps the first error, even if the filler goes on writing after a failed piece.
        if (!failed) failed = last_error();
        return false;
    });
    // The filler stopped without a write error, so the file is abandoned as cancelled.
    if (!filled && !failed) failed = std::make_error_code(std::errc::operation_canceled);
    errno = 0;
    if (!failed && durable && !flush(fd.get())) failed = last_error();
    errno = 0;
    // Closing comes before the rename because close can still report a write error, and the old
    // target must survive that.
    if (!fd.close() && !failed) failed = last_error();
    errno = 0;
    if (!failed && ::rename(temp.c_str(), path.c_str()) != 0) failed = last_error();
    if (failed) {
        ::unlink(temp.c_str());
        return {failed};
    }
    // The new name is only on the disk once the folder holding it is.
    errno = 0;
    // An error here comes after the rename, so the new content is already in place although its
    // durability is not confirmed.
    if (durable && !sync_parent(path)) return {last_error()};
    return {};
}

}  // namespace zorbel
