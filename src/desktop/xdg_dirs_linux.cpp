/*
 * Works out the user's home, configuration, data and desktop folders from environment variables
 * and the text of user-dirs.dirs. Each lookup starts from an environment variable holding an
 * absolute path and falls back to a fixed place under the home folder; without a home there is no
 * fallback. The desktop folder takes one more step: the file's text is split into lines, each line
 * is parsed strictly, and a line that doesn't fit is passed over. Nothing is cached, so each call
 * reads the environment again, and no returned folder is checked for existence.
 */
#include "desktop/xdg_dirs_linux.hpp"

#include <cstdlib>
#include <fstream>
#include <string>

namespace zorbel::desktop {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view DESKTOP_KEY = "XDG_DESKTOP_DIR";
constexpr std::string_view HOME_WORD = "$HOME";
// user-dirs.dirs holds a few lines; anything far bigger is not that file.
constexpr std::streamsize MAX_USER_DIRS_BYTES = 64 * 1024;

// An unset, empty or relative value counts as absent, so callers go on to their fallback.
std::optional<fs::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || value[0] != '/') return std::nullopt;
    return fs::path(value);
}

std::size_t skip_blanks(std::string_view line, std::size_t i) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    return i;
}

// One line's value: the text inside the quotes with its escapes undone, and whether it started
// with $HOME. None when the line is not a usable assignment of the desktop folder.
struct LineValue {
    bool under_home = false;
    // After $HOME this still has its leading slash: "$HOME/Desktop" leaves /Desktop.
    std::string rest;
};

std::optional<LineValue> parse_line(std::string_view line) {
    std::size_t i = skip_blanks(line, 0);
    // A longer name that merely begins with the key gets past this test, but fails the check for
    // '=' below.
    if (line.substr(i, DESKTOP_KEY.size()) != DESKTOP_KEY) return std::nullopt;
    i = skip_blanks(line, i + DESKTOP_KEY.size());
    if (i >= line.size() || line[i] != '=') return std::nullopt;
    i = skip_blanks(line, i + 1);
    if (i >= line.size() || line[i] != '"') return std::nullopt;
    ++i;

    LineValue value;
    if (line.substr(i, HOME_WORD.size()) == HOME_WORD) {
        const std::size_t after = i + HOME_WORD.size();
        // $HOME must end here: in "$HOMER/x" the shell would read a different variable.
        if (after < line.size() && line[after] != '/' && line[after] != '"') return std::nullopt;
        value.under_home = true;
        i = after;
    } else if (i >= line.size() || line[i] != '/') {
        return std::nullopt;
    }

    bool closed = false;
    for (; i < line.size(); ++i) {
        const char c = line[i];
        // Before any other character the backslash stays in the text, as in a shell's double
        // quotes.
        if (c == '\\' && i + 1 < line.size() && std::string_view("$`\"\\").find(line[i + 1]) != std::string_view::npos) {
            value.rest += line[++i];
        } else if (c == '"') {
            closed = true;
            ++i;
            break;
        } else if (c == '$' || c == '`' || c == '\0') {
            return std::nullopt;  // a shell would expand it; we cannot
        } else {
            value.rest += c;
        }
    }
    if (!closed) return std::nullopt;
    i = skip_blanks(line, i);
    // After the closing quote only blanks or a # comment may follow.
    if (i < line.size() && line[i] != '#') return std::nullopt;
    return value;
}

}  // namespace

std::optional<fs::path> desktop_dir_from_user_dirs(std::string_view text, const fs::path& home) {
    std::optional<fs::path> found;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        std::optional<LineValue> value = parse_line(line);
        if (!value) continue;
        std::string& rest = value->rest;
        while (rest.size() > 1 && rest.back() == '/') rest.pop_back();
        if (!value->under_home) {
            found = fs::path(rest);
            continue;
        }
        while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
        // An absolute right-hand side would replace home, hence the slashes stripped above.
        // "$HOME/Desktop/" goes from /Desktop/ to /Desktop to Desktop, while "$HOME/" ends up
        // empty and means home itself.
        found = rest.empty() ? home : home / rest;
    }
    return found;
}

std::optional<fs::path> xdg_home() { return absolute_env("HOME"); }

std::optional<fs::path> xdg_config_home() {
    if (auto dir = absolute_env("XDG_CONFIG_HOME")) return dir;
    if (auto home = xdg_home()) return *home / ".config";
    return std::nullopt;
}

std::optional<fs::path> xdg_data_home() {
    if (auto dir = absolute_env("XDG_DATA_HOME")) return dir;
    if (auto home = xdg_home()) return *home / ".local" / "share";
    return std::nullopt;
}

std::optional<fs::path> xdg_desktop_dir() {
    const std::optional<fs::path> home = xdg_home();
    if (!home) return std::nullopt;
    if (const std::optional<fs::path> config = xdg_config_home()) {
        const fs::path file = *config / "user-dirs.dirs";
        std::error_code ec;
        // Only a plain file: a pipe put there would stall every start.
        if (!fs::is_regular_file(file, ec)) return *home / "Desktop";
        std::ifstream in(file, std::ios::binary);
        std::string text(static_cast<std::size_t>(MAX_USER_DIRS_BYTES), '\0');
        in.read(text.data(), MAX_USER_DIRS_BYTES);
        // A short read is normal here; gcount cuts off the unused zeros, and a file that failed to
        // open leaves empty text, which leads to the fallback.
        text.resize(static_cast<std::size_t>(in.gcount()));
        if (auto dir = desktop_dir_from_user_dirs(text, *home)) return dir;
    }
    return *home / "Desktop";
}

}  // namespace zorbel::desktop
