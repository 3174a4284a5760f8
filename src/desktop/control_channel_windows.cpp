#include "desktop/control_channel.hpp"

#include <chrono>
#include <thread>

#include "core/base/catalogue.hpp"
#include "core/base/utf8_text.hpp"
#include "desktop/socket_util_windows.hpp"

namespace zorbel {
namespace {

constexpr std::size_t MAX_COMMAND_BYTES = 64;
constexpr int LISTEN_BACKLOG = 128;

std::string read_command(SOCKET conn) {
    const DWORD timeout_ms = 2000;
    ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms), sizeof timeout_ms);
    char buf[MAX_COMMAND_BYTES];
    // One read only; an error or the timeout counts as an empty text.
    const int n = ::recv(conn, buf, sizeof buf, 0);
    return utf8_lossy(std::string_view(buf, n > 0 ? static_cast<std::size_t>(n) : 0));
}

void serve(int fd, ResultsTx tx, std::function<void()> bring_to_front) {
    const SOCKET listener = static_cast<SOCKET>(fd);
    for (;;) {
        const SOCKET conn = ::accept(listener, nullptr, nullptr);
        if (conn == INVALID_SOCKET) {
            const int err = ::WSAGetLastError();
            // A socket that no longer listens can never accept again: stop instead of spinning.
            if (err == WSAEINVAL || err == WSAENOTSOCK || err == WSANOTINITIALISED) break;
            // Out of buffers: give the system a moment rather than burn a core.
            if (err == WSAENOBUFS || err == WSAEMFILE) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        const std::string text = read_command(conn);
        // Posting also wakes the frame loop so the message is handled promptly.
        if (tx) tx->post(classify_control_text(text));
        if (bring_to_front) bring_to_front();
        ::closesocket(conn);
    }
    win::close_socket(fd);
}

}  // namespace

int bind_control_port() {
    const int fd = win::exclusive_tcp_socket();
    if (fd < 0) return -1;
    // Exclusive use: a second launcher can neither share nor take over the port while this one listens.
    const sockaddr_in addr = win::loopback_address(CONTROL_PORT);
    const SOCKET s = static_cast<SOCKET>(fd);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, LISTEN_BACKLOG) != 0) {
        win::close_socket(fd);
        return -1;
    }
    return fd;
}

void start_control_listener(int fd, ResultsTx tx, std::function<void()> bring_to_front) {
    std::thread(serve, fd, std::move(tx), std::move(bring_to_front)).detach();
}

bool send_control_command(std::string_view text) {
    const int fd = win::connect_loopback(CONTROL_PORT, 800);
    if (fd < 0) return false;
    const bool sent = win::send_all(fd, text);
    win::close_socket(fd);
    return sent;
}

}  // namespace zorbel
