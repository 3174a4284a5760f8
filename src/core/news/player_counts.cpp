/*
 * Fetches the online counts on a background thread, posting the raw JSON document as a message,
 * and offers a separate step that turns such a document into a map of counts.
 */
#include "core/news/player_counts.hpp"

#include <thread>
#include <utility>

#include "core/base/http.hpp"

namespace zorbel {

void request_player_counts(ResultsTx tx) {
    // The URL is built on the caller's thread; the new one owns it and tx, since it may outlive
    // this call.
    std::thread([tx = std::move(tx), url = api_origin() + "/v1/online"] {
        auto document = fetch_json(url);
        if (document && tx) tx->post(msg::OnlineCounts{std::move(*document)});
    }).detach();
}

std::map<std::string, std::uint64_t> parse_player_counts(const Json& document) {
    std::map<std::string, std::uint64_t> counts;
    if (!document.is_object()) return counts;
    const auto games = document.find("games");
    if (games == document.end() || !games->is_object()) return counts;
    for (const auto& [id, value] : games->items()) {
        if (value.is_number_unsigned()) {
            counts[id] = value.get<std::uint64_t>();
        } else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
            counts[id] = static_cast<std::uint64_t>(value.get<std::int64_t>());
        }
    }
    return counts;
}

}  // namespace zorbel
