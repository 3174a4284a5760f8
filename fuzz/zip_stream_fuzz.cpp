// Feeds arbitrary bytes to the streaming unpacker in pieces of varying size, as a download would.
// Besides crashes and sanitizer reports it checks that nothing is written outside the unpack
// folder and nothing there is a link, and, differentially, that whenever the unpacker vouches for
// what it unpacked, the usual unpacker succeeds on the same file and makes the very same tree.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "core/zip/zip_extract.hpp"
#include "core/zip/zip_stream.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path& work_dir() {
    static const fs::path dir = fs::temp_directory_path() / ("zip_stream_fuzz_" + std::to_string(::getpid()));
    return dir;
}

std::map<std::string, std::string> tree_of(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_symlink()) std::abort();
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        std::string what = S_ISDIR(st.st_mode) ? "dir" : std::to_string(st.st_mode & 07777);
        if (S_ISREG(st.st_mode)) {
            std::ifstream in(e.path(), std::ios::binary);
            what += " " + std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        out[fs::relative(e.path(), root).string()] = what;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 64;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    const fs::path root = work_dir();
    const fs::path archive = root / "package.zip";
    const fs::path streamed = root / "out" / "game_new";
    const fs::path usual = root / "usual" / "game_new";
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(streamed);
    fs::create_directories(usual);
    std::ofstream(archive, std::ios::binary) << bytes;

    zorbel::ZipStreamUnpacker unpacker(streamed);
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        if (!unpacker.take(std::string_view(bytes).substr(at, piece))) break;
    const bool followed = unpacker.finish(archive);

    for (const auto& e : fs::directory_iterator(root / "out"))
        if (e.path() != streamed) std::abort();
    const auto streamed_tree = tree_of(streamed);
    if (followed) {
        if (!zorbel::extract_zip(archive, usual).ok()) std::abort();
        if (tree_of(usual) != streamed_tree) std::abort();
    }
    fs::remove_all(root, ec);
    return 0;
}
