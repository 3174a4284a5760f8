// core/news: what the launcher shows about the games: patch notes, players online, the picture
// cache and decoders, and the background pictures with the scan of the page that names them.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/messages.hpp"
#include "core/app/results_channel.hpp"

namespace zorbel {

// A card picture as the UI receives it. The core stays free of GUI calls: the UI turns each picture
// into one texture, kept for the rest of the run, and drops the decoded pixels.
using PictureRef = ShownPicture;

// One patch-notes card.
struct NewsItem {
    PictureRef picture;  // null until the picture has arrived
    std::string title;
    std::string date;
    std::string version;  // the entry's "v"
    std::string link;     // as written in the feed; made absolute only when opened
};

// The patch-notes part of the application object, owned by the UI thread.
struct NewsState {
    std::vector<NewsItem> items;
    std::uint32_t generation = 0;
    bool loaded = false;
    // Absolute picture URL -> picture, kept until the program ends.
    std::map<std::string, PictureRef> pictures;
};

inline constexpr std::size_t NEWS_MAX_ENTRIES = 3;
inline constexpr int NEWS_PICTURE_WIDTH = 668;
inline constexpr int NEWS_PICTURE_HEIGHT = 208;
inline constexpr std::size_t NEWS_PICTURE_LIMIT = 16 * 1024 * 1024;
inline constexpr std::size_t NEWS_CACHE_FILES = 30;

inline constexpr const char* NEWS_LOADING_TEXT = "Loading patch notes...";
inline constexpr const char* NEWS_FAILED_TEXT = "Couldn't load the patch notes.";

// What one news job needs, copied at request time.
struct NewsJob {
    std::string url;
    std::uint32_t generation = 0;
    std::set<std::string> known_pictures;  // URLs that already have a picture in the map
};

// launcher data folder / "cache" / "news".
std::filesystem::path news_cache_dir();
// First 12 bytes of SHA-256 of the URL as 24 lower-case hex digits, then ".png".
std::string news_cache_file_name(std::string_view picture_url);

// UI thread: bumps the generation, empties the list and prepares the job for the feed at `news_path`
// (a site path such as "/launcher/news.json", or an absolute address).
NewsJob begin_news_request(NewsState& state, std::string_view news_path);
// UI thread: begin_news_request, then the job on its own detached thread.
void request_news(NewsState& state, const ResultsTx& tx, std::string_view news_path);

// The job itself (blocking): fetch the feed, post NewsLoaded, then fetch, cache and post each picture.
void run_news_job(const ResultsTx& tx, const NewsJob& job, const std::filesystem::path& cache_dir);

// UI thread handlers of the two messages.
void apply_news_list(NewsState& state, const msg::NewsLoaded& message);
void apply_news_picture(NewsState& state, msg::NewsPictureLoaded message);

// "Loading patch notes...", "Couldn't load the patch notes." or empty when cards are shown.
std::string news_placeholder_text(const NewsState& state);

// Deletes the oldest files (by modification time, then path) until at most `keep` remain.
// Errors are ignored: a cache that cannot be pruned still works.
void prune_cache_folder(const std::filesystem::path& dir, std::size_t keep);

}  // namespace zorbel
