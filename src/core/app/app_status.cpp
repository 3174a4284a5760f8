#include <cstdio>
#include <limits>

#include "core/app/app.hpp"
#include "core/base/catalogue.hpp"
#include "core/base/deployment.hpp"
#include "core/base/json_fields.hpp"
#include "core/delivery/update_check.hpp"

namespace zorbel {

namespace {

constexpr double MIB = 1048576.0;

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::string offline_line() {
    return std::string("Can't reach ") + deployment::DEFAULT_SITE_HOST + ". Check your internet, then click RETRY.";
}

// Whole seconds, truncated; negative gives 0 and values past the 64-bit range the maximum.
std::uint64_t whole_seconds(double s) {
    if (!(s > 0)) return 0;
    if (s >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(s);
}

}  // namespace

std::string size_text(std::uint64_t bytes) {
    if (bytes == 0) return "size unknown";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f MB", static_cast<double>(bytes) / MIB);
    return buf;
}

std::string download_status_text(const std::string& game_id, const std::string& version, std::uint64_t downloaded,
                                 std::uint64_t total, double speed) {
    char speed_buf[64];
    std::snprintf(speed_buf, sizeof speed_buf, "%.1f", speed / MIB);
    std::string remaining;
    if (downloaded < total && speed > 1000) {
        const std::uint64_t s = whole_seconds(static_cast<double>(total - downloaded) / speed);
        char buf[64];
        std::snprintf(buf, sizeof buf, " · %llu:%02llu left", static_cast<unsigned long long>(s / 60),
                      static_cast<unsigned long long>(s % 60));
        remaining = buf;
    }
    return "Downloading " + version_label(game_id, version) + ": " + size_text(downloaded) + " / " +
           size_text(total) + " · " + speed_buf + " MB/s" + remaining;
}

StatusLine LauncherApp::status_line() const {
    const GameState& s = state;
    if (s.busy) return {s.game_progress ? "..." : "CHECKING", false, s.status};
    if (s.game_running)
        return {"IN GAME", false, std::string(game_by_id(s.selected).name) + " is running. Updates install after you close it."};
    if (s.current_manifest.is_null()) {
        if (s.check_failed) return {"RETRY", true, offline_line()};
        return {"CHECKING", false, CHECKING_TEXT};
    }
    const std::string latest = json_text(s.current_manifest, "game");
    if (s.installed_version.empty() || s.installed_version != latest) {
        std::string text = s.status;
        if (!starts_with(text, "The ") && !starts_with(text, "Couldn"))
            text = version_label(s.selected, latest) + " (" +
                   size_text(json_size(s.current_manifest, "size").value_or(0)) + ")";
        return {s.installed_version.empty() ? "INSTALL" : "UPDATE", true, text};
    }
    if (s.status.find("installed") != std::string::npos || starts_with(s.status, "Starting") ||
        starts_with(s.status, "The game couldn't"))
        return {"PLAY", true, s.status};
    return {"PLAY", true, "Up to date. Ready to play"};
}

}  // namespace zorbel
