#pragma once
// Replacing a whole file so that no reader, and no restart after a crash, ever sees half of it. The
// one routine for every file the launcher rewrites whole (settings, icons, cached pictures); each
// system's version is in posix_file.cpp or posix_file_windows.cpp.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <system_error>

namespace zorbel {

enum class Durability {
    // Readers see the old file or the new one, never a part. Nothing is flushed, so after a power
    // cut the file may be the old one, empty, or missing: for files that are made again when wrong.
    visible,
    // As visible, and when the call returns the new bytes and the new name are on the disk: after a
    // power cut the file is the new one, whole (the file is flushed before the rename, its folder
    // after it).
    durable,
};

struct WriteResult {
    std::error_code error;  // what failed; empty when the file was replaced
    bool ok() const { return !error; }
};

// Hands the file's bytes piece by piece to a sink; false from the sink means the write failed.
using PieceSink = std::function<bool(std::span<const std::uint8_t>)>;
// Produces the file through the sink; false gives up (nothing is left behind then).
using FileFiller = std::function<bool(const PieceSink&)>;

// Writes `bytes` to a temporary file with a unique name beside `path` and renames it over `path`.
// The folder must exist (create_directories_durably makes it). The new file gets `mode` less the
// umask (POSIX only). On any
// failure the temporary file is removed and `path` keeps what it had; the error says why (with
// durable, a folder flush that failed after the rename is reported too: the new file is then in
// place but may not survive a power cut). A link at `path` is replaced, not followed.
WriteResult write_file_atomically(const std::filesystem::path& path, std::string_view bytes, Durability durability,
                                  int mode = 0666);
WriteResult write_file_atomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                  Durability durability, int mode = 0666);
// The same with the bytes made piece by piece, so a large file never has to be held whole. A fill
// that returns false fails with std::errc::operation_canceled unless a write failed first.
WriteResult write_file_atomically(const std::filesystem::path& path, const FileFiller& fill, Durability durability,
                                  int mode = 0666);

}  // namespace zorbel
