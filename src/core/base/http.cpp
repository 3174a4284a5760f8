/*
 * Performs blocking HTTP requests through libcurl and turns the results into JSON, raw bytes or an
 * ApiResponse. Each request builds a fresh client with new_http_client, sets its address with
 * set_request_url and then runs perform, which gathers the body through the collect callback under
 * a size limit. The fetch functions give none on any failure, while api_call keeps the status even
 * if the body is unusable. The only shared state is the pair of origin overrides, guarded by a
 * mutex, and the one-time libcurl initialisation.
 */
#include "core/base/http.hpp"

#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "core/base/deployment.hpp"
#include "core/base/posix_file.hpp"
#include "core/base/server_json.hpp"
#include "core/base/utf8_text.hpp"
#include "core/base/version.hpp"

namespace zorbel {
namespace {

constexpr long REQUEST_LIMIT_SECONDS = 20;
constexpr long MAX_REDIRECTS = 10;
constexpr std::size_t JSON_LIMIT = 4 * 1024 * 1024;
// An API answer larger than this keeps its status but loses its body.
constexpr std::size_t API_LIMIT = 10 * 1024 * 1024;

// The mutex guards both texts; an empty optional means the compiled-in default applies.
struct Origins {
    std::mutex mutex;
    std::optional<std::string> site;
    std::optional<std::string> api;
};

Origins& origins() {
    // Built on first use, which C++ makes thread-safe, so it does not depend on the initialisation
    // order of other globals.
    static Origins o;
    return o;
}

// Runs before the first easy handle is made, and call_once keeps threads that create clients at
// the same moment from initialising libcurl twice.
void init_curl_once() {
    static std::once_flag flag;
    std::call_once(flag, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What one transfer produced. `status` is 0 when no response head arrived.
struct Answer {
    long status = 0;
    bool body_complete = false;  // the whole body arrived within the limit
    std::string body;
};

// Borrows the handle and the body text; both must outlive the transfer.
struct Sink {
    CURL* curl;
    std::size_t limit;
    bool only_200;
    std::string* body;
};

// Appends body bytes; aborts the transfer as soon as the limit is passed, or at the first byte of a
// non-200 body when the caller would throw it away anyway.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t n = size * count;
    if (sink->only_200) {
        long status = 0;
        curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
        // Returning less than was offered makes libcurl stop with a write error, so body_complete
        // stays false.
        if (status != 200) return 0;
    }
    // The stored size never passes the limit, so the subtraction cannot wrap. With a limit of 10
    // and 8 bytes stored, a piece of 3 is refused because 3 > 2.
    if (n > sink->limit - sink->body->size()) return 0;
    sink->body->append(data, n);
    return n;
}

Answer perform(HttpClient& client, std::size_t limit, bool only_200) {
    auto* curl = static_cast<CURL*>(client.handle);
    Answer answer;
    if (curl == nullptr) return answer;
    Sink sink{curl, limit, only_200, &answer.body};
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    // The callback gets a pointer to a local, which is valid because the transfer runs entirely
    // inside this function.
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    const CURLcode rc = curl_easy_perform(curl);
    // Read even after a failed transfer, so a cut-off body still reports its status. After
    // redirects this is the status of the last response.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    answer.body_complete = rc == CURLE_OK;
    return answer;
}

std::string unix_seconds_now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    // A clock set before 1970 gives "0" instead of a negative number.
    return std::to_string(secs < 0 ? 0 : secs);
}

}  // namespace

void set_origin_overrides(std::optional<std::string> site, std::optional<std::string> api) {
    auto& o = origins();
    std::lock_guard lock(o.mutex);
    o.site = std::move(site);
    o.api = std::move(api);
}

std::string site_origin() {
    auto& o = origins();
    std::lock_guard lock(o.mutex);
    // The copy is made while the lock is held, so a later override cannot change the text under
    // the caller.
    return o.site ? *o.site : std::string(deployment::DEFAULT_SITE_ORIGIN);
}

std::string api_origin() {
    auto& o = origins();
    std::lock_guard lock(o.mutex);
    return o.api ? *o.api : std::string(deployment::DEFAULT_API_ORIGIN);
}

bool header_line_starts_with(std::string_view line, std::string_view lower_prefix) {
    if (line.size() < lower_prefix.size()) return false;
    for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
        char c = line[i];
        // Only the line is folded to lower case; a capital letter in lower_prefix would never
        // match.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_prefix[i]) return false;
    }
    return true;
}

std::string absolute_url(const std::string& path_or_url) {
    if (path_or_url.rfind("http", 0) == 0) return path_or_url;
    // Nothing is inserted between the two, so a relative path needs its own leading slash.
    return site_origin() + path_or_url;
}

HttpClient::HttpClient() {
    init_curl_once();
    handle = curl_easy_init();
}

HttpClient::~HttpClient() {
    if (handle != nullptr) curl_easy_cleanup(static_cast<CURL*>(handle));
}

// Leaving null in the source keeps its destructor from freeing the same handle again.
HttpClient::HttpClient(HttpClient&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}

HttpClient& HttpClient::operator=(HttpClient&& other) noexcept {
    // Without this check, self-assignment would free the handle and then keep it.
    if (this != &other) {
        if (handle != nullptr) curl_easy_cleanup(static_cast<CURL*>(handle));
        handle = std::exchange(other.handle, nullptr);
    }
    return *this;
}

HttpClient new_http_client() {
    HttpClient client;
    auto* curl = static_cast<CURL*>(client.handle);
    // The caller receives a client with a null handle and must test for it.
    if (curl == nullptr) return client;
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // timeouts must not use signals in threads
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, REQUEST_LIMIT_SECONDS);
    // Keeps statuses such as 404 as ordinary answers, so api_call can report them.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 0L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, USER_AGENT);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    // Addresses come from servers (manifests, news); never let them reach local files or other schemes.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    // The certificate authorities the curl tool would use: a bundle named in the environment,
    // else the system's.
    for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
        // UTF-8, as libcurl takes file names on Windows too.
        const std::optional<std::string> bundle = env_utf8(name);
        // The first non-empty variable wins; an empty one counts as unset.
        if (bundle && !bundle->empty()) {
            // libcurl copies this text, so bundle may go out of scope afterwards.
            curl_easy_setopt(curl, CURLOPT_CAINFO, bundle->c_str());
            break;
        }
    }
    return client;
}

void set_request_url(HttpClient& client, const std::string& url) {
    auto* curl = static_cast<CURL*>(client.handle);
    if (curl == nullptr) return;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    const bool secure = header_line_starts_with(url, "https://");
    // Replaces the redirect setting from new_http_client, so this must come after the client is
    // configured.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
}

std::optional<Json> fetch_json(const std::string& url) {
    // An address that already has a query is extended: "a?b=1" becomes "a?b=1&t=...", while "a"
    // becomes "a?t=...". The changing value keeps caches keyed by address from serving an old
    // copy.
    const char separator = url.find('?') != std::string::npos ? '&' : '?';
    const std::string full = url + separator + "t=" + unix_seconds_now();
    HttpClient client = new_http_client();
    if (client.handle == nullptr) return std::nullopt;
    set_request_url(client, full);
    const Answer answer = perform(client, JSON_LIMIT, /*only_200=*/true);
    // Both tests are needed: a 200 answer that breaks off or exceeds the limit still has status
    // 200.
    if (answer.status != 200 || !answer.body_complete) return std::nullopt;
    if (!is_valid_utf8(answer.body)) return std::nullopt;
    return parse_server_json(answer.body);
}

std::optional<std::vector<std::uint8_t>> fetch_bytes(const std::string& url, std::size_t limit) {
    HttpClient client = new_http_client();
    if (client.handle == nullptr) return std::nullopt;
    set_request_url(client, url);
    const Answer answer = perform(client, limit, /*only_200=*/true);
    if (answer.status != 200 || !answer.body_complete) return std::nullopt;
    // An empty 200 body gives an empty vector, not none.
    return std::vector<std::uint8_t>(answer.body.begin(), answer.body.end());
}

ApiResponse api_call(const std::string& kind, const std::string& method, const std::string& path,
                     const std::optional<Json>& body, const ApiCredentials& creds, const std::string& origin) {
    ApiResponse response;
    response.kind = kind;
    HttpClient client = new_http_client();
    auto* curl = static_cast<CURL*>(client.handle);
    if (curl == nullptr) return response;

    const std::string url = origin + path;
    set_request_url(client, url);

    curl_slist* headers = nullptr;
    // The header is sent only when both parts are present; otherwise the call goes out without
    // credentials.
    if (!creds.id.empty() && !creds.token.empty()) {
        const std::string auth = "authorization: Bearer " + creds.id + "." + creds.token;
        headers = curl_slist_append(headers, auth.c_str());
    }
    // Declared outside the branch because libcurl does not copy CURLOPT_POSTFIELDS data; the text
    // must live until perform returns.
    std::string payload;
    if (method != "GET") {
        // The replace handler substitutes invalid UTF-8, where dump would otherwise throw. A
        // missing body is sent as an empty object.
        payload = body ? body->dump(-1, ' ', false, Json::error_handler_t::replace) : std::string("{}");
        headers = curl_slist_append(headers, "content-type: application/json");
        // Every method other than "GET" is sent as POST.
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    }
    // curl adds "Expect: 100-continue" to large POSTs; the API does not need it.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    const Answer answer = perform(client, API_LIMIT, /*only_200=*/false);
    // libcurl uses the list during the transfer without copying it, so it can be freed only after
    // perform.
    curl_slist_free_all(headers);

    // Status 0 means no response arrived; the upper bound keeps the cast to 16 bits from cutting
    // the value.
    if (answer.status <= 0 || answer.status > 0xFFFF) return response;
    response.status = static_cast<std::uint16_t>(answer.status);
    // If the body is empty, incomplete or unreadable, the status stands and the body remains {}.
    if (answer.body_complete && !answer.body.empty() && is_valid_utf8(answer.body)) {
        if (auto value = parse_server_json(answer.body)) response.body = std::move(*value);
    }
    return response;
}

}  // namespace zorbel
