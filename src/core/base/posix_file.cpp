#include "core/base/posix_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace zorbel {
namespace {

namespace fs = std::filesystem;

// O_NONBLOCK: a named pipe must not stop a flush, it has nothing to flush anyway.
int open_for_sync(const fs::path& path) {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
}

bool flush(int fd) {
    if (::fsync(fd) == 0) return true;
    return errno == EINVAL;  // this kind of file or file system cannot be flushed
}

fs::path holder_of(const fs::path& path) {
    fs::path clean = path.lexically_normal();
    if (!clean.has_filename() && clean.has_relative_path()) clean = clean.parent_path();
    fs::path parent = clean.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

bool UniqueFd::close() {
    if (fd_ < 0) return true;
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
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
        const fs::file_status st = it->symlink_status(ec);
        if (ec) return false;
        if (fs::is_regular_file(st)) files.push_back(it->path());
        if (fs::is_directory(st)) folders.push_back(it->path());
    }
    if (ec) return false;
    // Start the write-back of every file first, so the disk works on all of them while the
    // flushes below wait one by one.
    for (const fs::path& f : files) {
        UniqueFd fd(open_for_sync(f));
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
    for (fs::path p = dir.lexically_normal(); !p.empty() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path()) {
        created.push_back(p);
        if (p == p.parent_path()) break;
    }
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir, ec)) return false;
    bool ok = true;
    for (const fs::path& p : created) ok = sync_parent(p) && ok;
    return ok;
}

std::FILE* open_stdio_file(const fs::path& path, const char* mode) { return std::fopen(path.c_str(), mode); }

int open_file(const fs::path& path, int flags, int mode) {
    return ::open(path.c_str(), flags, static_cast<mode_t>(mode));
}

long read_file_at(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
    return static_cast<long>(::pread(fd, buffer, size, static_cast<off_t>(offset)));
}

bool flush_file(int fd) { return ::fsync(fd) == 0; }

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
    facts.sole_name = st.st_nlink == 1 && st.st_uid == ::geteuid();
    facts.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return facts;
}

std::optional<DiskRoom> disk_room(const fs::path& path) {
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0) return std::nullopt;
    DiskRoom room;
    room.bytes = std::uint64_t(vfs.f_bavail) * vfs.f_frsize;
    if (vfs.f_files != 0) room.files = vfs.f_favail;
    return room;
}

std::optional<std::string> env_utf8(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

bool rename_file(const fs::path& from, const fs::path& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

bool remove_file(const fs::path& path) { return ::unlink(path.c_str()) == 0; }

bool remove_tree(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    return !ec;
}

bool set_file_mode(const fs::path& path, int mode) { return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0; }

}  // namespace zorbel
