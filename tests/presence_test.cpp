/*
 * Drives the presence timing with made-up clock values, then checks the same reports as real HTTP
 * requests over loopback. In the timing cases `run` passes frames to `presence_step` with one
 * shared PresenceState and keeps the answers other than None, so a case fixes both what is
 * reported and when. The server test calls `run_presence` instead, whose requests arrive in their
 * own time, so it signs up a real account first and then polls the studio until both reports are
 * there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/account/presence.hpp"
#include "core/base/http.hpp"
#include "support/dev_studio.hpp"

namespace zorbel {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// One frame: when it runs (ms after the start), whether the window is in the tray, the account.
struct Frame {
    int at_ms;
    bool hidden;
    const char* id;
    const char* token;
};

// The defaulted equality lets EXPECT_EQ compare whole lists, so a report that is extra, missing or
// one frame late fails the case.
struct Sent {
    int at_ms;
    PresenceReport report;
    bool operator==(const Sent&) const = default;
};

std::vector<Sent> run(const std::vector<Frame>& frames) {
    // Starting ten hours past the clock's epoch keeps every frame time different from a
    // default-constructed TimePoint.
    const TimePoint t0 = TimePoint{} + std::chrono::hours(10);
    // One state serves all frames of a case; with a fresh one per frame, the 60 s spacing and the
    // single leaving could not be seen.
    PresenceState state;
    std::vector<Sent> sent;
    for (const auto& f : frames) {
        Account account{f.id, f.token, ""};
        PresenceReport r = presence_step(state, f.hidden, account, t0 + milliseconds(f.at_ms));
        if (r != PresenceReport::None) sent.push_back({f.at_ms, r});
    }
    return sent;
}

// Frames every second from `from` to `to` seconds, all alike.
std::vector<Frame> every_second(int from, int to, bool hidden, const char* id, const char* token) {
    // Both ends are included, so 11 to 30 gives 20 frames and the next span has to begin at 31.
    std::vector<Frame> frames;
    for (int s = from; s <= to; ++s) frames.push_back({s * 1000, hidden, id, token});
    return frames;
}

// Joins spans without shifting their times, so the operands must already be in time order.
std::vector<Frame> operator+(std::vector<Frame> a, const std::vector<Frame>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

constexpr auto Here = PresenceReport::Here;
constexpr auto Leaving = PresenceReport::Leaving;

TEST(PresenceTiming, ReportsFollowTheWindowAndTheAccount) {
    struct Case {
        const char* what;
        std::vector<Frame> frames;
        std::vector<Sent> expected;
    };
    // With frames hidden from 0 to 90 s nothing is sent; the first shown frame, at 91 s, reports
    // at once, and the one at 92 s is silent because no minute has passed. Losing id and token
    // together sends nothing, whereas losing just the token at 4 s sends one Leaving and then
    // nothing up to 70 s.
    const std::vector<Case> cases = {
        {"shown for three minutes: the first frame, then every 60 s",
         every_second(0, 180, false, "id", "tok"),
         {{0, Here}, {60000, Here}, {120000, Here}, {180000, Here}}},
        {"59.9 s is not yet a minute",
         {{0, false, "id", "tok"}, {59900, false, "id", "tok"}, {60000, false, "id", "tok"}},
         {{0, Here}, {60000, Here}}},
        {"started in the tray: silent until shown, then at once",
         every_second(0, 90, true, "id", "tok") + every_second(91, 92, false, "id", "tok"),
         {{91000, Here}}},
        {"hidden once: one leaving; shown again: here at once",
         every_second(0, 10, false, "id", "tok") + every_second(11, 30, true, "id", "tok") +
             every_second(31, 32, false, "id", "tok"),
         {{0, Here}, {11000, Leaving}, {31000, Here}}},
        {"logged out while shown: no leaving; logged in again: here at once",
         every_second(0, 5, false, "id", "tok") + every_second(6, 20, false, "", "") +
             every_second(21, 22, false, "id2", "tok2"),
         {{0, Here}, {21000, Here}}},
        {"an id without a token never reports here",
         every_second(0, 120, false, "id", ""),
         {}},
        {"the token goes away while reporting: leaving is still sent",
         every_second(0, 3, false, "id", "tok") + every_second(4, 70, false, "id", ""),
         {{0, Here}, {4000, Leaving}}},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.frames), c.expected) << c.what;
}

// The dumped text is compared exactly: a Here body has no `leaving` key at all, rather than one
// set to false.
TEST(PresenceTiming, ReportBodies) {
    EXPECT_EQ(presence_body(Here).dump(), R"({"app":"launcher"})");
    EXPECT_EQ(presence_body(Leaving).dump(), R"({"app":"launcher","leaving":true})");
}

// The reports as the dev studio receives them over loopback.
TEST(PresenceServer, HereAndLeavingReachTheServerWithTheAccount) {
    test::TempDir content;
    test::DevStudio studio(content.path());
    set_origin_overrides(studio.site(), studio.api());
    auto signup = api_call("signup", "POST", "/v1/signup", nlohmann::json{{"name", "present"}, {"password", "long password"}},
                           {}, studio.api());
    ASSERT_EQ(signup.status, 200);
    const Account account{signup.body["id"], signup.body["token"], "present"};
    ResultsTx tx = std::make_shared<ResultsChannel>();
    PresenceState state;
    const TimePoint t0 = TimePoint{} + std::chrono::hours(10);

    // Three steps give two reports: Here at the start, nothing 30 s later as the minute is not
    // over, and Leaving at 31 s when the window is hidden.
    run_presence(state, false, account, t0, tx);
    run_presence(state, false, account, t0 + seconds(30), tx);
    run_presence(state, true, account, t0 + seconds(31), tx);

    std::vector<nlohmann::json> got;
    // The wait runs on the real clock, unlike the made-up times above, and ends early once two
    // requests are in.
    const auto give_up = std::chrono::steady_clock::now() + seconds(30);
    while ((got = studio.requests_for("/v1/here")).size() < 2 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(milliseconds(10));
    ASSERT_EQ(got.size(), 2u);
    std::vector<std::string> bodies;
    for (const auto& r : got) {
        EXPECT_EQ(r["method"], "POST");
        EXPECT_EQ(r["headers"]["authorization"], "Bearer " + account.id + "." + account.token);
        EXPECT_EQ(r["headers"]["content-type"], "application/json");
        bodies.push_back(r["body"]);
    }
    // Reports are not serialised, so either may arrive first.
    std::sort(bodies.begin(), bodies.end());
    // The leaving body sorts first because the texts part after "launcher", where a comma comes
    // before a closing brace.
    EXPECT_EQ(bodies, (std::vector<std::string>{R"({"app":"launcher","leaving":true})", R"({"app":"launcher"})"}));
    set_origin_overrides(std::nullopt, std::nullopt);
}

}  // namespace
}  // namespace zorbel
