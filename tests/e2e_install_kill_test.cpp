// The real launcher killed with SIGKILL at many moments of a first install and of an update of the
// main game. After every kill the next start must find the game whole in one of its two versions
// (or, for a first install, not there at all), with no half-written leftovers; and once allowed to
// finish, the launcher must end with the new version and PLAY.
#include <gtest/gtest.h>

#include <regex>

#include "support/e2e_launcher.hpp"
#include "support/kill_points.hpp"
#include "support/zip_builder.hpp"

namespace zorbel::test {
namespace {

using nlohmann::json;

constexpr const char* DEAD_ORIGIN = "http://127.0.0.1:9";
constexpr const char* PACKAGE_PATH = "/packages/orvak-2.0.zip";

class E2eInstallKill : public E2eLauncher {
protected:
    void SetUp() override {
        E2eLauncher::SetUp();
        if (IsSkipped()) return;
        if (!strace_usable()) GTEST_SKIP() << "strace cannot trace here";
        after_ = publish_version_2();
        studio_ = std::make_unique<DevStudio>(dir / "content", dir / "studio");
        // A slow body: each start spends a moment downloading before it touches the game.
        studio_->knob({{"path", PACKAGE_PATH}, {"chunk_delay_ms", 60}});
    }

    fs::path data() const { return appdata() / "ZorbelOrvak"; }
    fs::path game() const { return data() / "game"; }
    fs::path in_game(const std::string& rel) const { return game() / rel; }
    fs::path staged(const std::string& rel) const { return data() / "game_new" / rel; }
    fs::path aside(const std::string& rel) const { return data() / "game_previous" / rel; }
    fs::path package() const { return data() / "download.zip"; }
    fs::path started_marker() const { return appdata() / "Godot/app_userdata/Zorbel Orvak/launcher_path.txt"; }

    // Version 2.0 of the main game on the studio: a few large files and many small ones.
    Tree publish_version_2() {
        Tree files;
        files["ZorbelOrvak.exe"] = random_bytes(64 * 1024, 1);
        files["data/level1.pak"] = random_bytes(1200 * 1024, 2);
        files["data/level2.pak"] = random_bytes(1200 * 1024, 3);
        files["data/new_only.txt"] = "only in 2.0";
        for (int i = 0; i < 60; ++i) files["data/small/file" + std::to_string(i) + ".txt"] = "2.0 file " + std::to_string(i);
        std::vector<ZipEntry> entries;
        for (const auto& [name, bytes] : files) entries.push_back(ZipEntry{name, bytes});
        const fs::path zip = dir / "content" / std::string(PACKAGE_PATH).substr(1);
        fs::create_directories(zip.parent_path());
        write_zip(zip, entries);
        const std::string bytes = read_file(zip);
        package_size_ = bytes.size();
        const json manifest = {{"game", "2.0"},
                               {"url", std::string("{{SITE}}") + PACKAGE_PATH},
                               {"sha256", reference_sha256_hex(bytes)},
                               {"size", bytes.size()}};
        write_file(dir / "content/launcher/latest.json", manifest.dump());
        files["version.txt"] = "2.0";
        return files;
    }

    // Version 1.0 installed: some files differ, one is only here.
    Tree install_version_1() {
        Tree files;
        files["ZorbelOrvak.exe"] = random_bytes(48 * 1024, 11);
        files["data/level1.pak"] = random_bytes(900 * 1024, 12);
        files["data/old_only.txt"] = "only in 1.0";
        for (int i = 0; i < 60; ++i) files["data/small/file" + std::to_string(i) + ".txt"] = "1.0 file " + std::to_string(i);
        files["version.txt"] = "1.0";
        for (const auto& [rel, bytes] : files) write_file(in_game(rel), bytes);
        return files;
    }

    std::vector<std::string> launcher_argv(std::vector<std::string> more = {}) const {
        std::vector<std::string> argv{ZORBEL_LAUNCHER_EXE};
        for (std::string& a : args(*studio_, std::move(more))) argv.push_back(std::move(a));
        return argv;
    }

    // A start with no studio to reach, so it repairs and changes nothing else; the game as it
    // stands once the start-up is done.
    Tree tree_after_restart() {
        fs::remove(started_marker());
        LauncherProcess restart({"--site=" + std::string(DEAD_ORIGIN), "--api=" + std::string(DEAD_ORIGIN),
                                 "--no-self-update"},
                                env(dir.path()));
        EXPECT_TRUE(eventually([&] { return fs::exists(started_marker()); })) << "the launcher did not start";
        restart.kill();
        EXPECT_FALSE(fs::exists(data() / "game_previous")) << "the earlier version left aside after the start";
        // A staging folder stays only when it was verified and flushed whole (its note says so):
        // the next install of that version swaps it in without downloading again.
        EXPECT_EQ(fs::exists(data() / "game_new"), fs::exists(data() / "game_new.ok"))
            << "a staging folder or a verified note without the other after the start";
        // A cut download stays only as a resumable one, with its note beside it.
        fs::path note = package();
        note += ".resume";
        EXPECT_EQ(fs::exists(package()), fs::exists(note)) << "a package or a note without the other";
        return read_tree(game());
    }

    // Kills the launcher at each point in turn, restarting it in between, then lets it finish.
    void sweep(const std::vector<KillPoint>& points, const Tree& before) {
        const auto t0 = std::chrono::steady_clock::now();
        int hit = 0;
        for (const KillPoint& point : points) {
            SCOPED_TRACE("killed at: " + point.name);
            const bool killed = run_until_killed(point, launcher_argv(), env(dir.path()));
            EXPECT_TRUE(killed) << "the launcher never reached this point";
            hit += killed;
            const Tree seen = tree_after_restart();
            const std::string state = which_state(seen, before, after_);
            EXPECT_TRUE(state == "before" || state == "after") << state;
        }
        const fs::path shot = dir / "final.png";
        const LauncherExit last = run_launcher(args(*studio_, {"--shot=" + shot.string()}), env(dir.path()));
        ASSERT_TRUE(last.ended);
        EXPECT_TRUE(std::regex_search(last.out, std::regex(R"(\| button: PLAY\n$)"))) << last.out;
        EXPECT_EQ(which_state(read_tree(game()), before, after_), "after");
        for (const fs::path& leftover : {data() / "game_previous", data() / "game_new", package()})
            EXPECT_FALSE(fs::exists(leftover)) << leftover;
        const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("%d of %zu kill points hit, %.1f s in all\n", hit, points.size(), seconds);
    }

    KillPoint at_size(const std::string& name, std::uintmax_t bytes) const { return {name, std::nullopt, SizeKill{package(), bytes}}; }
    static KillPoint at_call(const std::string& name, const char* calls, const fs::path& path) {
        return {name, SyscallKill{calls, path}, std::nullopt};
    }

    Tree after_;
    std::uintmax_t package_size_ = 0;
    std::unique_ptr<DevStudio> studio_;
};

TEST_F(E2eInstallKill, AnUpdateKilledAnywhereLeavesOneWholeVersion) {
    const Tree before = install_version_1();
    sweep({at_size("first bytes of the download", 1),
           at_size("half the download", package_size_ / 2),
           // The package is unpacked while it downloads, so the moment between its last byte and
           // its removal is too short to catch by its size: the removal itself is the point.
           at_call("download complete, package being removed", CALLS_REMOVE, package()),
           at_call("unpacking begins", CALLS_OPEN, staged("data/level1.pak")),
           at_call("unpacking half done", CALLS_OPEN, staged("data/small/file30.txt")),
           at_call("version written", CALLS_OPEN, staged("version.txt")),
           at_call("files being flushed", CALLS_SYNC, staged("data/level2.pak")),
           at_call("staging folder flushed last", CALLS_SYNC, data() / "game_new"),
           at_call("earlier version moved aside", CALLS_RENAME, game()),
           at_call("between the two renames", CALLS_RENAME, data() / "game_new"),
           at_call("earlier version being deleted", CALLS_REMOVE, aside("data/small"))},
          before);
}

TEST_F(E2eInstallKill, AFirstInstallKilledAnywhereLeavesNothingOrTheWholeGame) {
    write_file(data() / "launcher.cfg", "[launcher]\ninstall_asked=true\n");
    sweep({at_size("first bytes of the download", 1),
           at_size("half the download", package_size_ / 2),
           at_call("unpacking half done", CALLS_OPEN, staged("data/small/file30.txt")),
           at_call("version written", CALLS_OPEN, staged("version.txt")),
           at_call("staging folder flushed last", CALLS_SYNC, data() / "game_new"),
           at_call("moved into place", CALLS_RENAME, data() / "game_new")},
          Tree{});
}

}  // namespace
}  // namespace zorbel::test
