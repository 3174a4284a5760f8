#pragma once
#include <optional>
#include <string>

#include "core/app/messages.hpp"
#include "core/base/settings.hpp"

namespace zorbel {

// One desktop notification: title and body.
struct Notice {
    std::string title;
    std::string body;
};

inline constexpr const char* NOTIFICATIONS_ON_TITLE = "Zorbel Launcher";
inline constexpr const char* NOTIFICATIONS_ON_BODY =
    "Notifications are on. You'll get one when a new Zorbel Orvak update is out.";

// The new-version notice for a check result of the selected game. Each version of the main game
// is announced once: "notified" in "launcher.cfg" records the newest announced one and is saved
// before the notice is shown. The first check with notifications allowed only records.
std::optional<Notice> new_version_notice(const std::string& selected, const Json& manifest, IniFile& settings,
                                         bool game_running);

}  // namespace zorbel
