#include "desktop/process.hpp"

#include <dirent.h>
#include <limits.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <optional>
#include <string_view>
#include <thread>

extern char** environ;

namespace zorbel {
namespace {

class ChildProcess final : public GameProcess {
public:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}

    ~ChildProcess() override {
        if (exited_) return;
        // Nobody asks any more: wait for it on the side so it never stays a zombie.
        std::thread([pid = pid_] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }

    bool running() override {
        if (exited_) return false;
        int status = 0;
        pid_t r;
        do {
            r = waitpid(pid_, &status, WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == 0) return true;
        // Reaped now, or the question failed: either way it no longer counts as running, and the pid
        // is never asked again (it may belong to another process later).
        exited_ = true;
        return false;
    }

private:
    pid_t pid_;
    bool exited_ = false;
};

struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

}  // namespace

std::unique_ptr<GameProcess> spawn_detached(const std::filesystem::path& exe,
                                            const std::filesystem::path& working_dir,
                                            const std::vector<std::string>& args) {
    SpawnSetup setup;
    if (posix_spawn_file_actions_addchdir_np(&setup.actions, working_dir.c_str()) != 0) return nullptr;
    // The launcher's own sockets (control port, downloads) must not live on in the game.
    if (posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3) != 0) return nullptr;

    sigset_t no_signals, default_signals;
    sigemptyset(&no_signals);
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);
    sigaddset(&default_signals, SIGCHLD);
    posix_spawnattr_setsigmask(&setup.attr, &no_signals);
    posix_spawnattr_setsigdefault(&setup.attr, &default_signals);
    if (posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) != 0)
        return nullptr;

    std::string path = exe.string();
    std::vector<char*> argv;
    argv.push_back(path.data());
    std::vector<std::string> copies(args);
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv.data(), environ) != 0) return nullptr;
    return std::make_unique<ChildProcess>(pid);
}

namespace {

// `path` is `root` or lies below it; `root` is canonical without a trailing separator.
bool lies_inside(std::string_view path, std::string_view root) {
    if (path.size() < root.size() || path.substr(0, root.size()) != root) return false;
    return path.size() == root.size() || path[root.size()] == '/' || root == "/";
}

std::optional<std::string> link_target(const std::string& link) {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace

bool process_runs_inside(const std::filesystem::path& folder) {
    std::error_code ec;
    std::string root = std::filesystem::weakly_canonical(folder, ec).string();
    if (ec || root.empty() || root.front() != '/') return false;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    DIR* proc = ::opendir("/proc");
    if (!proc) return false;
    const std::string self = std::to_string(::getpid());
    bool found = false;
    while (!found) {
        const dirent* entry = ::readdir(proc);
        if (!entry) break;
        const std::string_view name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos || name == self) continue;
        // A program whose folder was replaced under it reads "<path> (deleted)": still inside.
        for (const char* what : {"/exe", "/cwd"}) {
            const auto target = link_target("/proc/" + std::string(name) + what);
            if (target && lies_inside(*target, root)) {
                found = true;
                break;
            }
        }
    }
    ::closedir(proc);
    return found;
}

}  // namespace zorbel
