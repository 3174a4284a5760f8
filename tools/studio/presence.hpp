#pragma once
#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace studio {

// Who reported "here" recently, per app, plus fixed demo numbers so that the player counts look alive.
class Presence {
public:
    using Clock = std::chrono::steady_clock;
    // A report older than this no longer counts (reports come about once a minute).
    static constexpr std::chrono::seconds kFresh{150};

    void here(const std::string& app, const std::string& account_id, bool leaving);
    // {"games": {id: demo count + live reports}, "launcher": live launcher reports}
    nlohmann::json online();

private:
    std::mutex mutex_;
    std::map<std::string, std::map<std::string, Clock::time_point>> seen_;
};

}  // namespace studio
