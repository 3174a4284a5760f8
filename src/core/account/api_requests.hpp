#pragma once
#include <optional>
#include <string>

#include "core/app/results_channel.hpp"
#include "core/base/http.hpp"

namespace zorbel {

// Starts one detached thread for the call against api_origin() and posts its ApiResponse on `tx`.
void api_request(ResultsTx tx, const std::string& kind, const std::string& method, const std::string& path,
                 std::optional<Json> body, ApiCredentials creds);

}  // namespace zorbel
