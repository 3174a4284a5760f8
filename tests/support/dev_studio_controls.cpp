// The dev studio's control requests, the same on every system.
#include <stdexcept>

#include <httplib.h>

#include "support/dev_studio.hpp"

namespace zorbel::test {
namespace {

// Each control request gets its own client, with 5 seconds to connect and 30 to wait for data.
httplib::Client client_for(const std::string& origin, const std::optional<StudioTls>& tls) {
    httplib::Client cli(origin);
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
    // The tests' own control requests; the certificate may be made wrong on purpose.
    if (tls) cli.enable_server_certificate_verification(false);
#else
    (void)tls;  // a build without TLS talks to plain-HTTP studios only
#endif
    cli.set_connection_timeout(5);
    cli.set_read_timeout(30);
    return cli;
}

// Throws when no answer comes, as after stop(), or when the status is not 200. A 200 answer that
// is not JSON does not throw: parse runs with exceptions off and gives a discarded value.
nlohmann::json post_dev(const std::string& origin, const std::optional<StudioTls>& tls, const std::string& path,
                        const nlohmann::json& body) {
    auto cli = client_for(origin, tls);
    auto res = cli.Post(path.c_str(), body.dump(), "application/json");
    if (!res) throw std::runtime_error("dev studio: no answer to " + path);
    if (res->status != 200) throw std::runtime_error("dev studio: " + path + " answered " + std::to_string(res->status) + ": " + res->body);
    return nlohmann::json::parse(res->body, nullptr, false);
}

}  // namespace

void DevStudio::knob(const nlohmann::json& rule) { post_dev(site_, tls_, "/__dev/knob", rule); }

void DevStudio::reset_knobs() { post_dev(site_, tls_, "/__dev/reset", nlohmann::json::object()); }

std::vector<nlohmann::json> DevStudio::requests() {
    auto cli = client_for(site_, tls_);
    auto res = cli.Get("/__dev/requests");
    if (!res || res->status != 200) throw std::runtime_error("dev studio: request log unavailable");
    auto list = nlohmann::json::parse(res->body, nullptr, false);
    // Also catches a body that is not JSON, since a discarded value is not an array.
    if (!list.is_array()) throw std::runtime_error("dev studio: request log is not a list");
    return {list.begin(), list.end()};
}

// Fetches the whole log and keeps the exact matches in their order; a trailing "*" has no special
// meaning here, unlike in a knob rule. An entry without a path counts as having an empty one.
std::vector<nlohmann::json> DevStudio::requests_for(const std::string& path) {
    std::vector<nlohmann::json> out;
    for (auto& r : requests())
        if (r.value("path", "") == path) out.push_back(std::move(r));
    return out;
}

void DevStudio::clear_requests() { post_dev(site_, tls_, "/__dev/clear_requests", nlohmann::json::object()); }

// Goes to the API origin, while the other control requests go to the site origin.
void DevStudio::ban(const std::string& name, const std::string& reason, bool banned) {
    post_dev(api_, tls_, "/__dev/ban", {{"name", name}, {"reason", reason}, {"banned", banned}});
}

}  // namespace zorbel::test
