#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace zorbel {

using Json = nlohmann::json;

// Lenient reads of a server's JSON: a member of the wrong type counts as missing.
// The member as text, "" when missing or not a text (also when `object` is not an object).
std::string json_text(const Json& object, const char* key);
// The member as a non-negative integer, none otherwise.
std::optional<std::uint64_t> json_size(const Json& object, const char* key);

}  // namespace zorbel
