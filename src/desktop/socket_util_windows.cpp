/*
 * Makes and uses loopback TCP sockets through Winsock, which is started on first need by
 * exclusive_tcp_socket. connect_loopback builds on that socket and returns it in blocking mode for
 * send_all, and close_socket ends its life.
 */
#include "desktop/socket_util_windows.hpp"

#include <windows.h>

#include <mutex>

namespace zorbel::win {

bool winsock_ready() {
    // The static initialiser runs once even when threads race for it, and a failed start is
    // remembered rather than tried again.
    static const bool ready = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

sockaddr_in loopback_address(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = ::htons(port);
    addr.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    return addr;
}

int exclusive_tcp_socket() {
    if (!winsock_ready()) return -1;
    const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return -1;
    const BOOL one = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    return static_cast<int>(s);
}

int connect_loopback(std::uint16_t port, int timeout_ms) {
    const int fd = exclusive_tcp_socket();
    if (fd < 0) return -1;
    const SOCKET s = static_cast<SOCKET>(fd);
    u_long nonblocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonblocking);
    const sockaddr_in addr = loopback_address(port);
    bool connected = ::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    // A non-blocking connect normally reports WSAEWOULDBLOCK and finishes later. select puts a
    // finished connection in the writable set and a refused one in the failed set, so watching
    // both ends the wait early on a refusal.
    if (!connected && ::WSAGetLastError() == WSAEWOULDBLOCK) {
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        // 1500 ms becomes 1 s and 500000 microseconds.
        timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
        connected = ::select(0, nullptr, &writable, &failed, &tv) > 0 && FD_ISSET(s, &writable);
    }
    if (!connected) {
        ::closesocket(s);
        return -1;
    }
    // Back to blocking for the plain writes that follow.
    nonblocking = 0;
    ::ioctlsocket(s, FIONBIO, &nonblocking);
    return fd;
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // send takes its length as an int, so larger buffers go out in pieces of at most 1 GiB.
        const int chunk = bytes.size() > (1u << 30) ? (1 << 30) : static_cast<int>(bytes.size());
        const int n = ::send(static_cast<SOCKET>(fd), bytes.data(), chunk, 0);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void close_socket(int fd) {
    // A negative value means no socket, so the result of a failed connect can be passed here.
    if (fd >= 0) ::closesocket(static_cast<SOCKET>(fd));
}

}  // namespace zorbel::win
