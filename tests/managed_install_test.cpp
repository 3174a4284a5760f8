// A launcher that a package manager owns (under /usr, or in a folder the player cannot write)
// never replaces itself: it does not even download a newer launcher, and its banner sends the
// player to the download page instead.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "core/base/catalogue.hpp"
#include "core/news/picture_codec.hpp"
#include "desktop/managed_install.hpp"
#include "support/e2e_launcher.hpp"
#include "support/zip_builder.hpp"

namespace zorbel::test {
namespace {

using nlohmann::json;

TEST(ManagedInstallRule, SystemFoldersAndFoldersThePlayerCannotWrite) {
    TempDir tmp;
    fs::create_directories(tmp / "writable");
    fs::create_directories(tmp / "read-only");
    fs::permissions(tmp / "read-only", fs::perms::owner_read | fs::perms::owner_exec);
    struct Case {
        fs::path exe;
        bool managed;
        bool root_can_tell = true;  // root writes any folder, whatever its mode says
    };
    const std::vector<Case> cases = {
        {"/usr/bin/zorbel-launcher", true},
        {"/usr/local/bin/zorbel-launcher", true},
        {"/usr/games/../bin/zorbel-launcher", true},
        {tmp / "writable/zorbel-launcher", false},
        {tmp / "no-such-folder/zorbel-launcher", true},
        {tmp / "read-only/zorbel-launcher", true, false},
    };
    for (const Case& c : cases) {
        if (geteuid() == 0 && !c.root_can_tell) continue;
        EXPECT_EQ(desktop::exe_managed_by_system(c.exe), c.managed) << c.exe;
    }
    fs::permissions(tmp / "read-only", fs::perms::owner_all);
}

constexpr const char* NEWER_LAUNCHER = "3.9.0";
constexpr const char* PACKAGE_PATH = "/packages/zorbel-launcher-3.9.0.zip";
// Where the main view draws the launcher banner.
constexpr int BANNER_X0 = 32, BANNER_Y0 = 84, BANNER_X1 = 1068, BANNER_Y1 = 120;

// Share of the pixels inside [x0, x1) × [y0, y1) that clearly differ between two pictures.
double changed_share(const Picture& a, const Picture& b, int x0, int y0, int x1, int y1) {
    int changed = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const std::size_t at = (static_cast<std::size_t>(y) * a.width + x) * 4;
            for (int c = 0; c < 3; ++c) {
                if (std::abs(a.rgba[at + c] - b.rgba[at + c]) > 12) {
                    ++changed;
                    break;
                }
            }
        }
    }
    return static_cast<double>(changed) / ((x1 - x0) * (y1 - y0));
}

// The launcher copied into a folder it cannot write, run as a user who cannot write it either.
class ManagedInstall : public E2eLauncher {
protected:
    void SetUp() override {
        if (geteuid() == 0) {
            nobody_ = getpwnam("nobody");
            if (!nobody_ || access("/usr/bin/setpriv", X_OK) != 0)
                GTEST_SKIP() << "only root is available here: root writes even a read-only folder, and there is "
                                "no unprivileged user (nobody) and setpriv to run the launcher as";
        }
        E2eLauncher::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;

        // The unprivileged user walks into the test folder and owns the launcher's data folders.
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
        for (const char* d : {"appdata", "home", "shots", "runtime"}) give_away(dir / d);
        fs::permissions(dir / "runtime", fs::perms::owner_all);
        if (const char* xauth = std::getenv("XAUTHORITY")) {
            fs::copy_file(xauth, dir / "xauthority");
            give_away(dir / "xauthority");
        }

        fs::create_directories(bin());
        fs::copy_file(ZORBEL_LAUNCHER_EXE, launcher());
        launcher_bytes_ = read_file(launcher());
        fs::permissions(bin(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(bin(), fs::perms::owner_all, fs::perm_options::add, ec);
    }

    fs::path bin() const { return dir / "bin"; }
    fs::path launcher() const { return bin() / "zorbel-launcher"; }

    // Makes the folder (or takes the file) and hands it to the unprivileged user.
    void give_away(const fs::path& path) {
        if (!fs::exists(path)) fs::create_directories(path);
        if (nobody_) {
            ASSERT_EQ(::chown(path.c_str(), nobody_->pw_uid, nobody_->pw_gid), 0) << path;
        }
    }

    // A real, verifiable package of a newer launcher, announced by the main game's manifest.
    void announce_newer_launcher(DevStudio& studio) {
        const std::string package = build_zip({{"zorbel-launcher", launcher_bytes_, 8, 0100755}});
        write_file(demo_->path() / std::string(PACKAGE_PATH).substr(1), package);
        std::string text = read_file(demo_->path() / "launcher/latest.json");
        for (std::size_t at; (at = text.find("{{SITE}}")) != std::string::npos;) text.replace(at, 8, studio.site());
        json manifest = json::parse(text);
        manifest["launcher"] = NEWER_LAUNCHER;
        manifest["launcher_url"] = studio.site() + PACKAGE_PATH;
        manifest["launcher_sha256"] = reference_sha256_hex(package);
        studio.knob({{"path", "/launcher/latest.json"}, {"body", manifest.dump()}, {"content_type", "application/json"}});
    }

    // Self-update stays on: only the folder decides.
    LauncherExit run(const DevStudio& studio, const fs::path& shot) {
        std::vector<std::string> command;
        if (nobody_) {
            command = {"/usr/bin/setpriv", "--reuid=" + std::to_string(nobody_->pw_uid),
                       "--regid=" + std::to_string(nobody_->pw_gid), "--clear-groups", "--"};
        }
        command.insert(command.end(), {launcher().string(), "--site=" + studio.site(), "--api=" + studio.api(),
                                       "--shot=" + shot.string()});
        EnvChanges changes = env(dir.path());
        changes["XDG_RUNTIME_DIR"] = (dir / "runtime").string();
        if (fs::exists(dir / "xauthority")) changes["XAUTHORITY"] = (dir / "xauthority").string();
        // The test run's private bus belongs to another user; this launcher runs without one.
        changes["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (dir / "no-bus").string();
        return run_launcher(LauncherProcess::Command{command}, changes);
    }

    const passwd* nobody_ = nullptr;
    std::string launcher_bytes_;
};

TEST_F(ManagedInstall, ANewerLauncherOnlyShowsTheDownloadPageBanner) {
    DevStudio studio(demo_->path(), dir / "studio");
    announce_newer_launcher(studio);
    const fs::path announced = dir / "shots/announced.png";
    const LauncherExit first = run(studio, announced);
    ASSERT_TRUE(first.ended);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.out.find(" is installed. Have fun! | button: PLAY\n"), std::string::npos) << first.out;

    EXPECT_FALSE(studio.requests_for("/launcher/latest.json").empty());
    EXPECT_TRUE(studio.requests_for(PACKAGE_PATH).empty()) << "the launcher package was downloaded";
    EXPECT_EQ(read_file(launcher()), launcher_bytes_);
    EXPECT_FALSE(fs::exists(launcher().string() + ".new"));
    EXPECT_FALSE(fs::exists(launcher().string() + ".old"));
    EXPECT_FALSE(fs::exists(appdata() / "ZorbelOrvak/launcher_update.zip"));

    // The same screen without a newer launcher: only the banner's place changes.
    studio.reset_knobs();
    const fs::path plain = dir / "shots/plain.png";
    const LauncherExit second = run(studio, plain);
    ASSERT_TRUE(second.ended);
    ASSERT_EQ(second.status, 0) << second.err;
    const std::optional<Picture> with_banner = decode_picture_file(announced);
    const std::optional<Picture> without = decode_picture_file(plain);
    ASSERT_TRUE(with_banner && without);
    ASSERT_EQ(with_banner->width, without->width);
    // The banner's dark, see-through face changes little of a dark background; its outline and
    // text change the rest (about a third of the box in all).
    EXPECT_GT(changed_share(*with_banner, *without, BANNER_X0, BANNER_Y0, BANNER_X1, BANNER_Y1), 0.2);
    EXPECT_LT(changed_share(*with_banner, *without, 0, 0, with_banner->width, BANNER_Y0 - 4), 0.02);
}

}  // namespace
}  // namespace zorbel::test
