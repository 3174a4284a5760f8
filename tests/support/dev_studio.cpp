/*
 * Spawns the studio program as a child process and learns its two origins from the first line it
 * prints. The constructor puts the child's stdout on a pipe, then blocks until that line arrives,
 * so a constructed object has both origins filled in. Stopping sends SIGTERM, reaps the child and
 * closes the pipe; the destructor and a failed start both go through it. The temporary folder type
 * is independent of the process handling.
 */
#include "support/dev_studio.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zorbel::test {
namespace fs = std::filesystem;

namespace {

constexpr int kReadyTimeoutMs = 20000;

// Reads one line from `fd`, waiting at most `timeout_ms` in all; empty when nothing complete came.
std::string read_line(int fd, int timeout_ms) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
        // Worked out afresh on each pass, so slowly arriving bytes or interrupted calls cannot
        // stretch the wait past the one deadline.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {};
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return {};
        char c;
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        if (c == '\n') return line;
        line.push_back(c);
    }
}

}  // namespace

DevStudio::DevStudio(fs::path content_dir, fs::path data_dir, std::optional<StudioTls> tls)
    : content_dir_(std::move(content_dir)), data_dir_(std::move(data_dir)), tls_(std::move(tls)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("dev studio: pipe failed");
    std::vector<std::string> args = {ZORBEL_STUDIO_EXE, "--content=" + content_dir_.string(), "--site-port=0",
                                     "--api-port=0", "--host=127.0.0.1",
                                     "--parent-pid=" + std::to_string(::getpid()),
                                     // Tests sign up and log in often; the hash cost is not what they test.
                                     "--pbkdf2-iterations=2000"};
    if (!data_dir_.empty()) args.push_back("--data=" + data_dir_.string());
    if (tls_) {
        args.push_back("--tls-cert=" + tls_->cert.string());
        args.push_back("--tls-key=" + tls_->key.string());
    }
    // These pointers lead into the strings of args, so args must be complete by now: a later
    // push_back could move them.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, ZORBEL_STUDIO_EXE, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    stdout_fd_ = fds[0];
    if (rc != 0) {
        ::close(stdout_fd_);
        stdout_fd_ = -1;
        throw std::runtime_error("dev studio: cannot start " ZORBEL_STUDIO_EXE);
    }
    pid_ = pid;

    std::string line = read_line(stdout_fd_, kReadyTimeoutMs);
    const std::string site_key = "studio site=", api_key = " api=";
    auto api_at = line.find(api_key);
    if (line.rfind(site_key, 0) != 0 || api_at == std::string::npos) {
        // The destructor does not run when a constructor throws, so the child and the pipe are
        // released here.
        stop();
        throw std::runtime_error("dev studio: no ready line (got '" + line + "')");
    }
    site_ = line.substr(site_key.size(), api_at - site_key.size());
    api_ = line.substr(api_at + api_key.size());
}

DevStudio::~DevStudio() { stop(); }

void DevStudio::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        bool reaped = false;
        // 300 tries 10 ms apart give the child about 3 seconds to exit before SIGKILL. A waitpid
        // error other than EINTR also ends the wait, as there is then no child left to reap.
        for (int i = 0; i < 300 && !reaped; ++i) {
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_ || (r < 0 && errno != EINTR)) reaped = true;
            else std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!reaped) {
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        pid_ = -1;
    }
    if (stdout_fd_ >= 0) {
        ::close(stdout_fd_);
        stdout_fd_ = -1;
    }
}

TempDir::TempDir() {
    // mkdtemp replaces the X characters in place, so the pattern must be a writable string.
    std::string pattern = (fs::temp_directory_path() / "zorbel-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

}  // namespace zorbel::test
