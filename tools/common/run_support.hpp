#pragma once
#include <atomic>
#include <chrono>
#include <optional>
#include <string>

// Process plumbing shared by the stand-in programs (fake game, fake chat).
namespace tool_support {

using SteadyClock = std::chrono::steady_clock;
using Deadline = std::optional<SteadyClock::time_point>;

// Set by SIGTERM/SIGINT; the main loop ends cleanly when it turns true.
extern std::atomic<bool> stop_requested;
void install_stop_handlers();

// A listening socket on 127.0.0.1:port, or -1 when the port is taken.
int hold_loopback_port(int port);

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
