#include "core/base/server_json.hpp"

#include <vector>

#include "core/base/utf8_text.hpp"

namespace zorbel {
namespace {

// Walks the value without recursion and cleans every string in place.
void clean_strings(Json& root) {
    std::vector<Json*> pending{&root};
    while (!pending.empty()) {
        Json* value = pending.back();
        pending.pop_back();
        if (value->is_string()) {
            auto& text = value->get_ref<std::string&>();
            text = clean_server_text(text);
        } else if (value->is_structured()) {
            for (Json& child : *value) pending.push_back(&child);
        }
    }
}

}  // namespace

std::optional<Json> parse_server_json(std::string_view text) {
    bool too_deep = false;
    // `depth` counts the containers already open when a new one starts: 0 for the top level.
    const Json::parser_callback_t guard = [&too_deep](int depth, Json::parse_event_t event, Json&) {
        const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
        if (opens && depth >= JSON_DEPTH_LIMIT) {
            too_deep = true;
            return false;  // the subtree is skipped, so nothing deep is ever built
        }
        return true;
    };
    Json value = Json::parse(text.begin(), text.end(), guard, /*allow_exceptions=*/false);
    if (too_deep || value.is_discarded()) return std::nullopt;
    clean_strings(value);
    return value;
}

}  // namespace zorbel
