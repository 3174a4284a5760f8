#include "chat_listener.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "run_support.hpp"

namespace fake_chat {

bool ChatListener::start(std::function<void()> on_show, int port) {
    fd_ = tool_support::hold_loopback_port(port);
    if (fd_ < 0) return false;
    on_show_ = std::move(on_show);
    running_ = true;
    thread_ = std::thread([this] { serve(); });
    return true;
}

void ChatListener::stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void ChatListener::serve() {
    while (running_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) continue;
        // A sender writes a few bytes and closes; one that stalls is given up on after a second.
        std::string text;
        char buf[64];
        while (text.size() < 64) {
            pollfd c{conn, POLLIN, 0};
            if (::poll(&c, 1, 1000) <= 0) break;
            ssize_t n = ::read(conn, buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, static_cast<std::size_t>(n));
            if (text.find('\n') != std::string::npos) break;
        }
        ::close(conn);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (text == "show" && on_show_) on_show_();
    }
}

}  // namespace fake_chat
