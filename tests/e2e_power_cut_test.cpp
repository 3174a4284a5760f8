// The real launcher updating the main game and saving its settings, with every flush logged
// (support/write_log_shim.c); then the data folder as a power cut would leave it at each moment of
// that run (support/power_cut_replay.hpp), repaired the way the next start repairs it. The kill
// sweeps cannot see a missing flush: the kernel still writes a killed program's files.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "core/base/assets.hpp"
#include "core/base/settings.hpp"
#include "core/delivery/install.hpp"
#include "desktop/icon_files_linux.hpp"
#include "support/e2e_launcher.hpp"
#include "support/power_cut_replay.hpp"
#include "support/zip_builder.hpp"

namespace zorbel::test {
namespace {

using nlohmann::json;

constexpr const char* PACKAGE_PATH = "/packages/orvak-2.0.zip";
constexpr const char* OLD_SETTINGS = "[launcher]\ninstall_asked=true\n\n[win]\nnotify=false\n";

class E2ePowerCut : public E2eLauncher {
protected:
    void SetUp() override {
#ifndef ZORBEL_WRITE_LOG_SHIM
        GTEST_SKIP() << "no write log library in this build (sanitized programs refuse preloaded ones)";
#else
        E2eLauncher::SetUp();
#endif
    }

    fs::path data(const fs::path& appdata) const { return appdata / "ZorbelOrvak"; }

    // Version 2.0 on the studio; its manifest names the program, which the launcher then saves.
    Tree publish_version_2() {
        Tree files;
        files["ZorbelOrvak.exe"] = random_bytes(64 * 1024, 1);
        files["data/level1.pak"] = random_bytes(300 * 1024, 2);
        files["data/new_only.txt"] = "only in 2.0";
        for (int i = 0; i < 12; ++i) files["data/small/file" + std::to_string(i) + ".txt"] = "2.0 file " + std::to_string(i);
        std::vector<ZipEntry> entries;
        for (const auto& [name, bytes] : files) entries.push_back(ZipEntry{name, bytes});
        const fs::path zip = dir / "content" / std::string(PACKAGE_PATH).substr(1);
        fs::create_directories(zip.parent_path());
        write_zip(zip, entries);
        const std::string bytes = read_file(zip);
        const json manifest = {{"game", "2.0"},
                               {"url", std::string("{{SITE}}") + PACKAGE_PATH},
                               {"sha256", reference_sha256_hex(bytes)},
                               {"size", bytes.size()},
                               {"exe", "ZorbelOrvak.exe"}};
        write_file(dir / "content/launcher/latest.json", manifest.dump());
        files["version.txt"] = "2.0";
        return files;
    }

    Tree install_version_1() {
        Tree files;
        files["ZorbelOrvak.exe"] = random_bytes(48 * 1024, 11);
        files["data/level1.pak"] = random_bytes(200 * 1024, 12);
        files["data/old_only.txt"] = "only in 1.0";
        for (int i = 0; i < 12; ++i) files["data/small/file" + std::to_string(i) + ".txt"] = "1.0 file " + std::to_string(i);
        files["version.txt"] = "1.0";
        for (const auto& [rel, bytes] : files) write_file(data(appdata()) / "game" / rel, bytes);
        return files;
    }
};

// Settings saved whole: the old text, or a text the launcher wrote from start to end (it keeps the
// old keys and adds the games folder choice).
[[maybe_unused]] bool whole_settings(const std::string& text) {
    if (text == OLD_SETTINGS) return true;
    const IniFile ini = IniFile::parse(text);
    return ini.to_text() == text && ini.get_bool("launcher", "install_asked", false) &&
           ini.sections.at("launcher").count("install_dir") == 1;
}

TEST_F(E2ePowerCut, AnUpdateAndTheSettingsSurviveAPowerCutAtAnyMoment) {
#ifdef ZORBEL_WRITE_LOG_SHIM
    const Tree after = publish_version_2();
    const Tree before = install_version_1();
    write_file(data(appdata()) / "launcher.cfg", OLD_SETTINGS);
    const fs::path blobs = dir / "blobs";
    fs::create_directories(blobs);
    const PowerCutReplay replay(appdata(), blobs);

    DevStudio studio(dir / "content", dir / "studio");
    EnvChanges env_with_log = env(dir.path());
    for (auto& [name, value] : write_log_env(ZORBEL_WRITE_LOG_SHIM, dir / "write.log", appdata(), blobs))
        env_with_log[name] = value;
    // An empty games folder choice is saved at the start; the manifest's program name later.
    const LauncherExit run = run_launcher(args(studio, {"--shot=" + (dir / "shot.png").string(), "--install-dir="}),
                                          env_with_log);
    ASSERT_TRUE(run.ended);
    ASSERT_TRUE(std::regex_search(run.out, std::regex(R"(\| button: PLAY\n$)"))) << run.out << run.err;
    ASSERT_EQ(which_state(read_tree(data(appdata()) / "game"), before, after), "after");
    const std::string saved_settings = read_file(data(appdata()) / "launcher.cfg");
    ASSERT_NE(saved_settings, OLD_SETTINGS);

    const std::vector<PowerCutReplay::State> states = replay.states(dir / "write.log");
    ASSERT_GE(states.size(), 4u) << "the log holds too few flushes";
    const std::string icon_bytes = [] {
        const auto bytes = asset("icon_256.png");
        return std::string(bytes.begin(), bytes.end());
    }();
    const fs::path icon_rel = fs::path("icons/hicolor/256x256/apps") / (std::string(desktop::APP_ICON_NAME) + ".png");
    for (std::size_t i = 0; i < states.size(); ++i) {
        const PowerCutReplay::State& state = states[i];
        SCOPED_TRACE("power cut after: " + state.after);
        const fs::path cut = dir / ("cut" + std::to_string(i));
        replay.materialize(state, cut);
        const bool last = i + 1 == states.size();

        // The next start puts an earlier version back when only it is there.
        recover_interrupted_swap(data(cut) / "game");
        const std::string game = which_state(read_tree(data(cut) / "game"), before, after);
        EXPECT_TRUE(game == "before" || game == "after") << game;

        const fs::path settings = data(cut) / "launcher.cfg";
        EXPECT_TRUE(fs::exists(settings)) << "the settings file is gone";
        EXPECT_TRUE(whole_settings(read_file(settings))) << read_file(settings);

        const fs::path icon = data(cut) / icon_rel;
        const std::string icon_state = !fs::exists(icon)                ? "missing"
                                       : read_file(icon) == icon_bytes ? "whole"
                                                                        : "damaged (" + std::to_string(fs::file_size(icon)) + " bytes)";
        EXPECT_NE(icon_state.substr(0, 7), "damaged") << icon_state;

        // Once the run has ended, all it did is on the disk.
        if (last) {
            EXPECT_EQ(game, "after");
            EXPECT_EQ(read_file(settings), saved_settings);
            EXPECT_EQ(icon_state, "whole") << "the icon is not on the disk";
        }
        fs::remove_all(cut);
    }
    std::printf("%zu states after a power cut checked\n", states.size());
#endif
}

}  // namespace
}  // namespace zorbel::test
