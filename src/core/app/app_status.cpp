/*
 * Turns the launcher's state into the text the player reads: download sizes, progress with speed
 * and time left, and the main button's status row. status_line() only reads the state and tests
 * its cases from most to least pressing, so the first match wins and reordering the tests changes
 * what the player sees. The idle rows let a pending notice replace their own text but keep their
 * button.
 */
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

std::string offline_line() {
    return std::string("Can't reach ") + deployment::DEFAULT_SITE_HOST + ". Check your internet, then click RETRY.";
}

// Whole seconds, truncated; negative gives 0 and values past the 64-bit range the maximum.
std::uint64_t whole_seconds(double s) {
    // Written as a negation so that NaN gives 0 too.
    if (!(s > 0)) return 0;
    // The limit is 2^64; casting a double that large to 64 bits is undefined.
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
    // Also keeps the unsigned subtraction from wrapping, and skips the estimate when the total is
    // 0. With 131072000 bytes left at 1048576 bytes a second, 125 seconds show as "2:05 left".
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
    if (s.busy) return {s.game_progress ? "..." : "CHECKING", false, s.status.text()};
    // A notice the player has not yet moved past replaces each idle row's own text.
    auto text_or_notice = [&s](std::string own) { return s.status.notice() ? s.status.text() : own; };
    if (s.game_running)
        return {"IN GAME", false,
                text_or_notice(std::string(game_by_id(s.selected).name) + " is running. Updates install after you close it.")};
    if (s.current_manifest.is_null()) {
        // A failed check matters only while no manifest is held; with one, the rows below still
        // apply.
        if (s.check_failed) return {"RETRY", true, text_or_notice(offline_line())};
        return {"CHECKING", false, text_or_notice(CHECKING_TEXT)};
    }
    const std::string latest = json_text(s.current_manifest, "game");
    // Any difference counts, so an installed version newer than the manifest's also shows UPDATE.
    if (s.installed_version.empty() || s.installed_version != latest)
        return {s.installed_version.empty() ? "INSTALL" : "UPDATE", true,
                text_or_notice(version_label(s.selected, latest) + " (" +
                               size_text(json_size(s.current_manifest, "size").value_or(0)) + ")")};
    return {"PLAY", true, text_or_notice("Up to date. Ready to play")};
}

}  // namespace zorbel
