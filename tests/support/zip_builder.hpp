#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zorbel::test {

// One entry of a hand-made ZIP file. Everything a hostile package could lie about can be set.
struct ZipEntry {
    std::string name;   // raw name bytes, written as they are
    std::string data;   // uncompressed content
    std::uint16_t method = 0;  // 0 stored, 8 deflate, 93 zstd
    std::optional<std::uint32_t> unix_mode;  // st_mode; sets "made on Unix"
    bool utf8_flag = false;
    std::optional<std::uint32_t> crc;            // declared CRC-32 instead of the real one
    std::optional<std::uint64_t> declared_size;  // declared uncompressed size instead of the real one
    bool encrypted_flag = false;
    // Sizes and CRC-32 after the data (flag bit 3) instead of in the local header, with 8-byte
    // sizes and a Zip64 field in the local header when `zip64` is set.
    bool data_descriptor = false;
    bool zip64 = false;
    std::optional<std::string> local_name;  // the local header names the entry otherwise
    std::optional<std::uint32_t> local_crc;  // the local header's CRC-32 differs from the directory's
    std::optional<std::uint64_t> local_size;  // the local header's uncompressed size differs from the directory's
};

struct ZipOptions {
    std::uint16_t disk_number = 0;       // non-zero makes a "spanned" archive
    std::optional<std::size_t> truncate_to;  // cut the finished file to this many bytes
    bool duplicate_last_record = false;  // a second directory record pointing at the same data
};

std::string build_zip(const std::vector<ZipEntry>& entries, const ZipOptions& options = {});
void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries,
               const ZipOptions& options = {});

std::uint32_t crc32_of(const std::string& data);

}  // namespace zorbel::test
