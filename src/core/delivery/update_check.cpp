/*
 * Fetches game manifests on a background thread and provides the helpers that check, tidy and
 * compare what they hold. start_check only posts the raw result; validating, trimming and choosing
 * the package are separate calls on the manifest.
 */
#include "core/base/json_fields.hpp"
#include "core/delivery/update_check.hpp"

#include <algorithm>
#include <charconv>
#include <thread>
#include <vector>

#include "core/base/catalogue.hpp"
#include "core/base/http.hpp"
#include "core/base/utf8_text.hpp"

namespace zorbel {

bool manifest_valid(const std::optional<Json>& manifest) {
    return manifest && manifest->is_object() && manifest->contains("game") && manifest->contains("url");
}

void trim_manifest_version(Json& manifest) {
    if (!manifest.is_object()) return;
    auto game = manifest.find("game");
    if (game != manifest.end() && game->is_string()) *game = std::string(trim_unicode_space(game->get<std::string>()));
}

Json apply_zst(const Json& manifest) {
    if (!manifest.is_object()) return manifest;
    auto zst = manifest.find("zst");
    if (zst == manifest.end() || !zst->is_object()) return manifest;
    if (json_text(*zst, "url").empty() || !zst->contains("sha256")) return manifest;
    // Works on a copy, so the caller's manifest keeps its original package fields.
    Json out = manifest;
    for (const char* key : {"url", "size", "sha256"}) {
        auto member = zst->find(key);
        if (member != zst->end()) out[key] = *member;
    }
    return out;
}

namespace {

// An optional sign, then digits only; anything else (or overflow) reads as 0.
std::int64_t component_number(std::string_view text) {
    // from_chars accepts a minus but no plus, so the plus is dropped by hand. The second check
    // stops "+-5" from then being read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) return 0;
    }
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Requiring the whole text to be used makes "3b" count as 0, not 3.
    if (ec != std::errc{} || end != text.data() + text.size()) return 0;
    return value;
}

std::vector<std::int64_t> version_numbers(std::string_view version) {
    std::vector<std::int64_t> out;
    for (;;) {
        auto dot = version.find('.');
        // With no dot left, substr takes the rest. Empty text therefore still gives one component,
        // 0.
        out.push_back(component_number(version.substr(0, dot)));
        if (dot == std::string_view::npos) break;
        version.remove_prefix(dot + 1);
    }
    return out;
}

}  // namespace

// The first differing component decides: "3.10" is newer than "3.9" because 10 > 9, while "3.2"
// and "3.2.0" are equal, so neither is newer.
bool version_newer(std::string_view a, std::string_view b) {
    auto x = version_numbers(a);
    auto y = version_numbers(b);
    for (std::size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
        std::int64_t l = i < x.size() ? x[i] : 0;
        std::int64_t r = i < y.size() ? y[i] : 0;
        if (l != r) return l > r;
    }
    return false;
}

void start_check(ResultsTx tx, std::string game_id, bool play, bool asked) {
    // Built before the thread starts, because game_id is moved into it on the next line.
    std::string url = site_origin() + game_by_id(game_id).manifest_path;
    std::thread([tx = std::move(tx), game_id = std::move(game_id), url = std::move(url), play, asked]() mutable {
        auto manifest = fetch_json(url);
        tx->post(msg::ManifestFetched{std::move(game_id), std::move(manifest), play, asked});
    }).detach();
}

}  // namespace zorbel
