#include "core/zip/zip_extract.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <numeric>
#include <string>
#include <unordered_map>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/archive_file.hpp"
#include "core/base/posix_file.hpp"
#include "core/base/utf8_text.hpp"
#include "core/zip/zip_directory.hpp"
#include "core/zip/zip_entry_name.hpp"

namespace zorbel {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t READ_BLOCK = 1 << 20;
// Each file costs at least a block beyond its bytes; counted so many tiny files cannot fill the disk.
constexpr std::uint64_t PER_ENTRY_OVERHEAD = 4096;

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};

bool fits_free_space(const fs::path& dest, const ZipDirectory& dir) {
    const auto room = disk_room(dest);
    if (!room) return true;  // cannot tell: rely on write errors
    std::uint64_t free_bytes = room->bytes;
    std::uint64_t overhead = dir.entries.size() * PER_ENTRY_OVERHEAD;
    if (dir.total_size > free_bytes || overhead > free_bytes - dir.total_size) return false;
    return !room->files || dir.entries.size() <= *room->files;
}

bool is_supported(const ZipDirEntry& e) {
    return !e.encrypted() && (e.method == 0 || e.method == 8 || e.method == 93);
}

enum class Kind { Folder, File, Other };

Kind kind_of(const ZipDirEntry& e, archive_entry* ae) {
    if (e.name_is_folder()) return Kind::Folder;
    if (e.unix_mode && (*e.unix_mode & S_IFMT) != 0) {
        if (S_ISDIR(*e.unix_mode)) return Kind::Folder;
        if (!S_ISREG(*e.unix_mode)) return Kind::Other;
    }
    if (archive_entry_filetype(ae) == AE_IFLNK) return Kind::Other;
    return Kind::File;
}

mode_t file_mode(const ZipDirEntry& e) { return static_cast<mode_t>(installed_file_mode(e.unix_mode)); }

// Streams the current entry into `out`, never past its declared size.
bool copy_entry(archive* a, const ZipDirEntry& e, const fs::path& out) {
    UniqueFd file(open_file(out, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, file_mode(e)));
    if (file.get() < 0) return false;
    std::uint64_t written = 0;
    for (;;) {
        const void* buf = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        int r = archive_read_data_block(a, &buf, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) return false;  // CRC mismatch, truncated or corrupt stream
        if (offset < 0 || std::uint64_t(offset) != written) return false;
        if (size > e.size - written) return false;  // more data than declared
        if (!write_all(file.get(), std::string_view(static_cast<const char*>(buf), size))) return false;
        written += size;
    }
    return written == e.size && file.close();
}

}  // namespace

int installed_file_mode(std::optional<std::uint32_t> unix_mode) {
    if (!unix_mode) return 0644;
    return static_cast<int>((*unix_mode & 0755) | 0600);
}

OpResult extract_zip(const fs::path& archive_path, const fs::path& dest) {
    auto dir = read_zip_directory(archive_path);
    if (!dir) return OpResult::failure(MSG_PACKAGE_UNREADABLE);
    if (!fits_free_space(dest, *dir)) return OpResult::failure(MSG_WRITE_FAILED);

    // The reader walks entries by their position in the file; match them to directory records
    // in that order. Two records sharing one local header are an overlap trick, not a package.
    const auto& entries = dir->entries;
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t x, std::size_t y) { return entries[x].local_offset < entries[y].local_offset; });
    for (std::size_t i = 1; i < order.size(); ++i)
        if (entries[order[i]].local_offset == entries[order[i - 1]].local_offset)
            return OpResult::failure(MSG_PACKAGE_UNREADABLE);

    // Directory order decides which of two same-named files is kept: the later one.
    std::vector<std::optional<fs::path>> rel(entries.size());
    std::unordered_map<std::string, std::size_t> last_writer;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        rel[i] = safe_entry_path(entries[i].name);
        if (rel[i] && !entries[i].name_is_folder()) last_writer[path_to_utf8(*rel[i])] = i;
    }

    std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
    if (!a || archive_read_support_format_zip_seekable(a.get()) != ARCHIVE_OK ||
        open_archive_file(a.get(), archive_path, READ_BLOCK) != ARCHIVE_OK)
        return OpResult::failure(MSG_PACKAGE_UNREADABLE);

    for (std::size_t index : order) {
        const ZipDirEntry& e = entries[index];
        archive_entry* ae = nullptr;
        int r = archive_read_next_header(a.get(), &ae);
        if (r == ARCHIVE_EOF || r < ARCHIVE_WARN || !is_supported(e)) return OpResult::failure(MSG_PACKAGE_DAMAGED);
        if (!rel[index]) continue;
        fs::path out = dest / *rel[index];
        std::error_code ec;
        Kind kind = kind_of(e, ae);
        if (kind == Kind::Folder) {
            fs::create_directories(out, ec);
            continue;
        }
        if (kind == Kind::Other || last_writer[path_to_utf8(*rel[index])] != index) continue;
        if (archive_entry_size_is_set(ae) && std::uint64_t(archive_entry_size(ae)) != e.size)
            return OpResult::failure(MSG_PACKAGE_DAMAGED);
        fs::create_directories(out.parent_path(), ec);
        if (!copy_entry(a.get(), e, out)) return OpResult::failure(MSG_WRITE_FAILED);
    }
    archive_entry* extra = nullptr;
    if (archive_read_next_header(a.get(), &extra) != ARCHIVE_EOF) return OpResult::failure(MSG_PACKAGE_DAMAGED);
    return OpResult::success();
}

}  // namespace zorbel
