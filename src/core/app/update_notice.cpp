/*
 * Decides whether a check result deserves a desktop notification, using the last recorded version
 * in the settings to avoid repeats.
 */
#include "core/app/update_notice.hpp"

#include "core/base/catalogue.hpp"
#include "core/base/json_fields.hpp"
#include "core/delivery/update_check.hpp"

namespace zorbel {

std::optional<Notice> new_version_notice(const std::string& selected, const Json& manifest, IniFile& settings,
                                         bool game_running) {
    if (selected != "orvak" || !settings.get_bool("win", "notify", false)) return std::nullopt;
    const std::string fresh = json_text(manifest, "game");
    const std::string old = settings.get_str("win", "notified", "");
    // An empty fresh version records nothing useful, so the next check still counts as the first.
    if (old.empty()) {
        settings.set_str("win", "notified", fresh);
        settings.save();
        return std::nullopt;
    }
    if (fresh.empty() || fresh == old || !version_newer(fresh, old)) return std::nullopt;
    // Recorded before the notice is returned, so later checks that find the same version stay
    // quiet.
    settings.set_str("win", "notified", fresh);
    settings.save();
    return Notice{"Zorbel Orvak " + version_label(selected, fresh) + " is out",
                  game_running ? "It installs when you close the game." : "Open the launcher to play it."};
}

}  // namespace zorbel
