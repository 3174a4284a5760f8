/*
 * Draws one page of the account dialog per frame and turns clicks into a request or a page change.
 * draw_account_dialog picks the page function from the dialog's page kind, and each page lays out
 * its controls downwards by advancing a shared y, whose final value gives the dialog's height.
 * Pages don't switch themselves: they note the wish in a PageChange, which is applied once
 * everything is drawn. Log-in and sign-up input passes a local check first, and the busy flag,
 * raised before a request goes out, disables the submit buttons while it is set.
 */
#include "ui/account_dialog.hpp"

#include <algorithm>
#include <cmath>

#include "core/account/account.hpp"
#include "core/app/app.hpp"
#include "core/base/http.hpp"
#include "core/base/utf8_text.hpp"
#include "ui/kit.hpp"
#include "ui/main_window.hpp"

namespace zorbel::ui {
namespace {

constexpr float X = 342;
constexpr float W = 416;
constexpr float BUTTON_H = 46;
constexpr Rgba CODE_INTRO{204, 204, 204, 204};

// What a click asked of the dialog in this frame.
struct PageChange {
    // Empty when no control asked for a move; a later go in the same frame replaces an earlier
    // one.
    std::optional<AccountPage> to;
    // The page is built afresh with an empty second field, so leaving the recovery page also drops
    // the code it held.
    void go(AccountPageKind kind) { to = AccountPage{kind, {}}; }
};

Box button_at(float y) { return {X, y, X + W, y + BUTTON_H}; }

// Counts characters instead of bytes by skipping UTF-8 continuation bytes (10xxxxxx): "é" is C3
// A9, and only C3 counts, giving 1.
std::size_t scalar_count(std::string_view utf8) {
    return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::string trimmed(const std::string& text) { return std::string(trim_unicode_space(text)); }

void open_account_site(UiContext& ui) {
    if (ui.open_url) ui.open_url(site_origin() + "/account/");
}

// Typing goes straight into the name field while it is empty and nothing else has the keyboard
// (a control reached with Tab keeps it).
void focus_empty_name(const AccountDialog& d) {
    if (d.name_input.empty() && keyboard_free()) ImGui::SetKeyboardFocusHere();
}

void log_in_page(LauncherApp& app, UiContext& ui, float& y, PageChange& change) {
    AccountDialog& d = app.account.dialog;
    text_block(X, y, W, "Log in once here and the game starts logged in.", palette::SOFT_TEXT, 14);
    focus_empty_name(d);
    text_field(X, W, y, d.name_input, "Name (letters, numbers or _)", false);
    const FieldResult password = text_field(X, W, y, d.password_input, "Password", true);
    text_block(X, y, W, d.message, palette::ACCOUNT_ERROR, 15);

    const bool clicked = launcher_button(button_at(y), "Log in", 18, true, !d.busy).clicked;
    // Enter in the password field doesn't go through the button, so its disabled state can't stop
    // it and busy is tested again here.
    if (!d.busy && (clicked || password.enter)) {
        // The trimmed name is both checked and sent, while the field keeps what was typed. The
        // password goes out untrimmed, since spaces may belong to it.
        const std::string name = trimmed(d.name_input);
        if (auto problem = login_input_problem(name, d.password_input)) {
            d.message = *problem;
        } else {
            // Flag and message are set before the call, so whatever the call itself writes to them
            // stands.
            d.busy = true;
            d.message = "Logging in...";
            send_login(app.account, name, d.password_input, app.results);
        }
    }
    // One button's height of 46 plus a gap of 8.
    y += 54;
    // Stays enabled during a request. Changing to this page keeps busy set, so its own submit
    // button is disabled too until the flag clears.
    if (launcher_button(button_at(y), "Create an account", 18, false, true).clicked) change.go(AccountPageKind::NewAccount);
    y += 54;
    if (launcher_button(button_at(y), "Forgot your password? (website)", 18, false, true).clicked) open_account_site(ui);
    y += 54;
    if (launcher_button(button_at(y), "Close", 18, false, true).clicked) change.go(AccountPageKind::None);
    y += 54;
}

void new_account_page(LauncherApp& app, float& y, PageChange& change) {
    AccountDialog& d = app.account.dialog;
    focus_empty_name(d);
    text_field(X, W, y, d.name_input, "Name", false);
    text_field(X, W, y, d.password_input, "Password", true);
    text_field(X, W, y, d.password_again_input, "Password again", true);
    text_block(X, y, W,
               "Name: 3-16 letters (A-Z), numbers or _ (no spaces or other signs)\n"
               "Password: 8-64 characters, any signs allowed (not your name, nothing easy like 12345678)",
               palette::SOFT_TEXT, 14);
    text_block(X, y, W, d.message, palette::ACCOUNT_ERROR, 15);

    // Only a click submits: Enter in a field of a three-field form is too easy to hit early.
    if (launcher_button(button_at(y), "Create account", 18, true, !d.busy).clicked && !d.busy) {
        const std::string name = trimmed(d.name_input);
        if (auto problem = signup_input_problem(name, d.password_input, d.password_again_input)) {
            d.message = *problem;
        } else {
            d.busy = true;
            d.message = "Creating your account...";
            send_signup(app.account, name, d.password_input, app.results);
        }
    }
    y += 54;
    text_block(X, y, W,
               "No email needed. You get a recovery code: write it down, it's the only way to reset your password.",
               palette::SOFT_TEXT, 14);
    if (launcher_button(button_at(y), "Back", 18, false, true).clicked) change.go(AccountPageKind::LogIn);
    // The last control adds only its height, without the gap of 8; the dialog adds its own bottom
    // margin.
    y += BUTTON_H;
}

void recovery_code_page(LauncherApp& app, float& y, PageChange& change) {
    // A reference into the dialog's page: it holds for the whole function because a page change is
    // applied only after the page has been drawn.
    const std::string& code = app.account.dialog.page.recovery_code;
    text_block(X, y, W,
               "Write it down or save it somewhere safe. It's the only way to reset your password, and it's shown only now.",
               CODE_INTRO, 15);
    const Box box{X, y, X + W, y + 56};
    fill(box, palette::FIELD_BG, 10);
    outline(box, 1.0f, palette::ACCENT, 10);
    draw_text(box.centre(), code, 24, palette::ACCENT, Anchor::Centre);
    // Offsets count from the top of the code box: 56 of box and 8 of gap give 64, the next button
    // is 54 lower at 118, and it ends at 118 + 46 = 164.
    if (launcher_button(button_at(y + 64), "Copy", 18, false, true).clicked) ImGui::SetClipboardText(code.c_str());
    if (launcher_button(button_at(y + 118), "I wrote it down", 18, true, true).clicked) change.go(AccountPageKind::None);
    y += 164;
}

void account_page(LauncherApp& app, UiContext& ui, float& y, PageChange& change) {
    AccountDialog& d = app.account.dialog;
    const std::string& name = app.account.account.name;
    text_block(X, y, W,
               "Logged in as " + (name.empty() ? std::string("...") : name) +
                   ". The game starts logged in with this account.",
               palette::TEXT, 17);
    // The label takes its host from the same origin that the click opens, so the two can't
    // disagree.
    if (launcher_button(button_at(y), "Account page on " + origin_host(site_origin()), 18, false, true).clicked)
        open_account_site(ui);
    y += 54;
    // The game shares the account file: logging out under a running main game would pull it out from under it.
    const bool main_game_running = app.state.selected == "orvak" && app.state.game_running;
    if (launcher_button(button_at(y), "Log out", 18, false, !d.busy && !main_game_running).clicked) {
        // This page doesn't draw the dialog's message, so none is set; the disabled button is the
        // only sign that the request is under way.
        d.busy = true;
        send_logout(app.account, app.results);
    }
    y += 54;
    if (main_game_running) text_block(X, y, W, "Close the game to log out.", palette::SOFT_TEXT, 14);
    if (launcher_button(button_at(y), "Close", 18, false, true).clicked) change.go(AccountPageKind::None);
    y += BUTTON_H;
}

// With no default case, a compiler that warns about incomplete switches points out a new kind
// missing here. None leaves the switch and gets an empty title.
const char* page_title(AccountPageKind kind) {
    switch (kind) {
        case AccountPageKind::LogIn: return "Log in";
        case AccountPageKind::NewAccount: return "New account";
        case AccountPageKind::RecoveryCode: return "Your recovery code";
        case AccountPageKind::Account: return "Your account";
        case AccountPageKind::None: break;
    }
    return "";
}

}  // namespace

bool valid_account_name(std::string_view name) {
    if (name.size() < 3 || name.size() > 16) return false;
    // Plain ASCII ranges don't depend on the locale as isalnum does. They also refuse each byte of
    // an accented letter, so for an accepted name the byte count above equals the character count.
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

std::optional<std::string> login_input_problem(std::string_view name, std::string_view password) {
    // Tested before the name rule, so an empty form gets this prompt and not a complaint about
    // signs.
    if (name.empty() || password.empty()) return "Type your name and password.";
    if (!valid_account_name(name)) return "Names only have letters (A-Z), numbers and _ (no spaces or other signs).";
    return std::nullopt;
}

// Reports the first broken rule in field order: the name "ab" with a short password yields only
// the name message.
std::optional<std::string> signup_input_problem(std::string_view name, std::string_view password,
                                                std::string_view password_again) {
    if (!valid_account_name(name)) return "Names have 3-16 letters (A-Z), numbers or _ (no spaces or other signs).";
    // Characters count here, not bytes: "éééé" takes 8 bytes but has 4 characters, so it is
    // refused.
    if (scalar_count(password) < 8) return "The password needs at least 8 characters.";
    if (password != password_again) return "The passwords are not the same.";
    return std::nullopt;
}

std::string origin_host(std::string_view origin) {
    if (const auto scheme = origin.find("://"); scheme != std::string_view::npos) origin.remove_prefix(scheme + 3);
    // The path must go before the search for "@", or an "@" inside the path would be taken for the
    // end of the user part.
    origin = origin.substr(0, origin.find_first_of("/?#"));
    if (const auto at = origin.rfind('@'); at != std::string_view::npos) origin.remove_prefix(at + 1);
    // An IPv6 host has colons of its own: "[::1]:8443" gives "[::1]", where the cut at the first
    // colon below would leave "[". Without a closing bracket npos + 1 wraps to 0 and the result is
    // empty.
    if (!origin.empty() && origin.front() == '[') return std::string(origin.substr(0, origin.find(']') + 1));
    return std::string(origin.substr(0, origin.find(':')));
}

void draw_account_dialog(LauncherApp& app, UiContext& ui) {
    AccountDialog& d = app.account.dialog;
    modal_backdrop();

    // The height of the previous frame centres the dialog; ImGui's per-window storage keeps it.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID height_id = id_from_text("##account_dialog_height");
    const float last_height = storage->GetFloat(height_id, 420.0f);
    // The first frame has no stored height and uses 420, so the top is 320 - 210 = 110.
    const float top = 320 - std::max(last_height, 200.0f) / 2;

    // The frame goes under the content but is known only once the content is laid out.
    ImDrawList* dl = painter();
    // Content is drawn into channel 1 and the frame later into channel 0; merging puts channel 0
    // first, and so underneath.
    dl->ChannelsSplit(2);
    dl->ChannelsSetCurrent(1);
    draw_text(ImVec2(X, top + 20), page_title(d.page.kind), 28, palette::ACCENT);
    float y = top + 64;
    PageChange change;
    switch (d.page.kind) {
        case AccountPageKind::LogIn: log_in_page(app, ui, y, change); break;
        case AccountPageKind::NewAccount: new_account_page(app, y, change); break;
        case AccountPageKind::RecoveryCode: recovery_code_page(app, y, change); break;
        case AccountPageKind::Account: account_page(app, ui, y, change); break;
        case AccountPageKind::None: break;
    }
    dl->ChannelsSetCurrent(0);
    // With no page content y - top is just the title's 64, so the floor of 120 applies and the
    // height becomes 132.
    const float height = std::max(y - top, 120.0f) + 12;
    dialog_frame({320, top, 780, top + height}, DialogFrame::Account);
    dl->ChannelsMerge();

    // This frame was centred with the old height, so a real change needs one more repaint. The
    // tolerance of 1 keeps rounding from asking for repaints without end.
    if (std::fabs(height - last_height) > 1) {
        storage->SetFloat(height_id, height);
        if (app.services.request_repaint) app.services.request_repaint();
    }

    // Escape wins over a click in the same frame. It resets the dialog's state but cancels no
    // request already sent.
    if (escape_pressed()) {
        d.page = AccountPage{};
        d.busy = false;
        d.message.clear();
    } else if (change.to) {
        // The typed name and password stay: the log-in and new-account pages share those fields.
        d.page = *change.to;
        d.message.clear();
        if (d.page.kind == AccountPageKind::None) d.busy = false;
    }
}

}  // namespace zorbel::ui
