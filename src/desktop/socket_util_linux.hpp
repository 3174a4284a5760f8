#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <string_view>

namespace zorbel {

// 127.0.0.1:port.
sockaddr_in loopback_address(std::uint16_t port);

// Connects to 127.0.0.1:port within timeout_ms; the connected socket (close-on-exec), or -1.
int connect_loopback(std::uint16_t port, int timeout_ms);

// Writes all bytes without raising SIGPIPE; false on any error.
bool send_all(int fd, std::string_view bytes);

}  // namespace zorbel
