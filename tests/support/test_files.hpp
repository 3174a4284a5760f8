#pragma once
// Whole-file reads and writes, and a reference digest computed by another library than the
// launcher's (OpenSSL here, CryptoAPI on Windows), so its digest code is checked against something
// it does not share.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace zorbel::test {

// The file's bytes; "" when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the file with `bytes`, creating its folder first.
inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// `n` bytes that look random and do not compress, the same for the same seed.
inline std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(gen() & 0xFF);
    return out;
}

// Bytes held by the regular files below `root` (links not followed); 0 when it is gone. Files
// that vanish while it counts are left out.
inline std::uintmax_t bytes_under(const std::filesystem::path& root) {
    std::uintmax_t total = 0;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        if (it->is_regular_file(ignored) && !it->is_symlink(ignored)) {
            const auto size = it->file_size(ignored);
            if (!ignored) total += size;
        }
    }
    return total;
}

// SHA-256 of `bytes` as 64 lower-case hex digits (reference_sha256.cpp, or the _windows one).
std::string reference_sha256_hex(const std::string& bytes);

}  // namespace zorbel::test
