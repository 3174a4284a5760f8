/*
 * Tests the launcher's update of itself, first against a local web server with real zip packages
 * and a copied executable, then as pure decisions over tables of cases. In the download tests a
 * manifest goes to consider_self_update, the background result comes back through the tx channel,
 * and the test plays the frame step by passing it to the matching handler. After that the new file
 * is either put in place at once or waits for a banner click. The busy, updating and status
 * variables are shared with the code under test by reference, so each test checks them as well as
 * the files on disk.
 */
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/base/http.hpp"
#include "core/base/settings.hpp"
#include "core/delivery/download.hpp"
#include "core/delivery/self_update.hpp"
#include "desktop/restart.hpp"
#include "support/dev_studio.hpp"
#include "support/eventually.hpp"
#include "support/launcher_stub.hpp"
#include "support/scoped_env.hpp"
#include "support/test_files.hpp"
#include "support/zip_builder.hpp"

extern char** environ;

namespace zorbel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;
using test::eventually;
using test::read_file;
using test::write_file;

std::string sha256_of(const fs::path& p) { return sha256_file_hex(p); }

// Extra bytes after an ELF program do not change how it runs: pads the stub to a launcher's size.
std::string padded(std::string program, std::size_t size) {
    // Zero bytes go after the program, and a program already at or above the size comes back
    // unchanged, never cut. The exact result matters: 1,000,000 bytes is accepted as a launcher
    // and 999,999 is refused.
    if (program.size() < size) program.append(size - program.size(), '\0');
    return program;
}

// A real package served by the dev studio, and a copy of a real program standing in for the
// running launcher (never the build output itself).
class SelfUpdate : public ::testing::Test {
protected:
    // Compiled once for the whole suite and kept as bytes in memory, so tests can pad and zip it
    // without running the compiler again.
    static inline std::string stub;  // the built stand-in, unpadded

    test::TempDir appdata;
    // Declared before studio, which serves from this folder. Members are destroyed in reverse
    // order, so the server goes away before its files do.
    test::TempDir content;
    test::TempDir install;  // where the "running" launcher lives
    std::unique_ptr<test::DevStudio> studio;
    // The background download posts its outcome here, and next_result reads it on the test's own
    // thread.
    ResultsTx tx = std::make_shared<ResultsChannel>();
    fs::path exe;
    // The exact contents of exe before a test touches it, which is the reference for "not
    // replaced" and for what ".old" must hold after a swap.
    std::string running_bytes;
    test::ScopedEnv env;
    std::vector<fs::path> restarted;  // what the restart function was asked to start
    // Guards restarted. A test that reads the list after a download has run takes this lock first.
    std::mutex restarted_mutex;

    // The scratch folder is deleted when this returns, which is fine because stub holds the
    // program's bytes and not a path.
    static void SetUpTestSuite() {
        test::TempDir scratch;
        stub = test::build_launcher_stub(scratch / "stub");
    }

    void SetUp() override {
        // A fatal failure here makes the test framework skip the test body, so no test runs with
        // an empty program in its package.
        ASSERT_FALSE(stub.empty()) << "the stand-in launcher could not be built with cc";
        env.set("APPDATA", appdata.path().string());
        studio = std::make_unique<test::DevStudio>(content.path());
        // The overrides are process-wide and point every launcher address at the local server.
        // They need the running studio for their values, so this comes after its creation, and
        // TearDown clears them again.
        set_origin_overrides(studio->site(), studio->api());
        fs::create_directories(content / "launcher");
        // The file name matters: a package counts only if it has exactly one entry with this name,
        // in whichever folder of the zip, as the bad-package cases show.
        exe = install / "zorbel-launcher";
        fs::copy_file("/bin/true", exe);
        running_bytes = read_file(exe);
    }
    void TearDown() override {
        set_origin_overrides(std::nullopt, std::nullopt);
    }

    // Publishes a package; returns its URL.
    std::string publish(const std::vector<test::ZipEntry>& entries, const std::string& file = "launcher.zip") {
        test::write_zip(content / ("launcher/" + file), entries);
        return studio->site() + "/launcher/" + file;
    }
    // Hashes the file as it lies in the served folder, so it must be called after publish has
    // written that package. Publishing again under the same name changes the answer.
    std::string digest_of_published(const std::string& file = "launcher.zip") {
        return sha256_of(content / ("launcher/" + file));
    }
    json manifest(const std::string& version, const std::string& url, const std::string& sha) {
        return {{"game", "1.0"}, {"url", "x"}, {"launcher", version}, {"launcher_url", url}, {"launcher_sha256", sha}};
    }

    // Gives the code under test a restart function that both records the path and really starts
    // the program. The lambda holds this, so it must not outlive the fixture.
    RestartFn restart_for_test() {
        return [this](const fs::path& p) {
            // Recorded before the start, so a test that sees the new launcher running also sees the call.
            {
                std::lock_guard lock(restarted_mutex);
                restarted.push_back(p);
            }
            // Outside the locked block, so the mutex is not held while the process starts.
            start_launcher(p);
        };
    }

    // Polls the channel until something arrives and returns the first message. Other messages
    // drained in the same go are dropped, which suits tests that start one download at a time. If
    // nothing comes before the wait runs out, the result is empty, so callers check it before
    // looking at the message type.
    std::optional<BgResult> next_result() {
        std::optional<BgResult> got;
        eventually([&] {
            auto all = tx->drain();
            if (all.empty()) return false;
            got = std::move(all.front());
            return true;
        });
        return got;
    }

    fs::path marker() const { return fs::path(exe.string() + ".started"); }
    // A failed update must leave nothing behind: the executable is byte for byte the same, and the
    // ".new" file, the downloaded package and the unpacking folder are all gone. The label tells
    // which case of a loop failed.
    void expect_running_launcher_untouched(const std::string& what) {
        EXPECT_EQ(read_file(exe), running_bytes) << what;
        EXPECT_FALSE(fs::exists(new_exe_path(exe))) << what;
        EXPECT_FALSE(fs::exists(launcher_data_dir() / LAUNCHER_PACKAGE_NAME)) << what;
        EXPECT_FALSE(fs::exists(launcher_data_dir() / "launcher_update")) << what;
    }
};

TEST_F(SelfUpdate, IdleSoonAfterStartItReplacesItselfAndStartsTheNewLauncher) {
    // A launcher of exactly 1,000,000 bytes passes, one byte less does not.
    const std::string new_launcher = padded(stub, 1'000'000);  // the smallest size that counts
    const std::string url = publish({{"bin/zorbel-launcher", new_launcher, 8}, {"README.txt", "hello", 0}});
    SelfUpdateState self;
    self.exe = exe;
    bool busy = false, updating = false;
    std::string status;
    // An arbitrary moment well away from the clock's zero. Time is passed in as a value, so the
    // tests choose the launcher's age without waiting.
    const TimePoint start = TimePoint{} + std::chrono::hours(5);
    // Upper-case digests are accepted.
    std::string sha = digest_of_published();
    std::transform(sha.begin(), sha.end(), sha.begin(), ::toupper);

    // The launcher is 59.9 seconds old here, just under the 60 seconds at which the choice turns
    // to Background. With nothing busy, no game running and no dialog open, that gives Immediate.
    auto path = consider_self_update(manifest("3.7.2", url, sha), self, {busy, updating, status, false, start},
                                     start + milliseconds(59900), tx);
    EXPECT_EQ(path, SelfUpdatePath::Immediate);
    EXPECT_TRUE(busy);
    EXPECT_TRUE(updating);
    EXPECT_EQ(status, "Updating the launcher to 3.7.2...");

    // The download ends in the frame step, which puts the new launcher in place and restarts.
    auto got = next_result();
    ASSERT_TRUE(got && std::holds_alternative<msg::LauncherUpdateReady>(*got));
    // The order counts: this stores the finished download in self.ready, and
    // finish_immediate_update then takes it from there, swaps the files and restarts.
    on_launcher_update_ready(self, updating, std::get<msg::LauncherUpdateReady>(*got));
    finish_immediate_update(self, restart_for_test());
    EXPECT_FALSE(self.ready);
    ASSERT_TRUE(eventually([&] { return fs::exists(marker()); })) << "the new launcher was not started";
    // Zero arguments and the install folder as the working place: the new launcher starts as if
    // opened by hand from where the old one lived.
    EXPECT_EQ(read_file(marker()), "arguments=0\nfolder=" + install.path().string() + "\n");
    EXPECT_EQ(read_file(exe), new_launcher);
    // The swap renames the running program to ".old" instead of deleting it, so its bytes must
    // still be there after the restart.
    EXPECT_EQ(read_file(old_exe_path(exe)), running_bytes);
    EXPECT_EQ(fs::status(exe).permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_FALSE(fs::exists(new_exe_path(exe)));
    EXPECT_FALSE(fs::exists(launcher_data_dir() / LAUNCHER_PACKAGE_NAME));
    EXPECT_TRUE(tx->empty()) << "no failure was posted";
    std::lock_guard lock(restarted_mutex);
    EXPECT_EQ(restarted, std::vector<fs::path>{exe});

    // The next start sees the old executable: it was just updated, and the leftover goes.
    EXPECT_TRUE(left_by_self_update(exe));
    remove_old_exe(exe);
    EXPECT_FALSE(left_by_self_update(exe));
}

TEST_F(SelfUpdate, LaterItDownloadsQuietlyAndTheBannerClickRestarts) {
    const std::string new_launcher = padded(stub, 1'200'000);
    const std::string url = publish({{"zorbel-launcher", new_launcher, 93}});
    SelfUpdateState self;
    self.exe = exe;
    bool busy = false, updating = false;
    std::string status = "Ready to play";
    const TimePoint start = TimePoint{} + std::chrono::hours(5);

    // At 90 seconds the launcher is past the one-minute window, so the same idle state now leads
    // to Background: busy stays false and the player's status text is not touched.
    auto path = consider_self_update(manifest("3.8.0", url, digest_of_published()), self,
                                     {busy, updating, status, false, start}, start + seconds(90), tx);
    EXPECT_EQ(path, SelfUpdatePath::Background);
    EXPECT_FALSE(busy);
    EXPECT_TRUE(updating);
    EXPECT_EQ(status, "Ready to play");

    auto got = next_result();
    ASSERT_TRUE(got && std::holds_alternative<msg::LauncherUpdateReady>(*got));
    const auto ready = std::get<msg::LauncherUpdateReady>(*got);
    EXPECT_EQ(ready.version, "3.8.0");
    EXPECT_EQ(ready.exe_path, new_exe_path(exe));
    EXPECT_EQ(read_file(exe), running_bytes) << "nothing is replaced before the click";
    EXPECT_EQ(read_file(ready.exe_path), new_launcher);
    EXPECT_EQ(fs::status(ready.exe_path).permissions() & fs::perms::all, fs::perms(0755));

    on_launcher_update_ready(self, updating, ready);
    EXPECT_FALSE(updating);
    // A null manifest is enough here, because the banner's text comes from the waiting update in
    // self.
    auto banner = launcher_banner(self, false, updating, json(nullptr));
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->text, "Launcher 3.8.0 is ready: click to restart and update");
    EXPECT_TRUE(banner->enabled);

    // A second announcement while one waits starts nothing.
    EXPECT_EQ(consider_self_update(manifest("3.9.0", url, digest_of_published()), self,
                                   {busy, updating, status, false, start}, start + seconds(700), tx),
              SelfUpdatePath::None);

    // The click goes through the same swap and start as the immediate path. On success the status
    // text is left as it was.
    apply_ready_update(self, status, restart_for_test());
    ASSERT_TRUE(eventually([&] { return fs::exists(marker()); }));
    EXPECT_EQ(read_file(exe), new_launcher);
    EXPECT_EQ(status, "Ready to play");
}

TEST_F(SelfUpdate, BadPackagesLeaveTheRunningLauncherAlone) {
    // A launcher that would be accepted, so each row below fails for the one thing it changes and
    // not for its size.
    const std::string good = padded(stub, 1'000'000);
    struct Case {
        const char* what;
        std::vector<test::ZipEntry> entries;
        std::string sha;  // "" = the package's real digest
        std::string expected_error;  // "" = the reader's own text
    };
    const std::vector<Case> cases = {
        {"digest mismatch", {{"zorbel-launcher", good, 8}}, std::string(64, 'a'), "damaged"},
        {"999,999-byte launcher", {{"zorbel-launcher", padded(stub, 999'999), 8}}, "", "no launcher in the zip"},
        {"no entry named like the running launcher", {{"zorbel-launcher.exe", good, 8}, {"other", good, 8}}, "",
         "no launcher in the zip"},
        {"two launchers", {{"a/zorbel-launcher", good, 8}, {"b/zorbel-launcher", good, 8}}, "", "no launcher in the zip"},
        {"entry whose CRC-32 is wrong", {{"zorbel-launcher", good, 0, std::nullopt, false, 0x1234u}}, "", ""},
        {"a link instead of a program", {{"zorbel-launcher", "/bin/sh", 0, 0120777u}}, "", "no launcher in the zip"},
    };
    for (const auto& c : cases) {
        const std::string url = publish(c.entries);
        // Called directly and not through consider_self_update, so the outcome is returned here
        // and no message has to be awaited.
        auto got = download_launcher(url, c.sha.empty() ? digest_of_published() : c.sha, exe);
        ASSERT_FALSE(got.result.ok()) << c.what;
        if (!c.expected_error.empty()) {
            EXPECT_EQ(*got.result.error, c.expected_error) << c.what;
        }
        // Checked after each case and not once at the end, which also shows that the next case
        // starts from a clean folder.
        expect_running_launcher_untouched(c.what);
    }

    // Big enough for a launcher and sent with its true digest, so the size and digest checks
    // cannot be what stops it. The failure has to come from reading it as a zip.
    write_file(content / "launcher/not-a-zip.zip", std::string(2'000'000, 'x'));
    auto got = download_launcher(studio->site() + "/launcher/not-a-zip.zip", sha256_of(content / "launcher/not-a-zip.zip"), exe);
    EXPECT_FALSE(got.result.ok());
    expect_running_launcher_untouched("not a zip");

    got = download_launcher(studio->site() + "/launcher/missing.zip", std::string(64, 'a'), exe);
    EXPECT_EQ(got.result.error, "The download failed (HTTP 404). Check your internet and try again.");
    expect_running_launcher_untouched("404");
}

TEST_F(SelfUpdate, ABackgroundFailureIsReportedAndLeavesTheLauncherAlone) {
    const std::string url = publish({{"zorbel-launcher", padded(stub, 999'999), 8}});
    SelfUpdateState self;
    self.exe = exe;
    // One second after the start would normally mean Immediate. The running install alone turns it
    // into a quiet download, so its progress is not cut off by a restart.
    bool busy = true, updating = false;  // a game install is running
    std::string status;
    const TimePoint start = TimePoint{} + std::chrono::hours(5);
    EXPECT_EQ(consider_self_update(manifest("3.7.2", url, digest_of_published()), self,
                                   {busy, updating, status, false, start}, start + seconds(1), tx),
              SelfUpdatePath::Background);
    auto got = next_result();
    ASSERT_TRUE(got && std::holds_alternative<msg::LauncherUpdateFailed>(*got));
    expect_running_launcher_untouched("failed background download");
    std::lock_guard lock(restarted_mutex);
    EXPECT_TRUE(restarted.empty());
}

// A background download that failed for a reason a retry cannot change is not fetched again for
// every later manifest; one that a retry can mend is.
TEST_F(SelfUpdate, ALastingFailureIsNotDownloadedAgainInThisRun) {
    const std::string good = padded(stub, 1'000'000);
    struct Case {
        const char* what;
        std::vector<test::ZipEntry> entries;
        bool wrong_digest = false;
        // Such a folder is made with something inside it, so a plain delete of the ".new" path
        // fails.
        bool unwritable = false;  // the ".new" place is taken by a folder that cannot go
        json knob = nullptr;      // how the server misbehaves
        bool tried_again = false;
        // Read only for cases with tried_again false. It tells a fault of one package, where
        // another digest may be fetched, from a fault of the folder, where no package of that
        // version can succeed.
        bool new_digest_tried = true;  // a manifest with another digest for the same version
    };
    const std::vector<Case> cases = {
        {.what = "digest mismatch", .entries = {{"zorbel-launcher", good, 8}}, .wrong_digest = true},
        {.what = "no launcher in the package", .entries = {{"something-else", good, 8}}},
        {.what = "unwritable launcher folder", .entries = {{"zorbel-launcher", good, 8}}, .unwritable = true,
         .new_digest_tried = false},
        {.what = "the connection dropped", .entries = {{"zorbel-launcher", good, 8}},
         .knob = json{{"path", "/launcher/launcher.zip"}, {"drop_after", 1000}}, .tried_again = true},
        {.what = "a server error", .entries = {{"zorbel-launcher", good, 8}},
         .knob = json{{"path", "/launcher/launcher.zip"}, {"status", 503}}, .tried_again = true},
    };
    const TimePoint start = TimePoint{} + std::chrono::hours(5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Knobs and the request log live in the server across cases. Without this reset a dropped
        // connection would carry over into the next case, and the fetch counts would include
        // earlier ones.
        studio->reset_knobs();
        studio->clear_requests();
        // The unwritable case leaves a folder here with something in it, so the whole tree has to
        // go before the next case can write its file.
        fs::remove_all(new_exe_path(exe));
        if (c.unwritable) fs::create_directories(new_exe_path(exe) / "in-use");
        if (!c.knob.is_null()) studio->knob(c.knob);
        const std::string url = publish(c.entries);
        const std::string sha = c.wrong_digest ? std::string(64, 'a') : digest_of_published();
        SelfUpdateState self;
        self.exe = exe;
        bool busy = false, updating = false;
        std::string status;
        // Announces version 3.7.2 with the given digest. At 700 seconds the immediate path is out
        // of reach, so the answer is Background when a download starts and None when the package
        // has been given up.
        auto consider = [&](const std::string& digest) {
            return consider_self_update(manifest("3.7.2", url, digest), self, {busy, updating, status, false, start},
                                        start + seconds(700), tx);
        };
        // Waits for the failure and applies it as the frame step would. Clearing updating is part
        // of that: while it is true, a further manifest leads to None and the next check would
        // pass for the wrong reason.
        auto fail = [&] {
            auto got = next_result();
            ASSERT_TRUE(got && std::holds_alternative<msg::LauncherUpdateFailed>(*got));
            updating = false;
            on_launcher_update_failed(self, std::get<msg::LauncherUpdateFailed>(*got));
        };

        ASSERT_EQ(consider(sha), SelfUpdatePath::Background);
        fail();
        // Compared as a before and after count, since a single download may ask the server more
        // than once.
        const std::size_t fetched = studio->requests_for("/launcher/launcher.zip").size();
        ASSERT_GE(fetched, 1u);
        // The next check cycle announces the same launcher.
        EXPECT_EQ(consider(sha), c.tried_again ? SelfUpdatePath::Background : SelfUpdatePath::None);
        if (c.tried_again) fail();
        const std::size_t fetched_again = studio->requests_for("/launcher/launcher.zip").size();
        if (c.tried_again) {
            EXPECT_GT(fetched_again, fetched);
        } else {
            EXPECT_EQ(fetched_again, fetched);
        }
        // A manifest that names another package of the version may be tried.
        if (!c.tried_again) {
            // Another text of 64 characters, different from the 64 times 'a' of the mismatch case.
            // It does not match the served package either, so a download started with it must fail
            // again, as the next lines expect.
            const std::string other = std::string(63, 'b') + "c";
            EXPECT_EQ(consider(other), c.new_digest_tried ? SelfUpdatePath::Background : SelfUpdatePath::None);
            if (c.new_digest_tried) fail();
        }
        EXPECT_EQ(read_file(exe), running_bytes);
    }
    fs::remove_all(new_exe_path(exe));
}

TEST_F(SelfUpdate, AFailedRenameKeepsTheRunningLauncher) {
    const std::string new_launcher = padded(stub, 1'000'000);
    // An ".old" that cannot be deleted or replaced (a folder with something in it).
    fs::create_directories(old_exe_path(exe) / "busy");
    write_file(new_exe_path(exe), new_launcher);
    // The first step, moving the running launcher to ".old", is the one that fails here. Nothing
    // has been moved yet, so exe keeps its bytes and no restart is asked for.
    auto r = put_in_place(exe, new_exe_path(exe), restart_for_test());
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error->empty());
    EXPECT_EQ(read_file(exe), running_bytes);
    EXPECT_TRUE(restarted.empty());

    // The ready banner's click shows the error and drops the waiting update.
    SelfUpdateState self;
    self.exe = exe;
    // The ready state is set by hand. The ".new" file written above is still there, because the
    // failed attempt did not use it.
    self.ready = LauncherReady{"3.7.2", new_exe_path(exe)};
    std::string status;
    apply_ready_update(self, status, restart_for_test());
    EXPECT_EQ(status, "The update couldn't be put in place (" + *r.error + "). Close and open the launcher.");
    EXPECT_FALSE(self.ready);
    EXPECT_EQ(read_file(exe), running_bytes);

    // The same failure at the end of the immediate path drops the update without a word, and
    // the version is not downloaded again in this run.
    self.ready = LauncherReady{"3.7.2", new_exe_path(exe)};
    status = "Updating the launcher to 3.7.2...";
    finish_immediate_update(self, restart_for_test());
    EXPECT_FALSE(self.ready);
    EXPECT_EQ(read_file(exe), running_bytes);
    bool busy = false, updating = false;
    // The digest differs from anything seen so far and the launcher's age is zero, so this would
    // be Immediate if only one package had been given up. None shows that the whole version was.
    const json again = {{"launcher", "3.7.2"}, {"launcher_url", "http://s/l.zip"}, {"launcher_sha256", "ef"}};
    EXPECT_EQ(plan_self_update(again, self, {busy, updating, status, false, TimePoint{}}, TimePoint{}).path,
              SelfUpdatePath::None);

    // The new file vanished: the running launcher is moved back.
    fs::remove_all(old_exe_path(exe));
    // With ".old" free again the first rename succeeds and the second finds no file. At that
    // moment there is no launcher at exe, so the code must move the old one back, which the byte
    // comparison confirms.
    fs::remove(new_exe_path(exe));
    r = put_in_place(exe, new_exe_path(exe), restart_for_test());
    EXPECT_EQ(r.error, "couldn't put the new launcher in place");
    EXPECT_EQ(read_file(exe), running_bytes);
    EXPECT_TRUE(restarted.empty());
}

TEST_F(SelfUpdate, ClosingTheWindowPutsTheWaitingLauncherInPlaceWithoutStartingIt) {
    const std::string new_launcher = padded(stub, 1'000'000);
    // An ".old" left by an earlier update is an ordinary file and must not block the swap. It is
    // replaced by the launcher that was running until now.
    write_file(old_exe_path(exe), "stale leftover");
    write_file(new_exe_path(exe), new_launcher);
    SelfUpdateState self;
    self.exe = exe;
    self.ready = LauncherReady{"3.7.2", new_exe_path(exe)};
    // Takes no restart function, unlike the other two ways to finish an update: closing the window
    // should not bring a launcher back up.
    put_waiting_update_in_place(self);
    EXPECT_EQ(read_file(exe), new_launcher);
    EXPECT_EQ(read_file(old_exe_path(exe)), running_bytes);
    EXPECT_FALSE(fs::exists(marker()));
}

TEST(SelfUpdateRules, WhichPathAManifestLeadsTo) {
    const TimePoint start = TimePoint{} + std::chrono::hours(5);
    // The defaults describe an idle launcher 30 seconds after its start, allowed to update itself,
    // so a row names only what differs. The path has no default and is given in each row.
    struct Case {
        const char* what;
        json manifest;
        bool allowed = true, managed = false, just_updated = false, ready = false;
        bool busy = false, updating = false, game_running = false, dialog_open = false;
        std::vector<GivenUpLauncher> given_up = {};
        double after_seconds = 30;
        SelfUpdatePath path;
    };
    const json newer = {{"launcher", "3.7.2"}, {"launcher_url", "http://s/l.zip"}, {"launcher_sha256", "ab"}};
    // Copies the valid manifest and replaces one member, possibly with a value of the wrong type.
    // Such a value must lead to None and not to an exception.
    auto with = [&](const char* key, json value) {
        json m = newer;
        m[key] = std::move(value);
        return m;
    };
    const std::vector<Case> cases = {
        {.what = "same version", .manifest = with("launcher", "3.7.1"), .path = SelfUpdatePath::None},
        {.what = "same version, longer", .manifest = with("launcher", "3.7.1.0"), .path = SelfUpdatePath::None},
        {.what = "no launcher member", .manifest = json{{"launcher_url", "http://s/l.zip"}}, .path = SelfUpdatePath::None},
        {.what = "launcher not a text", .manifest = with("launcher", 4), .path = SelfUpdatePath::None},
        {.what = "newer, idle, 30 s", .manifest = newer, .path = SelfUpdatePath::Immediate},
        {.what = "newer, idle, 59.9 s", .manifest = newer, .after_seconds = 59.9, .path = SelfUpdatePath::Immediate},
        {.what = "newer, idle, 60 s", .manifest = newer, .after_seconds = 60, .path = SelfUpdatePath::Background},
        {.what = "newer, busy", .manifest = newer, .busy = true, .path = SelfUpdatePath::Background},
        {.what = "newer, game running", .manifest = newer, .game_running = true, .path = SelfUpdatePath::Background},
        {.what = "newer, just updated", .manifest = newer, .just_updated = true, .path = SelfUpdatePath::Background},
        {.what = "newer, idle, a dialog open", .manifest = newer, .dialog_open = true, .path = SelfUpdatePath::Background},
        {.what = "this package failed for good", .manifest = newer, .given_up = {{"3.7.2", "ab"}}, .path = SelfUpdatePath::None},
        {.what = "this package failed for good, digest in upper case", .manifest = with("launcher_sha256", "AB"),
         .given_up = {{"3.7.2", "ab"}}, .path = SelfUpdatePath::None},
        {.what = "every package of this version failed for good", .manifest = newer, .given_up = {{"3.7.2", ""}},
         .path = SelfUpdatePath::None},
        {.what = "another package of the version", .manifest = newer, .given_up = {{"3.7.2", "cd"}},
         .path = SelfUpdatePath::Immediate},
        {.what = "an older version failed for good", .manifest = newer, .given_up = {{"3.7.1.5", ""}},
         .path = SelfUpdatePath::Immediate},
        {.what = "self-update switched off", .manifest = newer, .allowed = false, .path = SelfUpdatePath::None},
        {.what = "installed by a package manager", .manifest = newer, .managed = true, .path = SelfUpdatePath::None},
        {.what = "already updating", .manifest = newer, .updating = true, .path = SelfUpdatePath::None},
        {.what = "one is waiting", .manifest = newer, .ready = true, .path = SelfUpdatePath::None},
        {.what = "no package address", .manifest = with("launcher_url", ""), .path = SelfUpdatePath::None},
        {.what = "no digest: never run unverified", .manifest = with("launcher_sha256", ""), .path = SelfUpdatePath::None},
        {.what = "digest not a text", .manifest = with("launcher_sha256", 5), .path = SelfUpdatePath::None},
    };
    for (const auto& c : cases) {
        SelfUpdateState self;
        self.allowed = c.allowed;
        self.managed = c.managed;
        self.just_updated = c.just_updated;
        // Only the presence of a waiting update matters to the plan, so the path need not exist.
        if (c.ready) self.ready = LauncherReady{"3.7.2", "/x.new"};
        self.given_up = c.given_up;
        bool busy = c.busy, updating = c.updating;
        std::string status;
        // Planning only decides. It starts no download and needs no channel, which is why these
        // cases run without the server or the fixture.
        auto plan = plan_self_update(c.manifest, self, {busy, updating, status, c.game_running, start, c.dialog_open},
                                     start + seconds_f(c.after_seconds));
        EXPECT_EQ(plan.path, c.path) << c.what;
    }
}

TEST(SelfUpdateRules, Banner) {
    SelfUpdateState waiting;
    // Deliberately another version than the 3.7.2 in the manifest, so the expected texts show that
    // a waiting update takes precedence over an announced one.
    waiting.ready = LauncherReady{"3.8", "/x.new"};
    const json newer = {{"launcher", "3.7.2"}};
    struct Case {
        const char* what;
        // A reference, so the states the rows name have to be declared before the table and
        // outlive it.
        const SelfUpdateState& self;
        bool busy, updating;
        json cached;
        std::optional<std::string> text;
        bool enabled = true;
    };
    const SelfUpdateState none;
    // A package-managed install never updates itself, yet it still gets the banner that leads to
    // the download page.
    SelfUpdateState managed;
    managed.managed = true;
    const std::vector<Case> cases = {
        {"waiting, idle", waiting, false, false, newer, "Launcher 3.8 is ready: click to restart and update"},
        {"waiting, busy", waiting, true, false, newer,
         "Launcher 3.8 is ready: it installs when the download is done and you click here", false},
        {"newer announced, nothing running", none, false, false, newer, "A new launcher is out: click to download it"},
        {"newer announced, package-managed install", managed, false, false, newer,
         "A new launcher is out: click to download it"},
        {"newer announced while downloading", none, false, true, newer, std::nullopt},
        {"same version", none, false, false, json{{"launcher", "3.7.1"}}, std::nullopt},
        {"no manifest", none, false, false, json(nullptr), std::nullopt},
    };
    for (const auto& c : cases) {
        auto b = launcher_banner(c.self, c.busy, c.updating, c.cached);
        // Fatal on purpose: past this line a banner exists exactly when a text is expected, so
        // c.text can be read once b is known to be set.
        ASSERT_EQ(b.has_value(), c.text.has_value()) << c.what;
        if (!b) continue;
        EXPECT_EQ(b->text, *c.text) << c.what;
        EXPECT_EQ(b->enabled, c.enabled) << c.what;
        // The action depends only on whether an update is waiting. It stays ApplyReadyUpdate in
        // the busy case, where the banner is shown but not enabled.
        EXPECT_EQ(b->action, c.self.ready ? BannerAction::ApplyReadyUpdate : BannerAction::OpenDownloadPage) << c.what;
    }
    set_origin_overrides("http://site.test", std::nullopt);
    EXPECT_EQ(launcher_download_page(), "http://site.test/download/");
    // This test has no fixture to undo the process-wide override, so it clears it itself before
    // later tests run.
    set_origin_overrides(std::nullopt, std::nullopt);
}

}  // namespace
}  // namespace zorbel
