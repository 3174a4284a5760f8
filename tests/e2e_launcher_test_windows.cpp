// The real ZorbelLauncher.exe under Wine on the X display, against the Linux dev studio serving the
// demo content made with the Windows fake game, with its data under a folder named outside ASCII (the
// name reaches it through the environment and the command line).
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/base/catalogue.hpp"
#include "core/base/utf8_text.hpp"
#include "desktop/ports.hpp"
#include "support/dev_studio.hpp"
#include "support/eventually.hpp"
#include "support/launcher_process.hpp"
#include "support/shot_line.hpp"
#include "support/test_files.hpp"

namespace zorbel::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t CONTROL_PORT = 47732;
// Nothing listens here: connections are refused at once.
constexpr const char* DEAD_ORIGIN = "http://127.0.0.1:9";
constexpr const char* OFFLINE_LINE = "Can't reach zorbel.games. Check your internet, then click RETRY.";

class E2eLauncherWindows : public ::testing::Test {
protected:
    void SetUp() override {
        // Wine opens its windows on the X display of the test run.
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (the test script runs under xvfb-run)";
        ASSERT_TRUE(fs::is_directory(ZORBEL_DEMO_CONTENT)) << "no demo content: build the demo-content target";
        ASSERT_TRUE(eventually([] { return !port_in_use(CONTROL_PORT); })) << "another launcher holds the port";
        fs::create_directories(root());
    }

    fs::path root() const { return dir.path() / path_from_utf8("Zo\xC3\xAB \xC3\xBC \xE6\x9D\xB1\xE4\xBA\xAC"); }
    fs::path appdata() const { return root() / "AppData" / "Roaming"; }
    EnvChanges env() const {
        return {{"APPDATA", path_to_utf8(appdata())},
                {"USERPROFILE", path_to_utf8(root())},
                {"HOME", path_to_utf8(root())},
                {"ZORBEL_FAKE_GAME_HEADLESS", "1"}};
    }
    static std::vector<std::string> origins(const std::string& site, const std::string& api) {
        return {"--site=" + site, "--api=" + api, "--no-self-update"};
    }

    TempDir dir;
};

TEST_F(E2eLauncherWindows, FirstRunInstallsTheMainGameAndOffersPlay) {
    DevStudio studio(ZORBEL_DEMO_CONTENT, dir.path() / "studio");
    const fs::path shot = root() / "first run.png";
    std::vector<std::string> args = origins(studio.site(), studio.api());
    args.push_back("--shot=" + path_to_utf8(shot));
    const LauncherExit run = run_launcher(args, env());

    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.status, 0);
    const std::optional<ShotLine> line = parse_shot_line(run.out);
    ASSERT_TRUE(line) << run.out << run.err;
    EXPECT_EQ(line->path, path_to_utf8(shot));
    EXPECT_TRUE(line->status.ends_with(" is installed. Have fun!")) << line->status;
    EXPECT_EQ(line->button, "PLAY");
    expect_real_window_picture(shot);

    const fs::path game = appdata() / "ZorbelOrvak" / game_by_id("orvak").folder;
    EXPECT_FALSE(read_file(game / "version.txt").empty());
    EXPECT_TRUE(fs::is_regular_file(game / game_by_id("orvak").exe));
    EXPECT_TRUE(fs::equivalent(path_from_utf8(read_file(appdata() / "Godot/app_userdata/Zorbel Orvak/launcher_path.txt")),
                               ZORBEL_LAUNCHER_EXE));
    // The background pictures are refreshed once the first frame is up (the shot waits 4 s), and
    // re-encoded into the cache.
    EXPECT_TRUE(fs::exists(appdata() / "ZorbelOrvak" / "cache" / "bg" / "orvak.png"));
}

TEST_F(E2eLauncherWindows, UnreachableSiteEndsWithRetryAndTheOfflineLine) {
    const fs::path shot = root() / "offline.png";
    std::vector<std::string> args = origins(DEAD_ORIGIN, DEAD_ORIGIN);
    args.push_back("--shot=" + path_to_utf8(shot));
    const LauncherExit run = run_launcher(args, env());

    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.status, 0);
    const std::optional<ShotLine> line = parse_shot_line(run.out);
    ASSERT_TRUE(line) << run.out << run.err;
    EXPECT_EQ(line->status, OFFLINE_LINE);
    EXPECT_EQ(line->button, "RETRY");
    expect_real_window_picture(shot);
    EXPECT_FALSE(fs::exists(appdata() / "ZorbelOrvak" / game_by_id("orvak").folder / "version.txt"));
}

}  // namespace
}  // namespace zorbel::test
