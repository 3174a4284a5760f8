/*
 * Runs an API call off the caller's thread; the closure owns its inputs because the detached
 * thread can outlive the caller's arguments.
 */
#include "core/account/api_requests.hpp"

#include <thread>
#include <utility>

namespace zorbel {

void api_request(ResultsTx tx, const std::string& kind, const std::string& method, const std::string& path,
                 std::optional<Json> body, ApiCredentials creds) {
    std::thread([tx = std::move(tx), kind, method, path, body = std::move(body), creds = std::move(creds),
                 origin = api_origin()] {
        msg::ApiResponse response = api_call(kind, method, path, body, creds, origin);
        // The account may change before the answer arrives, so it carries the credentials used.
        response.sent_for = creds;
        if (tx) tx->post(std::move(response));
    }).detach();
}

}  // namespace zorbel
