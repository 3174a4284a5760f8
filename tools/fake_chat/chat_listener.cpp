/*
 * Holds a loopback port and serves its connections one at a time on a background thread, which
 * also runs the callback.
 */
#include "chat_listener.hpp"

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

// The join comes before the close because serve() still uses fd_ until it returns. A second call,
// such as the destructor's, finds nothing left to do.
void ChatListener::stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) tool_support::close_socket(fd_);
    fd_ = -1;
}

void ChatListener::serve() {
    while (running_) {
        // The 100 ms limit makes the loop look at running_ again, so stop() isn't stuck waiting
        // for a connection.
        if (!tool_support::wait_readable(fd_, 100)) continue;
        const int conn = tool_support::accept_connection(fd_);
        if (conn < 0) continue;
        // A sender writes a few bytes and closes; one that stalls is given up on after a second.
        std::string text;
        char buf[64];
        while (text.size() < 64) {
            if (!tool_support::wait_readable(conn, 1000)) break;
            const long n = tool_support::read_some(conn, buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, static_cast<std::size_t>(n));
            if (text.find('\n') != std::string::npos) break;
        }
        tool_support::close_socket(conn);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (text == "show" && on_show_) on_show_();
    }
}

}  // namespace fake_chat
