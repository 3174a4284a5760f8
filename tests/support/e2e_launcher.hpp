#pragma once
// The real launcher binary on an X display (Xvfb in the test run), against the dev studio serving
// the demo content, with its data, home and desktop folders inside the test's own folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "desktop/ports.hpp"
#include "support/dev_studio.hpp"
#include "support/eventually.hpp"
#include "support/launcher_process.hpp"
#include "support/test_files.hpp"

namespace zorbel::test {

namespace fs = std::filesystem;

inline constexpr std::uint16_t CONTROL_PORT = 47732;

inline bool folder_is_empty(const fs::path& p) { return !fs::exists(p) || fs::is_empty(p); }

// The demo content takes seconds to make and every test process only reads it, so it is made once
// beside the test program and made again only when the script or the fake programs change.
class DemoContent {
public:
    DemoContent() {
        const fs::path script = fs::path(ZORBEL_SOURCE_DIR) / "tools/demo/make_demo_content.sh";
        const fs::path inputs[] = {script, script.parent_path() / "demo_content.py", ZORBEL_FAKE_GAME_EXE,
                                   ZORBEL_FAKE_CHAT_EXE};
        std::string stamp;
        std::error_code ec;
        for (const fs::path& in : inputs)
            stamp += in.string() + " " + std::to_string(fs::file_size(in, ec)) + " " +
                     std::to_string(fs::last_write_time(in, ec).time_since_epoch().count()) + "\n";
        const fs::path home = fs::read_symlink("/proc/self/exe", ec).parent_path();
        dir_ = home / "demo-content";
        if (read_file(home / "demo-content.stamp") == stamp && fs::is_directory(dir_)) {
            ok_ = true;
            return;
        }
        const fs::path fresh = home / ("demo-content.new." + std::to_string(::getpid()));
        fs::remove_all(fresh, ec);
        const std::string command = "'" + script.string() + "' '" + fresh.string() + "' '" + ZORBEL_FAKE_GAME_EXE +
                                    "' '" + ZORBEL_FAKE_CHAT_EXE + "' >/dev/null";
        if (std::system(command.c_str()) != 0) return;
        fs::remove(home / "demo-content.stamp", ec);
        fs::remove_all(dir_, ec);
        fs::rename(fresh, dir_, ec);
        if (ec) return;
        write_file(home / "demo-content.stamp", stamp);
        ok_ = true;
    }
    bool ok() const { return ok_; }
    const fs::path& path() const { return dir_; }

private:
    fs::path dir_;
    bool ok_ = false;
};

class E2eLauncher : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        demo_ = new DemoContent();
        demo_ok_ = demo_->ok();
    }
    static void TearDownTestSuite() {
        delete demo_;
        demo_ = nullptr;
    }

    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (the test script runs under xvfb-run)";
        ASSERT_TRUE(demo_ok_) << "the demo content could not be made";
        // The control port is the same for every launcher on this machine.
        ASSERT_TRUE(eventually([] { return !port_in_use(CONTROL_PORT); })) << "another launcher holds the port";
    }

    // Launcher data, home and desktop folders all inside the test's own folder.
    EnvChanges env(const fs::path& root) const {
        return {{"APPDATA", (root / "appdata").string()},
                {"HOME", (root / "home").string()},
                {"XDG_CONFIG_HOME", (root / "home/.config").string()},
                {"XDG_DATA_HOME", (root / "home/.local/share").string()},
                {"ZORBEL_FAKE_GAME_HEADLESS", "1"}};
    }
    fs::path appdata() const { return dir.path() / "appdata"; }

    std::vector<std::string> args(const DevStudio& studio, std::vector<std::string> more) const {
        std::vector<std::string> out{"--site=" + studio.site(), "--api=" + studio.api(), "--no-self-update"};
        out.insert(out.end(), more.begin(), more.end());
        return out;
    }

    static inline DemoContent* demo_ = nullptr;
    static inline bool demo_ok_ = false;
    TempDir dir;
};


}  // namespace zorbel::test
