/*
 * Implements the shared process, socket and log calls with Win32 and Winsock. Text is UTF-8 for
 * callers and UTF-16 for the system, so names, paths and arguments pass through widen and narrow
 * at this boundary. Sockets are cast between SOCKET and int in the same way, with -1 standing for
 * failure.
 */
#include "run_support.hpp"

#include <winsock2.h>  // before windows.h, as Winsock wants
#include <windows.h>
#include <shellapi.h>

#include <csignal>
#include <cstdio>
#include <cstdint>

namespace tool_support {

namespace {

void on_stop(int) { stop_requested = true; }

std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    // The first call only measures and the second fills the buffer. The length is passed
    // explicitly, so n counts no terminator and the result has no stray null at its end.
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(const std::wstring& utf16) {
    if (utf16.empty()) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                                        nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr,
                              nullptr);
    return out;
}

}  // namespace

void install_stop_handlers() {
    std::signal(SIGTERM, on_stop);
    std::signal(SIGINT, on_stop);
}

// main()'s arguments come in the system's code page: the command line is read again as UTF-16.
std::vector<std::string> arguments(int, char**) {
    // The result is empty when the command line can't be split, so callers can't count on the
    // program name being there.
    std::vector<std::string> args;
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide) return args;
    for (int i = 0; i < count; ++i) args.push_back(narrow(wide[i]));
    ::LocalFree(wide);
    return args;
}

std::filesystem::path exe_dir() {
    // 32768 characters is about the longest path Windows supports. A result that fills the buffer
    // means the path was cut, and it is treated like a failure: the current folder is used
    // instead.
    std::wstring buffer(32768, L'\0');
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    std::error_code ec;
    if (n == 0 || n >= buffer.size()) return std::filesystem::current_path(ec);
    buffer.resize(n);
    return std::filesystem::path(buffer).parent_path();
}

long process_id() { return static_cast<long>(::GetCurrentProcessId()); }

std::optional<std::string> env_text(const char* name) {
    const wchar_t* v = ::_wgetenv(widen(name).c_str());
    if (!v) return std::nullopt;
    return narrow(v);
}

int hold_loopback_port(int port) {
    // Winsock must be started before any socket call. The static initialiser does this once, even
    // with several threads calling, and a failure is remembered for later calls.
    static const bool ready = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!ready) return -1;
    // The handle is not inheritable, so a child process can't keep the port held after this one
    // closes it.
    const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return -1;
    // Like a game on Windows: no other socket may take the port over while it is held.
    BOOL one = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 8) != 0) {
        ::closesocket(s);
        return -1;
    }
    return static_cast<int>(s);
}

bool wait_readable(int fd, int timeout_ms) {
    WSAPOLLFD p{static_cast<SOCKET>(fd), POLLRDNORM, 0};
    return ::WSAPoll(&p, 1, timeout_ms) > 0;
}

int accept_connection(int listening_fd) {
    const SOCKET s = ::accept(static_cast<SOCKET>(listening_fd), nullptr, nullptr);
    // INVALID_SOCKET is an unsigned value, so it is mapped explicitly to the -1 that callers test
    // for with "< 0".
    return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}

long read_some(int fd, char* buffer, std::size_t size) {
    return ::recv(static_cast<SOCKET>(fd), buffer, static_cast<int>(size), 0);
}

void close_socket(int fd) { ::closesocket(static_cast<SOCKET>(fd)); }

void append_line(const std::string& file, const std::string& line) {
    // Binary mode keeps "\n" as one byte; text mode would write "\r\n" and the log would differ
    // from the one on Linux.
    std::FILE* f = ::_wfopen(widen(file).c_str(), L"ab");
    if (!f) return;
    const std::string out = line + "\n";
    std::fwrite(out.data(), 1, out.size(), f);
    std::fclose(f);
}

}  // namespace tool_support
