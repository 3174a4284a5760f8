/*
 * Fetches the news list and its card pictures on a background thread and merges them into
 * NewsState through messages. begin_news_request opens a new generation and copies out what the
 * worker needs, run_news_job posts the list and then the pictures, and the apply functions put
 * them into the state. The worker never touches NewsState. Messages carry their generation, so
 * late answers to an older request can be told apart.
 */
#include "core/news/news.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "core/base/http.hpp"
#include "core/base/settings.hpp"
#include "core/delivery/sha256.hpp"
#include "core/news/picture_codec.hpp"

namespace zorbel {
namespace fs = std::filesystem;
namespace {

// Lenient read: a missing member or one of another type gives the fallback.
std::string text_member(const Json& entry, const char* key, const char* fallback) {
    if (!entry.is_object()) return fallback;
    const auto it = entry.find(key);
    if (it == entry.end() || !it->is_string()) return fallback;
    return it->get<std::string>();
}

// The entry's picture address made absolute, or empty when it has none.
std::string picture_url_of(const Json& entry) {
    const std::string image = text_member(entry, "image", "");
    return image.empty() ? std::string() : absolute_url(image);
}

void post(const ResultsTx& tx, BgResult message) {
    if (tx) tx->post(std::move(message));
}

// The entry's picture from the disk cache, or downloaded, shrunk to card size and cached.
std::optional<Picture> load_card_picture(const std::string& url, const fs::path& cache_dir) {
    const fs::path cached = cache_dir / news_cache_file_name(url);
    // A file that is missing or does not decode falls through to the download, which saves to the
    // same path.
    if (auto picture = decode_picture_file(cached)) return picture;

    const auto bytes = fetch_bytes(url, NEWS_PICTURE_LIMIT);
    if (!bytes) return std::nullopt;
    auto decoded = decode_picture(*bytes);
    if (!decoded) return std::nullopt;
    Picture card = fit_picture(std::move(*decoded), NEWS_PICTURE_WIDTH, NEWS_PICTURE_HEIGHT);
    if (card.empty()) return std::nullopt;

    std::error_code ignored;
    fs::create_directories(cache_dir, ignored);
    save_png(card, cached);  // a failed save only costs a download next time
    // Runs after the save so the new file counts towards the limit; cache hits return earlier and
    // never prune.
    prune_cache_folder(cache_dir, NEWS_CACHE_FILES);
    return card;
}

}  // namespace

fs::path news_cache_dir() { return launcher_data_dir() / "cache" / "news"; }

// The name depends on the address alone, so a picture replaced under the same address is not
// noticed while its file is cached.
std::string news_cache_file_name(std::string_view picture_url) {
    // The first 12 bytes of the digest name the file: short, and collisions stay out of reach.
    return sha256_hex(picture_url).substr(0, 24) + ".png";
}

NewsJob begin_news_request(NewsState& state, std::string_view news_path) {
    state.generation += 1;  // unsigned: wraps
    state.items.clear();
    state.loaded = false;
    NewsJob job;
    job.url = absolute_url(std::string(news_path));
    job.generation = state.generation;
    // Pictures outlive the cleared list, and the worker gets a copy of their addresses so it can
    // skip them.
    for (const auto& [url, picture] : state.pictures) job.known_pictures.insert(url);
    return job;
}

void request_news(NewsState& state, const ResultsTx& tx, std::string_view news_path) {
    NewsJob job = begin_news_request(state, news_path);
    // The detached thread may outlive this call, so it owns copies of the channel and the folder,
    // and the job is moved in.
    std::thread([tx, job = std::move(job), dir = news_cache_dir()] { run_news_job(tx, job, dir); }).detach();
}

void run_news_job(const ResultsTx& tx, const NewsJob& job, const fs::path& cache_dir) {
    std::vector<Json> entries;
    // A failed fetch or a feed that is not an array leaves entries empty. The list is still
    // posted, which ends the loading text.
    if (auto feed = fetch_json(job.url); feed && feed->is_array()) {
        const std::size_t n = std::min(feed->size(), NEWS_MAX_ENTRIES);
        entries.assign(feed->begin(), feed->begin() + static_cast<std::ptrdiff_t>(n));
    }
    // The cards go up at once; their pictures follow one by one.
    post(tx, msg::NewsLoaded{entries, job.generation});

    // The index counts skipped entries too, so it matches the card's position in state.items. An
    // address shared by two entries is posted once for each, as known_pictures does not change
    // here.
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const std::string url = picture_url_of(entries[index]);
        if (url.empty() || job.known_pictures.contains(url)) continue;
        auto picture = load_card_picture(url, cache_dir);
        if (!picture) continue;
        post(tx, msg::NewsPictureLoaded{url, std::move(*picture), index, job.generation});
    }
}

void apply_news_list(NewsState& state, const msg::NewsLoaded& message) {
    if (message.generation != state.generation) return;  // answers an older request
    state.loaded = true;
    std::vector<NewsItem> items;
    for (const Json& entry : message.entries) {
        if (items.size() == NEWS_MAX_ENTRIES) break;
        NewsItem item;
        item.title = text_member(entry, "title", "");
        item.date = text_member(entry, "date", "");
        item.version = text_member(entry, "v", "");
        item.link = text_member(entry, "url", "/updates/");
        const std::string url = picture_url_of(entry);
        if (!url.empty()) {
            // The job skips pictures that were already known, so their cards get them here.
            if (const auto it = state.pictures.find(url); it != state.pictures.end()) item.picture = it->second;
        }
        items.push_back(std::move(item));
    }
    state.items = std::move(items);
}

void apply_news_picture(NewsState& state, msg::NewsPictureLoaded message) {
    auto picture = std::make_shared<Picture>(std::move(message.picture));
    // Stored even when the generation is old, since the address still identifies the picture; only
    // placing it on a card needs the current list.
    state.pictures[message.url] = picture;
    if (message.generation == state.generation && message.index < state.items.size()) {
        state.items[message.index].picture = std::move(picture);
    }
}

std::string news_placeholder_text(const NewsState& state) {
    if (!state.loaded) return NEWS_LOADING_TEXT;
    // An empty feed and a failed fetch look the same here.
    if (state.items.empty()) return NEWS_FAILED_TEXT;
    return {};
}

// Age is the last write time, so reading a cached picture does not protect it from removal.
void prune_cache_folder(const fs::path& dir, std::size_t keep) {
    std::vector<std::pair<fs::file_time_type, fs::path>> files;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code time_ec;
        const auto time = it->last_write_time(time_ec);
        // Entries whose time cannot be read are neither counted nor removed.
        if (!time_ec) files.emplace_back(time, it->path());
    }
    if (files.size() <= keep) return;
    std::sort(files.begin(), files.end());  // oldest first; equal times by path
    // With 5 files and keep 3, i takes 0 and 1, so the two oldest go.
    for (std::size_t i = 0; i + keep < files.size(); ++i) {
        std::error_code ignored;
        fs::remove(files[i].second, ignored);
    }
}

}  // namespace zorbel
