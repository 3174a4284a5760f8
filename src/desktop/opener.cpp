#include "desktop/opener.hpp"

#include <filesystem>

#include "core/base/utf8_text.hpp"

namespace zorbel {

bool may_open(const std::string& target) {
    for (unsigned char c : target)
        if (c < 0x20 || c == 0x7F) return false;
    if (target.starts_with("http://") || target.starts_with("https://"))
        return target.find_first_of(" \"'<>\\`") == std::string::npos;
    // Only absolute paths, so the argument can never be read as an option of the opener.
    const std::filesystem::path path = path_from_utf8(target);
    std::error_code ec;
    return path.is_absolute() && std::filesystem::is_directory(path, ec);
}

}  // namespace zorbel
