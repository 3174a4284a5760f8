#include "ui/short_path.hpp"

#include <cstdlib>
#include <vector>

#include "core/base/posix_file.hpp"
#include "core/base/utf8_text.hpp"

namespace zorbel::ui {

namespace {

constexpr std::size_t MAX_CHARS = 44;
constexpr std::size_t HEAD_CHARS = 18;
constexpr std::size_t TAIL_CHARS = 24;

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Byte offsets where each character of valid UTF-8 starts.
std::vector<std::size_t> char_starts(std::string_view text) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    }
    return starts;
}

}  // namespace

std::optional<std::string> home_folder_from_env() {
    for (const char* name : {"HOME", "USERPROFILE"}) {
        std::optional<std::string> value = env_utf8(name);
        if (value && !value->empty()) return value;
    }
    return std::nullopt;
}

std::string short_path(std::string_view path_text, const std::optional<std::string>& home) {
    std::string text = utf8_lossy(path_text);

    if (home) {
        // A trailing separator on the home folder would swallow the one that follows "~".
        std::string_view prefix = *home;
        while (prefix.size() > 1 && is_separator(prefix.back())) prefix.remove_suffix(1);
        // Only a whole folder name counts: home "/home/al" must not shorten "/home/alice".
        const bool under_home = text.starts_with(prefix) &&
                                (text.size() == prefix.size() || is_separator(text[prefix.size()]));
        if (!prefix.empty() && !(prefix.size() == 1 && is_separator(prefix[0])) && under_home) {
            // Appended rather than prefixed: GCC 12 at -O3 warns falsely (-Wrestrict) on "~" + string.
            text = std::string("~").append(text, prefix.size());
        }
    }

    const std::vector<std::size_t> starts = char_starts(text);
    if (starts.size() <= MAX_CHARS) return text;
    const std::size_t head_end = starts[HEAD_CHARS];
    const std::size_t tail_begin = starts[starts.size() - TAIL_CHARS];
    return text.substr(0, head_end) + "\u2026" + text.substr(tail_begin);
}

std::string short_path(const std::filesystem::path& path) {
    return short_path(path_to_utf8(path), home_folder_from_env());
}

}  // namespace zorbel::ui
