/*
 * Turns the chosen games folder into the paths that games are installed to and started from. The
 * choice is one optional path behind a shared mutex: set_install_root replaces it under the
 * exclusive lock, install_root copies it under the shared one. Game paths are worked out anew on
 * each call, so they follow a change at once; the chat app's path does not depend on the choice.
 */
#include "core/delivery/install_root.hpp"

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "core/base/catalogue.hpp"
#include "core/base/settings.hpp"
#include "core/base/utf8_text.hpp"

namespace zorbel {
namespace {

// The one lock of the program: install jobs read the choice while the UI thread may change it.
std::shared_mutex& root_lock() {
    static std::shared_mutex lock;
    return lock;
}

std::optional<std::filesystem::path>& chosen_folder() {
    static std::optional<std::filesystem::path> folder;
    return folder;
}

std::string_view trim_ascii_space(std::string_view s) {
    const char* space = " \t\r\n\v\f";
    std::size_t first = s.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

}  // namespace

std::filesystem::path install_root() {
    std::optional<std::filesystem::path> chosen;
    {
        std::shared_lock lock(root_lock());
        chosen = chosen_folder();
    }
    // Built from the copy, after the lock is released: "/mnt/big" gives "/mnt/big/ZorbelGames".
    return chosen ? *chosen / "ZorbelGames" : launcher_data_dir();
}

void set_install_root(std::string_view text) {
    const std::filesystem::path path = path_from_utf8(trim_ascii_space(text));
    std::optional<std::filesystem::path> value;
    // A rejected text leaves `value` empty, which also clears an earlier choice.
    if (!path.empty() && path.is_absolute()) value = path;
    std::unique_lock lock(root_lock());
    chosen_folder() = std::move(value);
}

std::filesystem::path game_install_dir(std::string_view game_id) {
    return install_root() / game_by_id(game_id).folder;
}

std::filesystem::path chat_install_dir() { return launcher_data_dir() / "zorbelchat"; }

}  // namespace zorbel
