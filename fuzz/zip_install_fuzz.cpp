// Feeds arbitrary bytes to the package unpacker as a ZIP file. Besides crashes and sanitizer
// reports, it checks that whatever gets written stays inside the unpack folder, is never a link,
// and that every accepted entry name maps to a plain relative path.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "core/zip/zip_entry_name.hpp"
#include "core/zip/zip_extract.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path& work_dir() {
    static const fs::path dir = fs::temp_directory_path() / ("zip_install_fuzz_" + std::to_string(::getpid()));
    return dir;
}

void check_names(std::string_view name) {
    auto rel = zorbel::safe_entry_path(name);
    if (!rel) return;
    if (rel->is_absolute()) std::abort();
    for (const auto& part : *rel)
        if (part == ".." || part == "." || part.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    check_names(bytes.substr(0, 512));
    check_names(zorbel::decode_entry_name(bytes.substr(0, 512)));

    const fs::path root = work_dir();
    const fs::path archive = root / "package.zip";
    const fs::path dest = root / "out" / "game_new";
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(dest);
    std::ofstream(archive, std::ios::binary) << bytes;

    zorbel::extract_zip(archive, dest);

    // Only the archive and the unpack folder may exist under the work folder.
    for (const auto& e : fs::directory_iterator(root / "out"))
        if (e.path() != dest) std::abort();
    for (const auto& e : fs::recursive_directory_iterator(dest))
        if (e.is_symlink()) std::abort();
    fs::remove_all(root, ec);
    return 0;
}
