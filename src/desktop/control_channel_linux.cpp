#include "desktop/control_channel.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "core/base/catalogue.hpp"
#include "core/base/utf8_text.hpp"
#include "desktop/socket_util_linux.hpp"

namespace zorbel {
namespace {

constexpr std::size_t MAX_COMMAND_BYTES = 64;
constexpr int LISTEN_BACKLOG = 128;

std::string read_command(int conn) {
    timeval tv{};
    tv.tv_sec = 2;
    ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[MAX_COMMAND_BYTES];
    // One read only; an error or the timeout counts as an empty text.
    const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
    return utf8_lossy(std::string_view(buf, n > 0 ? static_cast<std::size_t>(n) : 0));
}

void serve(int fd, ResultsTx tx, std::function<void()> bring_to_front) {
    for (;;) {
        const int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) {
            // A socket that no longer listens can never accept again: stop instead of spinning.
            if (errno == EINVAL || errno == EBADF || errno == ENOTSOCK) break;
            // Out of descriptors or memory: give the system a moment rather than burn a core.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        const std::string text = read_command(conn);
        // Posting also wakes the frame loop so the message is handled promptly.
        if (tx) tx->post(classify_control_text(text));
        if (bring_to_front) bring_to_front();
        ::close(conn);
    }
    ::close(fd);
}

}  // namespace

int bind_control_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Lets a restart bind while old connections sit in TIME_WAIT; on Linux it never lets a second
    // socket bind while this one listens, so the single-instance rule holds.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in addr = loopback_address(CONTROL_PORT);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, LISTEN_BACKLOG) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void start_control_listener(int fd, ResultsTx tx, std::function<void()> bring_to_front) {
    std::thread(serve, fd, std::move(tx), std::move(bring_to_front)).detach();
}

bool send_control_command(std::string_view text) {
    const int fd = connect_loopback(CONTROL_PORT, 800);
    if (fd < 0) return false;
    const bool sent = send_all(fd, text);
    ::close(fd);
    return sent;
}

}  // namespace zorbel
