#include "core/base/atomic_file.hpp"

#include <cstdint>

namespace zorbel {

// The whole-buffer forms, the same on every system: one piece for the filler.
WriteResult write_file_atomically(const std::filesystem::path& path, std::string_view bytes, Durability durability, int mode) {
    return write_file_atomically(
        path, [bytes](const PieceSink& sink) { return sink({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}); },
        durability, mode);
}

WriteResult write_file_atomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, Durability durability,
                                  int mode) {
    return write_file_atomically(path, [bytes](const PieceSink& sink) { return sink(bytes); }, durability, mode);
}

}  // namespace zorbel
