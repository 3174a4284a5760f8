#include "desktop/icon_files_linux.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "core/base/assets.hpp"
#include "core/base/atomic_file.hpp"
#include "core/base/posix_file.hpp"
#include "core/base/settings.hpp"

namespace zorbel::desktop {
namespace {

namespace fs = std::filesystem;

bool same_bytes(const fs::path& file, std::span<const std::uint8_t> bytes) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    const std::string have{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return have.size() == bytes.size() && std::equal(have.begin(), have.end(), bytes.begin());
}

// Written beside and renamed over, so a desktop reading the icon never sees half a file, and flushed:
// desktop entries and the tray name these files, and after a power cut they must not be empty.
bool write_icon(const fs::path& file, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return false;
    if (same_bytes(file, bytes)) return true;
    if (!create_directories_durably(file.parent_path())) return false;
    return write_file_atomically(file, bytes, Durability::durable, 0644).ok();
}

struct Written {
    std::optional<fs::path> theme;
    std::optional<fs::path> app_icon;
};

const Written& written() {
    static std::once_flag once;
    static Written result;
    std::call_once(once, [] {
        const fs::path theme = launcher_data_dir() / "icons";
        const fs::path app = theme / "hicolor" / "256x256" / "apps" / (std::string(APP_ICON_NAME) + ".png");
        const fs::path tray = theme / "hicolor" / "64x64" / "apps" / (std::string(TRAY_ICON_NAME) + ".png");
        if (write_icon(app, asset("icon_256.png"))) result.app_icon = app;
        // Some tray hosts look names up in the theme folder itself rather than in its sizes.
        const fs::path tray_flat = theme / (std::string(TRAY_ICON_NAME) + ".png");
        if (write_icon(tray, asset("tray_64.png")) && write_icon(tray_flat, asset("tray_64.png"))) result.theme = theme;
    });
    return result;
}

}  // namespace

std::optional<fs::path> icon_theme_dir() { return written().theme; }

std::optional<fs::path> app_icon_file() { return written().app_icon; }

}  // namespace zorbel::desktop
