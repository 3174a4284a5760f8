/*
 * Reads single members from parsed JSON, checking the container and the member type before
 * converting, so unexpected input gives an empty result instead of an exception.
 */
#include "core/base/json_fields.hpp"

namespace zorbel {

std::string json_text(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

std::optional<std::uint64_t> json_size(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    // Covers signed storage: 5 is returned, -1 and 1.5 are not.
    if (it->is_number_integer()) {
        auto v = it->get<std::int64_t>();
        if (v >= 0) return static_cast<std::uint64_t>(v);
    }
    return std::nullopt;
}

}  // namespace zorbel
