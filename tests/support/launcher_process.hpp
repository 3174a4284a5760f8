#pragma once
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zorbel::test {

// What a finished launcher process left behind.
struct LauncherExit {
    bool ended = false;  // false: still running when the wait gave up (it was killed then)
    int status = -1;     // exit status when it ended normally
    std::string out;
    std::string err;
};

// Environment changes for a child: a value sets the variable, none removes it. A child inherits
// the test run's private HOME and XDG folders (support/private_home.cpp) unless a change names them.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// The real launcher binary as a child process with its standard output and error captured.
// The destructor kills it when it still runs.
class LauncherProcess {
public:
    LauncherProcess(const std::vector<std::string>& args, const EnvChanges& env);
    // Another program in its place: `command` is the program's path and its arguments, e.g. a
    // packaged launcher, or a launcher started through setpriv as another user.
    struct Command {
        std::vector<std::string> argv;
    };
    LauncherProcess(const Command& command, const EnvChanges& env);
    ~LauncherProcess();
    LauncherProcess(const LauncherProcess&) = delete;
    LauncherProcess& operator=(const LauncherProcess&) = delete;

    int pid() const { return pid_; }
    bool running();
    // Waits for the end; kills the process when `limit` passes first (a hang, not a slow run).
    LauncherExit wait(std::chrono::seconds limit = std::chrono::seconds(120));
    void kill();

private:
    void drain(int timeout_ms);
    int pid_ = -1;
#ifdef _WIN32
    void* process_ = nullptr;  // HANDLEs
    void* out_pipe_ = nullptr;
    void* err_pipe_ = nullptr;
#else
    int out_fd_ = -1;
    int err_fd_ = -1;
#endif
    std::optional<int> wait_status_;
    std::string out_;
    std::string err_;
};

// Runs the launcher to its end.
LauncherExit run_launcher(const std::vector<std::string>& args, const EnvChanges& env);
LauncherExit run_launcher(const LauncherProcess::Command& command, const EnvChanges& env);

// The top-level X window the process `pid` shows, as xwininfo names it ("0x…"), or none.
std::optional<std::string> x_window_of(int pid);
// Asks that window to close, as the title bar's close button does.
bool x_request_close(const std::string& window_id);
// True when that window is mapped on the screen.
bool x_window_viewable(const std::string& window_id);

}  // namespace zorbel::test
