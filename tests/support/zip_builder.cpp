/*
 * Builds ZIP archives in memory, byte by byte, so that tests can also get archives whose headers
 * contradict each other. For each entry, build_zip appends a local header and the packed data to
 * the file and collects a matching central directory record, then adds the directory and the end
 * record. Optional fields of an entry replace the computed values, in one header or in both.
 */
#include "support/zip_builder.hpp"

#include <array>
#include <fstream>
#include <stdexcept>

#include <zlib.h>
#include <zstd.h>

namespace zorbel::test {
namespace {

// Little-endian, as ZIP requires; higher bits are dropped. put32 builds on it, so 0x04034b50 comes
// out as 50 4b 03 04.
void put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

std::string deflate_raw(const std::string& data) {
    z_stream z{};
    // The negative window size gives a bare deflate stream without zlib's header and checksum,
    // which is what ZIP stores.
    if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
    // With room for the worst case, a single deflate call with Z_FINISH can complete the stream.
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    // Comes before the check, so zlib's state is released on failure too.
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

std::string zstd_compress(const std::string& data) {
    std::string out(ZSTD_compressBound(data.size()), '\0');
    std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
    if (ZSTD_isError(n)) throw std::runtime_error("zstd");
    out.resize(n);
    return out;
}

std::string compress(const ZipEntry& e) {
    switch (e.method) {
        case 8: return deflate_raw(e.data);
        case 93: return zstd_compress(e.data);
        // Any other method number leaves the data as it is but still goes into the headers, so an
        // entry can name a method that was not applied.
        default: return e.data;
    }
}

}  // namespace

std::uint32_t crc32_of(const std::string& data) {
    return static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string build_zip(const std::vector<ZipEntry>& entries, const ZipOptions& options) {
    std::string file, central;
    std::size_t records = 0;
    std::string last_record;
    for (const ZipEntry& e : entries) {
        std::string packed = compress(e);
        std::uint32_t crc = e.crc.value_or(crc32_of(e.data));
        auto size = static_cast<std::uint32_t>(e.declared_size.value_or(e.data.size()));
        // Bit 11 marks UTF-8 names, bit 0 encryption and bit 3 a data descriptor. The encryption
        // bit is only a claim: the data is not encrypted.
        std::uint16_t flags = (e.utf8_flag ? 0x800 : 0) | (e.encrypted_flag ? 1 : 0) | (e.data_descriptor ? 8 : 0);
        std::uint16_t needed = e.method == 93 ? 63 : 20;
        // Taken before anything of this entry is appended, so it points at its local header.
        auto offset = static_cast<std::uint32_t>(file.size());

        const std::string local_name = e.local_name.value_or(e.name);
        std::string local_extra;
        if (e.zip64) {
            const std::uint64_t size64 = e.local_size.value_or(e.declared_size.value_or(e.data.size()));
            // The ZIP64 field: its id, a length of 16, then the original and the packed size with
            // 8 bytes each, low half first. Both are 0 when a data descriptor carries them
            // instead.
            put16(local_extra, 0x0001);
            put16(local_extra, 16);
            put32(local_extra, e.data_descriptor ? 0 : static_cast<std::uint32_t>(size64));
            put32(local_extra, e.data_descriptor ? 0 : static_cast<std::uint32_t>(size64 >> 32));
            put32(local_extra, e.data_descriptor ? 0 : static_cast<std::uint32_t>(packed.size()));
            put32(local_extra, 0);
        }
        put32(file, 0x04034b50);
        put16(file, needed);
        put16(file, flags);
        put16(file, e.method);
        put16(file, 0);       // time
        put16(file, 0x21);    // date: 1980-01-01
        if (e.data_descriptor) {
            put32(file, 0);
            // All ones sends the reader to the ZIP64 field for the real size.
            put32(file, e.zip64 ? 0xFFFFFFFFu : 0);
            put32(file, e.zip64 ? 0xFFFFFFFFu : 0);
        } else {
            put32(file, e.local_crc.value_or(crc));
            put32(file, e.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(packed.size()));
            put32(file, e.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(e.local_size.value_or(size)));
        }
        put16(file, static_cast<std::uint32_t>(local_name.size()));
        put16(file, static_cast<std::uint32_t>(local_extra.size()));
        file += local_name;
        file += local_extra;
        file += packed;
        // The descriptor follows the data and takes 16 bytes, or 24 with ZIP64, where each size
        // gains a zero upper half.
        if (e.data_descriptor) {
            put32(file, 0x08074b50);
            put32(file, e.local_crc.value_or(crc));
            put32(file, static_cast<std::uint32_t>(packed.size()));
            if (e.zip64) put32(file, 0);
            put32(file, size);
            if (e.zip64) put32(file, 0);
        }

        std::string rec;
        put32(rec, 0x02014b50);
        // With a Unix mode the high byte is 3, for Unix, giving 0x033F; otherwise it is 0.
        put16(rec, (e.unix_mode ? 3u << 8 : 0u) | 63u);  // made by: host, version 6.3
        put16(rec, needed);
        put16(rec, flags);
        put16(rec, e.method);
        put16(rec, 0);
        put16(rec, 0x21);
        // The central record uses the shared values, not the local overrides, so a local_crc or
        // local_size makes the two headers disagree.
        put32(rec, crc);
        put32(rec, static_cast<std::uint32_t>(packed.size()));
        put32(rec, size);
        put16(rec, static_cast<std::uint32_t>(e.name.size()));
        put16(rec, 0);  // extra
        put16(rec, 0);  // comment
        put16(rec, options.disk_number);
        put16(rec, 0);  // internal attributes
        // The Unix mode sits in the upper 16 bits: octal 100644 becomes 0x81A40000.
        put32(rec, e.unix_mode ? *e.unix_mode << 16 : 0);
        put32(rec, offset);
        rec += e.name;
        central += rec;
        last_record = rec;
        ++records;
    }
    // The copy points at the same local header, and the count grows with it, so the end record
    // still matches the directory.
    if (options.duplicate_last_record && !last_record.empty()) {
        central += last_record;
        ++records;
    }
    // Must be read before the directory is appended, as it is where the directory starts.
    auto cd_offset = static_cast<std::uint32_t>(file.size());
    file += central;
    // The end record is 22 bytes long without a comment, and is the whole archive when there are
    // no entries.
    put32(file, 0x06054b50);
    put16(file, options.disk_number);
    put16(file, options.disk_number);
    put16(file, static_cast<std::uint32_t>(records));
    put16(file, static_cast<std::uint32_t>(records));
    put32(file, static_cast<std::uint32_t>(central.size()));
    put32(file, cd_offset);
    put16(file, 0);
    // Done last, so the cut can fall in any part of the finished archive; it never lengthens it.
    if (options.truncate_to && *options.truncate_to < file.size()) file.resize(*options.truncate_to);
    return file;
}

void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries, const ZipOptions& options) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << build_zip(entries, options);
}

}  // namespace zorbel::test
