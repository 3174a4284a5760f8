/*
 * Maps a request's path and method to calls on the account store and the presence board, and
 * answers in JSON. Each known path is tested before its method, so a wrong method there gets 405
 * while an unknown path falls through to 404. "/v1/me" and "/v1/here" first turn the Authorization
 * header into a session, and presence is recorded under that session's id, not under anything the
 * body claims.
 */
#include "api_routes.hpp"

namespace studio {
namespace {

Reply error(int status, const std::string& text) { return Reply::json(status, {{"error", text}}); }

Reply from_result(const AccountResult& r) { return Reply::json(r.ok ? 200 : r.status, r.body); }

// The body's "name" and "password" texts; false when either is missing or not text.
bool credentials(const httplib::Request& req, std::string& name, std::string& password) {
    // With exceptions off, broken JSON parses to a discarded value, which is not an object, so it
    // ends in the caller's 400 just like a missing member.
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object()) return false;
    if (!body.contains("name") || !body["name"].is_string()) return false;
    if (!body.contains("password") || !body["password"].is_string()) return false;
    name = body["name"].get<std::string>();
    password = body["password"].get<std::string>();
    return true;
}

}  // namespace

Reply api_reply(AccountStore& accounts, Presence& presence, const httplib::Request& req) {
    const std::string& path = req.path;
    const bool get = req.method == "GET" || req.method == "HEAD";
    const bool post = req.method == "POST";
    const std::string auth = req.get_header_value("Authorization");

    if (path == "/v1/login" || path == "/v1/signup") {
        if (!post) return error(405, "Use POST.");
        std::string name, password;
        if (!credentials(req, name, password)) return error(400, "Send a name and a password.");
        return from_result(path == "/v1/login" ? accounts.login(name, password) : accounts.signup(name, password));
    }
    if (path == "/v1/logout") {
        if (!post) return error(405, "Use POST.");
        // No session is checked first, so the answer is the same whether or not the header names a
        // live token.
        accounts.logout(auth);
        return Reply::json(200, {{"ok", true}});
    }
    if (path == "/v1/me") {
        if (!get) return error(405, "Use GET.");
        auto session = accounts.authenticate(auth);
        if (!session) return error(401, "Not logged in.");
        return Reply::json(200, {{"id", session->id}, {"name", session->name}});
    }
    if (path == "/v1/here") {
        if (!post) return error(405, "Use POST.");
        auto session = accounts.authenticate(auth);
        if (!session) return error(401, "Not logged in.");
        auto body = nlohmann::json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("app") || !body["app"].is_string() || body["app"].get<std::string>().empty())
            return error(400, "Send the app.");
        // A "leaving" that is missing or not a boolean counts as false: {"app": "plix", "leaving":
        // "yes"} still reports the player as here.
        bool leaving = body.contains("leaving") && body["leaving"].is_boolean() && body["leaving"].get<bool>();
        presence.here(body["app"].get<std::string>(), session->id, leaving);
        return Reply::json(200, {{"ok", true}});
    }
    if (path == "/v1/online") {
        if (!get) return error(405, "Use GET.");
        return Reply::json(200, presence.online());
    }
    return error(404, "Not found.");
}

}  // namespace studio
