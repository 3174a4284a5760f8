#include "run_support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <thread>

namespace tool_support {

std::atomic<bool> stop_requested{false};

namespace {
void on_stop(int) { stop_requested = true; }
}  // namespace

void install_stop_handlers() {
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

int hold_loopback_port(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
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

std::optional<std::chrono::milliseconds> env_millis(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    char* end = nullptr;
    long long ms = std::strtoll(v, &end, 10);
    if (*end != '\0' || ms < 0) return std::nullopt;
    return std::chrono::milliseconds(ms);
}

Deadline deadline_from_env(const char* name) {
    if (auto life = env_millis(name)) return SteadyClock::now() + *life;
    return std::nullopt;
}

bool time_is_up(const Deadline& deadline) { return deadline && SteadyClock::now() >= *deadline; }

void wait_until_stopped(const Deadline& deadline) {
    while (!stop_requested && !time_is_up(deadline)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

bool env_flag(const char* name) {
    const char* v = std::getenv(name);
    return v && std::string(v) == "1";
}

void append_line(const std::string& file, const std::string& line) {
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string out = line + "\n";
    [[maybe_unused]] auto n = ::write(fd, out.data(), out.size());
    ::close(fd);
}

}  // namespace tool_support
