// core/base: what every subsystem stands on: settings, server access, JSON fields, UTF-8 text, files,
// the catalogue of games, deployment values, the version, embedded assets and the command line.
#pragma once
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zorbel {

// A settings file of [sections] and key=value lines, held with raw values (quotes and escapes kept).
struct IniFile {
    std::filesystem::path path;
    std::map<std::string, std::map<std::string, std::string>> sections;

    static IniFile load(const std::filesystem::path& path);
    // Writes beside the target and renames into place, so a crash or a full disk never leaves half a
    // file. A file named "account.cfg" holds a login token and is written readable by its owner only.
    // Errors are ignored: the file on disk then stays as it was.
    void save() const;

    std::string get_str(const std::string& section, const std::string& key, const std::string& fallback) const;
    bool get_bool(const std::string& section, const std::string& key, bool fallback) const;
    void set_str(const std::string& section, const std::string& key, const std::string& value);
    void set_bool(const std::string& section, const std::string& key, bool value);

    // Parsing and formatting without the disk, for tests and fuzzing.
    static IniFile parse(std::string_view text, std::filesystem::path path = {});
    std::string to_text() const;
};

// The per-user data root: "APPDATA", else $XDG_DATA_HOME, else $HOME/.local/share, else ".".
std::filesystem::path data_root();
// data root + "ZorbelOrvak": launcher.cfg, downloads, caches, default games folder.
std::filesystem::path launcher_data_dir();
// data root + "Godot" + "app_userdata/Zorbel Orvak": account.cfg and launcher_path.txt.
std::filesystem::path game_data_dir();
// "HOME", else "USERPROFILE", else none.
std::optional<std::filesystem::path> home_dir();

std::filesystem::path launcher_cfg_path();
std::filesystem::path account_cfg_path();

// Files above this size are read as empty instead of being loaded whole.
inline constexpr std::size_t MAX_SETTINGS_FILE_BYTES = 1 << 20;

// Writes the running executable's path to launcher_path.txt (no line end); errors are ignored.
void write_launcher_path_file(const std::filesystem::path& exe_path);

}  // namespace zorbel
