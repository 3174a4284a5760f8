#include "core/zip/zip_extract.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <numeric>
#include <string>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include "core/base/posix_file.hpp"
#include "core/base/utf8_text.hpp"
#include "core/zip/zip_directory.hpp"
#include "core/zip/zip_entry_name.hpp"

namespace zorbel {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t SIG_LOCAL = 0x04034b50;
constexpr std::size_t LOCAL_SIZE = 30;
constexpr std::size_t READ_BLOCK = 256 * 1024;
constexpr std::size_t OUT_BLOCK = 256 * 1024;
// Each file costs at least a block beyond its bytes; counted so many tiny files cannot fill the disk.
constexpr std::uint64_t PER_ENTRY_OVERHEAD = 4096;

std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) { return le16(p) | (std::uint32_t(le16(p + 2)) << 16); }

// Reads exactly `size` bytes at `offset`, going on after short reads; false at the end of the file
// or on an error.
bool read_exact(int fd, unsigned char* buffer, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        const long n = read_file_at(fd, buffer, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buffer += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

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

Kind kind_of(const ZipDirEntry& e) {
    if (e.name_is_folder()) return Kind::Folder;
    if (e.unix_mode && (*e.unix_mode & S_IFMT) != 0) {
        if (S_ISDIR(*e.unix_mode)) return Kind::Folder;
        if (!S_ISREG(*e.unix_mode)) return Kind::Other;  // links, devices, pipes
    }
    return Kind::File;
}

mode_t file_mode(const ZipDirEntry& e) { return static_cast<mode_t>(installed_file_mode(e.unix_mode)); }

// Where an entry's data lies in the file. The local header only tells how far its name and extra
// field reach; the sizes, the method and the CRC-32 are the central directory's.
struct DataRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

enum class Fault { None, Damaged, Write };

// Finds the data of `e` behind its local header; none when the header is missing or cut off.
std::optional<DataRange> data_range(int fd, const ZipDirEntry& e) {
    unsigned char h[LOCAL_SIZE];
    if (!read_exact(fd, h, LOCAL_SIZE, e.local_offset) || le32(h) != SIG_LOCAL)
        return std::nullopt;
    const std::uint64_t start = e.local_offset + LOCAL_SIZE + le16(h + 26) + le16(h + 28);
    if (e.compressed_size > UINT64_MAX - start) return std::nullopt;
    return DataRange{start, start + e.compressed_size};
}

// Unpacks one entry's data by its method into `out`: never more bytes than the directory declares,
// and exactly those bytes with its CRC-32, or the package is damaged.
class EntryCopy {
public:
    EntryCopy(int in, const ZipDirEntry& e, int out) : in_(in), e_(e), out_(out) {}
    ~EntryCopy() {
        if (z_ready_) inflateEnd(&z_);
        if (zstd_) ZSTD_freeDCtx(zstd_);
    }
    EntryCopy(const EntryCopy&) = delete;
    EntryCopy& operator=(const EntryCopy&) = delete;

    Fault run(const DataRange& range) {
        if (e_.method == 0 && e_.compressed_size != e_.size) return Fault::Damaged;
        if (e_.method == 8) {
            z_ready_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK;
            if (!z_ready_) return Fault::Damaged;
        }
        if (e_.method == 93) {
            zstd_ = ZSTD_createDCtx();
            if (!zstd_) return Fault::Damaged;
        }
        std::vector<unsigned char> in(READ_BLOCK);
        out_buf_.resize(OUT_BLOCK);
        for (std::uint64_t at = range.start; at < range.end;) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), range.end - at));
            if (!read_exact(in_, in.data(), want, at)) return Fault::Damaged;
            at += want;
            if (const Fault f = decode(in.data(), want); f != Fault::None) return f;
        }
        // Stored data has no end of its own; a compressed stream must have said it is complete.
        if (e_.method != 0 && !ended_) return Fault::Damaged;
        if (written_ != e_.size || crc_ != e_.crc32) return Fault::Damaged;
        return Fault::None;
    }

private:
    Fault emit(const unsigned char* data, std::size_t size) {
        if (size > e_.size - written_) return Fault::Damaged;  // more than declared
        crc_ = libdeflate_crc32(crc_, data, size);
        written_ += size;
        return write_all(out_, std::string_view(reinterpret_cast<const char*>(data), size)) ? Fault::None : Fault::Write;
    }

    Fault decode(const unsigned char* data, std::size_t size) {
        if (e_.method == 0) return emit(data, size);
        if (e_.method == 8) {
            if (ended_) return Fault::None;  // bytes after the stream's end carry nothing
            z_.next_in = const_cast<Bytef*>(data);
            z_.avail_in = static_cast<uInt>(size);
            while (!ended_) {
                z_.next_out = out_buf_.data();
                z_.avail_out = static_cast<uInt>(out_buf_.size());
                const int rc = inflate(&z_, Z_NO_FLUSH);
                const std::size_t produced = out_buf_.size() - z_.avail_out;
                if (produced)
                    if (const Fault f = emit(out_buf_.data(), produced); f != Fault::None) return f;
                if (rc == Z_STREAM_END) ended_ = true;
                else if (rc != Z_OK && rc != Z_BUF_ERROR) return Fault::Damaged;
                if (z_.avail_in == 0 && z_.avail_out != 0) break;  // everything given is used
                if (rc == Z_BUF_ERROR && produced == 0) break;
            }
            return Fault::None;
        }
        // Zstandard: frames may follow one another until the data ends.
        ZSTD_inBuffer input{data, size, 0};
        for (;;) {
            ZSTD_outBuffer output{out_buf_.data(), out_buf_.size(), 0};
            const std::size_t ret = ZSTD_decompressStream(zstd_, &output, &input);
            if (ZSTD_isError(ret)) return Fault::Damaged;
            if (output.pos)
                if (const Fault f = emit(out_buf_.data(), output.pos); f != Fault::None) return f;
            ended_ = ret == 0;
            if (input.pos == input.size && output.pos < output.size) break;
        }
        return Fault::None;
    }

    int in_;
    const ZipDirEntry& e_;
    int out_;
    std::vector<unsigned char> out_buf_;
    z_stream z_{};
    bool z_ready_ = false;
    ZSTD_DCtx* zstd_ = nullptr;
    bool ended_ = false;
    std::uint64_t written_ = 0;
    std::uint32_t crc_ = 0;
};

Fault copy_entry(int in, const ZipDirEntry& e, const DataRange& range, const fs::path& out) {
    UniqueFd file(open_file(out, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, file_mode(e)));
    if (file.get() < 0) return Fault::Write;
    const Fault f = EntryCopy(in, e, file.get()).run(range);
    if (f != Fault::None) return f;
    return file.close() ? Fault::None : Fault::Write;
}

OpResult failure(Fault f) {
    return OpResult::failure(f == Fault::Write ? MSG_WRITE_FAILED : MSG_PACKAGE_DAMAGED);
}

}  // namespace

int installed_file_mode(std::optional<std::uint32_t> unix_mode) {
    if (!unix_mode) return 0644;
    return static_cast<int>((*unix_mode & 0755) | 0600);
}

// The central directory decides everything about an entry: where its local header is, its sizes,
// method and CRC-32. A local header only says how long its name and extra field are, so one that
// claims other sizes (a Zip64 field of a petabyte, say) cannot turn a sound package away.
OpResult extract_zip(const fs::path& archive_path, const fs::path& dest) {
    auto dir = read_zip_directory(archive_path);
    // A package without a single entry installs nothing: not a package.
    if (!dir || dir->entries.empty()) return OpResult::failure(MSG_PACKAGE_UNREADABLE);
    if (!fits_free_space(dest, *dir)) return OpResult::failure(MSG_WRITE_FAILED);
    UniqueFd in(open_file(archive_path, O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return OpResult::failure(MSG_PACKAGE_UNREADABLE);

    // Entries are unpacked by their position in the file, which reads it front to back.
    const auto& entries = dir->entries;
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t x, std::size_t y) { return entries[x].local_offset < entries[y].local_offset; });

    // Every entry's header and data lie before the next entry's header, and the last before the
    // directory. Two records sharing bytes are an overlap trick (one small package unpacking to
    // terabytes), not a package.
    std::vector<DataRange> ranges(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        const ZipDirEntry& e = entries[order[i]];
        if (!is_supported(e)) return OpResult::failure(MSG_PACKAGE_DAMAGED);
        const std::uint64_t limit = i + 1 < order.size() ? entries[order[i + 1]].local_offset : dir->cd_offset;
        if (e.local_offset >= limit) return OpResult::failure(MSG_PACKAGE_UNREADABLE);
        const auto range = data_range(in.get(), e);
        if (!range) return OpResult::failure(MSG_PACKAGE_DAMAGED);
        if (range->end > limit) return OpResult::failure(MSG_PACKAGE_UNREADABLE);
        ranges[order[i]] = *range;
    }

    // Directory order decides which of two same-named files is kept: the later one.
    std::vector<std::optional<fs::path>> rel(entries.size());
    std::unordered_map<std::string, std::size_t> last_writer;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        rel[i] = safe_entry_path(entries[i].name);
        if (rel[i] && !entries[i].name_is_folder()) last_writer[path_to_utf8(*rel[i])] = i;
    }

    advise_sequential(in.get());
    for (std::size_t index : order) {
        const ZipDirEntry& e = entries[index];
        if (!rel[index]) continue;
        fs::path out = dest / *rel[index];
        std::error_code ec;
        const Kind kind = kind_of(e);
        if (kind == Kind::Folder) {
            fs::create_directories(out, ec);
            continue;
        }
        if (kind == Kind::Other || last_writer[path_to_utf8(*rel[index])] != index) continue;
        fs::create_directories(out.parent_path(), ec);
        if (const Fault f = copy_entry(in.get(), e, ranges[index], out); f != Fault::None) return failure(f);
    }
    return OpResult::success();
}

}  // namespace zorbel
