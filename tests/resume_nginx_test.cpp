// A resumed install from a real nginx whose send timeout is short: a server gives up on a
// connection that sits unread, so the kept part of a package must be dealt with before the rest
// is asked for, however long reading it back and unpacking it takes.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/settings.hpp"
#include "core/delivery/download.hpp"
#include "core/delivery/install.hpp"
#include "core/delivery/partial_download.hpp"
#include "core/zip/observer_thread.hpp"
#include "core/zip/zip_stream.hpp"
#include "support/dev_studio.hpp"
#include "support/loopback.hpp"
#include "support/scoped_env.hpp"
#include "support/test_files.hpp"
#include "support/zip_builder.hpp"

namespace zorbel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Clock = std::chrono::steady_clock;

constexpr const char* NGINX = "/usr/sbin/nginx";

// nginx on a free loopback port, serving `root`/www, with its own prefix, logs and temp folders.
class Nginx {
public:
    Nginx(const fs::path& root, const std::string& http_extra) : root_(root) {
        port_ = test::unused_loopback_port();
        const std::string r = root.string();
        std::ostringstream conf;
        conf << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << r << "/nginx.pid;\n"
             << "error_log " << r << "/error.log;\nevents { worker_connections 64; }\n"
             << "http {\n  default_type application/octet-stream;\n"
             << "  log_format plain '$status $body_bytes_sent \"$http_range\"';\n"
             << "  access_log " << r << "/access.log plain;\n"
             << "  client_body_temp_path " << r << "/tmp_body;\n  proxy_temp_path " << r << "/tmp_proxy;\n"
             << "  fastcgi_temp_path " << r << "/tmp_fcgi;\n  uwsgi_temp_path " << r << "/tmp_uwsgi;\n"
             << "  scgi_temp_path " << r << "/tmp_scgi;\n  " << http_extra << "\n"
             << "  server { listen 127.0.0.1:" << port_ << "; root " << r << "/www; }\n}\n";
        test::write_file(root / "nginx.conf", conf.str());
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl(NGINX, NGINX, "-p", r.c_str(), "-c", (r + "/nginx.conf").c_str(), "-e", (r + "/error.log").c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 500 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~Nginx() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool ready() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port_);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        return ok;
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // One line per answered request: status, body bytes sent, the Range asked for.
    std::string access_log() const { return test::read_file(root_ / "access.log"); }

private:
    fs::path root_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

// nginx's own validator for a static file: last modification and size in hex.
std::string nginx_etag(const fs::path& file) {
    struct stat st {};
    ::stat(file.c_str(), &st);
    char buf[64];
    std::snprintf(buf, sizeof buf, "\"%llx-%llx\"", static_cast<unsigned long long>(st.st_mtime),
                  static_cast<unsigned long long>(st.st_size));
    return buf;
}

TEST(ResumeFromNginx, AKeptPartThatTakesLongToCheckNeverLeavesTheConnectionUnread) {
    if (!fs::exists(NGINX)) GTEST_SKIP() << "nginx is not installed (scripts/setup.sh installs it)";
    TempDir root, appdata;
    test::ScopedEnv appdata_env("APPDATA", appdata.path().string());

    // Thousands of small files make the kept part slow to unpack again, as a large game's
    // would be; a large file behind them is the rest, far more than the socket buffers hold.
    std::vector<test::ZipEntry> entries = {{"game.bin", "#!/bin/sh\n", 0, 0100755}};
    const std::string small = test::random_bytes(200, 5);
    for (int i = 0; i < 8'000; ++i) entries.push_back({"data/" + std::to_string(i % 64) + "/" + std::to_string(i), small});
    entries.push_back({"data/big.pak", std::string(std::size_t{64} << 20, 'z'), 0});
    const std::string package = test::build_zip(entries);
    const fs::path served = root / "www" / "pkg" / "game.zip";
    test::write_file(served, package);
    const std::string sha = test::reference_sha256_hex(package);
    const std::uint64_t cut = package.size() - (std::uint64_t{60} << 20);  // past the small files

    Nginx nginx(root.path(), "send_timeout 1s;");
    ASSERT_TRUE(nginx.ready()) << test::read_file(root / "error.log");
    const std::string url = nginx.url("/pkg/game.zip");

    // What an earlier attempt cut at `cut` left, on the disk and out of the page cache (as after a
    // reboot): the first bytes and a note naming the same package.
    const fs::path kept = launcher_data_dir() / GAME_PACKAGE_NAME;
    test::write_file(kept, package.substr(0, cut));
    test::write_file(PartialDownload::note_path(kept), format_resume_note({url, sha, nginx_etag(served)}));
    {
        const int fd = ::open(kept.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ::fsync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }

    std::mutex mutex;
    std::vector<Clock::time_point> progress_at;
    Clock::time_point check_began{}, check_ended{};
    const auto progress = [&](std::uint64_t, std::uint64_t) {
        std::lock_guard lock(mutex);
        progress_at.push_back(Clock::now());
    };
    const auto stage = [&](DownloadStage s, std::uint64_t done, std::uint64_t total) {
        if (s != DownloadStage::CheckingKept) return;
        if (done == 0) check_began = Clock::now();
        if (done == total) check_ended = Clock::now();
    };
    // The download with the install's own unpacking beside it (the flush and swap that follow an
    // install have nothing to do with the connection, and flushing thousands of files is slow).
    const fs::path staging = appdata / "game_new";
    fs::create_directories(staging);
    ZipStreamUnpacker unpacker(staging);
    ObserverThread unpacking(unpacker);
    const DownloadOutcome outcome = download_package(url, sha, kept, progress, &unpacking, stage);
    ASSERT_TRUE(outcome.result.ok()) << *outcome.result.error << "\n" << nginx.access_log();
    EXPECT_EQ(outcome.sha256_hex, sha);
    ASSERT_TRUE(unpacking.finish());
    ASSERT_TRUE(unpacker.finish(kept));
    EXPECT_EQ(fs::file_size(staging / "data" / "big.pak"), std::uint64_t{64} << 20);
    EXPECT_EQ(test::read_file(staging / "data" / "7" / "7943"), small);
    // One request, for the rest only.
    EXPECT_EQ(nginx.access_log(), "206 " + std::to_string(package.size() - cut) + " \"bytes=" + std::to_string(cut) + "-\"\n");

    // The figures: how long the check took (the time an unread connection would have waited) and
    // the longest the answer's body went unread once it had begun.
    ASSERT_FALSE(progress_at.empty());
    double longest_gap = 0;
    for (std::size_t i = 1; i < progress_at.size(); ++i)
        longest_gap = std::max(longest_gap, std::chrono::duration<double>(progress_at[i] - progress_at[i - 1]).count());
    const double check = std::chrono::duration<double>(check_ended - check_began).count();
    std::cout << "kept " << cut << " bytes checked in " << check << " s before the request; longest pause in the body "
              << longest_gap << " s\n";
    EXPECT_LT(check_ended, progress_at.front());
}

}  // namespace
}  // namespace zorbel
