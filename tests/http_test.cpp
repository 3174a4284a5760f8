/*
 * Runs the HTTP calls against a local server whose replies are bent by knobs, then checks both
 * what the caller gets back and what the server recorded. One temporary content directory and one
 * server are shared by the fixture's tests, so its per-test setup clears the knobs and the request
 * log and points the site and API origins at that server. Direct calls are given a full URL or an
 * origin, while background requests take theirs from the process-wide overrides and answer through
 * a results channel, which has to be polled. Origin joining and player-count parsing are tested
 * without the server.
 */
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "core/account/api_requests.hpp"
#include "core/base/deployment.hpp"
#include "core/base/http.hpp"
#include "core/news/player_counts.hpp"
#include "support/dev_studio.hpp"
#include "support/hostile_json.hpp"
#include "support/loopback.hpp"
#include "support/test_files.hpp"

namespace zorbel {
namespace {

using test::DevStudio;
using test::TempDir;
using test::dead_origin;
using test::write_file;

// Waits for the first message a background job posts (the job's own 20 s limit bounds the wait).
std::optional<BgResult> next_message(const ResultsTx& tx) {
    // The steady clock keeps the wait unaffected by wall-clock changes. At three times the job's
    // own limit, running out means that no message was posted, not that the job was slow.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
        auto batch = tx->drain();
        // Only the front message is kept; others in the same batch go away with the local
        // variable. Callers therefore start one request and wait for its message before starting
        // the next.
        if (!batch.empty()) return std::move(batch.front());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

class HttpStudio : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The directory comes first because its path is handed to the server's constructor below.
        content_ = new TempDir();
        write_file(*content_ / "doc.json", R"({"game":"1.2.3"})");
        write_file(*content_ / "page.html", "<html><body>hello</body></html>");
        // In UTF-8 the byte E9 opens a three-byte sequence, but the closing quote follows it, so
        // the text is not valid UTF-8 although its JSON quoting is complete.
        write_file(*content_ / "bad_utf8.json", "\"caf\xE9\"");
        // Exactly 1000 bytes, so that limits of 1000 and 999 fall on either side of the size.
        write_file(*content_ / "bytes.bin", std::string(1000, 'x'));
        // Valid JSON texts of exactly 4 MiB and one byte more.
        write_file(*content_ / "at_limit.json", "\"" + std::string(4194304 - 2, 'a') + "\"");
        // The two quotes count towards the size: 4194303 letters plus 2 make 4194305 bytes.
        write_file(*content_ / "over_limit.json", "\"" + std::string(4194304 - 1, 'a') + "\"");
        // The same construction for the larger API limit of 10 MiB: 10485759 letters plus 2 quotes
        // make 10485761 bytes, one too many.
        write_file(*content_ / "api_over_limit.json", "\"" + std::string(10485760 - 1, 'a') + "\"");
        studio_ = new DevStudio(content_->path());
    }
    static void TearDownTestSuite() {
        // The server goes before the directory it was given.
        delete studio_;
        delete content_;
        studio_ = nullptr;
        content_ = nullptr;
    }
    void SetUp() override {
        // The server outlives each test, so a knob left behind would change the replies seen by
        // the next one.
        studio_->reset_knobs();
        studio_->clear_requests();
        set_origin_overrides(studio_->site(), studio_->api());
    }
    // The overrides are process-wide; clearing them keeps tests outside this fixture from
    // inheriting the local server's addresses.
    void TearDown() override { set_origin_overrides(std::nullopt, std::nullopt); }

    // Gives the newest recorded request, or a JSON null when the log is empty. Tests that loop
    // clear the log before each call, so that the entry belongs to that call.
    static nlohmann::json last_request() {
        auto log = studio_->requests();
        return log.empty() ? nlohmann::json() : log.back();
    }

    static TempDir* content_;
    static DevStudio* studio_;
};
TempDir* HttpStudio::content_ = nullptr;
DevStudio* HttpStudio::studio_ = nullptr;

TEST(HttpOrigins, OverridesReplaceDefaultsAndAbsoluteUrlJoinsVerbatim) {
    // This test runs outside the fixture, so it clears the overrides itself before looking at the
    // defaults.
    set_origin_overrides(std::nullopt, std::nullopt);
    EXPECT_EQ(site_origin(), deployment::DEFAULT_SITE_ORIGIN);
    EXPECT_EQ(api_origin(), deployment::DEFAULT_API_ORIGIN);

    set_origin_overrides(std::string("https://site.test"), std::string("https://api.test"));
    EXPECT_EQ(site_origin(), "https://site.test");
    EXPECT_EQ(api_origin(), "https://api.test");

    struct Case {
        const char* input;
        const char* expected;
    };
    // Joining is plain concatenation with no slash added: "img/a.png" runs straight into the host
    // name, and an empty input gives the bare origin. Input that already starts with "http" comes
    // back unchanged.
    const std::vector<Case> cases = {
        {"/img/a.png", "https://site.test/img/a.png"},
        {"img/a.png", "https://site.testimg/a.png"},
        {"https://cdn.test/x.png", "https://cdn.test/x.png"},
        {"http://cdn.test/x.png", "http://cdn.test/x.png"},
        {"httpdocs/x", "httpdocs/x"},  // only the four letters are tested
        {"", "https://site.test"},
    };
    for (const auto& c : cases) EXPECT_EQ(absolute_url(c.input), c.expected) << c.input;
    set_origin_overrides(std::nullopt, std::nullopt);
}

TEST_F(HttpStudio, FetchJsonAcceptsOnly200WithJsonBody) {
    struct Case {
        const char* name;
        nlohmann::json knob;  // empty: no misbehaviour
        const char* path;
        // A refused fetch is std::nullopt, while Json(nullptr) is a successful fetch of the text
        // "null". Callers can tell the two apart, so they must not be merged.
        std::optional<Json> expected;
    };
    // The rows separate the reasons for refusal: the 500 row has a readable JSON body, so only its
    // status can refuse it. The size limit is inclusive: 4194304 bytes pass and 4194305 do not.
    const std::vector<Case> cases = {
        {"plain 200", {}, "/doc.json", Json{{"game", "1.2.3"}}},
        {"304", {{"path", "/doc.json"}, {"status", 304}}, "/doc.json", std::nullopt},
        {"404", {}, "/missing.json", std::nullopt},
        {"500 with JSON body", {{"path", "/doc.json"}, {"status", 500}}, "/doc.json", std::nullopt},
        {"200 HTML", {}, "/page.html", std::nullopt},
        {"null", {{"path", "/doc.json"}, {"body", "null"}}, "/doc.json", Json(nullptr)},
        {"bare number", {{"path", "/doc.json"}, {"body", "42"}}, "/doc.json", Json(42)},
        {"empty body", {{"path", "/doc.json"}, {"body", ""}}, "/doc.json", std::nullopt},
        {"not UTF-8", {}, "/bad_utf8.json", std::nullopt},
        {"chunked", {{"path", "/doc.json"}, {"no_length", true}}, "/doc.json", Json{{"game", "1.2.3"}}},
        {"dropped", {{"path", "/doc.json"}, {"drop_after", 5}}, "/doc.json", std::nullopt},
        {"exactly 4 MiB", {}, "/at_limit.json", Json(std::string(4194304 - 2, 'a'))},
        {"one byte over 4 MiB", {}, "/over_limit.json", std::nullopt},
    };
    for (const auto& c : cases) {
        // Many rows bend the same path, so the previous row's knob has to go first.
        studio_->reset_knobs();
        // An empty {} in the table becomes a JSON null, which marks a row that uses the server's
        // ordinary reply.
        if (!c.knob.is_null()) studio_->knob(c.knob);
        const auto got = fetch_json(studio_->site() + c.path);
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST_F(HttpStudio, FetchJsonAddsTimeParameterAndAgent) {
    struct Case {
        const char* suffix;
        const char* query_prefix;
    };
    // The time parameter starts a query when the URL has none and is appended with "&" when it has
    // one, leaving the existing parameters in front.
    const std::vector<Case> cases = {{"/doc.json", "t="}, {"/doc.json?x=1", "x=1&t="}};
    for (const auto& c : cases) {
        studio_->clear_requests();
        // Whole seconds are read before and after the call, so the range check holds even when the
        // second turns over during the request.
        const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        ASSERT_TRUE(fetch_json(studio_->site() + c.suffix).has_value()) << c.suffix;
        const auto after = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
        const auto req = last_request();
        const std::string query = req["query"].get<std::string>();
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test. It is an ASSERT because the next line cuts off the prefix by its length:
        // "x=1&t=" is 6 characters, and the digits follow.
        ASSERT_EQ(query.rfind(c.query_prefix, 0), 0u) << query;
        const long long t = std::stoll(query.substr(std::string(c.query_prefix).size()));
        EXPECT_GE(t, before);
        EXPECT_LE(t, after);
        EXPECT_EQ(req["headers"]["user-agent"], "ZorbelLauncher/3.7.1");
        EXPECT_FALSE(req["headers"].contains("authorization"));
    }
}

TEST_F(HttpStudio, FetchBytesKeepsUrlAndEnforcesLimit) {
    struct Case {
        const char* name;
        nlohmann::json knob;
        const char* path;
        std::size_t limit;
        bool expect_bytes;
    };
    // Without an announced length the limit can only be enforced on the bytes as they arrive,
    // hence the separate row. The last three rows allow 1 MiB, far above the 1000-byte file, so
    // their failure cannot come from the limit.
    const std::vector<Case> cases = {
        {"at limit", {}, "/bytes.bin", 1000, true},
        {"over limit", {}, "/bytes.bin", 999, false},
        {"over limit without length", {{"path", "/bytes.bin"}, {"no_length", true}}, "/bytes.bin", 999, false},
        {"404", {}, "/nothing.bin", 1 << 20, false},
        {"500", {{"path", "/bytes.bin"}, {"status", 500}}, "/bytes.bin", 1 << 20, false},
        {"dropped", {{"path", "/bytes.bin"}, {"drop_after", 100}}, "/bytes.bin", 1 << 20, false},
    };
    for (const auto& c : cases) {
        studio_->reset_knobs();
        studio_->clear_requests();
        if (!c.knob.is_null()) studio_->knob(c.knob);
        const auto got = fetch_bytes(studio_->site() + c.path, c.limit);
        ASSERT_EQ(got.has_value(), c.expect_bytes) << c.name;
        if (got) {
            EXPECT_EQ(*got, std::vector<std::uint8_t>(1000, 'x')) << c.name;
        }
        // Unlike fetch_json, this call adds no time parameter, and that is checked for refused
        // replies too.
        EXPECT_EQ(last_request()["query"], "") << c.name;
    }
}

// A failed connection gives the same empty result as a refused status or body; neither call
// throws.
TEST_F(HttpStudio, FetchFailsWhenNothingListens) {
    const std::string origin = dead_origin();
    EXPECT_FALSE(fetch_json(origin + "/doc.json").has_value());
    EXPECT_FALSE(fetch_bytes(origin + "/bytes.bin", 1 << 20).has_value());
}

// The header value is "Bearer ", the id, a dot and the token. If either half is empty the header
// is left out entirely, not sent with a gap.
TEST_F(HttpStudio, ApiCallSendsAuthorizationOnlyWithIdAndToken) {
    struct Case {
        ApiCredentials creds;
        std::optional<std::string> header;
    };
    const std::vector<Case> cases = {
        {{"u17", "s3cr3t"}, "Bearer u17.s3cr3t"},
        {{"u17", ""}, std::nullopt},
        {{"", "s3cr3t"}, std::nullopt},
        {{"", ""}, std::nullopt},
    };
    studio_->knob({{"path", "/v1/me"}, {"status", 200}, {"body", R"({"name":"Ada"})"}});
    for (const auto& c : cases) {
        studio_->clear_requests();
        const auto r = api_call("me", "GET", "/v1/me", std::nullopt, c.creds, studio_->api());
        EXPECT_EQ(r.kind, "me");
        EXPECT_EQ(r.status, 200);
        // The extra parentheses keep the preprocessor from splitting the braced initializer at its
        // comma.
        EXPECT_EQ(r.body, (Json{{"name", "Ada"}}));
        const auto headers = last_request()["headers"];
        if (c.header) {
            // Reading with an empty default turns a missing header into an ordinary mismatch
            // instead of an exception.
            EXPECT_EQ(headers.value("authorization", ""), *c.header);
        } else {
            EXPECT_FALSE(headers.contains("authorization")) << c.creds.id << "/" << c.creds.token;
        }
    }
}

TEST_F(HttpStudio, ApiCallSendsCompactJsonOrEmptyObject) {
    struct Case {
        const char* method;
        std::optional<Json> body;
        const char* expected_method;
        const char* expected_body;
    };
    // Compact means no spaces between tokens; the space inside "pw 1" belongs to the value and
    // stays. A POST without a body still sends "{}" with a JSON content type, whereas a GET sends
    // neither body nor content type.
    const std::vector<Case> cases = {
        {"POST", Json{{"name", "ada"}, {"password", "pw 1"}}, "POST", R"({"name":"ada","password":"pw 1"})"},
        {"POST", std::nullopt, "POST", "{}"},
        {"GET", std::nullopt, "GET", ""},
    };
    studio_->knob({{"path", "/v1/echo"}, {"status", 200}, {"body", "{}"}});
    for (const auto& c : cases) {
        studio_->clear_requests();
        // The result is ignored because this test looks only at what reached the server.
        api_call("login", c.method, "/v1/echo", c.body, {}, studio_->api());
        const auto req = last_request();
        EXPECT_EQ(req["method"], c.expected_method);
        EXPECT_EQ(req["body"], c.expected_body);
        if (std::string(c.method) == "POST") {
            EXPECT_EQ(req["headers"].value("content-type", ""), "application/json");
        } else {
            EXPECT_FALSE(req["headers"].contains("content-type"));
        }
    }
}

// Where fetch_json gives nothing for a non-200 reply, api_call reports the status as received and
// replaces an unusable body with an empty object, so callers can still act on a 401 or 429.
TEST_F(HttpStudio, ApiCallKeepsEveryStatusAndOnlyJsonBodies) {
    struct Case {
        const char* name;
        nlohmann::json knob;
        std::uint16_t status;
        Json body;
    };
    // A body need not be an object: the array [1,2] is passed through. In the last row the "error"
    // member is readable on its own, yet the whole body is dropped because of the deep member
    // beside it.
    const std::vector<Case> cases = {
        {"429 HTML",
         {{"path", "/v1/login"}, {"status", 429}, {"body", "<html>slow down</html>"}, {"content_type", "text/html"}},
         429,
         Json::object()},
        {"401 JSON", {{"path", "/v1/login"}, {"status", 401}, {"body", R"({"error":"bad"})"}}, 401, Json{{"error", "bad"}}},
        {"200 empty", {{"path", "/v1/login"}, {"status", 200}, {"body", ""}}, 200, Json::object()},
        {"200 array", {{"path", "/v1/login"}, {"status", 200}, {"body", "[1,2]"}}, 200, Json{1, 2}},
        {"dropped body", {{"path", "/v1/login"}, {"status", 200}, {"body", R"({"id":"1"})"}, {"drop_after", 3}}, 200,
         Json::object()},
        {"401 with a member 100,000 deep",
         {{"path", "/v1/login"}, {"status", 401}, {"body", test::with_deep_member(R"("error":"bad")")}}, 401,
         Json::object()},
    };
    for (const auto& c : cases) {
        studio_->reset_knobs();
        studio_->knob(c.knob);
        const auto r = api_call("login", "POST", "/v1/login", Json{{"name", "a"}}, {}, studio_->api());
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.body, c.body) << c.name;
    }
}

TEST_F(HttpStudio, ApiCallOverLimitKeepsStatusDropsBody) {
    studio_->knob({{"path", "/api_over_limit.json"}, {"status", 200}});
    // The site origin is passed in place of the API one because the oversized body is a file in
    // the content directory; the knob sets only the status.
    const auto r = api_call("me", "GET", "/api_over_limit.json", std::nullopt, {}, studio_->site());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, Json::object());
}

TEST_F(HttpStudio, ApiRequestPostsResponseAndStatusZeroWhenNothingAnswers) {
    auto tx = std::make_shared<ResultsChannel>();
    studio_->knob({{"path", "/v1/here"}, {"status", 200}, {"body", R"({"ok":true})"}});
    // No origin is passed here, so the request goes to the API override made in SetUp.
    api_request(tx, "here", "POST", "/v1/here", Json{{"app", "launcher"}}, {"u1", "tk"});
    auto message = next_message(tx);
    // An ASSERT, because std::get below would throw on any other message type.
    ASSERT_TRUE(message && std::holds_alternative<msg::ApiResponse>(*message));
    auto r = std::get<msg::ApiResponse>(*message);
    EXPECT_EQ(r.kind, "here");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, (Json{{"ok", true}}));
    EXPECT_EQ(last_request()["headers"].value("authorization", ""), "Bearer u1.tk");

    // Only the API origin moves to the dead address, and only after the first reply has arrived,
    // so the first request is not affected.
    set_origin_overrides(studio_->site(), dead_origin());
    api_request(tx, "me", "GET", "/v1/me", std::nullopt, {"u1", "tk"});
    message = next_message(tx);
    ASSERT_TRUE(message && std::holds_alternative<msg::ApiResponse>(*message));
    r = std::get<msg::ApiResponse>(*message);
    EXPECT_EQ(r.kind, "me");
    // Zero stands for no HTTP status at all. The failure is still posted as a normal message
    // carrying its kind, so the receiver can match it to the request.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.body, Json::object());
}

TEST_F(HttpStudio, PlayerCountsArePostedFromOnlineEndpoint) {
    auto tx = std::make_shared<ResultsChannel>();
    studio_->knob({{"path", "/v1/online"}, {"status", 200}, {"body", R"({"games":{"orvak":12}})"}});
    request_player_counts(tx);
    auto message = next_message(tx);
    ASSERT_TRUE(message && std::holds_alternative<msg::OnlineCounts>(*message));
    // The message carries the document as received, and turning it into counts is a separate step,
    // done here by the test.
    EXPECT_EQ(parse_player_counts(std::get<msg::OnlineCounts>(*message).document),
              (std::map<std::string, std::uint64_t>{{"orvak", 12}}));
    const auto req = last_request();
    EXPECT_EQ(req["path"], "/v1/online");
    EXPECT_EQ(req["query"].get<std::string>().rfind("t=", 0), 0u);
    EXPECT_FALSE(req["headers"].contains("authorization"));
}

// The deep member sits beside a valid "game" and "url", and the second half sends those two alone,
// so depth is the only difference between refusal and success.
TEST_F(HttpStudio, DeeplyNestedDocumentsAreRefusedLikeMalformedOnes) {
    // Manifests, news and player counts all arrive through this call.
    studio_->knob({{"path", "/launcher/deep.json"}, {"status", 200},
                   {"body", test::with_deep_member(R"("game":"1.0","url":"/a.zip")")}});
    EXPECT_FALSE(fetch_json(studio_->site() + "/launcher/deep.json"));
    // There is no reset in between: this relies on a later knob for the same path taking over from
    // the earlier one.
    studio_->knob({{"path", "/launcher/deep.json"}, {"status", 200}, {"body", R"({"game":"1.0","url":"/a.zip"})"}});
    EXPECT_TRUE(fetch_json(studio_->site() + "/launcher/deep.json"));
}

TEST(HttpPlayerCounts, KeepsOnlyNonNegativeIntegers) {
    using Counts = std::map<std::string, std::uint64_t>;
    struct Case {
        const char* document;
        Counts expected;
    };
    // A bad entry is dropped alone: from 3, -1 and "7" only the 3 is kept. 18446744073709551615 is
    // the largest 64-bit unsigned value and must survive exactly, while 2.5 is not rounded and
    // true does not count as 1. A document of the wrong shape gives an empty map instead of an
    // error.
    const std::vector<Case> cases = {
        {R"({"games":{"orvak":3,"drenn":-1,"plix":"7"}})", {{"orvak", 3}}},
        {R"({"games":{"a":0,"b":18446744073709551615,"c":2.5,"d":null,"e":true,"f":[1]}})",
         {{"a", 0}, {"b", 18446744073709551615ull}}},
        {R"({"games":[1,2]})", {}},
        {R"({"games":"orvak"})", {}},
        {R"({"players":{"orvak":3}})", {}},
        {R"([1,2,3])", {}},
        {R"(null)", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_player_counts(Json::parse(c.document)), c.expected) << c.document;
}

}  // namespace
}  // namespace zorbel
