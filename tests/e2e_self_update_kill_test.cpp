// A copy of the real launcher replacing itself, killed with SIGKILL at many moments of the update:
// its path must hold a whole launcher at every one of them, the old one or the new one, and a
// start after the kill must end with the new launcher in place and started.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <thread>

#include "support/e2e_launcher.hpp"
#include "support/kill_points.hpp"
#include "support/launcher_stub.hpp"
#include "support/zip_builder.hpp"

extern char** environ;

namespace zorbel::test {
namespace {

using nlohmann::json;

constexpr const char* PACKAGE_PATH = "/packages/launcher.zip";

// The stand-in new launcher (tests/support/new_launcher_stub.c), padded to a launcher's size.
std::string new_launcher_program(const fs::path& scratch) {
    std::string program = test::build_launcher_stub(scratch / "stub");
    if (program.empty()) return {};
    program.append(1'000'000 - std::min<std::size_t>(program.size(), 1'000'000), '\0');
    return program;
}

class E2eSelfUpdateKill : public E2eLauncher {
protected:
    void SetUp() override {
        E2eLauncher::SetUp();
        if (IsSkipped()) return;
        if (!strace_usable()) GTEST_SKIP() << "strace cannot trace here";
        new_bytes_ = new_launcher_program(dir.path());
        ASSERT_FALSE(new_bytes_.empty()) << "the stand-in launcher could not be built with cc";
        const fs::path zip = dir / "content" / std::string(PACKAGE_PATH).substr(1);
        fs::create_directories(zip.parent_path());
        write_zip(zip, {ZipEntry{"zorbel-launcher", new_bytes_}});
        package_size_ = fs::file_size(zip);
        const json manifest = {{"game", "2.0"},
                               {"url", "{{SITE}}/packages/none.zip"},
                               {"launcher", "3.7.2"},
                               {"launcher_url", std::string("{{SITE}}") + PACKAGE_PATH},
                               {"launcher_sha256", reference_sha256_hex(read_file(zip))}};
        write_file(dir / "content/launcher/latest.json", manifest.dump());
        // The game is up to date, so only the launcher has something to do.
        write_file(appdata() / "ZorbelOrvak/game/ZorbelOrvak.exe", "game");
        write_file(appdata() / "ZorbelOrvak/game/version.txt", "2.0");
        studio_ = std::make_unique<DevStudio>(dir / "content", dir / "studio");
        studio_->knob({{"path", PACKAGE_PATH}, {"chunk_delay_ms", 100}});

        exe_ = dir / "bin/zorbel-launcher";
        fs::create_directories(exe_.parent_path());
        fs::copy_file(ZORBEL_LAUNCHER_EXE, exe_);
        old_bytes_ = read_file(exe_);
    }

    fs::path with_suffix(const char* suffix) const { return fs::path(exe_.string() + suffix); }
    std::vector<std::string> launcher_argv() const {
        return {exe_.string(), "--site=" + studio_->site(), "--api=" + studio_->api()};
    }

    // The launcher's path holds one whole launcher, ready to run.
    void expect_whole_launcher(const std::string& when) {
        struct stat st {};
        ASSERT_EQ(::stat(exe_.c_str(), &st), 0) << "no launcher at its path " << when;
        EXPECT_TRUE(st.st_mode & S_IXUSR) << when;
        const std::string bytes = read_file(exe_);
        EXPECT_TRUE(bytes == old_bytes_ || bytes == new_bytes_)
            << "a launcher of " << bytes.size() << " bytes that is neither the old nor the new one " << when;
    }

    void kill_at_each(const std::vector<KillPoint>& points) {
        for (const KillPoint& point : points) {
            SCOPED_TRACE("killed at: " + point.name);
            ASSERT_TRUE(read_file(exe_) == old_bytes_) << "an earlier point already finished the update";
            const bool killed = run_until_killed(point, launcher_argv(), env(dir.path()));
            EXPECT_TRUE(killed) << "the launcher never reached this point";
            hit_ += killed;
            expect_whole_launcher("after the kill");
        }
    }

    // The new launcher is in place and, started as the next start does, runs.
    void expect_new_launcher_runs() {
        EXPECT_TRUE(read_file(exe_) == new_bytes_) << "the new launcher is not in place";
        const LauncherExit run = run_launcher(LauncherProcess::Command{{exe_.string()}}, env(dir.path()));
        EXPECT_TRUE(run.ended);
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(fs::exists(with_suffix(".started"))) << "the new launcher did not run";
    }

    KillPoint at_size(const std::string& name, std::uintmax_t bytes) const {
        return {name, std::nullopt, SizeKill{appdata() / "ZorbelOrvak/launcher_update.zip", bytes}};
    }
    static KillPoint at_call(const std::string& name, const char* calls, const fs::path& path, int nth = 1) {
        return {name, SyscallKill{calls, path, nth}, std::nullopt};
    }

    std::string old_bytes_, new_bytes_;
    std::uintmax_t package_size_ = 0;
    fs::path exe_;
    std::unique_ptr<DevStudio> studio_;
    int hit_ = 0;
};

TEST_F(E2eSelfUpdateKill, TheLauncherPathAlwaysHoldsOneWholeLauncher) {
    const auto t0 = std::chrono::steady_clock::now();
    kill_at_each({at_size("first bytes of the package", 1),
                  at_size("half the package", package_size_ / 2),
                  at_call("unpacking", CALLS_OPEN, appdata() / "ZorbelOrvak/launcher_update/zorbel-launcher"),
                  at_call("writing the new file", CALLS_OPEN, with_suffix(".new")),
                  at_call("flushing the new file", CALLS_SYNC, with_suffix(".new")),
                  at_call("keeping the old one as .old", CALLS_LINK, exe_),
                  at_call("renaming the new one over the old", CALLS_RENAME, with_suffix(".new"))});
    // Killed just before the rename: ".old" is there, so this start counts as one after an update
    // and only downloads; closing the window puts the new launcher in place. Killed right after
    // that rename, the path holds the new launcher.
    const KillPoint after_rename = at_call("right after the rename", CALLS_SYNC, exe_.parent_path(), 2);
    {
        SCOPED_TRACE("killed at: " + after_rename.name);
        LauncherProcess start(LauncherProcess::Command{under_strace(*after_rename.call, launcher_argv())},
                              env(dir.path()));
        const bool downloaded = eventually([&] {
            return read_file(with_suffix(".new")) == new_bytes_ && !fs::exists(appdata() / "ZorbelOrvak/launcher_update");
        });
        if (!downloaded) kill_traced(start);
        ASSERT_TRUE(downloaded) << "the update was not downloaded again";
        std::optional<std::string> window;
        const bool shown = eventually([&] { return (window = x_window_of(traced_child(start.pid()))).has_value(); });
        if (!shown) kill_traced(start);
        ASSERT_TRUE(shown);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the ready message follows the file
        x_request_close(*window);
        const bool ended = eventually([&] { return !start.running(); }, std::chrono::seconds(20));
        if (!ended) kill_traced(start);
        const LauncherExit end = start.wait(std::chrono::seconds(10));
        bool killed = end.ended && end.status == -1;
        // Closed before the update was ready: nothing was put in place, and the next start, no
        // longer one after an update, puts it in place at once.
        if (end.ended && end.status == 0) killed = run_until_killed(after_rename, launcher_argv(), env(dir.path()));
        EXPECT_TRUE(killed) << "the launcher never reached this point";
        hit_ += killed;
        expect_whole_launcher("after the kill");
    }
    expect_new_launcher_runs();
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%d of 8 kill points hit, %.1f s in all\n", hit_, seconds);
}

}  // namespace
}  // namespace zorbel::test
