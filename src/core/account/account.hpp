// core/account: the player's studio account (log in, stay logged in, log out), the API requests
// that carry it, and the presence the launcher keeps for the games.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/app/clock.hpp"
#include "core/app/messages.hpp"
#include "core/app/results_channel.hpp"
#include "core/base/settings.hpp"

namespace zorbel {

// The logged-in player. The token is a secret: it goes to "account.cfg" and into the
// authorization header of API calls, nowhere else (no log, no screen, no other file).
struct Account {
    std::string id;     // empty when logged out
    std::string token;  // empty when logged out
    std::string name;   // empty until the server has named the account
    bool complete() const { return !id.empty() && !token.empty(); }
};

enum class AccountPageKind { None, LogIn, NewAccount, RecoveryCode, Account };

// Which account dialog page is open; the recovery code lives only while its page is shown.
struct AccountPage {
    AccountPageKind kind = AccountPageKind::None;
    std::string recovery_code;
    bool operator==(const AccountPage&) const = default;
};

// The account dialog's fields that the account answers change.
struct AccountDialog {
    AccountPage page;
    bool busy = false;
    std::string message;
    std::string name_input;
    std::string password_input;
    std::string password_again_input;
};

struct AccountState {
    Account account;
    AccountDialog dialog;
    std::optional<TimePoint> last_me;  // when the last "/v1/me" was started
};

inline constexpr const char* MSG_TOO_MANY_TRIES = "Too many tries. Wait a few minutes.";
inline constexpr const char* MSG_NO_SERVER = "Can't reach the server. Check your internet.";
inline constexpr const char* MSG_BANNED_PREFIX = "This account is banned: ";

// How often the unknown name is asked for again.
inline constexpr auto ACCOUNT_NAME_RETRY = std::chrono::seconds(30);
// Names are 3 to 16 characters; a server's longer one is kept to this many code points, so it
// can neither push the top links off the window nor grow the settings file.
inline constexpr std::size_t ACCOUNT_NAME_LIMIT = 64;
// The name as it is kept and shown: one clean line of at most ACCOUNT_NAME_LIMIT code points.
std::string kept_account_name(std::string_view name);

// Stores id and token in "account.cfg" (one load-change-save; a failed write is ignored) and in
// the state; a logged-out account (empty id) also loses its name.
void set_account(AccountState& state, const std::string& id, const std::string& token);

// Brings the account in line with "account.cfg", which the game may have changed. A known account
// takes its cached name from `launcher_settings` when it belongs to that id, and "/v1/me" is asked.
void reload_account(AccountState& state, const IniFile& launcher_settings, TimePoint now, const ResultsTx& tx);

// Every frame: while an account is known without a name, ask "/v1/me" again every 30 s.
// Returns true when a request was started.
bool refresh_account_name(AccountState& state, TimePoint now, const ResultsTx& tx);

// The dialog has checked the input and set busy and its progress line before these are called.
void send_login(const AccountState& state, const std::string& trimmed_name, const std::string& password,
                const ResultsTx& tx);
void send_signup(const AccountState& state, const std::string& trimmed_name, const std::string& password,
                 const ResultsTx& tx);
void send_logout(const AccountState& state, const ResultsTx& tx);

// Applies one API answer ("here" answers and unknown kinds change nothing). A learned name is
// cached in `launcher_settings` (saved at once).
void apply_api_response(AccountState& state, IniFile& launcher_settings, const msg::ApiResponse& response);

// The dialog's line for a refused log-in or sign-up.
std::string account_error_message(std::uint16_t status, const Json& body);

}  // namespace zorbel
