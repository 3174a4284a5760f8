// The account dialog: its input checks, and log-in, sign-up and log-out against the real dev
// studio, clicked and typed through a headless UI.
#include <gtest/gtest.h>

#include "support/app_harness.hpp"
#include "support/ui_driver.hpp"
#include "ui/account_dialog.hpp"
#include "ui/main_window.hpp"
#include "ui/overlays.hpp"

using namespace zorbel;
using namespace zorbel::ui;
using zorbel::test::AppHarness;
using zorbel::test::UiDriver;

namespace {

// A headless launcher with only its overlays drawn. Tests find controls by the pointer shape they
// cause, not by label, so a row's index is its place from top to bottom. The lambdas below capture
// this, so the object has to stay where it was built.
struct AccountScreen {
    AppHarness h;
    UiDriver ui;
    UiContext ctx{false};
    std::vector<std::string> opened;

    AccountScreen() {
        // Links are recorded here instead of going to a browser, so a test can compare them.
        ctx.open_url = [this](const std::string& url) { opened.push_back(url); };
        ui.scene = [this] { draw_overlays(*h.app, ctx); };
    }
    LauncherApp& app() { return *h.app; }
    AccountDialog& dialog() { return h.app->account.dialog; }

    // Opens a page and lets the dialog settle at its centred place.
    void open(AccountPageKind kind) {
        app().open_account_page(kind);
        settle();
    }
    // Three frames without new input, so that a page switch or a value written straight into the
    // dialog is drawn before rows are measured or clicked.
    void settle() {
        for (int i = 0; i < 3; ++i) ui.frame();
    }
    // Centres of the controls down the dialog's middle that show this pointer, top to bottom:
    // the enabled buttons (pointing hand) or the text fields (text cursor).
    std::vector<float> rows_showing(ImGuiMouseCursor cursor) {
        // Moves the pointer down the column x = 550 in steps of 2 and joins neighbouring hits into
        // one run. Two controls count as two only when a sample falls in the gap between them, and
        // a run still open at y = 620 is dropped.
        std::vector<float> centres;
        // Negative while no run is open; sampled heights start at 40, so it can't be mistaken for
        // one.
        float run_start = -1;
        for (float y = 40; y <= 620; y += 2) {
            ui.move_to(550, y);
            const bool on = ui.cursor() == cursor;
            if (on && run_start < 0) run_start = y;
            if (!on && run_start >= 0) {
                // The last hit was one step back, hence the minus 2: hits from 100 to 130 end at
                // the miss at 132 and give (100 + 130) / 2 = 115.
                centres.push_back((run_start + y - 2) / 2);
                run_start = -1;
            }
        }
        // Otherwise the pointer would stay where the scan ended and could hover something in later
        // frames.
        ui.move_away();
        return centres;
    }
    std::vector<float> buttons() { return rows_showing(ImGuiMouseCursor_Hand); }
    std::vector<float> fields() { return rows_showing(ImGuiMouseCursor_TextInput); }
    // The same column as the scan, so a height it returned hits the control it was measured on.
    void click_row(float y) { ui.click(550, y); }
    void type_into(float field_y, const std::string& text) {
        // The click gives the field the keyboard; without it the text would go to whichever field
        // had focus.
        click_row(field_y);
        ui.type(text);
    }
    // Use it after the action that sends a request: busy is false before that, and the wait would
    // end without any answer. The result is false when the steps run out first, so callers assert
    // on it.
    bool wait_idle() {
        return h.step_until([&] { return !dialog().busy; });
    }
};

}  // namespace

// Runs both checks on each input; nullopt means accepted. Log-in is looser about passwords: seven
// characters pass there and leave the answer to the server, while sign-up refuses them.
TEST(AccountDialog, InputChecks) {
    struct Case {
        const char* what;
        const char* name;  // already trimmed
        const char* password;
        const char* again;
        std::optional<std::string> login;
        std::optional<std::string> signup;
    };
    // Log-in gives this text for a wrong length as well, as with "ab" or seventeen letters, though
    // it doesn't mention length. An empty name gets the EMPTY text instead.
    const std::string LOGIN_NAME = "Names only have letters (A-Z), numbers and _ (no spaces or other signs).";
    const std::string SIGNUP_NAME = "Names have 3-16 letters (A-Z), numbers or _ (no spaces or other signs).";
    const std::string EMPTY = "Type your name and password.";
    // Length counts characters, not bytes: four two-byte letters make 8 bytes and are still too
    // short, while eight of them pass.
    const std::string SHORT = "The password needs at least 8 characters.";
    // Only sign-up can give this one, since the log-in check isn't handed the repetition.
    const std::string DIFFERENT = "The passwords are not the same.";
    const std::vector<Case> cases = {
        {"valid", "ab_12", "secret123", "secret123", std::nullopt, std::nullopt},
        {"sixteen characters", "abcdefghijklmnop", "secret123", "secret123", std::nullopt, std::nullopt},
        {"seventeen characters", "abcdefghijklmnopq", "secret123", "secret123", LOGIN_NAME, SIGNUP_NAME},
        {"too short", "ab", "secret123", "secret123", LOGIN_NAME, SIGNUP_NAME},
        {"empty name", "", "secret123", "secret123", EMPTY, SIGNUP_NAME},
        {"empty password", "ab_12", "", "", EMPTY, SHORT},
        {"space inside", "ab 12", "secret123", "secret123", LOGIN_NAME, SIGNUP_NAME},
        {"letter outside A-Z", "j\u00f6rg", "secret123", "secret123", LOGIN_NAME, SIGNUP_NAME},
        {"sign", "ab-12", "secret123", "secret123", LOGIN_NAME, SIGNUP_NAME},
        {"seven characters", "ab_12", "1234567", "1234567", std::nullopt, SHORT},
        {"eight two-byte characters", "ab_12", "\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4",
         "\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4", std::nullopt, std::nullopt},
        {"four two-byte characters", "ab_12", "\u00e4\u00e4\u00e4\u00e4", "\u00e4\u00e4\u00e4\u00e4", std::nullopt,
         SHORT},
        {"repetition differs", "ab_12", "12345678", "12345679", std::nullopt, DIFFERENT},
        {"password with spaces", "ab_12", " pass word ", " pass word ", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(login_input_problem(c.name, c.password), c.login) << c.what;
        EXPECT_EQ(signup_input_problem(c.name, c.password, c.again), c.signup) << c.what;
    }
}

TEST(AccountDialog, OriginHost) {
    // Scheme, user part, port and path all go. The brackets of an IPv6 address stay, and the
    // colons inside them must not be taken for the start of a port: "[::1]:8080" gives "[::1]".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://zorbel.example", "zorbel.example"},
        {"https://zorbel.example/", "zorbel.example"},
        {"http://127.0.0.1:41234", "127.0.0.1"},
        {"https://user@zorbel.example:8443/path", "zorbel.example"},
        {"http://[::1]:8080", "[::1]"},
    };
    for (const auto& [origin, host] : cases) EXPECT_EQ(origin_host(origin), host) << origin;
}

TEST(AccountDialog, RefusedInputIsNotSent) {
    AccountScreen s;
    s.open(AccountPageKind::LogIn);
    const auto buttons = s.buttons();
    // Asserted, not just expected, because the next line indexes the list.
    ASSERT_EQ(buttons.size(), 4u);  // Log in, Create an account, Forgot, Close
    s.click_row(buttons[0]);
    EXPECT_EQ(s.dialog().message, "Type your name and password.");

    // Written straight into the dialog. "ab" is one letter below the minimum of three, while the
    // password alone would pass.
    s.dialog().name_input = "ab";
    s.dialog().password_input = "secret123";
    s.settle();
    // Measured again because the message shown since the first scan may have moved the buttons.
    s.click_row(s.buttons()[0]);
    EXPECT_EQ(s.dialog().message, "Names only have letters (A-Z), numbers and _ (no spaces or other signs).");
    EXPECT_FALSE(s.dialog().busy);

    s.click_row(s.buttons()[1]);
    EXPECT_EQ(s.app().account_page(), AccountPageKind::NewAccount);
    EXPECT_EQ(s.dialog().message, "");
    s.settle();
    // A wrong repetition on top of the short name: the message expected below is about the name,
    // so the name is checked first.
    s.dialog().password_again_input = "secret124";
    s.ui.key(ImGuiKey_Enter);  // Enter never submits a sign-up
    EXPECT_EQ(s.dialog().message, "");
    s.click_row(s.buttons()[0]);  // Create account
    EXPECT_EQ(s.dialog().message, "Names have 3-16 letters (A-Z), numbers or _ (no spaces or other signs).");
    // The messages alone don't prove that nothing went out; the studio's request log does.
    EXPECT_TRUE(s.h.studio.requests_for("/v1/login").empty());
    EXPECT_TRUE(s.h.studio.requests_for("/v1/signup").empty());
}

// One session carried through all the steps, so each part relies on the account and the typed name
// left by the part before.
TEST(AccountDialog, SignUpLogOutAndLogInAgainstTheStudio) {
    AccountScreen s;
    s.open(AccountPageKind::LogIn);
    s.click_row(s.buttons()[1]);
    s.settle();
    const auto fields = s.fields();
    ASSERT_EQ(fields.size(), 3u);
    // The spaces test trimming: the request below carries "ab_12", while the field itself keeps
    // what was typed.
    s.type_into(fields[0], "  ab_12  ");
    s.type_into(fields[1], "correct horse");
    s.type_into(fields[2], "correct horse");
    s.click_row(s.buttons()[0]);
    // Busy is set by the click itself, before the app is stepped, so a second click can't send
    // again.
    EXPECT_TRUE(s.dialog().busy);
    EXPECT_EQ(s.dialog().message, "Creating your account...");
    ASSERT_TRUE(s.wait_idle());
    const auto signups = s.h.studio.requests_for("/v1/signup");
    ASSERT_EQ(signups.size(), 1u);
    // Compared as parsed JSON, so key order and spacing in the body don't matter.
    EXPECT_EQ(nlohmann::json::parse(signups[0]["body"].get<std::string>()),
              (nlohmann::json{{"name", "ab_12"}, {"password", "correct horse"}}));

    // The recovery code, once.
    ASSERT_EQ(s.app().account_page(), AccountPageKind::RecoveryCode);
    // Copied now for the clipboard check, which comes after more frames and a click.
    const std::string code = s.dialog().page.recovery_code;
    EXPECT_FALSE(code.empty());
    s.settle();
    auto buttons = s.buttons();
    ASSERT_EQ(buttons.size(), 2u);  // Copy, I wrote it down
    s.click_row(buttons[0]);
    EXPECT_EQ(std::string(ImGui::GetClipboardText()), code);
    s.click_row(buttons[1]);
    EXPECT_EQ(s.app().account_page(), AccountPageKind::None);
    // Signing up also logs in; no separate log-in request is needed.
    EXPECT_TRUE(s.app().account.account.complete());
    EXPECT_EQ(s.app().account.account.name, "ab_12");

    // Log out from the account page.
    s.open(AccountPageKind::Account);
    buttons = s.buttons();
    ASSERT_EQ(buttons.size(), 3u);  // Account page on ..., Log out, Close
    s.click_row(buttons[0]);
    EXPECT_EQ(s.opened, std::vector<std::string>{s.h.studio.site() + "/account/"});
    // The old row is still good, as opening the link leaves the page as it was.
    s.click_row(buttons[1]);
    ASSERT_TRUE(s.wait_idle());
    EXPECT_EQ(s.app().account_page(), AccountPageKind::None);
    EXPECT_FALSE(s.app().account.account.complete());

    // Log in again; Enter in the password field submits.
    s.open(AccountPageKind::LogIn);
    const auto login_fields = s.fields();
    ASSERT_EQ(login_fields.size(), 2u);
    EXPECT_EQ(s.dialog().name_input, "  ab_12  ") << "the name stays typed";
    // Only the password is typed, since the name from the sign-up is still in its field.
    s.type_into(login_fields[1], "correct horse");
    s.ui.key(ImGuiKey_Enter);
    EXPECT_EQ(s.dialog().message, "Logging in...");
    ASSERT_TRUE(s.wait_idle());
    EXPECT_EQ(s.app().account_page(), AccountPageKind::None);
    EXPECT_TRUE(s.app().account.account.complete());
    EXPECT_EQ(s.dialog().password_input, "");

    // A wrong password is the server's to refuse.
    s.open(AccountPageKind::LogIn);
    s.dialog().password_input = "wrong password";
    s.settle();
    s.click_row(s.buttons()[0]);
    ASSERT_TRUE(s.wait_idle());
    EXPECT_EQ(s.app().account_page(), AccountPageKind::LogIn);
    // The wording is left to the server; what counts is that some refusal replaced the progress
    // text.
    EXPECT_FALSE(s.dialog().message.empty());
    EXPECT_NE(s.dialog().message, "Logging in...");
}

TEST(AccountDialog, TheNameFieldTakesTypingWhenEmpty) {
    AccountScreen s;
    s.open(AccountPageKind::LogIn);
    // No click first: with an empty name, the opened page has already put the keyboard in that
    // field.
    s.ui.type("zorbel");
    EXPECT_EQ(s.dialog().name_input, "zorbel");
}

TEST(AccountDialog, EscapeClosesEvenWhileBusy) {
    AccountScreen s;
    s.open(AccountPageKind::LogIn);
    // Set by hand, with no request under way, so only Escape can end the busy state.
    s.dialog().busy = true;
    s.dialog().message = "Logging in...";
    EXPECT_EQ(s.buttons().size(), 3u) << "Log in is grey while busy";
    s.ui.key(ImGuiKey_Escape);
    EXPECT_EQ(s.app().account_page(), AccountPageKind::None);
    // Closing also resets the busy flag and the message, or the next opening would start with a
    // grey button and an old text.
    EXPECT_FALSE(s.dialog().busy);
    EXPECT_EQ(s.dialog().message, "");
}

TEST(AccountDialog, LogOutWaitsForTheMainGameToClose) {
    struct Case {
        const char* selected;
        std::size_t enabled_buttons;
    };
    // With "orvak" selected and running, Log out is greyed and 2 of the 3 buttons show a hand;
    // with "plix" all 3 do. Each case builds its own screen so no state carries over.
    for (const Case& c : std::vector<Case>{{"orvak", 2}, {"plix", 3}}) {
        AccountScreen s;
        s.app().state.selected = c.selected;
        s.app().state.game_running = true;
        s.open(AccountPageKind::Account);
        EXPECT_EQ(s.buttons().size(), c.enabled_buttons) << c.selected;
    }
}
