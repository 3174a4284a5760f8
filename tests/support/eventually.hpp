#pragma once
#include <chrono>
#include <thread>

namespace zorbel::test {

// Waits up to `limit` for something a real process or thread brings about; a broken program then
// fails the test instead of hanging it.
template <class F>
bool eventually(F&& condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < give_up) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

}  // namespace zorbel::test
