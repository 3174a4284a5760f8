/*
 * Runs two HTTP servers in one process, one for site files and one for the API, over a shared set
 * of knobs, request log, accounts and presence. Each server gets the dev endpoints first and a
 * catch-all after them; that order matters, because httplib takes the first route that matches. A
 * caught request is logged, checked for a knob, answered by its origin's handler and then sent
 * with that knob applied. Startup binds both ports before either serves, as site replies can
 * contain the site's final address.
 */
#include "studio_server.hpp"

#include <cstdio>
#include <memory>
#include <thread>

#include <httplib.h>

#include "accounts.hpp"
#include "api_routes.hpp"
#include "knobs.hpp"
#include "presence.hpp"
#include "reply.hpp"
#include "request_log.hpp"
#include "site_files.hpp"

namespace studio {
namespace {

constexpr const char* kDevPrefix = "/__dev/";

// One instance serves both origins, so a knob set or a log cleared through one affects the other
// as well. Handlers reach it by reference from several threads, so it must outlive both servers.
struct Shared {
    KnobBoard knobs;
    RequestLog log;
    AccountStore* accounts = nullptr;
    Presence presence;
};

// Parsing without exceptions yields a discarded value on bad input; look at `ok` before using the
// result.
nlohmann::json parse_body(const httplib::Request& req, bool& ok) {
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    ok = !body.is_discarded();
    return body;
}

void add_dev_routes(httplib::Server& server, Shared& shared) {
    server.Post("/__dev/knob", [&](const httplib::Request& req, httplib::Response& res) {
        bool ok = false;
        auto body = parse_body(req, ok);
        std::vector<nlohmann::json> rules;
        // A lone rule is treated as a list of one. A body that is not JSON is pushed too, so that
        // the loop runs once and reports the error.
        if (ok && body.is_array()) rules.assign(body.begin(), body.end());
        else rules.push_back(body);
        std::vector<Knob> knobs;
        for (const auto& rule : rules) {
            std::string error = ok ? "" : "the body is not JSON";
            auto knob = ok ? knob_from_json(rule, error) : std::nullopt;
            if (!knob) return send_reply(Reply::json(400, {{"error", error}}), std::nullopt, res);
            knobs.push_back(std::move(*knob));
        }
        // Reached only when all rules parsed, so one bad rule in a list leaves the board as it
        // was.
        for (auto& k : knobs) shared.knobs.add(std::move(k));
        send_reply(Reply::json(200, {{"ok", true}}), std::nullopt, res);
    });
    server.Post("/__dev/reset", [&](const httplib::Request&, httplib::Response& res) {
        shared.knobs.reset();
        send_reply(Reply::json(200, {{"ok", true}}), std::nullopt, res);
    });
    server.Get("/__dev/requests", [&](const httplib::Request&, httplib::Response& res) {
        send_reply(Reply::json(200, shared.log.snapshot()), std::nullopt, res);
    });
    server.Post("/__dev/clear_requests", [&](const httplib::Request&, httplib::Response& res) {
        shared.log.clear();
        send_reply(Reply::json(200, {{"ok", true}}), std::nullopt, res);
    });
    server.Post("/__dev/ban", [&](const httplib::Request& req, httplib::Response& res) {
        bool ok = false;
        auto body = parse_body(req, ok);
        if (!ok || !body.is_object() || !body.contains("name") || !body["name"].is_string())
            return send_reply(Reply::json(400, {{"error", "send {\"name\": ..., \"reason\": ...}"}}), std::nullopt, res);
        std::string reason = body.contains("reason") && body["reason"].is_string() ? body["reason"].get<std::string>() : "";
        // Banning is the default: only an explicit "banned": false passes false on, and a missing
        // or non-boolean value counts as true.
        bool banned = !(body.contains("banned") && body["banned"].is_boolean()) || body["banned"].get<bool>();
        auto done = shared.accounts->set_banned(body["name"].get<std::string>(), banned, reason);
        if (!done.ok) return send_reply(Reply::json(done.status, {{"error", done.error}}), std::nullopt, res);
        send_reply(Reply::json(200, {{"ok", true}}), std::nullopt, res);
    });
}

using Handler = std::function<Reply(const httplib::Request&, const std::optional<Knob>&)>;

// Everything that is not a dev endpoint: logged, then answered, then bent by a knob if one matches.
void add_catch_all(httplib::Server& server, Shared& shared, const std::string& origin, Handler handler) {
    // The server keeps copies of this lambda after the function returns, so the origin and handler
    // are captured by value.
    auto serve = [&shared, origin, handler](const httplib::Request& req, httplib::Response& res) {
        if (req.path.rfind(kDevPrefix, 0) == 0)
            return send_reply(Reply::json(404, {{"error", "no such dev endpoint"}}), std::nullopt, res);
        auto delivery = shared.log.record(req, origin);
        // Taken before the handler runs, because the site handler reads the knob to decide on
        // ranges, and the same one shapes the sending.
        auto knob = shared.knobs.take(req.path);
        Reply reply = handler(req, knob);
        // httplib would cut the body to a requested range on its own, even under a 200; the site
        // answers ranges itself, so the parsed ranges are dropped (the request object is ours).
        const_cast<httplib::Request&>(req).ranges.clear();
        send_reply(std::move(reply), knob, res, delivery);
    };
    // httplib also sends HEAD requests to GET routes.
    server.Get(".*", serve);
    server.Post(".*", serve);
    server.Put(".*", serve);
    server.Delete(".*", serve);
    server.Patch(".*", serve);
}

void configure(httplib::Server& server) {
    // httplib holds a worker for as long as a connection is open, so slow or idle clients use
    // these up; each server has its own pool.
    server.new_task_queue = [] { return new httplib::ThreadPool(48); };
    server.set_payload_max_length(16 * 1024 * 1024);
    server.set_tcp_nodelay(true);
}

}  // namespace

int run_studio(const StudioOptions& options) {
    Shared shared;
    AccountStore accounts(options.data_dir, options.pbkdf2_iterations);
    std::string load_error = accounts.load();
    if (!load_error.empty()) std::fprintf(stderr, "studio: %s\n", load_error.c_str());
    shared.accounts = &accounts;

    const bool tls = !options.tls_cert.empty() && !options.tls_key.empty();
    auto make_server = [&]() -> std::unique_ptr<httplib::Server> {
        if (!tls) return std::make_unique<httplib::Server>();
        return std::make_unique<httplib::SSLServer>(options.tls_cert.c_str(), options.tls_key.c_str());
    };
    const std::unique_ptr<httplib::Server> site_server = make_server(), api_server = make_server();
    if (!site_server->is_valid() || !api_server->is_valid()) {
        std::fprintf(stderr, "studio: cannot use the certificate %s with the key %s\n", options.tls_cert.c_str(),
                     options.tls_key.c_str());
        return 1;
    }
    httplib::Server& site = *site_server;
    httplib::Server& api = *api_server;
    configure(site);
    configure(api);
    add_dev_routes(site, shared);
    add_dev_routes(api, shared);
    const auto content = options.content_dir;
    std::string site_origin;  // known once the port is bound, before the first request
    // The origin is captured by reference since it is still empty here.
    add_catch_all(site, shared, "site", [content, &site_origin](const httplib::Request& req, const std::optional<Knob>& knob) {
        if (req.method != "GET" && req.method != "HEAD") return Reply::plain(405, "method not allowed\n");
        return site_reply(content, site_origin, req, !(knob && knob->ignore_range));
    });
    add_catch_all(api, shared, "api", [&shared](const httplib::Request& req, const std::optional<Knob>&) {
        return api_reply(*shared.accounts, shared.presence, req);
    });

    auto bind = [&](httplib::Server& s, int port) {
        // Port 0 lets the system choose; either way the result is the real port, or -1 on failure.
        if (port == 0) return s.bind_to_any_port(options.host);
        return s.bind_to_port(options.host, port) ? port : -1;
    };
    int site_port = bind(site, options.site_port);
    int api_port = bind(api, options.api_port);
    if (site_port <= 0 || api_port <= 0) {
        std::fprintf(stderr, "studio: cannot listen on %s (site port %d, api port %d)\n", options.host.c_str(),
                     options.site_port, options.api_port);
        return 1;
    }
    const std::string scheme = tls ? "https" : "http";
    // Written before the threads start, so the handlers can read it without a lock.
    site_origin = scheme + "://" + options.host + ":" + std::to_string(site_port);
    std::thread site_thread([&] { site.listen_after_bind(); });
    std::thread api_thread([&] { api.listen_after_bind(); });
    std::printf("studio site=%s://%s:%d api=%s://%s:%d\n", scheme.c_str(), options.host.c_str(), site_port,
                scheme.c_str(), options.host.c_str(), api_port);
    // Stdout to a pipe is buffered and the joins below block, so without the flush a waiting
    // parent process might not see the line.
    std::fflush(stdout);
    site_thread.join();
    api_thread.join();
    return 0;
}

}  // namespace studio
