/*
 * Probes a loopback port by briefly binding and listening on it, and sends the chat app a one-word
 * message over a connection that is closed right after.
 */
#include "desktop/ports.hpp"

#include "core/base/catalogue.hpp"
#include "desktop/socket_util_windows.hpp"

namespace zorbel {

bool port_in_use(std::uint16_t port) {
    const int fd = win::exclusive_tcp_socket();
    if (fd < 0) return true;  // cannot tell; a held port is the safer answer
    const sockaddr_in addr = win::loopback_address(port);
    const SOCKET s = static_cast<SOCKET>(fd);
    // The port counts as free only when both bind and listen succeed.
    const bool free = ::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && ::listen(s, 1) == 0;
    win::close_socket(fd);
    return !free;
}

void notify_chat_show() {
    const int fd = win::connect_loopback(CHAT_PORT, 500);
    if (fd < 0) return;
    win::send_all(fd, "show");
    win::close_socket(fd);
}

}  // namespace zorbel
