#pragma once
#include <chrono>
#include <functional>

namespace zorbel {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Duration = Clock::duration;

// Monotonic time source; tests replace it to step through timers without waiting.
using NowFn = std::function<TimePoint()>;

inline TimePoint real_now() { return Clock::now(); }

inline Duration seconds_f(double s) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}

}  // namespace zorbel
