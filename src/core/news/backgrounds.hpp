#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/messages.hpp"
#include "core/app/results_channel.hpp"
#include "core/news/banner_page_scan.hpp"

namespace zorbel {

// The games' background pictures, held only for the game on screen: a picture is decoded when its
// game is first shown (the cached one, else the built-in one) and let go when another game is
// shown, unless it exists nowhere but in memory (a fresh picture the cache could not keep). The
// UI turns the held picture into a texture and drops its pixels.
class Backgrounds {
public:
    // Reads the cache from `cache_dir`; by default background_cache_dir() at the first use.
    explicit Backgrounds(std::optional<std::filesystem::path> cache_dir = std::nullopt);

    // UI thread: the picture for game `id`, decoded now when it is not held; null when there is none.
    ShownPicture show(const std::string& id);
    // UI thread, for a BannerLoaded: the new picture replaces the game's. A cached one comes without
    // pixels and the next show of its game decodes it from the cache; one the cache could not keep
    // is held as it came.
    void apply(msg::BannerLoaded message);
    // The pictures held now, by game id.
    const std::map<std::string, ShownPicture>& held() const { return held_; }

private:
    std::optional<std::filesystem::path> cache_dir_;
    std::map<std::string, ShownPicture> held_;
    std::map<std::string, bool> only_in_memory_;
};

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

// A game's cached picture, else its built-in JPEG, decoded; none for an id that is not a plain
// word or when neither decodes.
std::optional<Picture> load_background(const std::string& game_id, const std::filesystem::path& cache_dir);

// Blocking refresh of every source in order: page scan, conditional GET with the cached ETag, cache
// files, one BannerLoaded per changed picture. Every failure is silent and ends that game's turn.
void refresh_backgrounds(const ResultsTx& tx, const std::vector<BannerSource>& sources,
                         const std::filesystem::path& cache_dir);
// Starts refresh_backgrounds on a detached thread (catalogue sources and cache folder by default).
void start_background_refresh(const ResultsTx& tx);
void start_background_refresh(const ResultsTx& tx, std::vector<BannerSource> sources);


}  // namespace zorbel
