// The real launcher against a studio whose answers are hostile or broken: each start ends with a
// clear text for the player, and the process lives on to take its screenshot.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "core/base/catalogue.hpp"
#include "support/e2e_launcher.hpp"
#include "support/hostile_json.hpp"

namespace zorbel::test {
namespace {

using nlohmann::json;

// A table of rows drives a single test: a row pairs one canned studio answer with a check of the
// status and button the launcher reports. The loop clears the previous answer, sets the row's own,
// runs the launcher to its end in a new folder, and passes the printed line through shot_line() to
// that check. One DevStudio serves the whole table, so clearing must come before setting. An
// unreadable main manifest must end in RETRY, while unreadable side answers must not stop the
// install.
constexpr const char* CHECK_FAILED_LINE = "Can't reach zorbel.games. Check your internet, then click RETRY.";
constexpr const char* REPAIR_LINE = "The game couldn't start. Try Settings \u2192 Repair.";

struct ShotLine {
    std::string status, button;
};
std::optional<ShotLine> shot_line(const std::string& out) {
    // The whole output has to match, and "." does not match a line break, so an extra line before
    // or after gives nullopt. "shot saved: /t/s.png | status: Ready | button: PLAY" gives "Ready"
    // and "PLAY".
    static const std::regex line("^shot saved: .* \\| status: (.*) \\| button: (.*)\n$");
    std::smatch m;
    if (!std::regex_match(out, m, line)) return std::nullopt;
    return ShotLine{m[1], m[2]};
}

bool installed_line(const ShotLine& l) { return l.status.ends_with(" is installed. Have fun!") && l.button == "PLAY"; }

class E2eHostileServer : public E2eLauncher {
protected:
    // A demo manifest as the studio serves it, for a knob to change.
    json demo_manifest(const DevStudio& studio, const char* game_id) const {
        // The leading slash is cut off because joining an absolute path would drop the demo
        // folder.
        std::ifstream in(demo_->path() / std::string(game_by_id(game_id).manifest_path).substr(1));
        std::stringstream text;
        text << in.rdbuf();
        // A missing file leaves the text empty, and parse() then throws, so the test can't go on
        // with an empty manifest.
        return json::parse(std::regex_replace(text.str(), std::regex("\\{\\{SITE\\}\\}"), studio.site()));
    }
    static json serve(const std::string& path, const std::string& body) {
        return {{"path", path}, {"status", 200}, {"body", body}, {"content_type", "application/json"}};
    }
};

TEST_F(E2eHostileServer, EachBadAnswerEndsWithAClearTextAndTheProcessLivesOn) {
    DevStudio studio(demo_->path(), dir / "studio");
    const std::string deep = with_deep_member("");
    json main_manifest = demo_manifest(studio, "orvak");
    // update() replaces only the top-level keys it is given, on a copy, so the rest of the
    // manifest stays as served and rows don't affect one another.
    const auto main_with = [&](const json& change) {
        json m = main_manifest;
        m.update(change);
        return serve("/launcher/latest.json", m.dump());
    };
    // Built as text, since dump() recurses once per level. The closing brace is taken off and put
    // back after the new member: {"game":"2"} becomes {"game":"2","x":[[...]]}.
    const auto main_deep = [&] {
        std::string text = main_manifest.dump();
        text.pop_back();
        return serve("/launcher/latest.json", text + ",\"x\":" + nested_arrays(100000) + "}");
    };

    struct Row {
        const char* name;
        json knob;
        std::function<void(const ShotLine&)> sees;
    };
    const std::vector<Row> rows = {
        {"a deep member in the main manifest", main_deep(),
         [](const ShotLine& l) {
             EXPECT_EQ(l.status, CHECK_FAILED_LINE);
             EXPECT_EQ(l.button, "RETRY");
         }},
        {"a main manifest nested deep at the top", serve("/launcher/latest.json", nested_arrays(100000)),
         [](const ShotLine& l) { EXPECT_EQ(l.button, "RETRY") << l.status; }},
        {"a deep member in another game's manifest", serve("/launcher/drenn.json", with_deep_member(R"("game":"1")")),
         [](const ShotLine& l) { EXPECT_TRUE(installed_line(l)) << l.status; }},
        {"a deep member in the news", serve("/launcher/news.json", "[" + deep + "]"),
         [](const ShotLine& l) { EXPECT_TRUE(installed_line(l)) << l.status; }},
        {"a deep member in the chat manifest", serve("/launcher/chat.json", deep),
         [](const ShotLine& l) { EXPECT_TRUE(installed_line(l)) << l.status; }},
        {"deep player counts", serve("/v1/online", deep),
         [](const ShotLine& l) { EXPECT_TRUE(installed_line(l)) << l.status; }},
        {"an absolute exe", main_with({{"exe", "/etc/hostname"}}),
         [](const ShotLine& l) {
             EXPECT_EQ(l.status, REPAIR_LINE);
             EXPECT_EQ(l.button, "INSTALL");
         }},
        {"an exe with ../ steps", main_with({{"exe", "../../../../../../../../etc/hostname"}}),
         [](const ShotLine& l) {
             EXPECT_EQ(l.status, REPAIR_LINE);
             EXPECT_EQ(l.button, "INSTALL");
         }},
        {"a version with control and bidi characters", main_with({{"game", "9.9\u001b[2J\u202e"}}),
         [](const ShotLine& l) {
             EXPECT_TRUE(installed_line(l)) << l.status;
             // The escape and the bidi override must be gone while the printable "[2J" stays.
             // Either one left in would stand inside the searched text and make find() fail.
             EXPECT_NE(l.status.find(".9[2J is installed"), std::string::npos) << l.status;
         }},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        studio.reset_knobs();
        studio.knob(row.knob);
        // Numbered folders, because the row names hold spaces and slashes. A fresh one keeps a
        // game installed by an earlier row from changing this result.
        const fs::path root = dir / ("row" + std::to_string(n++));
        const fs::path shot = root / "shot.png";
        fs::create_directories(root);
        const LauncherExit run = run_launcher(args(studio, {"--shot=" + shot.string()}), env(root));
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.status, 0) << run.err;
        const std::optional<ShotLine> line = shot_line(run.out);
        ASSERT_TRUE(line) << run.out;
        row.sees(*line);
        // The next row's launcher needs this port, so the loop waits until it is released.
        EXPECT_TRUE(eventually([] { return !port_in_use(CONTROL_PORT); }));
    }
}

}  // namespace
}  // namespace zorbel::test
