/*
 * Reads a ZIP archive's central directory into a list of entries without touching the compressed
 * data. It finds the end record near the end of the file, follows it to a Zip64 record when one is
 * announced, checks the directory's range against the file size, loads the directory in one read
 * and walks its records. Sizes and offsets that overflow 32 bits are filled from each entry's
 * extra field. A directory record that fails a check gives up the whole archive, not just the
 * entry.
 */
#include "core/zip/zip_directory.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "core/base/posix_file.hpp"
#include "core/zip/zip_entry_name.hpp"

namespace zorbel {
namespace {

constexpr std::uint32_t SIG_EOCD = 0x06054b50;
constexpr std::uint32_t SIG_ZIP64_LOCATOR = 0x07064b50;
constexpr std::uint32_t SIG_ZIP64_EOCD = 0x06064b50;
constexpr std::uint32_t SIG_CENTRAL = 0x02014b50;
constexpr std::size_t EOCD_SIZE = 22;
constexpr std::size_t CENTRAL_SIZE = 46;
constexpr std::uint8_t HOST_UNIX = 3;

// ZIP numbers are stored low byte first, so the bytes 50 4B 05 06 read as 0x06054B50, the value in
// SIG_EOCD.
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) { return le16(p) | (std::uint32_t(le16(p + 2)) << 16); }
std::uint64_t le64(const unsigned char* p) { return le32(p) | (std::uint64_t(le32(p + 4)) << 32); }

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool read_at(std::FILE* f, std::uint64_t offset, void* buf, std::size_t len) {
    // A larger offset would turn negative in the cast to off_t.
    if (offset > std::uint64_t(std::numeric_limits<off_t>::max())) return false;
    if (fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    return std::fread(buf, 1, len, f) == len;
}

struct EndRecord {
    std::uint64_t entries = 0;
    std::uint64_t cd_size = 0;
    std::uint64_t cd_offset = 0;
};

std::optional<EndRecord> find_end_record(std::FILE* f, std::uint64_t file_size) {
    if (file_size < EOCD_SIZE) return std::nullopt;
    // The record is 22 bytes plus a comment of at most 65535, so it must start within the last
    // 65557 bytes.
    std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, EOCD_SIZE + 0xFFFF));
    std::vector<unsigned char> buf(tail);
    std::uint64_t tail_start = file_size - tail;
    if (!read_at(f, tail_start, buf.data(), tail)) return std::nullopt;
    // Searches backwards so the last fitting record wins. The first i is tail - 22, the last is 0;
    // testing before the decrement keeps the unsigned index from wrapping inside the loop.
    for (std::size_t i = tail - EOCD_SIZE + 1; i-- > 0;) {
        const unsigned char* p = buf.data() + i;
        if (le32(p) != SIG_EOCD) continue;
        if (i + EOCD_SIZE + le16(p + 20) > tail) continue;  // comment runs past the end: not the record
        std::uint16_t disk = le16(p + 4), cd_disk = le16(p + 6);
        std::uint16_t on_disk = le16(p + 8), total = le16(p + 10);
        EndRecord rec{total, le32(p + 12), le32(p + 16)};
        std::uint64_t eocd_pos = tail_start + i;
        // All ones in a field means the real value did not fit and is in the Zip64 record.
        bool zip64 = total == 0xFFFF || on_disk == 0xFFFF || rec.cd_size == 0xFFFFFFFF ||
                     rec.cd_offset == 0xFFFFFFFF || disk == 0xFFFF || cd_disk == 0xFFFF;
        unsigned char loc[20];
        // The locator sits directly before the end record and holds the position of the Zip64
        // record; it is honoured even when no field is all ones.
        bool has_locator = eocd_pos >= 20 && read_at(f, eocd_pos - 20, loc, 20) && le32(loc) == SIG_ZIP64_LOCATOR;
        if (has_locator) {
            if (le32(loc + 16) > 1 || le32(loc + 4) != 0) return std::nullopt;  // spanned archive
            unsigned char z[56];
            if (!read_at(f, le64(loc + 8), z, sizeof z) || le32(z) != SIG_ZIP64_EOCD) return std::nullopt;
            if (le32(z + 16) != 0 || le32(z + 20) != 0 || le64(z + 24) != le64(z + 32)) return std::nullopt;
            return EndRecord{le64(z + 32), le64(z + 40), le64(z + 48)};
        }
        if (zip64) return std::nullopt;
        if (disk != 0 || cd_disk != 0 || on_disk != total) return std::nullopt;  // spanned archive
        return rec;
    }
    return std::nullopt;
}

// Replaces 0xFFFFFFFF fields from the Zip64 extra field, in the order the format fixes.
bool apply_zip64_extra(const unsigned char* extra, std::size_t len, ZipDirEntry& e, bool need_size,
                       bool need_csize, bool need_offset) {
    std::size_t pos = 0;
    while (pos + 4 <= len) {
        std::uint16_t id = le16(extra + pos), size = le16(extra + pos + 2);
        if (pos + 4 + size > len) break;
        if (id == 0x0001) {
            const unsigned char* p = extra + pos + 4;
            std::size_t left = size;
            // Only fields that were all ones are present, with no gaps: if just size and offset
            // are needed, bytes 0-7 are the size and 8-15 the offset.
            auto take = [&](std::uint64_t& field) {
                if (left < 8) return false;
                field = le64(p);
                p += 8;
                left -= 8;
                return true;
            };
            if (need_size && !take(e.size)) return false;
            if (need_csize && !take(e.compressed_size)) return false;
            if (need_offset && !take(e.local_offset)) return false;
            return true;
        }
        pos += 4 + size;
    }
    // Without a Zip64 block the entry stands only if no field needed one.
    return !(need_size || need_csize || need_offset);
}

}  // namespace

std::optional<ZipDirectory> read_zip_directory(const std::filesystem::path& archive) {
    File f(open_stdio_file(archive, "rb"));
    if (!f) return std::nullopt;
    if (fseeko(f.get(), 0, SEEK_END) != 0) return std::nullopt;
    off_t end = ftello(f.get());
    if (end < 0) return std::nullopt;
    auto file_size = static_cast<std::uint64_t>(end);
    auto rec = find_end_record(f.get(), file_size);
    // Subtracting after the first test avoids a sum that could wrap.
    if (!rec || rec->cd_offset > file_size || rec->cd_size > file_size - rec->cd_offset) return std::nullopt;
    // Every record takes at least 46 bytes, so 10 entries need 460; this also bounds the reserve
    // below before it allocates.
    if (rec->entries > MAX_ZIP_ENTRIES || rec->entries * CENTRAL_SIZE > rec->cd_size) return std::nullopt;

    std::vector<unsigned char> cd(static_cast<std::size_t>(rec->cd_size));
    if (!cd.empty() && !read_at(f.get(), rec->cd_offset, cd.data(), cd.size())) return std::nullopt;

    ZipDirectory dir;
    dir.cd_offset = rec->cd_offset;
    dir.entries.reserve(static_cast<std::size_t>(rec->entries));
    std::size_t pos = 0;
    for (std::uint64_t i = 0; i < rec->entries; ++i) {
        if (pos + CENTRAL_SIZE > cd.size()) return std::nullopt;
        const unsigned char* p = cd.data() + pos;
        if (le32(p) != SIG_CENTRAL) return std::nullopt;
        std::size_t name_len = le16(p + 28), extra_len = le16(p + 30), comment_len = le16(p + 32);
        // Checked before the name and extra field are read, as their lengths come from the file.
        if (pos + CENTRAL_SIZE + name_len + extra_len + comment_len > cd.size()) return std::nullopt;
        ZipDirEntry e;
        std::uint8_t host = p[5];
        e.flags = le16(p + 8);
        e.method = le16(p + 10);
        e.crc32 = le32(p + 16);
        e.compressed_size = le32(p + 20);
        e.size = le32(p + 24);
        std::uint16_t disk_start = le16(p + 34);
        std::uint32_t external = le32(p + 38);
        e.local_offset = le32(p + 42);
        const unsigned char* name = p + CENTRAL_SIZE;
        e.name = decode_entry_name(std::string_view(reinterpret_cast<const char*>(name), name_len));
        // Noted before the extra field overwrites these values.
        bool need_size = e.size == 0xFFFFFFFF, need_csize = e.compressed_size == 0xFFFFFFFF;
        bool need_offset = e.local_offset == 0xFFFFFFFF;
        if (!apply_zip64_extra(name + name_len, extra_len, e, need_size, need_csize, need_offset))
            return std::nullopt;
        if (disk_start != 0 && disk_start != 0xFFFF) return std::nullopt;  // spanned archive
        if (e.local_offset >= file_size) return std::nullopt;
        // Unix hosts keep the file mode in the upper 16 bits: 0x81A40000 gives 0x81A4, octal
        // 100644, a regular file with rw-r--r--.
        if (host == HOST_UNIX && (external >> 16) != 0) e.unix_mode = external >> 16;
        // Saturates instead of wrapping, so a huge sum cannot look small.
        dir.total_size = e.size > std::numeric_limits<std::uint64_t>::max() - dir.total_size
                             ? std::numeric_limits<std::uint64_t>::max()
                             : dir.total_size + e.size;
        dir.entries.push_back(std::move(e));
        pos += CENTRAL_SIZE + name_len + extra_len + comment_len;
    }
    return dir;
}

}  // namespace zorbel
