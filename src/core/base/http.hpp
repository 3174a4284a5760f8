#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_fields.hpp"

namespace zorbel {

// Origins: the "--site=" / "--api=" overrides, set once at start-up, else the compiled-in defaults.
void set_origin_overrides(std::optional<std::string> site, std::optional<std::string> api);
std::string site_origin();
std::string api_origin();

// The text unchanged when it begins with "http", else site_origin() + text.
std::string absolute_url(const std::string& path_or_url);

// One libcurl easy handle for one request; the handle is freed when the client goes out of scope.
// new_http_client() returns it configured: 20 s overall limit, User-Agent, error statuses as
// responses, redirects followed over http/https only, nothing pooled.
struct HttpClient {
    void* handle = nullptr;  // CURL*
    HttpClient();
    ~HttpClient();
    HttpClient(HttpClient&& other) noexcept;
    HttpClient& operator=(HttpClient&& other) noexcept;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;
};
HttpClient new_http_client();

// Points the client at `url`. Redirects are followed over http and https, except that a request
// that began over https never follows one to http: manifests carry package digests, and a
// downgrade would let anyone on the path change them.
void set_request_url(HttpClient& client, const std::string& url);

// Whether a raw response header line begins with `lower_prefix` (given in lower case), ignoring
// ASCII case as header names do: header_line_starts_with("ETag: x", "etag:").
bool header_line_starts_with(std::string_view line, std::string_view lower_prefix);

// Blocking; background threads only. Adds "t=<unix seconds>", 4 MiB limit, only 200 counts.
std::optional<Json> fetch_json(const std::string& url);
// Blocking; URL unchanged, only 200 counts, none when the body exceeds `limit`.
std::optional<std::vector<std::uint8_t>> fetch_bytes(const std::string& url, std::size_t limit);

// Account credentials copied into each API call.
struct ApiCredentials {
    std::string id;
    std::string token;
    bool operator==(const ApiCredentials&) const = default;
};

// The answer of one API call; the launcher's state gets it as a message as it stands.
struct ApiResponse {
    std::string kind;  // "me", "login", "signup", "logout" or "here"
    std::uint16_t status = 0;  // 0 = nothing answered
    Json body = Json::object();
    // The account the request was sent for: an answer that arrives after the player has logged
    // in as someone else (or again) speaks about an account that is no longer the current one.
    ApiCredentials sent_for;
};

// Does the call on the calling thread and returns the answer (status 0 and {} when nothing answered).
ApiResponse api_call(const std::string& kind, const std::string& method, const std::string& path,
                     const std::optional<Json>& body, const ApiCredentials& creds, const std::string& origin);

}  // namespace zorbel
