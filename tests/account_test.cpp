/*
 * Drives the account functions through real HTTP round trips to a local studio. A send function
 * puts its request out, the result comes back through a channel, and it takes effect only when
 * answer() picks it up and applies it, so a test decides when an answer lands. The fixture holds
 * the server, channel, account state and launcher settings. Tests then look at the state, the
 * settings files on disk and the requests the studio recorded. The last test checks the refusal
 * messages without a server.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/account/account.hpp"
#include "core/base/http.hpp"
#include "core/base/settings.hpp"
#include "support/dev_studio.hpp"
#include "support/scoped_env.hpp"
#include "support/test_files.hpp"

namespace zorbel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using std::chrono::seconds;
using test::read_file;

// A real account round trip: the dev studio over loopback, "account.cfg" and "launcher.cfg" in a
// temporary APPDATA.
class AccountClient : public ::testing::Test {
protected:
    test::TempDir appdata;
    test::TempDir content;
    // Declared after the content directory, so it is destroyed before the directory it was given.
    std::unique_ptr<test::DevStudio> studio;
    ResultsTx tx = std::make_shared<ResultsChannel>();
    AccountState state;
    IniFile launcher_settings;
    // A made-up present that is passed to the functions, so tests of waiting times add seconds to
    // it and never have to sleep.
    TimePoint t0 = TimePoint{} + std::chrono::hours(100);
    test::ScopedEnv env;
    std::deque<BgResult> waiting;  // drained but not yet looked at

    void SetUp() override {
        // Has to come before the settings are loaded: both settings files lie under APPDATA, and
        // without this the tests would work on the user's own.
        env.set("APPDATA", appdata.path().string());
        studio = std::make_unique<test::DevStudio>(content.path());
        // Sends the account requests to the local studio. This setting is outside the fixture, so
        // TearDown has to clear it or the next test would inherit the address of a server that is
        // gone.
        set_origin_overrides(studio->site(), studio->api());
        launcher_settings = IniFile::load(launcher_cfg_path());
    }
    void TearDown() override {
        set_origin_overrides(std::nullopt, std::nullopt);
    }

    // Waits for the next answer of `kind` and applies it as the frame step would.
    msg::ApiResponse answer(const std::string& kind) {
        // Real time, unlike t0, because the answer comes from a request that is truly running.
        const auto give_up = std::chrono::steady_clock::now() + seconds(30);
        while (std::chrono::steady_clock::now() < give_up) {
            for (auto& m : tx->drain()) waiting.push_back(std::move(m));
            // Takes the earliest answer of the wanted kind. Others stay in the queue, unapplied,
            // until a call asks for their kind; the late-answer test depends on that.
            for (auto it = waiting.begin(); it != waiting.end(); ++it) {
                auto* r = std::get_if<msg::ApiResponse>(&*it);
                if (r && r->kind == kind) {
                    // Copied before the erase, which destroys the element r points into.
                    msg::ApiResponse found = *r;
                    waiting.erase(it);
                    apply_api_response(state, launcher_settings, found);
                    return found;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Marks the test as failed but doesn't stop it; the caller goes on with a default response
        // and an unchanged state.
        ADD_FAILURE() << "no " << kind << " answer";
        return {};
    }

    // Waits until the studio has logged at least that many requests, since sending returns before
    // they arrive. The count is returned as it is, so a caller comparing for equality notices both
    // too few after the timeout and extra ones that have already come in.
    std::size_t requests_to(const std::string& path, std::size_t at_least) {
        const auto give_up = std::chrono::steady_clock::now() + seconds(30);
        std::size_t n = 0;
        while ((n = studio->requests_for(path).size()) < at_least && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return n;
    }

    // Read from disk on each call, so a check sees what was really saved and not a copy in memory.
    IniFile account_file() const { return IniFile::load(account_cfg_path()); }

    // Puts the dialog into the state it has after a click on the button, then sends and waits. The
    // fields are filled so that tests can see whether the answer empties them.
    void sign_up(const std::string& name, const std::string& password) {
        state.dialog.page = {AccountPageKind::NewAccount, ""};
        state.dialog.busy = true;
        state.dialog.name_input = name;
        state.dialog.password_input = password;
        state.dialog.password_again_input = password;
        send_signup(state, name, password, tx);
        answer("signup");
    }

    // Leaves a known account on the server, with nobody logged in locally.
    void existing_account(const std::string& name, const std::string& password) {
        sign_up(name, password);
        // Forgets the login locally without sending a log-out, so the name and password stay valid
        // on the server.
        set_account(state, "", "");
        state.dialog = {};
    }

    // Returns once the answer is applied, whether it was a success or a refusal; callers check
    // which.
    void log_in(const std::string& name, const std::string& password) {
        state.dialog.page = {AccountPageKind::LogIn, ""};
        state.dialog.busy = true;
        state.dialog.name_input = name;
        state.dialog.password_input = password;
        send_login(state, name, password, tx);
        answer("login");
    }
};

TEST_F(AccountClient, SignUpShowsTheRecoveryCodeAndSharesTheLoginWithTheGame) {
    sign_up("vel_runner", "correct horse 9");
    EXPECT_EQ(state.dialog.page.kind, AccountPageKind::RecoveryCode);
    // Four groups of four characters and three dashes: 16 + 3 = 19.
    EXPECT_EQ(state.dialog.page.recovery_code.size(), 19u) << "XXXX-XXXX-XXXX-XXXX";
    EXPECT_FALSE(state.dialog.busy);
    EXPECT_TRUE(state.dialog.password_input.empty());
    EXPECT_TRUE(state.dialog.password_again_input.empty());
    EXPECT_EQ(state.account.name, "vel_runner");
    ASSERT_TRUE(state.account.complete());

    const IniFile file = account_file();
    // The "?" fallback differs from any expected value, so a missing key can't pass for a stored
    // one.
    EXPECT_EQ(file.get_str("account", "id", "?"), state.account.id);
    EXPECT_EQ(file.get_str("account", "token", "?"), state.account.token);
    // The password is never written anywhere, and the token only to the shared account file.
    const std::string account_text = read_file(account_cfg_path());
    // The raw text is searched, so a leaked password or token is found under whatever key it was
    // written.
    const std::string launcher_text = read_file(launcher_cfg_path());
    EXPECT_EQ(account_text.find("correct horse 9"), std::string::npos);
    EXPECT_EQ(launcher_text.find("correct horse 9"), std::string::npos);
    EXPECT_EQ(launcher_text.find(state.account.token), std::string::npos);
}

TEST_F(AccountClient, LogInStoresTheServersAccountAndClosesTheDialog) {
    // Leaves the local account empty, so what is checked below can only come from the log-in.
    existing_account("kara_7", "long password");
    log_in("kara_7", "long password");
    EXPECT_EQ(state.dialog.page.kind, AccountPageKind::None);
    EXPECT_FALSE(state.dialog.busy);
    EXPECT_TRUE(state.dialog.password_input.empty());
    EXPECT_EQ(state.account.name, "kara_7");
    ASSERT_TRUE(state.account.complete());
    EXPECT_EQ(account_file().get_str("account", "token", ""), state.account.token);
}

TEST_F(AccountClient, RefusedLogInsExplainWhyAndKeepThePage) {
    existing_account("banned_one", "long password");
    existing_account("banned_two", "long password");
    existing_account("honest", "long password");
    // Bans follow the sign-ups because they name accounts that already exist.
    studio->ban("banned_one", "cheating in ranked");
    studio->ban("banned_two", "");
    struct Case {
        const char* what;
        const char* name;
        const char* password;
        json knob;  // null: the server answers for itself
        const char* message;
    };
    // The status decides when the body is no use: HTML with 429 or 500 still gives a readable
    // text, and so does an empty error string with 418. A ban without a reason keeps the bare
    // prefix.
    const std::vector<Case> cases = {
        {"wrong password", "honest", "not the password", nullptr, "Wrong name or password."},
        {"banned with a reason", "banned_one", "long password", nullptr, "This account is banned: cheating in ranked"},
        {"banned without a reason", "banned_two", "long password", nullptr, "This account is banned: "},
        {"rate limit with an HTML body", "honest", "long password",
         json{{"path", "/v1/login"}, {"status", 429}, {"body", "<html>slow down</html>"}, {"content_type", "text/html"}},
         "Too many tries. Wait a few minutes."},
        {"server error with an HTML body", "honest", "long password",
         json{{"path", "/v1/login"}, {"status", 500}, {"body", "<html><h1>Oops</h1></html>"}, {"content_type", "text/html"}},
         "Server problem (500)"},
        {"refusal with an empty error", "honest", "long password",
         json{{"path", "/v1/login"}, {"status", 418}, {"body", R"({"error": ""})"}, {"content_type", "application/json"}},
         "Server problem (418)"},
    };
    for (const auto& c : cases) {
        // Drops the canned answer of the case before, which would otherwise reply to this log-in
        // too.
        studio->reset_knobs();
        if (!c.knob.is_null()) studio->knob(c.knob);
        log_in(c.name, c.password);
        EXPECT_EQ(state.dialog.message, c.message) << c.what;
        EXPECT_EQ(state.dialog.page.kind, AccountPageKind::LogIn) << c.what;
        // A refusal leaves the password in its field, so the player can correct it; a success
        // empties it.
        EXPECT_EQ(state.dialog.password_input, c.password) << c.what;
        EXPECT_FALSE(state.dialog.busy) << c.what;
        // Nobody was logged in before, so an id here would mean that a refused answer was stored.
        EXPECT_TRUE(state.account.id.empty()) << c.what;
        EXPECT_EQ(account_file().get_str("account", "token", ""), "") << c.what;
    }
}

TEST_F(AccountClient, SuccessfulAnswersMissingMembersUseSensibleFallbacks) {
    struct Case {
        const char* kind;
        const char* body;
        AccountPage page;
        const char* name;
    };
    // A name that is missing or not a string falls back to the typed one. A missing recovery code
    // still leads to its page, with an empty code. In the last case the direction mark and the
    // bell are dropped and the line break becomes a space, giving "EvilKid " with a space at the
    // end.
    const std::vector<Case> cases = {
        {"login", R"({"id": "a1", "token": "t1"})", {AccountPageKind::None, ""}, "typed_name"},
        {"login", R"({"id": "a2", "token": "t2", "name": 5})", {AccountPageKind::None, ""}, "typed_name"},
        {"signup", R"({"id": "a3", "token": "t3", "name": "Server_Name"})", {AccountPageKind::RecoveryCode, ""},
         "Server_Name"},
        {"signup", R"({"id": "a4", "token": "t4", "recovery": "ABCD-EFGH"})",
         {AccountPageKind::RecoveryCode, "ABCD-EFGH"}, "typed_name"},
        {"login", R"({"id": "a5", "token": "t5", "name": "Evil\u202eKid\u0007\n"})", {AccountPageKind::None, ""},
         "EvilKid "},
    };
    for (const auto& c : cases) {
        const std::string path = std::string("/v1/") + c.kind;
        studio->knob({{"path", path}, {"status", 200}, {"body", c.body}, {"content_type", "application/json"}});
        state.dialog = {};
        state.dialog.name_input = "typed_name";
        // Filled beforehand, so the empty message expected below proves that the answer cleared
        // it.
        state.dialog.message = "Logging in...";
        // The password doesn't matter here, because the canned answer comes back whatever is sent.
        if (std::string(c.kind) == "login") send_login(state, "typed_name", "pw pw pw pw", tx);
        else send_signup(state, "typed_name", "pw pw pw pw", tx);
        answer(c.kind);
        const json body = json::parse(c.body);
        EXPECT_EQ(state.dialog.page, c.page) << c.body;
        EXPECT_EQ(state.dialog.message, "") << c.body;
        EXPECT_EQ(state.account.name, c.name) << c.body;
        EXPECT_EQ(state.account.id, body["id"]) << c.body;
        EXPECT_EQ(account_file().get_str("account", "token", ""), body["token"]) << c.body;
    }
}

TEST_F(AccountClient, AMegabyteNameIsKeptShortInMemoryAndInTheSettingsFile) {
    existing_account("long_kid", "long password");
    log_in("long_kid", "long password");
    const std::string huge(5 * 1024 * 1024, 'W');
    // The leading two-byte letter shows that the limit counts characters: the kept name is that
    // letter plus ACCOUNT_NAME_LIMIT - 1 W's, one byte more than the limit.
    studio->knob({{"path", "/v1/me"}, {"status", 200}, {"body", json{{"name", "\u00e9" + huge}}.dump()}});
    // A known name isn't asked for again, so it is emptied to make the refresh below send its
    // request.
    state.account.name.clear();
    ASSERT_TRUE(refresh_account_name(state, t0, tx));
    answer("me");
    EXPECT_EQ(state.account.name, "\u00e9" + std::string(ACCOUNT_NAME_LIMIT - 1, 'W'));
    // Five megabytes came in, yet the whole file stays under a kilobyte, so the cut happens before
    // saving.
    EXPECT_LT(fs::file_size(launcher_cfg_path()), 1024u);
    EXPECT_EQ(IniFile::load(launcher_cfg_path()).get_str("account", "name", ""), state.account.name);

    // A name already stored long by an earlier version is cut when it is read back.
    launcher_settings.set_str("account", "name", huge);
    state.account.name.clear();
    reload_account(state, launcher_settings, t0, tx);
    // This name is all one-byte letters, so its size in bytes equals the limit in characters.
    EXPECT_EQ(state.account.name.size(), ACCOUNT_NAME_LIMIT);
}

TEST_F(AccountClient, WithoutAServerLogInSaysSoAndLogOutStillLogsOut) {
    existing_account("offline_guy", "long password");
    log_in("offline_guy", "long password");
    ASSERT_TRUE(state.account.complete());
    // From here on requests get no HTTP answer at all, which is reported as status 0.
    studio->stop();

    state.dialog.page = {AccountPageKind::LogIn, ""};
    send_login(state, "offline_guy", "long password", tx);
    const auto r = answer("login");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(state.dialog.message, "Can't reach the server. Check your internet.");
    EXPECT_TRUE(state.account.complete()) << "a failed log-in keeps the account";

    state.dialog.page = {AccountPageKind::Account, ""};
    state.dialog.busy = true;
    send_logout(state, tx);
    // The log-out request fails as well, but its answer still clears the local login; otherwise a
    // player without a connection could not log out.
    answer("logout");
    EXPECT_TRUE(state.account.id.empty());
    EXPECT_TRUE(state.account.token.empty());
    EXPECT_EQ(state.dialog.page.kind, AccountPageKind::None);
    EXPECT_FALSE(state.dialog.busy);
}

TEST_F(AccountClient, LogOutEndsTheSessionAndEmptiesTheSharedFile) {
    existing_account("leaver", "long password");
    log_in("leaver", "long password");
    // Built before the log-out, which empties the id and token it is made of.
    const std::string bearer = "Bearer " + state.account.id + "." + state.account.token;
    state.dialog.page = {AccountPageKind::Account, ""};
    state.dialog.busy = true;
    send_logout(state, tx);
    answer("logout");

    const auto logouts = studio->requests_for("/v1/logout");
    ASSERT_EQ(logouts.size(), 1u);
    EXPECT_EQ(logouts[0]["headers"]["authorization"], bearer);
    EXPECT_EQ(logouts[0]["body"], "{}");
    EXPECT_EQ(state.account.name, "");
    EXPECT_EQ(state.dialog.page.kind, AccountPageKind::None);
    const IniFile file = account_file();
    // Asserted because at() below throws when the section is missing.
    ASSERT_TRUE(file.sections.count("account"));
    EXPECT_EQ(file.sections.at("account").count("id"), 1u) << "the keys stay, emptied";
    // An empty result instead of "?" means that the key is there with an empty value.
    EXPECT_EQ(file.get_str("account", "id", "?"), "");
    EXPECT_EQ(file.get_str("account", "token", "?"), "");
}

TEST_F(AccountClient, AStaleTokenIsLoggedOutSilently) {
    IniFile file = IniFile::load(account_cfg_path());
    // Written straight to the shared file, so the state in memory knows nothing of this login
    // until the reload.
    file.set_str("account", "id", "no-such-id");
    file.set_str("account", "token", "expired");
    file.save();
    // The reload finds a login it didn't have and asks "/v1/me" by itself; no refresh call is
    // needed.
    reload_account(state, launcher_settings, t0, tx);
    EXPECT_EQ(state.account.id, "no-such-id");
    const auto r = answer("me");
    EXPECT_EQ(r.status, 401);
    EXPECT_TRUE(state.account.id.empty());
    // The file is emptied along with the memory, or the next reload would pick up the same dead
    // login again.
    EXPECT_EQ(account_file().get_str("account", "id", "?"), "");
    EXPECT_EQ(account_file().get_str("account", "token", "?"), "");
    EXPECT_EQ(state.dialog.message, "");
}

// A "/v1/me" answer that comes back after the player has logged in again (as someone else, or as
// the same player with a new token) is about an account that is no longer the current one.
TEST_F(AccountClient, ALateMeAnswerAboutAnEarlierLogInChangesNothing) {
    existing_account("first_kid", "long password");
    existing_account("second_kid", "long password");
    struct Case {
        const char* what;
        bool token_ended;  // the earlier token was ended on the server before "/v1/me" went out
        const char* then_log_in;
        std::uint16_t status;
    };
    // The answer is a 401 when the earlier token was ended first, and a 200 with the old name
    // otherwise. The second case keeps the same account id, so comparing ids alone would not tell
    // that the answer is out of date; the token has to count too.
    const std::vector<Case> cases = {
        {"a 401 for the account before", true, "second_kid", 401},
        {"a 401 for the token before, the same account logged in again", true, "first_kid", 401},
        {"the name of the account before", false, "second_kid", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set_account(state, "", "");
        state.dialog = {};
        // Every case uses the same t0, so a time left from the case before would hold back the
        // refresh below.
        state.last_me.reset();
        log_in("first_kid", "long password");
        // A copy, since the second log-in overwrites the state.
        const Account earlier = state.account;
        ASSERT_TRUE(earlier.complete());
        if (c.token_ended) {
            // Called directly and not through send_logout, so the token ends on the server while
            // the launcher still holds it.
            const auto ended = api_call("logout", "POST", "/v1/logout", std::nullopt, {earlier.id, earlier.token}, studio->api());
            ASSERT_EQ(ended.status, 200);
        }
        state.account.name.clear();
        ASSERT_TRUE(refresh_account_name(state, t0, tx));  // sent for the earlier log-in
        // Waits for the "login" answer only. If the "me" answer arrives first it is set aside
        // unapplied, which makes it late in every run, whatever the network order.
        log_in(c.then_log_in, "long password");
        const Account current = state.account;
        ASSERT_TRUE(current.complete());
        // Logging in again gives a new token even for the same account; the second case rests on
        // this.
        ASSERT_NE(current.token, earlier.token);

        // The stale answer is applied only now, on top of the new login.
        const auto late = answer("me");
        EXPECT_EQ(late.status, c.status);
        EXPECT_EQ(state.account.id, current.id);
        EXPECT_EQ(state.account.token, current.token);
        EXPECT_EQ(state.account.name, c.then_log_in);
        EXPECT_EQ(account_file().get_str("account", "token", ""), current.token);
        // This holds in the second case too, where first_kid is the current player: neither the
        // log-in nor the stale answer has put that name into the file.
        EXPECT_NE(IniFile::load(launcher_cfg_path()).get_str("account", "name", ""), "first_kid");
    }
}

TEST_F(AccountClient, ReloadShowsTheCachedNameAtOnceAndStillAsksTheServer) {
    existing_account("cached_kid", "long password");
    log_in("cached_kid", "long password");
    const Account logged_in = state.account;
    // Only the memory is emptied; the shared account file still holds the login, which the reload
    // reads.
    state = {};  // a fresh start of the launcher
    // The cached name is kept together with the id of the account it belongs to.
    launcher_settings.set_str("account", "name_id", logged_in.id);
    launcher_settings.set_str("account", "name", "Old_Name");
    // So that the count below covers the reload alone.
    studio->clear_requests();

    reload_account(state, launcher_settings, t0, tx);
    // Checked before any answer is applied, so this name can only come from the cache.
    EXPECT_EQ(state.account.name, "Old_Name");
    EXPECT_EQ(state.account.token, logged_in.token);
    answer("me");
    EXPECT_EQ(requests_to("/v1/me", 1), 1u);
    EXPECT_EQ(state.account.name, "cached_kid");
    const IniFile saved = IniFile::load(launcher_cfg_path());
    EXPECT_EQ(saved.get_str("account", "name", ""), "cached_kid");
    EXPECT_EQ(saved.get_str("account", "name_id", ""), logged_in.id);

    // Nothing changed in the file and the name is known: a reload asks nothing.
    reload_account(state, launcher_settings, t0 + seconds(5), tx);
    // At 100 seconds the waiting time is long over, so the refusal to ask comes from the name
    // being known.
    EXPECT_FALSE(refresh_account_name(state, t0 + seconds(100), tx));
    // Still the time of the first reload, so the second one sent nothing either.
    EXPECT_EQ(state.last_me, t0);
}

TEST_F(AccountClient, UnknownNameIsAskedEveryThirtySeconds) {
    existing_account("nameless", "long password");
    log_in("nameless", "long password");
    const Account logged_in = state.account;
    state = {};
    studio->clear_requests();
    studio->knob({{"path", "/v1/me"}, {"status", 503}});  // the name stays unknown

    // This is the first of the four requests counted below, and the waiting time starts at t0.
    reload_account(state, launcher_settings, t0, tx);  // asks at once
    struct Step {
        int at_seconds;
        bool asks;
    };
    // The wait runs from the last request, and exactly 30 seconds is enough: 30 asks, 45 and 59
    // are 15 and 29 seconds after it, 60 asks again, and 95 is 35 seconds after that.
    const std::vector<Step> steps = {{0, false}, {29, false}, {30, true}, {45, false}, {59, false}, {60, true}, {95, true}};
    for (const auto& s : steps)
        EXPECT_EQ(refresh_account_name(state, t0 + seconds(s.at_seconds), tx), s.asks) << s.at_seconds << " s";
    // One request from the reload and three from the steps at 30, 60 and 95.
    EXPECT_EQ(requests_to("/v1/me", 4), 4u);
    // Applied only after all the steps, so the rhythm above didn't depend on any answer having
    // come back.
    for (int i = 0; i < 4; ++i) answer("me");
    EXPECT_EQ(state.account.id, logged_in.id) << "a server error is not a log-out";

    studio->reset_knobs();
    // 105 seconds after the last request, so it may ask; once the name has arrived, the later call
    // at 300 declines.
    EXPECT_TRUE(refresh_account_name(state, t0 + seconds(200), tx));
    answer("me");
    EXPECT_EQ(state.account.name, "nameless");
    EXPECT_FALSE(refresh_account_name(state, t0 + seconds(300), tx));
}

TEST(AccountRules, RefusalMessagesInOrder) {
    struct Case {
        std::uint16_t status;
        json body;
        const char* message;
    };
    // 429 wins over the body, even one that says "banned". A ban reason that isn't a string counts
    // as empty, and an error text from the server is shown as it stands. An error that isn't a
    // string, or a body that isn't an object, falls back to the status number.
    const std::vector<Case> cases = {
        {429, json{{"error", "banned"}}, "Too many tries. Wait a few minutes."},
        {0, json::object(), "Can't reach the server. Check your internet."},
        {403, json{{"error", "banned"}, {"reason", 7}}, "This account is banned: "},
        {400, json{{"error", "Name taken."}}, "Name taken."},
        {400, json{{"error", 12}}, "Server problem (400)"},
        {502, json::array(), "Server problem (502)"},
    };
    for (const auto& c : cases) EXPECT_EQ(account_error_message(c.status, c.body), c.message) << c.body.dump();
}

}  // namespace
}  // namespace zorbel
