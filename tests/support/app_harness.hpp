#pragma once
// A LauncherApp driven headless: real studio server, real OS services, a clock the test moves,
// and the window and process-exit calls recorded.
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <sstream>

#include "core/app/app.hpp"
#include "core/base/catalogue.hpp"
#include "core/base/http.hpp"
#include "core/delivery/download.hpp"
#include "core/delivery/install_root.hpp"
#include "desktop/system_services.hpp"
#include "support/dev_studio.hpp"
#include "support/eventually.hpp"
#include "support/test_files.hpp"
#include "support/zip_builder.hpp"

namespace zorbel::test {

namespace fs = std::filesystem;

struct Recorded {
    std::mutex mutex;
    std::vector<WindowCommand> window;
    std::vector<int> exits;
    // Whether the desktop shows the launcher's tray icon.
    std::atomic<bool> tray_shown{true};
    std::vector<WindowCommand> window_commands() {
        std::lock_guard lock(mutex);
        return window;
    }
};

using LauncherKeys = std::map<std::string, std::string>;

class AppHarness {
public:
    TempDir appdata;
    TempDir content;
    TempDir scratch;
    DevStudio studio{content.path()};
    TimePoint t = TimePoint{} + std::chrono::hours(1000);
    std::shared_ptr<Recorded> recorded = std::make_shared<Recorded>();
    // Games the launcher started; each is a fake game that logs its start.
    std::shared_ptr<std::atomic<std::size_t>> games_started = std::make_shared<std::atomic<std::size_t>>(0);
    std::unique_ptr<LauncherApp> app;

    // `settings` are "launcher" keys written before the app starts; by default the first-run
    // folder question counts as answered.
    explicit AppHarness(LauncherKeys settings = {{"install_asked", "true"}},
                        int game_lifetime_ms = 60000) {
        setenv("APPDATA", appdata.path().c_str(), 1);
        setenv("ZORBEL_FAKE_GAME_HEADLESS", "1", 1);
        setenv("ZORBEL_FAKE_GAME_LOG", (scratch / "games.log").c_str(), 1);
        setenv("ZORBEL_FAKE_GAME_LIFETIME_MS", std::to_string(game_lifetime_ms).c_str(), 1);
        set_install_root("");
        set_origin_overrides(studio.site(), studio.api());
        fs::create_directories(content / "launcher");
        IniFile ini = IniFile::load(launcher_cfg_path());
        for (const auto& [k, v] : settings) {
            if (v == "true" || v == "false")
                ini.set_bool("launcher", k, v == "true");
            else
                ini.set_str("launcher", k, v);
        }
        ini.save();
        start(IniFile::load(launcher_cfg_path()));
    }

    ~AppHarness() {
        // A game started just before the test ended may not have logged its pid yet; left alone
        // it would live out its lifetime holding the test's output open.
        eventually([&] { return game_starts().size() >= games_started->load(); }, std::chrono::seconds(10));
        for (int pid : game_pids()) kill(pid, SIGTERM);
        set_origin_overrides(std::nullopt, std::nullopt);
    }

    void start(IniFile ini) {
        auto rec = recorded;
        DesktopServices services = make_desktop_services(
            [rec](WindowCommand c) {
                std::lock_guard lock(rec->mutex);
                rec->window.push_back(c);
            },
            nullptr);
        services.tray_shown = [rec] { return rec->tray_shown.load(); };
        services.start_process = [start = services.start_process, count = games_started](
                                     const fs::path& exe, const fs::path& dir, const std::vector<std::string>& args) {
            auto process = start(exe, dir, args);
            if (process && !args.empty() && args[0].starts_with("--launcher=")) ++*count;
            return process;
        };
        services.exit_process = [rec](int status) {
            std::lock_guard lock(rec->mutex);
            rec->exits.push_back(status);
        };
        app = std::make_unique<LauncherApp>(std::move(ini), std::move(services), [this] { return t; });
    }

    GameState& state() { return app->state; }
    StatusLine line() const { return app->status_line(); }
    void advance(Duration d) { t += d; }
    void step() { app->frame_step(); }
    // Runs frames (without moving the clock) until the condition holds.
    template <class F>
    bool step_until(F&& condition) {
        return eventually([&] {
            step();
            return condition();
        });
    }

    void publish(const std::string& path, const std::string& body) {
        write_file(content.path() / path.substr(1), body);
    }

    // Publishes a fake-game package for `id` and its manifest; returns the manifest.
    nlohmann::json publish_game(const std::string& id, const std::string& version,
                                nlohmann::json extra = nlohmann::json::object()) {
        const GameInfo& g = game_by_id(id);
        const std::string package = "/packages/" + id + "-" + version + ".zip";
        const fs::path zip = content.path() / package.substr(1);
        const std::string exe = extra.contains("exe") && extra["exe"].is_string() ? extra["exe"].get<std::string>() : g.exe;
        write_zip(zip, {{exe, read_file(ZORBEL_FAKE_GAME_EXE), 8, 0100755},
                        {"fake_game.json", nlohmann::json{{"id", id}, {"version", version}}.dump()}});
        nlohmann::json m = {{"game", version},
                            {"url", studio.site() + package},
                            {"sha256", sha256_file_hex(zip)},
                            {"size", fs::file_size(zip)}};
        m.update(extra);
        publish(g.manifest_path, m.dump());
        return m;
    }

    // Every fake game start so far, one JSON line each.
    std::vector<nlohmann::json> game_starts() {
        std::vector<nlohmann::json> out;
        std::istringstream lines(read_file(scratch / "games.log"));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) out.push_back(nlohmann::json::parse(line, nullptr, false));
        return out;
    }
    std::vector<int> game_pids() {
        std::vector<int> pids;
        for (const auto& s : game_starts())
            if (s.is_object() && s.contains("pid") && s["pid"].is_number_integer()) pids.push_back(s["pid"].get<int>());
        return pids;
    }
};

}  // namespace zorbel::test
