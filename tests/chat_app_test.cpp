// The companion chat app end to end: real studio server over loopback, real ZIP packages holding
// the fake chat program, real processes on the chat port 47740.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/catalogue.hpp"
#include "core/base/http.hpp"
#include "core/base/settings.hpp"
#include "core/chat/chat_app.hpp"
#include "core/delivery/download.hpp"
#include "core/delivery/install.hpp"
#include "core/delivery/install_root.hpp"
#include "core/zip/zip_extract.hpp"
#include "desktop/ports.hpp"
#include "desktop/system_services.hpp"
#include "support/dev_studio.hpp"
#include "support/eventually.hpp"
#include "support/scoped_env.hpp"
#include "support/test_files.hpp"
#include "support/zip_builder.hpp"

// Declared outside the namespace, where the name refers to the C library's variable. It hands the
// child this process's environment, including the ZORBEL_FAKE_CHAT_ variables the fixture sets.
extern char** environ;

namespace zorbel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using test::DevStudio;
using test::TempDir;
using test::eventually;
using test::read_file;
using test::ScopedEnv;
using test::write_file;

const std::string& fake_chat_program() {
    static const std::string bytes = read_file(ZORBEL_FAKE_CHAT_EXE);
    return bytes;
}

// Processes whose program lies under `folder` (also once the file was replaced by a reinstall).
std::vector<pid_t> processes_under(const fs::path& folder) {
    // The links in /proc hold resolved paths, so the folder is resolved too. The closing slash
    // keeps a folder such as chat from matching chat2.
    const std::string prefix = fs::weakly_canonical(folder).string() + "/";
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // Reading the link fails for a process that has ended or belongs to another user; ec is
        // then set and the entry is skipped. Comparing the beginning alone also finds a program
        // whose file is gone, for which Linux adds " (deleted)" to the end of the path.
        const std::string exe = fs::read_symlink(entry.path() / "exe", ec).string();
        if (!ec && exe.rfind(prefix, 0) == 0) out.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return out;
}

// Plays the part of the launcher's main loop around the chat functions. Background work posts
// messages to tx_; pump_until drains them and apply hands them to their handlers, which change
// chat_. The studio serves files from content_, installs go below appdata_, and the counters
// record how often messages arrived and services were called. Tests therefore have to pump after a
// fetch or an install before they look at chat_.
class ChatAppTest : public ::testing::Test {
protected:
    TempDir appdata_;
    TempDir content_;
    ScopedEnv appdata_env_{"APPDATA", appdata_.path().string()};
    ScopedEnv headless_env_{"ZORBEL_FAKE_CHAT_HEADLESS", "1"};
    ScopedEnv log_env_{"ZORBEL_FAKE_CHAT_LOG", (appdata_ / "chat.log").string()};
    // A chat program left behind by a failed test ends by itself.
    ScopedEnv lifetime_env_{"ZORBEL_FAKE_CHAT_LIFETIME_MS", "120000"};
    std::unique_ptr<DevStudio> studio_;
    ResultsTx tx_ = std::make_shared<ResultsChannel>();
    DesktopServices services_;
    std::atomic<int> starts_{0};
    std::atomic<int> notifies_{0};
    ChatState chat_;
    int fetched_ = 0;
    int installed_ = 0;
    std::vector<pid_t> own_chats_;

    void SetUp() override {
        // The port is fixed, so a program from an earlier test that is still closing would look
        // like a running chat app; the wait lets it go first.
        ASSERT_TRUE(eventually([] { return !port_in_use(CHAT_PORT); })) << "another program holds port 47740";
        studio_ = std::make_unique<DevStudio>(content_.path());
        set_origin_overrides(studio_->site(), studio_->api());
        services_ = make_desktop_services({}, {});
        // The real services, counted.
        services_.start_process = [this, start = services_.start_process](const fs::path& exe, const fs::path& dir,
                                                                         const std::vector<std::string>& args) {
            // The capture copied the real service before the assignment replaced it, so this does
            // not call itself. Counted before the call, a start that fails is included.
            ++starts_;
            return start(exe, dir, args);
        };
        services_.notify_chat_show = [this, notify = services_.notify_chat_show] {
            ++notifies_;
            notify();
        };
    }

    void TearDown() override {
        stop_chats();
        set_origin_overrides(std::nullopt, std::nullopt);
    }

    // The programs the launcher started are its children (the spawn layer reaps them); ours we reap.
    void stop_chats() {
        for (pid_t pid : processes_under(appdata_.path())) ::kill(pid, SIGTERM);
        for (pid_t pid : own_chats_) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        // TearDown calls this again after tests that call it themselves. A process id already
        // waited for may belong to another program by then and must not get a second signal.
        own_chats_.clear();
        EXPECT_TRUE(eventually([] { return !port_in_use(CHAT_PORT); }));
    }

    void start_own_chat() {
        pid_t pid = 0;
        char* argv[] = {const_cast<char*>(ZORBEL_FAKE_CHAT_EXE), nullptr};
        ASSERT_EQ(posix_spawn(&pid, ZORBEL_FAKE_CHAT_EXE, nullptr, nullptr, argv, environ), 0);
        own_chats_.push_back(pid);
        // The spawn returns before the program listens. Without the wait, a click right after it
        // could find the port free and take the app for closed.
        ASSERT_TRUE(eventually([] { return port_in_use(CHAT_PORT); }));
    }

    fs::path chat_dir() const { return chat_install_dir(); }

    // Serves a chat package holding the fake chat program and a manifest naming it.
    json publish_chat(const std::string& version) {
        const std::string rel = "packages/zorbelchat-" + version + ".zip";
        test::ZipEntry exe{CHAT_EXE_NAME, fake_chat_program(), 8};
        // Octal: 0100000 marks a regular file and 0755 lets it be run, so that the unpacked
        // program can be started.
        exe.unix_mode = 0100755;
        test::write_zip(content_ / rel, {exe, test::ZipEntry{"README.txt", "chat " + version + "\n"}});
        // Digest and size are taken from the file just written, so the manifest is valid as it
        // stands. Tests that need a bad one alter the returned copy and write it again.
        json manifest = {{"version", version},
                         {"url", studio_->site() + "/" + rel},
                         {"sha256", sha256_file_hex(content_ / rel)},
                         {"size", fs::file_size(content_ / rel)}};
        write_manifest(manifest.dump());
        return manifest;
    }
    void write_manifest(const std::string& text) { write_file(content_ / "launcher" / "chat.json", text); }

    // An earlier install as the launcher leaves it; `executable` false leaves the program unrunnable.
    void install_by_hand(const std::string& version, bool executable = true) {
        write_file(chat_dir() / CHAT_EXE_NAME, fake_chat_program());
        fs::permissions(chat_dir() / CHAT_EXE_NAME,
                        executable ? fs::perms::owner_all : (fs::perms::owner_read | fs::perms::owner_write));
        write_file(chat_dir() / "version.txt", version);
        // Last, because it reads the folder: the version in version.txt becomes chat_version. The
        // fresh state also replaces whatever error or manifest an earlier case left.
        chat_ = initial_chat_state();
    }

    // A message of another type is dropped. fetched_ goes up for an unusable manifest too, which
    // is posted like a good one.
    void apply(BgResult& message) {
        if (auto* m = std::get_if<msg::ChatManifestFetched>(&message)) {
            ++fetched_;
            on_chat_manifest_fetched(chat_, *m, tx_, services_);
        } else if (auto* p = std::get_if<msg::ChatDownloadProgress>(&message)) {
            on_chat_download_progress(chat_, *p);
        } else if (auto* i = std::get_if<msg::ChatInstalled>(&message)) {
            ++installed_;
            on_chat_installed(chat_, *i, services_);
        }
    }

    // Applies the posted messages as the state machine would, until `done` holds.
    template <class F>
    bool pump_until(F&& done) {
        // Applies what has arrived before asking done, so the condition sees the newest state, and
        // a message posted later is picked up on the next poll.
        return eventually([&] {
            for (BgResult& m : tx_->drain()) apply(m);
            return done();
        });
    }

    bool fetch_manifest() {
        // Noted before the request, so that the wait ends with a message that was not applied yet.
        // True means that an answer came, not that the manifest was usable.
        const int before = fetched_;
        check_chat_manifest(tx_);
        return pump_until([&] { return fetched_ > before; });
    }

    bool finish_install() {
        // A failed install ends the wait as well, and with no install running it is over at once.
        // Tests therefore look at chat_installing before and chat_error after.
        return pump_until([&] { return !chat_.chat_installing; });
    }

    int shows() const {
        const std::string log = read_file(appdata_ / "chat.log");
        int n = 0;
        for (std::size_t at = log.find("show"); at != std::string::npos; at = log.find("show", at + 1)) ++n;
        return n;
    }
};

TEST_F(ChatAppTest, FirstClickInstallsAndStartsInItsFolderNextClickBringsItToFront) {
    const json manifest = publish_chat("1.4.0");
    ASSERT_TRUE(fetch_manifest());
    ASSERT_TRUE(chat_.chat_manifest.has_value());
    EXPECT_TRUE(chat_.chat_version.empty());
    EXPECT_FALSE(chat_.chat_installing) << "nothing installs before the player asks";

    open_chat(chat_, tx_, services_);
    EXPECT_TRUE(chat_.chat_installing);
    EXPECT_TRUE(chat_.chat_progress.downloading);
    EXPECT_EQ(chat_.chat_progress.progress.total, manifest["size"].get<std::uint64_t>());

    ASSERT_TRUE(finish_install());
    EXPECT_EQ(chat_.chat_error, "");
    EXPECT_EQ(chat_.chat_version, "1.4.0");
    EXPECT_FALSE(chat_.chat_progress.downloading);
    EXPECT_GT(chat_.chat_progress.progress.downloaded, 0u);
    EXPECT_FALSE(fs::exists(launcher_data_dir() / CHAT_TEMP_FILE));
    EXPECT_EQ(starts_, 1);
    ASSERT_TRUE(eventually([] { return port_in_use(CHAT_PORT); }));
    const auto pids = processes_under(chat_dir());
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pids[0]) + "/cwd"), fs::weakly_canonical(chat_dir()));

    open_chat(chat_, tx_, services_);
    EXPECT_TRUE(eventually([&] { return shows() == 1; }));
    EXPECT_EQ(starts_, 1);
    EXPECT_EQ(chat_.chat_error, "");
}

TEST_F(ChatAppTest, ClickWhileRunningOnlyBringsItToFront) {
    // This program does not lie in the install folder, so it is recognised as running by its port.
    start_own_chat();
    open_chat(chat_, tx_, services_);  // not installed as far as the launcher knows, no manifest
    EXPECT_TRUE(eventually([&] { return shows() == 1; }));
    EXPECT_EQ(starts_, 0);
    EXPECT_FALSE(chat_.chat_installing);
    EXPECT_EQ(chat_.chat_error, "");
    EXPECT_TRUE(studio_->requests_for(CHAT_MANIFEST_PATH).empty());
}

TEST_F(ChatAppTest, UpdateFoundWhileClosedInstallsSilentlyWithoutStarting) {
    install_by_hand("1.0.0");
    publish_chat("1.4.0");
    EXPECT_EQ(chat_.chat_version, "1.0.0");
    // Applying the manifest is what begins the install; no click is involved, and so the program
    // is not started afterwards either.
    ASSERT_TRUE(fetch_manifest());
    EXPECT_TRUE(chat_.chat_installing);
    ASSERT_TRUE(finish_install());
    EXPECT_EQ(chat_.chat_error, "");
    EXPECT_EQ(chat_.chat_version, "1.4.0");
    EXPECT_EQ(read_file(chat_dir() / "README.txt"), "chat 1.4.0\n");
    EXPECT_EQ(starts_, 0);
    EXPECT_FALSE(chat_update_available(chat_));
}

TEST_F(ChatAppTest, UpdateFoundWhileRunningWaitsForAClickAfterItCloses) {
    install_by_hand("1.0.0");
    publish_chat("1.4.0");
    start_own_chat();
    ASSERT_TRUE(fetch_manifest());
    EXPECT_FALSE(chat_.chat_installing);
    EXPECT_TRUE(chat_update_available(chat_));

    open_chat(chat_, tx_, services_);
    EXPECT_TRUE(eventually([&] { return shows() == 1; }));
    EXPECT_FALSE(chat_.chat_installing);

    // Frees the port, so the next click meets a closed app. It then installs the waiting update
    // first and starts 1.4.0, giving a single start.
    stop_chats();
    open_chat(chat_, tx_, services_);
    EXPECT_TRUE(chat_.chat_installing);
    ASSERT_TRUE(finish_install());
    EXPECT_EQ(chat_.chat_version, "1.4.0");
    EXPECT_EQ(starts_, 1);
    EXPECT_TRUE(eventually([] { return port_in_use(CHAT_PORT); }));
}

TEST_F(ChatAppTest, UnusableManifestCountsAsNoneAndAClickAsksAgain) {
    struct Case {
        const char* name;
        std::string body;      // served as chat.json
        int status = 200;      // a status other than 200 is forced by the studio
    };
    const std::string url = "\"url\": \"http://127.0.0.1:1/x.zip\"";
    // The server error carries a complete manifest, so it is the status that makes it count as
    // none; the others are answered with 200 and fail by their text.
    const std::vector<Case> cases = {
        {"server error", "{\"version\": \"1.0\", " + url + "}", 500},
        {"not json", "{\"version\": \"1.0\", ", 200},
        {"no version", "{" + url + "}", 200},
        {"no url", "{\"version\": \"1.0\"}", 200},
        {"not an object", "[\"1.0\"]", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chat_ = initial_chat_state();
        studio_->reset_knobs();
        studio_->clear_requests();
        write_manifest(c.body);
        if (c.status != 200) studio_->knob({{"path", CHAT_MANIFEST_PATH}, {"status", c.status}});

        ASSERT_TRUE(fetch_manifest());
        EXPECT_FALSE(chat_.chat_manifest.has_value());
        open_chat(chat_, tx_, services_);
        EXPECT_EQ(chat_.chat_error, MSG_CHAT_NOT_LOADED);
        EXPECT_FALSE(chat_.chat_installing);
        EXPECT_TRUE(pump_until([&] { return fetched_ >= 2 && studio_->requests_for(CHAT_MANIFEST_PATH).size() == 2; }))
            << "the click starts another manifest check";
        // Starts the next case from zero; otherwise the wait for two answers would be met too
        // early.
        fetched_ = 0;
    }
    EXPECT_EQ(starts_, 0);
}

TEST_F(ChatAppTest, FailedInstallShowsItsTextKeepsTheEarlierVersionAndAClickRetries) {
    struct Case {
        const char* name;
        std::function<void(json&)> spoil;
        std::string expected;
    };
    // The case without a zip drops the digest, because a mismatch would end the install before the
    // unpacking it is meant to reach.
    const std::vector<Case> cases = {
        {"wrong digest", [](json& m) { m["sha256"] = std::string(64, '0'); }, MSG_DOWNLOAD_DAMAGED},
        {"missing package", [&](json& m) { m["url"] = studio_->site() + "/packages/gone.zip"; },
         "The download failed (HTTP 404). Check your internet and try again."},
        {"not a zip",
         [&](json& m) {
             write_file(content_ / "packages" / "junk.zip", "this is not an archive");
             m["url"] = studio_->site() + "/packages/junk.zip";
             m.erase("sha256");
         },
         MSG_PACKAGE_UNREADABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        install_by_hand("1.0.0");
        json manifest = publish_chat("1.4.0");
        c.spoil(manifest);
        write_manifest(manifest.dump());

        ASSERT_TRUE(fetch_manifest());  // the silent update starts and fails
        ASSERT_TRUE(finish_install());
        EXPECT_EQ(chat_.chat_error, c.expected);
        EXPECT_EQ(chat_.chat_version, "1.0.0");
        EXPECT_EQ(read_file(chat_dir() / CHAT_EXE_NAME), fake_chat_program());
        EXPECT_FALSE(fs::exists(launcher_data_dir() / CHAT_TEMP_FILE));
        EXPECT_FALSE(fs::exists(staging_dir_for(chat_dir())));

        // 1.0.0 is still installed and could run, but with the error showing the click installs
        // again rather than starting it.
        open_chat(chat_, tx_, services_);
        EXPECT_TRUE(chat_.chat_installing) << "the failed state retries the installation";
        EXPECT_EQ(chat_.chat_error, "");
        ASSERT_TRUE(finish_install());
        EXPECT_EQ(chat_.chat_error, c.expected);
        EXPECT_EQ(starts_, 0) << "a failed install opens nothing";
    }
}

TEST_F(ChatAppTest, ProgramThatWillNotStartIsReportedAndTheNextClickRepairsIt) {
    struct Case {
        const char* name;
        std::function<void()> spoil;
        int attempts;  // start attempts that reach the system
    };
    // A file without the execute bit reaches start_process and fails there, so one attempt is
    // counted. A link is refused before the service is called, so none is.
    const std::vector<Case> cases = {
        {"not executable", [&] { install_by_hand("1.4.0", false); }, 1},
        {"link to another program",
         [&] {
             install_by_hand("1.4.0");
             fs::remove(chat_dir() / CHAT_EXE_NAME);
             fs::create_symlink(ZORBEL_FAKE_CHAT_EXE, chat_dir() / CHAT_EXE_NAME);
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        starts_ = 0;
        publish_chat("1.4.0");
        c.spoil();
        // Has to follow spoil, whose install_by_hand replaces chat_ and would discard the
        // manifest.
        ASSERT_TRUE(fetch_manifest());
        EXPECT_FALSE(chat_.chat_installing) << "same version: nothing to update";

        open_chat(chat_, tx_, services_);
        EXPECT_EQ(chat_.chat_error, MSG_CHAT_START_FAILED);
        EXPECT_EQ(starts_, c.attempts);

        // The same click as before, but the error it left turns this one into a repair: the
        // package of the same version is installed again and then started.
        open_chat(chat_, tx_, services_);
        EXPECT_TRUE(chat_.chat_installing);
        ASSERT_TRUE(finish_install());
        EXPECT_EQ(chat_.chat_error, "");
        EXPECT_TRUE(eventually([] { return port_in_use(CHAT_PORT); }));
        // A program still on the port would turn the next case's first click into a show request.
        stop_chats();
    }
}

TEST_F(ChatAppTest, DeletedProgramIsDownloadedAgainOnTheNextClick) {
    install_by_hand("1.4.0");
    publish_chat("1.4.0");
    ASSERT_TRUE(fetch_manifest());
    // Removed after the state was read, so chat_ still says 1.4.0 is installed. The click has to
    // find out from the disk that the program is gone.
    fs::remove(chat_dir() / CHAT_EXE_NAME);

    open_chat(chat_, tx_, services_);
    EXPECT_TRUE(chat_.chat_installing);
    EXPECT_EQ(starts_, 0);
    ASSERT_TRUE(finish_install());
    EXPECT_EQ(chat_.chat_version, "1.4.0");
    EXPECT_EQ(starts_, 1);
}

TEST_F(ChatAppTest, PendingRequestWithTheAppClosedFetchesThenInstallsUpdatesOrStarts) {
    struct Case {
        const char* name;
        std::optional<std::string> installed;
        int installs;
    };
    const std::vector<Case> cases = {
        {"not installed", std::nullopt, 1},
        {"older version installed", "1.0.0", 1},
        {"current version installed", "1.4.0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove_all(chat_dir(), ec);
        // After the removal, so that chat_version is empty where the case installs nothing by
        // hand.
        chat_ = initial_chat_state();
        if (c.installed) install_by_hand(*c.installed);
        publish_chat("1.4.0");
        starts_ = 0;
        installed_ = 0;

        const TimePoint t0 = real_now();
        std::optional<TimePoint> due = t0 + 15s;
        // The request is due in 15 s, yet with the port free it is taken up at once: due is
        // cleared and chat_open_pending carries the wish until the manifest, and an install if one
        // is needed, is through.
        chat_request_tick(due, chat_, tx_, services_, t0);
        EXPECT_FALSE(due.has_value());
        EXPECT_TRUE(chat_.chat_open_pending);

        ASSERT_TRUE(pump_until([&] { return starts_ == 1 && !chat_.chat_installing; }));
        EXPECT_FALSE(chat_.chat_open_pending);
        EXPECT_EQ(installed_, c.installs);
        EXPECT_EQ(chat_.chat_version, "1.4.0");
        EXPECT_EQ(chat_.chat_error, "");
        EXPECT_TRUE(eventually([] { return port_in_use(CHAT_PORT); }));
        stop_chats();
    }
}

TEST_F(ChatAppTest, PendingRequestWithTheAppRunningShowsItOnlyAfterItIsDue) {
    start_own_chat();
    const TimePoint t0 = real_now();
    std::optional<TimePoint> due = t0 + 15s;

    // The time is passed in, so nothing waits. At exactly t0 + 15s the request is still pending; 1
    // ms later it is carried out, so the comparison is strict.
    for (TimePoint early : {t0, t0 + 15s}) {
        chat_request_tick(due, chat_, tx_, services_, early);
        EXPECT_TRUE(due.has_value());
        EXPECT_EQ(notifies_, 0);
    }
    chat_request_tick(due, chat_, tx_, services_, t0 + 15s + 1ms);
    EXPECT_FALSE(due.has_value());
    EXPECT_EQ(notifies_, 1);
    EXPECT_TRUE(eventually([&] { return shows() == 1; }));

    chat_request_tick(due, chat_, tx_, services_, t0 + 30s);  // nothing pending any more
    EXPECT_EQ(notifies_, 1);
    EXPECT_FALSE(chat_.chat_open_pending);
    EXPECT_TRUE(studio_->requests_for(CHAT_MANIFEST_PATH).empty());
    EXPECT_EQ(starts_, 0);
}

}  // namespace
}  // namespace zorbel
