/*
 * Checks the rules that compare versions and read manifests, then runs whole update checks over
 * loopback HTTP. The rule tests are tables of inputs and expected answers and share no state. In
 * the server tests a manifest is written into the dev studio's content folder, start_check asks
 * for it by game id, and the outcome comes back through the results channel, which wait_for
 * drains. The origin overrides must point at the studio before a check starts, and they are
 * cleared after each test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "core/base/catalogue.hpp"
#include "core/base/http.hpp"
#include "core/base/json_fields.hpp"
#include "core/delivery/update_check.hpp"
#include "support/dev_studio.hpp"

namespace zorbel {
namespace {

using nlohmann::json;

TEST(UpdateCheckRules, VersionNewerComparesNumerically) {
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    };
    const std::vector<Case> cases = {
        {"3.7.10", "3.7.9", true},  {"3.7.9", "3.7.10", false}, {"3.8", "3.7.1", true},
        {"3.7.1.0", "3.7.1", false}, {"3.7.1", "3.7.1.0", false}, {"3.7.x", "3.7.0", false},
        {"3.7.1", "3.7.x", true},   {"0", "3.7.1", false},      {"3.7.2", "3.7.1", true},
        {"4", "3.99.99", true},     {"", "0", false},           {"1", "", true},
        {"+2", "1", true},          {"-1", "0", false},         {"0", "-1", true},
        {"+-2", "0", false},        {"2a", "1", false},         {" 2", "1", false},
        // 2^63 does not read as a signed 64-bit number and counts as 0
        {"9223372036854775808", "1", false},
        {"9223372036854775807", "9223372036854775806", true},
        {"3..1", "3.0.0", true},    {"3.7.1", "3.7.1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(version_newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(UpdateCheckRules, ValidityLooksAtPresenceOnly) {
    struct Case {
        std::optional<json> manifest;
        bool valid;
    };
    // Both keys must exist in an object, whatever their values: a number and a null pass here,
    // while an array that merely holds the two words does not.
    const std::vector<Case> cases = {
        {json{{"game", "1.0"}, {"url", "http://x/p.zip"}}, true},
        {json{{"game", 5}, {"url", nullptr}}, true},
        {json{{"game", "1.0"}}, false},
        {json{{"url", "http://x"}}, false},
        {json::array({"game", "url"}), false},
        {json("game"), false},
        {json(nullptr), false},
        {std::nullopt, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(manifest_valid(c.manifest), c.valid) << (c.manifest ? c.manifest->dump() : "none");
}

TEST(UpdateCheckRules, LenientMembers) {
    // The big value is 2^64 - 1, the largest an unsigned 64-bit size can hold. Negative,
    // fractional and textual sizes give no size at all instead of being converted, so 2.5 does not
    // become 2.
    const json m = {{"game", 5}, {"url", nullptr}, {"size", -3}, {"big", 18446744073709551615ull},
                    {"half", 2.5}, {"text", "7"}, {"ok", 42}};
    EXPECT_EQ(json_text(m, "game"), "");  // not a text: reads as ""
    EXPECT_EQ(json_text(m, "url"), "");
    EXPECT_EQ(json_text(m, "text"), "7");
    EXPECT_EQ(json_text(json::array(), "text"), "");
    EXPECT_EQ(json_size(m, "size"), std::nullopt);
    EXPECT_EQ(json_size(m, "half"), std::nullopt);
    EXPECT_EQ(json_size(m, "text"), std::nullopt);
    EXPECT_EQ(json_size(m, "missing"), std::nullopt);
    EXPECT_EQ(json_size(m, "ok"), 42u);
    EXPECT_EQ(json_size(m, "big"), 18446744073709551615ull);
}

TEST(UpdateCheckRules, ApplyZstPrefersTheZstandardPackage) {
    const json base = {{"game", "3.2"}, {"url", "http://s/a.zip"}, {"size", 100}, {"sha256", "aa"}};
    struct Case {
        const char* name;
        json zst;
        json expected_url, expected_size, expected_sha;
    };
    // The zst block is taken only if its url is a non-empty text and a sha256 key is present, even
    // a null one. The size is optional: with only url and sha256 given, the top-level 100 stays
    // beside the new url and "cc".
    const std::vector<Case> cases = {
        {"full override", {{"url", "http://s/a.zst.zip"}, {"size", 60}, {"sha256", "bb"}},
         "http://s/a.zst.zip", 60, "bb"},
        {"no size keeps the top-level size", {{"url", "http://s/z.zip"}, {"sha256", "cc"}}, "http://s/z.zip", 100, "cc"},
        {"no sha256: not used", {{"url", "http://s/z.zip"}, {"size", 1}}, "http://s/a.zip", 100, "aa"},
        {"empty url: not used", {{"url", ""}, {"sha256", "cc"}}, "http://s/a.zip", 100, "aa"},
        {"url not a text: not used", {{"url", 7}, {"sha256", "cc"}}, "http://s/a.zip", 100, "aa"},
        {"sha256 of any type counts", {{"url", "http://s/z.zip"}, {"sha256", nullptr}}, "http://s/z.zip", 100, nullptr},
        {"zst not an object", json::array({1}), "http://s/a.zip", 100, "aa"},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh copy, so an override from one row cannot reach the next.
        json m = base;
        m["zst"] = c.zst;
        const json out = apply_zst(m);
        EXPECT_EQ(out["url"], c.expected_url) << c.name;
        EXPECT_EQ(out["size"], c.expected_size) << c.name;
        EXPECT_EQ(out["sha256"], c.expected_sha) << c.name;
        EXPECT_EQ(out["game"], "3.2") << c.name;
        EXPECT_EQ(out["zst"], c.zst) << c.name;
    }
    // Without a zst block the manifest comes back unchanged, and a null one passes through.
    EXPECT_EQ(apply_zst(base), base);
    EXPECT_EQ(apply_zst(json(nullptr)), json(nullptr));
}

// Real checks over loopback against the dev studio.
class UpdateCheckServer : public ::testing::Test {
protected:
    // Declared before the studio that serves from it, so it is destroyed after the studio.
    test::TempDir content;
    std::unique_ptr<test::DevStudio> studio;
    ResultsTx tx = std::make_shared<ResultsChannel>();

    void SetUp() override {
        // An ofstream does not create missing folders, so publish needs this one to exist.
        std::filesystem::create_directories(content / "launcher");
        studio = std::make_unique<test::DevStudio>(content.path());
        set_origin_overrides(studio->site(), studio->api());
    }
    // The overrides live outside the fixture; left set, they would send later checks to a studio
    // that is gone.
    void TearDown() override { set_origin_overrides(std::nullopt, std::nullopt); }

    void publish(const std::string& path, const std::string& body) {
        // The leading slash has to go: joining an absolute path would replace the content folder
        // instead of extending it. The temporary stream closes at the end of the statement, so the
        // body is complete before a check asks for it.
        std::ofstream(content.path() / path.substr(1), std::ios::binary) << body;
    }

    // Polls every 10 ms until `count` results are in or 30 seconds have passed. On a timeout it
    // returns what it has, so callers must assert the size before they index.
    std::vector<msg::ManifestFetched> wait_for(std::size_t count) {
        std::vector<msg::ManifestFetched> got;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (got.size() < count && std::chrono::steady_clock::now() < give_up) {
            // std::get throws on another kind of message, so an unexpected one fails the test
            // instead of being skipped.
            for (auto& m : tx->drain()) got.push_back(std::get<msg::ManifestFetched>(m));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return got;
    }
};

TEST_F(UpdateCheckServer, PostsTheFetchedManifestOrNone) {
    publish("/launcher/plix.json", R"({"game":"1.4","url":"http://x/p.zip"})");
    publish("/launcher/sulvo.json", "this is not json");
    struct Case {
        const char* id;
        bool play;
        std::optional<json> manifest;
    };
    const std::vector<Case> cases = {
        {"plix", true, json{{"game", "1.4"}, {"url", "http://x/p.zip"}}},
        {"sulvo", false, std::nullopt},   // unreadable body
        {"kettram", false, std::nullopt}, // 404
    };
    // One check at a time: each result is collected before the next check starts, so got[0]
    // belongs to this case.
    for (const auto& c : cases) {
        start_check(tx, c.id, c.play);
        auto got = wait_for(1);
        ASSERT_EQ(got.size(), 1u) << c.id;
        EXPECT_EQ(got[0].game_id, c.id);
        EXPECT_EQ(got[0].play, c.play);
        EXPECT_EQ(got[0].manifest, c.manifest) << c.id;
    }
    bool asked_manifest_path = false;
    for (const auto& r : studio->requests())
        if (r["path"] == "/launcher/plix.json") asked_manifest_path = true;
    EXPECT_TRUE(asked_manifest_path);
}

TEST_F(UpdateCheckServer, ServerGoneMeansNone) {
    // The overrides still name the stopped studio, so the request fails to connect; a result must
    // arrive even then, or a caller would wait forever.
    studio->stop();
    start_check(tx, "orvak", false);
    auto got = wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].manifest, std::nullopt);
}

}  // namespace
}  // namespace zorbel
