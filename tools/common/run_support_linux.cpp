/*
 * Implements the shared process, socket and log calls on POSIX. Descriptors are opened
 * close-on-exec, so a child program can't keep a port or log file open after this process lets go
 * of it.
 */
#include "run_support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace tool_support {

namespace {
// Does no more than store to an atomic, because very little is allowed inside a signal handler;
// the polling loops do the actual shutdown.
void on_stop(int) { stop_requested = true; }
}  // namespace

void install_stop_handlers() {
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

std::vector<std::string> arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

std::filesystem::path exe_dir() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path(ec) : exe.parent_path();
}

long process_id() { return static_cast<long>(::getpid()); }

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

int hold_loopback_port(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Lets a restarted program bind while old connections on the port are still in TIME_WAIT; a
    // live listener still makes bind fail.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool wait_readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    // A timeout (0) and an error (-1) both count as not readable. A hang-up counts as readable,
    // and the read that follows then reports the end.
    return ::poll(&p, 1, timeout_ms) > 0;
}

int accept_connection(int listening_fd) { return ::accept4(listening_fd, nullptr, nullptr, SOCK_CLOEXEC); }

long read_some(int fd, char* buffer, std::size_t size) { return static_cast<long>(::read(fd, buffer, size)); }

void close_socket(int fd) { ::close(fd); }

void append_line(const std::string& file, const std::string& line) {
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // The newline is joined on first so that a single O_APPEND write carries the whole line.
    std::string out = line + "\n";
    [[maybe_unused]] auto n = ::write(fd, out.data(), out.size());
    ::close(fd);
}

}  // namespace tool_support
