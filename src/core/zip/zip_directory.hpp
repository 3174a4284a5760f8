#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zorbel {

// One central-directory record, as declared by the archive.
struct ZipDirEntry {
    std::string name;                 // decoded to UTF-8 (decode_entry_name)
    std::uint64_t local_offset = 0;   // where its local header starts
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;           // declared uncompressed size
    std::uint32_t crc32 = 0;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::optional<std::uint32_t> unix_mode;  // st_mode bits when the archive was made on Unix
    bool encrypted() const { return flags & 1; }
    bool name_is_folder() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
};

struct ZipDirectory {
    std::vector<ZipDirEntry> entries;  // central-directory order
    std::uint64_t total_size = 0;      // sum of declared uncompressed sizes (saturating)
    std::uint64_t cd_offset = 0;       // where the central directory starts: every entry's data ends before it
};

// Reads the end record and the central directory. None for anything that is not a single-disk
// ZIP with a consistent directory (truncated, spanned, counts that do not fit the file).
std::optional<ZipDirectory> read_zip_directory(const std::filesystem::path& archive);

// Upper bound on entries we accept: far above any real game, low enough that a hostile
// directory cannot make us hold gigabytes of records in memory.
inline constexpr std::size_t MAX_ZIP_ENTRIES = 400'000;

}  // namespace zorbel
