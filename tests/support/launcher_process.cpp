/*
 * Starts a child with posix_spawn, collects its output through two pipes and finds or closes its X
 * window. wait alternates between running, which reaps the child without blocking, and drain,
 * which empties the pipes so that a child with much output does not block on a full one.
 * wait_status_ is the shared record that the child is gone: once it is set, no further waitpid or
 * signal goes to that pid. The X helpers work apart from the class, two of them by reading the
 * text of xwininfo and xprop.
 */
#include "support/launcher_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <sstream>
#include <stdexcept>

// Last: Xlib defines short macro names.
#include <X11/Xlib.h>

extern char** environ;

namespace zorbel::test {

namespace {

// Inherited entries that a change names are dropped first, so a variable that is set again does
// not appear twice and one without a value is gone.
std::vector<std::string> child_environment(const EnvChanges& changes) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        if (!changes.count(name)) out.push_back(entry);
    }
    for (const auto& [name, value] : changes)
        if (value) out.push_back(name + "=" + *value);
    return out;
}

// The pointers lead into the strings of `texts`, which must outlive them and stay unchanged; the
// null at the end is what posix_spawn stops at.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

std::string command_output(const std::string& command) {
    std::string out;
    if (FILE* f = popen(command.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
        pclose(f);
    }
    return out;
}

}  // namespace

LauncherProcess::LauncherProcess(const std::vector<std::string>& args, const EnvChanges& env)
    : LauncherProcess(Command{[&] {
                          std::vector<std::string> argv{ZORBEL_LAUNCHER_EXE};
                          argv.insert(argv.end(), args.begin(), args.end());
                          return argv;
                      }()},
                      env) {}

LauncherProcess::LauncherProcess(const Command& command, const EnvChanges& env) {
    int out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the four pipe ends out of the child; the copies that dup2 makes as 1 and
    // 2 do not carry the flag.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

    std::vector<std::string> argv_text = command.argv;
    std::vector<std::string> env_text = child_environment(env);
    std::vector<char*> argv = pointers(argv_text);
    std::vector<char*> envp = pointers(env_text);
    const int rc = posix_spawn(&pid_, argv_text.at(0).c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up its write ends; while it held them, the pipes could not report their end
    // after the child is gone.
    close(out_pipe[1]);
    close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
    // posix_spawn returns the error number itself, so strerror gets rc and not errno.
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(rc));
    }
}

LauncherProcess::~LauncherProcess() {
    kill();
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
}

// One round reads at most 4096 bytes from each pipe, and only from one that poll marked, so read
// does not block. POLLHUP counts too, because an ended child may have left bytes behind.
void LauncherProcess::drain(int timeout_ms) {
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (poll(fds, 2, timeout_ms) <= 0) return;
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        const ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n > 0) (i == 0 ? out_ : err_).append(buf, static_cast<std::size_t>(n));
    }
}

bool LauncherProcess::running() {
    if (wait_status_ || pid_ < 0) return false;
    int status = 0;
    // A successful waitpid reaps the child, after which the system may reuse its pid, so the
    // status is kept and not asked for again.
    if (waitpid(pid_, &status, WNOHANG) == pid_) wait_status_ = status;
    return !wait_status_;
}

LauncherExit LauncherProcess::wait(std::chrono::seconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (running() && std::chrono::steady_clock::now() < give_up) drain(50);
    LauncherExit result;
    // Set before the kill below, so a child stopped at the limit is reported as not ended. The
    // twenty rounds afterwards can take 20 x 4096 = 81920 bytes from each pipe, more than the
    // 65536 a Linux pipe holds by default.
    result.ended = !running();
    if (!result.ended) kill();
    // The pipes hold whatever was written last; read them to the end.
    for (int i = 0; i < 20; ++i) drain(10);
    // A child ended by a signal has no exit status and keeps -1, which run_until_killed relies on.
    if (wait_status_ && WIFEXITED(*wait_status_)) result.status = WEXITSTATUS(*wait_status_);
    result.out = out_;
    result.err = err_;
    return result;
}

void LauncherProcess::kill() {
    if (!running()) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    if (waitpid(pid_, &status, 0) == pid_) wait_status_ = status;
}

LauncherExit run_launcher(const std::vector<std::string>& args, const EnvChanges& env) {
    LauncherProcess process(args, env);
    return process.wait();
}

LauncherExit run_launcher(const LauncherProcess::Command& command, const EnvChanges& env) {
    LauncherProcess process(command, env);
    return process.wait();
}

std::optional<std::string> x_window_of(int pid) {
    std::istringstream lines(command_output("xwininfo -root -children 2>/dev/null"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string id;
        words >> id;
        // Headings and other text are passed over, and just hex ids such as 0x1c00007 reach the
        // shell command below.
        if (id.rfind("0x", 0) != 0 || id.find_first_not_of("0123456789abcdefx") != std::string::npos) continue;
        // Toolkits also make tiny helper windows under the same process id (GTK's client leader).
        static const std::regex size(R"(\s(\d+)x(\d+)[+-])");
        std::smatch m;
        // From " 800x600+0+0" the groups are 800 and 600; a window under 100 either way is
        // skipped.
        if (!std::regex_search(line, m, size) || std::stoi(m[1]) < 100 || std::stoi(m[2]) < 100) continue;
        const std::string prop = command_output("xprop -id " + id + " _NET_WM_PID 2>/dev/null");
        const auto eq = prop.find("= ");
        // The property reads like "_NET_WM_PID(CARDINAL) = 4711"; a window without it has no "= "
        // and is passed over.
        if (eq != std::string::npos && std::atoi(prop.c_str() + eq + 2) == pid) return id;
    }
    return std::nullopt;
}

bool x_request_close(const std::string& window_id) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    const Window window = std::stoul(window_id, nullptr, 16);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With no event mask the event goes to the client that created the window. True means it was
    // sent, not that the window has closed.
    const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
    XCloseDisplay(display);
    return sent;
}

bool x_window_viewable(const std::string& window_id) {
    return command_output("xwininfo -id " + window_id + " 2>/dev/null").find("IsViewable") != std::string::npos;
}

}  // namespace zorbel::test
