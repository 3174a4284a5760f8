#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/banner_page_scan.hpp"
#include "core/messages.hpp"
#include "core/results_channel.hpp"

namespace zorbel {

// Game id -> background picture. The UI uploads each one as a texture named by the game id and
// uploads again when the pointer changes.
using BackgroundMap = std::map<std::string, std::shared_ptr<const Picture>>;

inline constexpr int BACKGROUND_MAX_SIDE = 1280;
inline constexpr std::size_t BANNER_PAGE_LIMIT = 4 * 1024 * 1024;
inline constexpr std::size_t BANNER_PICTURE_LIMIT = 24 * 1024 * 1024;

// Where a game's background comes from: the web page whose marked picture is the background.
struct BannerSource {
    std::string game_id;
    std::string page_url;
};

// Production: every catalogue game with its banner_url.
std::vector<BannerSource> catalogue_banner_sources();
// The dev studio and the demo publish the main game's page at site + "/" and every other game's
// at site + "/<id>/", the way the deployment hosts map onto one origin; the catalogue's pages are
// real deployment hosts that do not exist there.
std::vector<BannerSource> studio_banner_sources(std::string_view site);

// launcher data folder / "cache" / "bg".
std::filesystem::path background_cache_dir();

// UI thread, at start-up: each game's cached picture, else its built-in JPEG.
BackgroundMap load_backgrounds();
BackgroundMap load_backgrounds(const std::vector<std::string>& game_ids, const std::filesystem::path& cache_dir);

// Blocking refresh of every source in order: page scan, conditional GET with the cached ETag, cache
// files, one BannerLoaded per changed picture. Every failure is silent and ends that game's turn.
void refresh_backgrounds(const ResultsTx& tx, const std::vector<BannerSource>& sources,
                         const std::filesystem::path& cache_dir);
// Starts refresh_backgrounds on a detached thread (catalogue sources and cache folder by default).
void start_background_refresh(const ResultsTx& tx);
void start_background_refresh(const ResultsTx& tx, std::vector<BannerSource> sources);

// UI thread handler: the new picture replaces the game's background.
void apply_banner(BackgroundMap& backgrounds, msg::BannerLoaded message);

}  // namespace zorbel
