#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace zorbel {
class LauncherApp;
}

namespace zorbel::ui {

struct UiContext;

// The account dialog: log in, new account, the recovery code after a sign-up, and the logged-in
// account. Drawn while an account page is open; requests go through the account client, whose
// answers change the page, the message and the busy flag.
void draw_account_dialog(LauncherApp& app, UiContext& ui);

// 3 to 16 characters, each an ASCII letter, digit or "_" (the name already trimmed).
bool valid_account_name(std::string_view trimmed_name);

// What the log-in page says instead of sending; none when the input may be sent.
std::optional<std::string> login_input_problem(std::string_view trimmed_name, std::string_view password);
// The same for the new-account page.
std::optional<std::string> signup_input_problem(std::string_view trimmed_name, std::string_view password,
                                                std::string_view password_again);

// The host of an origin such as "https://zorbel.example:8443" ("zorbel.example").
std::string origin_host(std::string_view origin);

}  // namespace zorbel::ui
