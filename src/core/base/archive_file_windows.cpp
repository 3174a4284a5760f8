/*
 * Opens archives through libarchive's wide-character call, because Windows paths are UTF-16.
 */
#include "core/base/archive_file.hpp"

#include <archive.h>

namespace zorbel {

int open_archive_file(archive* a, const std::filesystem::path& path, std::size_t block_size) {
    return archive_read_open_filename_w(a, path.c_str(), block_size);
}

}  // namespace zorbel
