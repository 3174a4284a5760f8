#pragma once
#include <cstddef>
#include <filesystem>

struct archive;

namespace zorbel {

// archive_read_open_filename for a path of any system (UTF-16 names on Windows); the same result codes.
int open_archive_file(archive* a, const std::filesystem::path& path, std::size_t block_size);

}  // namespace zorbel
