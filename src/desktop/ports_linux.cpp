#include "desktop/ports.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>


#include "core/base/catalogue.hpp"
#include "desktop/socket_util_linux.hpp"

namespace zorbel {

bool port_in_use(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;  // cannot tell; a held port is the safer answer
    // Same options as a real listener, so a port left only in TIME_WAIT by an ended game counts as free.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in addr = loopback_address(port);
    const bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0;
    ::close(fd);
    return !free;
}

void notify_chat_show() {
    const int fd = connect_loopback(CHAT_PORT, 500);
    if (fd < 0) return;
    send_all(fd, "show");
    ::close(fd);
}

}  // namespace zorbel
