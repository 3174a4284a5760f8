// The Debian package that scripts/package.sh builds (scripts/test.sh names it in
// ZORBEL_PACKAGE_DEB): what it holds, whether its desktop files pass the freedesktop validators,
// and whether the packaged launcher itself installs the main game from the dev studio.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "core/base/catalogue.hpp"
#include "support/e2e_launcher.hpp"

namespace zorbel::test {
namespace {

// Opens the built Debian package with the system's own tools and checks its file list, its control
// fields and its desktop files, then runs the launcher unpacked from it. The fixture reads the
// package path from the environment and skips the test when there is none. Where files are needed
// on disk they are extracted under the test's own folder, so the package itself is not installed.
// The path constants have no leading slash, so the same text serves as a name in the archive
// listing and as a path below the unpacked root.
const char* const BINARY = "usr/bin/zorbel-launcher";
const char* const DESKTOP_ENTRY = "usr/share/applications/zorbel-launcher.desktop";
const char* const METAINFO = "usr/share/metainfo/games.zorbel.launcher.metainfo.xml";
const char* const ICON_256 = "usr/share/icons/hicolor/256x256/apps/zorbel-launcher.png";
const char* const ICON_64 = "usr/share/icons/hicolor/64x64/apps/zorbel-launcher.png";
const char* const MANUAL = "usr/share/man/man1/zorbel-launcher.1.gz";

// A system program run to its end, output and errors together.
LauncherExit run_program(const std::vector<std::string>& argv) { return run_launcher(LauncherProcess::Command{argv}, {}); }

// Only the end is trimmed. Newlines inside the text stay, and the check for a long description
// depends on them.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

class Package : public E2eLauncher {
protected:
    // The demo content only when there is a package to try it on.
    static void SetUpTestSuite() {
        if (std::getenv("ZORBEL_PACKAGE_DEB")) E2eLauncher::SetUpTestSuite();
    }
    void SetUp() override {
        const char* deb = std::getenv("ZORBEL_PACKAGE_DEB");
        // The skip returns from here at once, so deb_ stays empty, the base set-up is not run and
        // gtest leaves out the test body.
        if (!deb || !*deb) GTEST_SKIP() << "scripts/test.sh builds the package and names it in ZORBEL_PACKAGE_DEB";
        deb_ = deb;
        E2eLauncher::SetUp();
    }

    std::string field(const std::string& name) {
        // Asked for a single field, dpkg-deb prints the value without the field's name, so the
        // text can be compared as it is.
        const LauncherExit got = run_program({"/usr/bin/dpkg-deb", "--field", deb_.string(), name});
        EXPECT_EQ(got.status, 0) << got.err;
        return trimmed(got.out);
    }
    // The package unpacked the way dpkg would lay it out, under the test's folder.
    fs::path unpacked() {
        const fs::path root = dir / "root";
        // Extraction with -x runs no maintainer scripts and leaves the dpkg database alone, so it
        // needs no root rights.
        const LauncherExit got = run_program({"/usr/bin/dpkg-deb", "-x", deb_.string(), root.string()});
        EXPECT_EQ(got.status, 0) << got.err;
        return root;
    }

    fs::path deb_;
};

TEST_F(Package, HoldsTheLauncherAndItsDesktopFilesOnly) {
    const LauncherExit listing = run_program({"/usr/bin/dpkg-deb", "--contents", deb_.string()});
    ASSERT_EQ(listing.status, 0) << listing.err;
    std::vector<std::string> files;
    std::istringstream lines(listing.out);
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find(" ./");
        // A listing line looks like "-rwxr-xr-x root/root ... ./usr/bin/zorbel-launcher": a
        // leading d marks a folder, and skipping the three characters of " ./" leaves the path in
        // the form of the constants. The test on the position comes first, so front() is not
        // reached for an empty line.
        if (at != std::string::npos && line.front() != 'd') files.push_back(line.substr(at + 3));
    }
    for (const char* want : {BINARY, DESKTOP_ENTRY, METAINFO, ICON_256, ICON_64, MANUAL})
        EXPECT_NE(std::find(files.begin(), files.end(), want), files.end()) << want << " missing in\n" << listing.out;
    // The dev studio, the stand-in programs, tests and benches stay out.
    for (const std::string& f : files)
        EXPECT_TRUE(f == BINARY || f.starts_with("usr/share/")) << f;

    EXPECT_EQ(field("Package"), "zorbel-launcher");
    EXPECT_EQ(field("Version"), "3.7.1");
    // The expected value comes from the machine running the test, so the same check holds on amd64
    // and on arm64.
    EXPECT_EQ(field("Architecture"), trimmed(run_program({"/usr/bin/dpkg", "--print-architecture"}).out));
    const std::string depends = field("Depends");
    // A substring search lets version bounds and package name suffixes pass, such as libcurl4t64
    // for libcurl4.
    for (const char* lib : {"libc6", "libcurl4", "libglfw3", "libzstd1"})
        EXPECT_NE(depends.find(lib), std::string::npos) << lib << " not in Depends: " << depends;
    EXPECT_FALSE(field("Maintainer").empty());
    // The first line of a description is its summary. A newline left after trimming means that
    // more text follows.
    EXPECT_NE(field("Description").find('\n'), std::string::npos) << "no long description";
}

TEST_F(Package, DesktopFilesPassTheValidators) {
    const fs::path root = unpacked();
    const LauncherExit entry = run_program({"/usr/bin/desktop-file-validate", (root / DESKTOP_ENTRY).string()});
    EXPECT_EQ(entry.status, 0) << entry.out << entry.err;
    EXPECT_EQ(entry.out.find("error"), std::string::npos) << entry.out;
    // Without --no-net the validator would look up the links in the file, and the result would
    // depend on the network.
    const LauncherExit metainfo = run_program({"/usr/bin/appstreamcli", "validate", "--no-net", (root / METAINFO).string()});
    EXPECT_EQ(metainfo.status, 0) << metainfo.out << metainfo.err;

    // The menu entry names the installed program and the window the launcher opens.
    const std::string text = read_file(root / DESKTOP_ENTRY);
    // The newlines on both sides make each entry match a whole line, so "GenericName=..." cannot
    // pass for "Name=...".
    for (const char* line : {"\nName=Zorbel Launcher\n", "\nExec=zorbel-launcher\n", "\nIcon=zorbel-launcher\n",
                             "\nCategories=Game;\n", "\nStartupWMClass=Zorbel Launcher\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    for (const char* licence : {"copyright", "LICENSE-Sniglet-OFL.txt", "LICENSE-symbols.txt"})
        EXPECT_TRUE(fs::is_regular_file(root / "usr/share/doc/zorbel-launcher" / licence)) << licence;
}

TEST_F(Package, UnpackedLauncherInstallsTheMainGame) {
    const fs::path root = unpacked();
    DevStudio studio(demo_->path(), dir / "studio");
    const fs::path shot = dir / "packaged.png";
    std::vector<std::string> command{(root / BINARY).string()};
    for (const std::string& a : args(studio, {"--shot=" + shot.string()})) command.push_back(a);
    LauncherProcess process(LauncherProcess::Command{command}, env(dir.path()));
    // The menu entry's StartupWMClass is the class the window really has.
    std::optional<std::string> window;
    // The window has to be looked up while the process runs, hence before wait(). A miss is
    // recorded without leaving the test, so the run is still waited for and its output checked.
    EXPECT_TRUE(eventually([&] { return (window = x_window_of(process.pid())).has_value(); }));
    if (window) {
        const LauncherExit wm_class = run_program({"/usr/bin/xprop", "-id", *window, "WM_CLASS"});
        // xprop prints the instance name and then the class. The comma in front and the newline
        // behind pin the match to the second.
        EXPECT_NE(wm_class.out.find(", \"Zorbel Launcher\"\n"), std::string::npos) << wm_class.out;
    }
    const LauncherExit run = process.wait();

    // The exit status and the output mean something only for a run that ended, so the test stops
    // here otherwise.
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("shot saved: " + shot.string() + " | status: ")) << run.out;
    EXPECT_NE(run.out.find(" is installed. Have fun! | button: PLAY\n"), std::string::npos) << run.out;
    EXPECT_TRUE(fs::is_regular_file(shot));
    const fs::path game = appdata() / "ZorbelOrvak" / game_by_id("orvak").folder;
    EXPECT_FALSE(read_file(game / "version.txt").empty());
    EXPECT_TRUE(fs::exists(game / game_by_id("orvak").exe));
}

}  // namespace
}  // namespace zorbel::test
