#pragma once
// Winsock for the launcher's loopback sockets. Sockets travel as int like on Linux: Windows hands
// out small socket values, and -1 is "none" on both.
#include <winsock2.h>

#include <cstdint>
#include <string_view>

namespace zorbel::win {

// Starts Winsock once per process; false when it cannot be used.
bool winsock_ready();

// 127.0.0.1:port.
sockaddr_in loopback_address(std::uint16_t port);

// A TCP socket that no other socket can share a port with (SO_EXCLUSIVEADDRUSE; Windows would let
// SO_REUSEADDR take over a listening port), not inherited by children; -1 on failure.
int exclusive_tcp_socket();

// Connects to 127.0.0.1:port within timeout_ms; the connected socket, or -1.
int connect_loopback(std::uint16_t port, int timeout_ms);

// Writes all bytes; false on any error.
bool send_all(int fd, std::string_view bytes);

void close_socket(int fd);

}  // namespace zorbel::win
