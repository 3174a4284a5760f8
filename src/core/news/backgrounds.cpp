#include "core/news/backgrounds.hpp"

#include <curl/curl.h>

#include <fstream>
#include <thread>
#include <utility>

#include "core/base/assets.hpp"
#include "core/base/catalogue.hpp"
#include "core/base/http.hpp"
#include "core/base/settings.hpp"
#include "core/base/utf8_text.hpp"
#include "core/news/picture_codec.hpp"

namespace zorbel {
namespace fs = std::filesystem;
namespace {

// Ids name cache files; anything but a plain lower-case word would be a path.
bool is_safe_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// No control bytes or spaces: the address goes into a request line and into a line of the .txt file.
bool is_plain_header_text(std::string_view text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

struct CachedBanner {
    std::string url;
    std::string etag;
};

CachedBanner read_cache_note(const fs::path& path) {
    CachedBanner note;
    std::ifstream in(path, std::ios::binary);
    if (!in) return note;
    constexpr std::size_t max_line = 64 * 1024;
    std::string line;
    if (std::getline(in, line) && line.size() <= max_line) note.url = line;
    if (std::getline(in, line) && line.size() <= max_line) note.etag = line;
    if (!is_plain_header_text(note.etag)) note.etag.clear();
    return note;
}

struct PictureAnswer {
    long status = 0;
    std::string etag;
    std::string body;
    bool complete = false;
};

struct Transfer {
    CURL* curl = nullptr;
    PictureAnswer* answer = nullptr;
};

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        t->answer->etag.clear();  // a new response after a redirect
    } else if (header_line_starts_with(line, "etag:")) {
        const std::string_view value = trim_blanks(line.substr(5));
        // Not valid text, or text that would break a line: treated as no ETag.
        t->answer->etag = is_valid_utf8(value) && is_plain_header_text(value) ? std::string(value) : std::string();
    }
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) return 0;  // nothing but a 200 body is used
    if (n > BANNER_PICTURE_LIMIT - t->answer->body.size()) return 0;
    t->answer->body.append(data, n);
    return n;
}

PictureAnswer get_picture(const std::string& url, const std::string& etag) {
    PictureAnswer answer;
    HttpClient client = new_http_client();
    auto* curl = static_cast<CURL*>(client.handle);
    if (curl == nullptr) return answer;
    Transfer transfer{curl, &answer};
    curl_slist* headers = nullptr;
    if (!etag.empty()) headers = curl_slist_append(headers, ("if-none-match: " + etag).c_str());
    set_request_url(client, url);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    answer.complete = rc == CURLE_OK;
    curl_slist_free_all(headers);
    return answer;
}

// A banner's note is written after the picture and vouches for it (a matching note makes the next
// request a conditional one, answered "not modified"), so the picture is whole on the disk before
// the note can be: else a power cut could leave a damaged picture that is never fetched again. New
// banners are rare, so the flush costs little.
constexpr Durability BANNER_DURABILITY = Durability::durable;

void refresh_one(const ResultsTx& tx, const BannerSource& source, const fs::path& cache_dir) {
    if (!is_safe_id(source.game_id)) return;
    const auto page = fetch_bytes(source.page_url, BANNER_PAGE_LIMIT);
    if (!page) return;
    const auto url = scan_banner_page(*page, source.page_url);
    if (!url) return;

    const fs::path png_path = cache_dir / (source.game_id + ".png");
    const fs::path note_path = cache_dir / (source.game_id + ".txt");
    const CachedBanner cached = read_cache_note(note_path);
    std::error_code ec;
    const bool have_png = fs::exists(png_path, ec);
    const bool conditional = cached.url == *url && !cached.etag.empty() && have_png;

    PictureAnswer answer = get_picture(*url, conditional ? cached.etag : std::string());
    if (answer.status != 200 || !answer.complete) return;  // 304 included: the shown picture stays
    const auto body = std::span(reinterpret_cast<const std::uint8_t*>(answer.body.data()), answer.body.size());
    std::unique_ptr<PictureRows> rows = open_picture_rows(body);
    if (!rows) return;
    const Size2 fitted = fit_size(rows->width(), rows->height(), BACKGROUND_MAX_SIDE, BACKGROUND_MAX_SIDE);
    std::optional<Picture> picture;  // the pixels, when they have to travel or to be scaled
    bool saved = false;
    if (fitted.width == rows->width() && fitted.height == rows->height()) {
        // Already the size the cache keeps: the rows go from the decoder into the file one at a time.
        saved = save_png(*rows, png_path, BANNER_DURABILITY);
        rows.reset();
        // Damaged, or the cache could not keep it: the whole picture then, which fails when damaged.
        if (!saved && !(picture = decode_picture(body))) return;
    } else {
        picture = read_picture(*rows);
        rows.reset();
        if (!picture) return;
        // One picture's pixels at a time: the fitted picture takes over the decoded one's.
        *picture = fit_picture(std::move(*picture), BACKGROUND_MAX_SIDE, BACKGROUND_MAX_SIDE);
        if (picture->empty()) return;
        saved = save_png(*picture, png_path, BANNER_DURABILITY);
    }
    std::string().swap(answer.body);

    // The note only ever describes a picture file that was written completely (and flushed). The
    // note itself is not flushed: one lost or damaged by a power cut only costs a full download.
    if (saved) {
        const std::string note = *url + "\n" + answer.etag + "\n";
        (void)write_file_atomically(note_path, note, Durability::visible);
    }
    if (tx) tx->post(msg::BannerLoaded{source.game_id, saved || !picture ? Picture{} : std::move(*picture), saved});
}

}  // namespace

std::vector<BannerSource> catalogue_banner_sources() {
    std::vector<BannerSource> sources;
    for (const GameInfo& game : GAMES) sources.push_back({game.id, game.banner_url});
    return sources;
}

std::vector<BannerSource> studio_banner_sources(std::string_view site) {
    std::vector<BannerSource> sources;
    for (const GameInfo& game : GAMES) {
        const std::string id = game.id;
        sources.push_back({id, std::string(site) + (id == "orvak" ? "/" : "/" + id + "/")});
    }
    return sources;
}

fs::path background_cache_dir() { return launcher_data_dir() / "cache" / "bg"; }

std::optional<Picture> load_background(const std::string& id, const fs::path& cache_dir) {
    if (!is_safe_id(id)) return std::nullopt;
    auto picture = decode_picture_file(cache_dir / (id + ".png"));
    if (!picture) picture = decode_picture(asset("bg_" + id + ".jpg"));
    return picture;
}

Backgrounds::Backgrounds(std::optional<fs::path> cache_dir) : cache_dir_(std::move(cache_dir)) {}

ShownPicture Backgrounds::show(const std::string& id) {
    // Pictures of other games go, unless they could not be read back.
    std::erase_if(held_, [&](const auto& entry) { return entry.first != id && !only_in_memory_[entry.first]; });
    if (auto it = held_.find(id); it != held_.end()) return it->second;
    if (!cache_dir_) cache_dir_ = background_cache_dir();
    auto picture = load_background(id, *cache_dir_);
    if (!picture) return nullptr;
    only_in_memory_[id] = false;
    return held_[id] = std::make_shared<Picture>(std::move(*picture));
}

void Backgrounds::apply(msg::BannerLoaded message) {
    only_in_memory_[message.game_id] = !message.cached;
    if (message.cached) {
        held_.erase(message.game_id);  // the next show reads the new file
        return;
    }
    held_[message.game_id] = std::make_shared<Picture>(std::move(message.picture));
}

void refresh_backgrounds(const ResultsTx& tx, const std::vector<BannerSource>& sources, const fs::path& cache_dir) {
    std::error_code ignored;
    fs::create_directories(cache_dir, ignored);
    for (const BannerSource& source : sources) refresh_one(tx, source, cache_dir);
}

void start_background_refresh(const ResultsTx& tx) { start_background_refresh(tx, catalogue_banner_sources()); }

void start_background_refresh(const ResultsTx& tx, std::vector<BannerSource> sources) {
    std::thread([tx, sources = std::move(sources), dir = background_cache_dir()] {
        refresh_backgrounds(tx, sources, dir);
    }).detach();
}

}  // namespace zorbel
