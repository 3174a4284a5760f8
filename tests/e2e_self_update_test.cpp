// A copy of the real launcher finding a newer launcher soon after its start, while idle: it
// restarts at once into the new one, which comes back the way the old one was started, unless a
// dialog is open; then it only downloads and waits for the player.
#include <gtest/gtest.h>

#include <thread>

#include "support/e2e_launcher.hpp"
#include "support/launcher_stub.hpp"
#include "support/zip_builder.hpp"

namespace zorbel::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class E2eSelfUpdate : public E2eLauncher {
protected:
    void SetUp() override {
        E2eLauncher::SetUp();
        if (IsSkipped()) return;
        new_bytes_ = build_launcher_stub(dir / "stub");
        ASSERT_FALSE(new_bytes_.empty()) << "the stand-in launcher could not be built with cc";
        new_bytes_.append(1'000'000, '\0');
        const fs::path zip = dir / "content/packages/launcher.zip";
        fs::create_directories(zip.parent_path());
        write_zip(zip, {ZipEntry{"zorbel-launcher", new_bytes_}});
        const json manifest = {{"game", "2.0"},
                               {"url", "{{SITE}}/packages/none.zip"},
                               {"launcher", "3.7.2"},
                               {"launcher_url", "{{SITE}}/packages/launcher.zip"},
                               {"launcher_sha256", reference_sha256_hex(read_file(zip))}};
        write_file(dir / "content/launcher/latest.json", manifest.dump());
        // The game is up to date, so the launcher is idle.
        write_file(appdata() / "ZorbelOrvak/game/ZorbelOrvak.exe", "game");
        write_file(appdata() / "ZorbelOrvak/game/version.txt", "2.0");
        studio_ = std::make_unique<DevStudio>(dir / "content", dir / "studio");
        exe_ = dir / "bin/zorbel-launcher";
        fs::create_directories(exe_.parent_path());
        fs::copy_file(ZORBEL_LAUNCHER_EXE, exe_);
        old_bytes_ = read_file(exe_);
    }

    LauncherProcess::Command command(const std::vector<std::string>& more) const {
        std::vector<std::string> argv = {exe_.string(), "--site=" + studio_->site(), "--api=" + studio_->api()};
        argv.insert(argv.end(), more.begin(), more.end());
        return {argv};
    }
    fs::path started_marker() const { return fs::path(exe_.string() + ".started"); }

    std::string new_bytes_, old_bytes_;
    fs::path exe_;
    std::unique_ptr<DevStudio> studio_;
};

TEST_F(E2eSelfUpdate, TheRestartedLauncherComesBackTheWayTheOldOneWasStarted) {
    struct Case {
        const char* what;
        std::vector<std::string> more;
        std::string arguments;  // as the new launcher recorded them
    };
    const Case cases[] = {
        {"shown", {}, "arguments=0\n"},
        {"started in the tray", {"--tray"}, "arguments=1\nargument=--tray\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(started_marker());
        fs::remove(exe_.string() + ".old");  // else this start counts as one right after an update
        fs::copy_file(ZORBEL_LAUNCHER_EXE, exe_, fs::copy_options::overwrite_existing);
        ASSERT_TRUE(eventually([] { return !port_in_use(CONTROL_PORT); }));
        LauncherProcess launcher(command(c.more), env(dir.path()));
        ASSERT_TRUE(eventually([&] { return fs::exists(started_marker()); }, 60s)) << "the new launcher did not start";
        const LauncherExit end = launcher.wait(20s);
        EXPECT_TRUE(end.ended);
        EXPECT_EQ(end.status, 0);
        EXPECT_TRUE(read_file(exe_) == new_bytes_);
        const std::string marker = read_file(started_marker());
        EXPECT_EQ(marker.substr(0, marker.find("folder=")) + marker.substr(marker.find('\n', marker.find("folder=")) + 1),
                  c.arguments);
    }
}

TEST_F(E2eSelfUpdate, AnOpenLogInPageIsNotCutOffByARestart) {
    LauncherProcess launcher(command({"--open=login"}), env(dir.path()));
    ASSERT_TRUE(eventually(
        [&] { return read_file(fs::path(exe_.string() + ".new")) == new_bytes_ && !fs::exists(appdata() / "ZorbelOrvak/launcher_update"); },
        60s))
        << "the new launcher was not downloaded";
    std::this_thread::sleep_for(1500ms);  // time for a restart that should not come
    EXPECT_TRUE(launcher.running());
    EXPECT_FALSE(fs::exists(started_marker()));
    EXPECT_TRUE(read_file(exe_) == old_bytes_) << "the running launcher was replaced";
}

}  // namespace
}  // namespace zorbel::test
