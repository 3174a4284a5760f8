#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Process plumbing shared by the stand-in programs (fake game, fake chat). The system's calls are in
// run_support_linux.cpp and run_support_windows.cpp; text is UTF-8 on both.
namespace tool_support {

using SteadyClock = std::chrono::steady_clock;
using Deadline = std::optional<SteadyClock::time_point>;

// Set by SIGTERM/SIGINT; the main loop ends cleanly when it turns true.
extern std::atomic<bool> stop_requested;
void install_stop_handlers();

// The program's arguments, its own name first.
std::vector<std::string> arguments(int argc, char** argv);
// The folder holding the running program.
std::filesystem::path exe_dir();
long process_id();
// The environment variable; none when unset.
std::optional<std::string> env_text(const char* name);

// Loopback sockets travel as int on both systems (Windows hands out small socket values).
// A listening socket on 127.0.0.1:port, or -1 when the port is taken.
int hold_loopback_port(int port);
// True when the socket has something to read (or a connection to accept) within timeout_ms.
bool wait_readable(int fd, int timeout_ms);
int accept_connection(int listening_fd);
// Bytes read, 0 at the end, negative on an error.
long read_some(int fd, char* buffer, std::size_t size);
void close_socket(int fd);

// The environment variable as milliseconds, when set to a plain number.
std::optional<std::chrono::milliseconds> env_millis(const char* name);
bool env_flag(const char* name);

// Now plus the milliseconds in the environment variable; none (run until stopped) when unset.
Deadline deadline_from_env(const char* name);
bool time_is_up(const Deadline& deadline);
// Sleeps in short steps until a stop signal arrives or the deadline passes.
void wait_until_stopped(const Deadline& deadline);

// Appends one line to the file in one write, so lines of concurrent processes never mix.
void append_line(const std::string& file, const std::string& line);

}  // namespace tool_support
