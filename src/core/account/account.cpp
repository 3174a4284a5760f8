/*
 * Keeps the account in memory in step with account.cfg and turns API answers into account and
 * dialog changes. Requests carry the current id and token, and apply_api_response routes each
 * answer by the same kind string its request was sent with. Log-in, log-out and a rejected token
 * go through set_account, while reload_account takes in changes made to the file. The name is not
 * kept in account.cfg but cached in the launcher settings beside the id it belongs to.
 */
#include "core/account/account.hpp"

#include "core/account/api_requests.hpp"
#include "core/base/http.hpp"
#include "core/base/json_fields.hpp"
#include "core/base/utf8_text.hpp"
#include "core/delivery/update_check.hpp"

namespace zorbel {
namespace {

constexpr const char* SECTION = "account";

ApiCredentials credentials_of(const Account& account) { return {account.id, account.token}; }

void send_me(AccountState& state, TimePoint now, const ResultsTx& tx) {
    // Stamped at the start, not on the answer, so a slow or failed request still holds
    // refresh_account_name back.
    state.last_me = now;
    api_request(tx, "me", "GET", "/v1/me", std::nullopt, credentials_of(state.account));
}

void open_page(AccountDialog& dialog, AccountPage page) {
    dialog.page = std::move(page);
    dialog.message.clear();
}

void apply_me(AccountState& state, IniFile& launcher_settings, const msg::ApiResponse& r) {
    // A late answer for an earlier log-in: its 401 or its name is not about the current account.
    if (r.sent_for != credentials_of(state.account)) return;
    // Other statuses, such as 0 or 500, leave the account alone; if it has no name yet,
    // refresh_account_name asks again later.
    if (r.status == 200) {
        state.account.name = kept_account_name(json_text(r.body, "name"));
        if (!state.account.name.empty()) {
            launcher_settings.set_str(SECTION, "name", state.account.name);
            // Ties the cached name to its account, so reload_account ignores a name left by
            // another one.
            launcher_settings.set_str(SECTION, "name_id", state.account.id);
            launcher_settings.save();
        }
    } else if (r.status == 401) {
        set_account(state, "", "");  // the token is no longer valid
    }
}

void apply_login_or_signup(AccountState& state, const msg::ApiResponse& r, bool signup) {
    AccountDialog& dialog = state.dialog;
    dialog.busy = false;
    // A refusal keeps the typed name and passwords, so the player can correct them and try again.
    if (r.status != 200) {
        dialog.message = account_error_message(r.status, r.body);
        return;
    }
    set_account(state, json_text(r.body, "id"), json_text(r.body, "token"));
    const bool has_name = r.body.is_object() && r.body.contains("name") && r.body["name"].is_string();
    // Set after set_account, which leaves an old name in place when the new id is not empty.
    state.account.name = kept_account_name(has_name ? r.body["name"].get<std::string>() : dialog.name_input);
    dialog.password_input.clear();
    dialog.password_again_input.clear();
    if (signup)
        open_page(dialog, {AccountPageKind::RecoveryCode, json_text(r.body, "recovery")});
    else
        open_page(dialog, {});
}

}  // namespace

std::string kept_account_name(std::string_view name) {
    // Cleaning comes before the cut, so the limit counts only what is kept: 70 clean code points
    // become 64.
    return std::string(first_code_points(clean_server_text(utf8_lossy(name)), ACCOUNT_NAME_LIMIT));
}

void set_account(AccountState& state, const std::string& id, const std::string& token) {
    // Loading first keeps the file's other keys through the save.
    IniFile file = IniFile::load(account_cfg_path());
    file.set_str(SECTION, "id", id);
    file.set_str(SECTION, "token", token);
    file.save();
    state.account.id = id;
    state.account.token = token;
    if (id.empty()) state.account.name.clear();
}

void reload_account(AccountState& state, const IniFile& launcher_settings, TimePoint now, const ResultsTx& tx) {
    const IniFile file = IniFile::load(account_cfg_path());
    const std::string id = file.get_str(SECTION, "id", "");
    const std::string token = file.get_str(SECTION, "token", "");
    Account& account = state.account;
    if (id == account.id && token == account.token) {
        // Unchanged credentials still go on when the name is unknown, to try the cache and ask the
        // server.
        if (!account.name.empty() || id.empty()) return;
    } else {
        account = Account{id, token, ""};
    }
    if (!account.complete()) return;
    if (launcher_settings.get_str(SECTION, "name_id", "") == account.id)
        account.name = kept_account_name(launcher_settings.get_str(SECTION, "name", ""));
    // Sent even when the cache gave a name, since the account may have been renamed.
    send_me(state, now, tx);
}

bool refresh_account_name(AccountState& state, TimePoint now, const ResultsTx& tx) {
    if (state.account.id.empty() || !state.account.name.empty()) return false;
    // A request started at 10 s blocks others until 40 s; those from reload_account count too, as
    // they share last_me.
    if (state.last_me && now - *state.last_me < ACCOUNT_NAME_RETRY) return false;
    send_me(state, now, tx);
    return true;
}

void send_login(const AccountState& state, const std::string& trimmed_name, const std::string& password,
                const ResultsTx& tx) {
    api_request(tx, "login", "POST", "/v1/login", Json{{"name", trimmed_name}, {"password", password}},
                credentials_of(state.account));
}

void send_signup(const AccountState& state, const std::string& trimmed_name, const std::string& password,
                 const ResultsTx& tx) {
    api_request(tx, "signup", "POST", "/v1/signup", Json{{"name", trimmed_name}, {"password", password}},
                credentials_of(state.account));
}

void send_logout(const AccountState& state, const ResultsTx& tx) {
    api_request(tx, "logout", "POST", "/v1/logout", std::nullopt, credentials_of(state.account));
}

std::string account_error_message(std::uint16_t status, const Json& body) {
    // Status 429 and 0 are settled before the body is read. After that the server's own error text
    // wins, and an answer without one, say a 503, gives "Server problem (503)".
    if (status == 429) return MSG_TOO_MANY_TRIES;
    if (status == 0) return MSG_NO_SERVER;
    const std::string error = json_text(body, "error");
    if (error == "banned") return MSG_BANNED_PREFIX + json_text(body, "reason");
    if (!error.empty()) return error;
    return "Server problem (" + std::to_string(status) + ")";
}

void apply_api_response(AccountState& state, IniFile& launcher_settings, const msg::ApiResponse& response) {
    if (response.kind == "me") {
        apply_me(state, launcher_settings, response);
    } else if (response.kind == "login" || response.kind == "signup") {
        apply_login_or_signup(state, response, response.kind == "signup");
    } else if (response.kind == "logout") {
        // The server may not have heard us; the launcher logs out locally all the same.
        set_account(state, "", "");
        open_page(state.dialog, {});
        state.dialog.busy = false;
    }
}

}  // namespace zorbel
