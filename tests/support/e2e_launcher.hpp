#pragma once
// The real launcher binary on an X display (Xvfb in the test run), against the dev studio serving
// the demo content, with its data, home and desktop folders inside the test's own folder.
#include <gtest/gtest.h>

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

class E2eLauncher : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        demo_ = new TempDir();
        const std::string command = std::string("'") + ZORBEL_SOURCE_DIR + "/tools/demo/make_demo_content.sh' '" +
                                    demo_->path().string() + "' '" + ZORBEL_FAKE_GAME_EXE + "' '" +
                                    ZORBEL_FAKE_CHAT_EXE + "' >/dev/null";
        demo_ok_ = std::system(command.c_str()) == 0;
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

    static inline TempDir* demo_ = nullptr;
    static inline bool demo_ok_ = false;
    TempDir dir;
};


}  // namespace zorbel::test
