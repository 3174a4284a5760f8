#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "core/app/results_channel.hpp"
#include "core/base/json_fields.hpp"

namespace zorbel {

// Starts one detached thread: fetch_json(api_origin + "/v1/online"), posts OnlineCounts when a value came back.
void request_player_counts(ResultsTx tx);
// The "games" member as id -> count, keeping only non-negative integers.
std::map<std::string, std::uint64_t> parse_player_counts(const Json& document);

}  // namespace zorbel
