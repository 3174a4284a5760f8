/*
 * Turns environment variables into run limits and flags, and owns the stop flag that the signal
 * handlers set and the waiting loops poll.
 */
#include "run_support.hpp"

#include <cstdlib>
#include <thread>

namespace tool_support {

std::atomic<bool> stop_requested{false};

std::optional<std::chrono::milliseconds> env_millis(const char* name) {
    const std::optional<std::string> v = env_text(name);
    if (!v || v->empty()) return std::nullopt;
    char* end = nullptr;
    long long ms = std::strtoll(v->c_str(), &end, 10);
    // Any trailing character rejects the whole value: "500" gives 500 ms, while "500ms" and "-1"
    // give none, so deadline_from_env sets no deadline.
    if (*end != '\0' || ms < 0) return std::nullopt;
    return std::chrono::milliseconds(ms);
}

Deadline deadline_from_env(const char* name) {
    if (auto life = env_millis(name)) return SteadyClock::now() + *life;
    return std::nullopt;
}

bool time_is_up(const Deadline& deadline) { return deadline && SteadyClock::now() >= *deadline; }

void wait_until_stopped(const Deadline& deadline) {
    while (!stop_requested && !time_is_up(deadline)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

bool env_flag(const char* name) { return env_text(name) == "1"; }

}  // namespace tool_support
