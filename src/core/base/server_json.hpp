#pragma once
#include <optional>
#include <string_view>

#include "core/base/json_fields.hpp"

namespace zorbel {

// No answer of the studio's servers nests deeper than a few levels; anything past this is
// refused before it becomes a value, because copying a very deep value overflows the stack.
inline constexpr int JSON_DEPTH_LIMIT = 64;

// Parses a JSON text that came from outside: nothing when it is malformed or nested deeper than
// JSON_DEPTH_LIMIT. Every string value is made safe to show (see clean_server_text).
std::optional<Json> parse_server_json(std::string_view text);

}  // namespace zorbel
