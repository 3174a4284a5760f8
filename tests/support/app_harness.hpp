#pragma once
// A LauncherApp driven headless: real studio server, real OS services, a clock the test moves,
// and the window and process-exit calls recorded.
#include <archive.h>
#include <archive_entry.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/app.hpp"
#include "core/catalogue.hpp"
#include "core/download.hpp"
#include "core/http.hpp"
#include "core/install_root.hpp"
#include "desktop/desktop_services_linux.hpp"
#include "support/dev_studio.hpp"

namespace zorbel::test {

namespace fs = std::filesystem;

struct ZipEntry {
    std::string name;
    std::string data;
    int mode = 0644;
};

inline void write_zip(const fs::path& path, const std::vector<ZipEntry>& entries) {
    fs::create_directories(path.parent_path());
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_open_filename(a, path.c_str());
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, e.mode);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        archive_write_header(a, entry);
        archive_write_data(a, e.data.data(), e.data.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
}

inline std::string file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits up to 30 s for something a real process or thread brings about.
template <class F>
bool eventually(F&& condition) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < give_up) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

struct Recorded {
    std::mutex mutex;
    std::vector<WindowCommand> window;
    std::vector<int> exits;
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
        fs::path file = content.path() / path.substr(1);
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << body;
    }

    // Publishes a fake-game package for `id` and its manifest; returns the manifest.
    nlohmann::json publish_game(const std::string& id, const std::string& version,
                                nlohmann::json extra = nlohmann::json::object()) {
        const GameInfo& g = game_by_id(id);
        const std::string package = "/packages/" + id + "-" + version + ".zip";
        const fs::path zip = content.path() / package.substr(1);
        const std::string exe = extra.contains("exe") && extra["exe"].is_string() ? extra["exe"].get<std::string>() : g.exe;
        write_zip(zip, {{exe, file_bytes(ZORBEL_FAKE_GAME_EXE), 0755},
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
        std::istringstream lines(file_bytes(scratch / "games.log"));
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
