#include "core/base/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/base/atomic_file.hpp"
#include "core/base/posix_file.hpp"
#include "core/base/utf8_text.hpp"

namespace zorbel {
namespace fs = std::filesystem;

namespace {

constexpr const char* ACCOUNT_FILE_NAME = "account.cfg";

// Reads a regular file of at most MAX_SETTINGS_FILE_BYTES; none for anything else (missing, a folder,
// a device or FIFO that could block or never end, or a file too big to be settings).
std::optional<std::string> read_small_file(const fs::path& path) {
    const int fd = open_file(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> result;
    const auto facts = file_facts(fd);
    if (facts && facts->regular && facts->size <= MAX_SETTINGS_FILE_BYTES) {
        std::string data;
        char buf[16384];
        bool ok = true;
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) { ok = false; break; }
            if (n == 0) break;
            data.append(buf, static_cast<std::size_t>(n));
            // The file may grow while being read; the cap holds regardless.
            if (data.size() > MAX_SETTINGS_FILE_BYTES) { ok = false; break; }
        }
        if (ok) result = std::move(data);
    }
    ::close(fd);
    return result;
}

// Replaces `target` with `text`, flushed: readers and a restart after a power cut see either the old
// or the new file, never a truncated one; on any failure the old file is left untouched.
void replace_file_atomically(const fs::path& target_in, std::string_view text, int mode) {
    std::error_code ec;
    fs::path target = target_in;
    // Keep a symlinked settings file a symlink: replace what it points at.
    if (fs::is_symlink(target, ec)) {
        const fs::path resolved = fs::weakly_canonical(target, ec);
        if (!ec) target = resolved;
    }
    create_directories_durably(target.parent_path().empty() ? fs::path(".") : target.parent_path());
    // The mode is set at creation, so a private file is never visible to others, not even briefly.
    (void)write_file_atomically(target, text, Durability::durable, mode);
}

std::string env_text(const char* name) {
    return env_utf8(name).value_or(std::string());
}

}  // namespace

IniFile IniFile::parse(std::string_view text, fs::path path) {
    IniFile ini;
    ini.path = std::move(path);
    if (!is_valid_utf8(text)) return ini;
    std::string section;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim_unicode_space(line);
        if (line.empty() || line.front() == ';') continue;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            section = std::string(line.substr(1, line.size() - 2));
            continue;
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string key(trim_unicode_space(line.substr(0, eq)));
        ini.sections[section][key] = std::string(trim_unicode_space(line.substr(eq + 1)));
    }
    return ini;
}

std::string IniFile::to_text() const {
    std::string out;
    for (const auto& [name, keys] : sections) {
        out += '[';
        out += name;
        out += "]\n\n";
        for (const auto& [key, raw] : keys) {
            out += key;
            out += '=';
            out += raw;
            out += '\n';
        }
        out += '\n';
    }
    return out;
}

IniFile IniFile::load(const fs::path& path) {
    const auto bytes = read_small_file(path);
    if (!bytes) {
        IniFile empty;
        empty.path = path;
        return empty;
    }
    return parse(*bytes, path);
}

void IniFile::save() const {
    const int mode = path.filename() == ACCOUNT_FILE_NAME ? 0600 : 0666;
    replace_file_atomically(path, to_text(), mode);
}

std::string IniFile::get_str(const std::string& section, const std::string& key, const std::string& fallback) const {
    const auto s = sections.find(section);
    if (s == sections.end()) return fallback;
    const auto k = s->second.find(key);
    if (k == s->second.end()) return fallback;
    const std::string& raw = k->second;
    if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return raw;
    std::string out;
    out.reserve(raw.size() - 2);
    for (std::size_t i = 1; i + 1 < raw.size(); ++i) {
        const char c = raw[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i + 2 >= raw.size()) break;  // a trailing lone backslash is dropped
        const char next = raw[++i];
        out += next == 't' ? '\t' : next == 'n' ? '\n' : next;
    }
    return out;
}

bool IniFile::get_bool(const std::string& section, const std::string& key, bool fallback) const {
    const auto s = sections.find(section);
    if (s == sections.end()) return fallback;
    const auto k = s->second.find(key);
    if (k == s->second.end()) return fallback;
    if (k->second == "true") return true;
    if (k->second == "false") return false;
    return fallback;
}

void IniFile::set_str(const std::string& section, const std::string& key, const std::string& value) {
    // Text that is not valid UTF-8 (a path from a foreign file system, say) would make the whole
    // file unreadable at the next load and lose every setting; store it with replacements instead.
    const std::string text = is_valid_utf8(value) ? value : utf8_lossy(value);
    std::string raw = "\"";
    raw.reserve(text.size() + 2);
    for (const char c : text) {
        if (c == '\\') raw += "\\\\";
        else if (c == '"') raw += "\\\"";
        else if (c == '\n') raw += "\\n";
        else raw += c;
    }
    raw += '"';
    sections[section][key] = std::move(raw);
}

void IniFile::set_bool(const std::string& section, const std::string& key, bool value) {
    sections[section][key] = value ? "true" : "false";
}

fs::path data_root() {
    if (auto v = env_text("APPDATA"); !v.empty()) return path_from_utf8(v);
    if (auto v = env_text("XDG_DATA_HOME"); !v.empty()) return path_from_utf8(v);
    if (auto v = env_text("HOME"); !v.empty()) return path_from_utf8(v) / ".local" / "share";
    return ".";
}

fs::path launcher_data_dir() { return data_root() / "ZorbelOrvak"; }

fs::path game_data_dir() { return data_root() / "Godot" / "app_userdata/Zorbel Orvak"; }

std::optional<fs::path> home_dir() {
    if (auto v = env_text("HOME"); !v.empty()) return path_from_utf8(v);
    if (auto v = env_text("USERPROFILE"); !v.empty()) return path_from_utf8(v);
    return std::nullopt;
}

fs::path launcher_cfg_path() { return launcher_data_dir() / "launcher.cfg"; }

fs::path account_cfg_path() { return game_data_dir() / ACCOUNT_FILE_NAME; }

void write_launcher_path_file(const fs::path& exe_path) {
    replace_file_atomically(game_data_dir() / "launcher_path.txt", utf8_lossy(path_to_utf8(exe_path)), 0666);
}

}  // namespace zorbel
