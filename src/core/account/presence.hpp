#pragma once
#include <optional>

#include "core/account/account.hpp"
#include "core/app/clock.hpp"
#include "core/app/messages.hpp"
#include "core/app/results_channel.hpp"

namespace zorbel {

// Tells the API, about once a minute, that the player is here in the launcher while its window is
// on screen, and once that the player is leaving when it goes to the tray.
struct PresenceState {
    std::optional<TimePoint> last_here;  // when the last "here" report was started
};

enum class PresenceReport { None, Here, Leaving };

inline constexpr auto PRESENCE_INTERVAL = std::chrono::seconds(60);

// The per-frame decision; updates `last_here` and says which report (if any) to send now.
PresenceReport presence_step(PresenceState& state, bool hidden_in_tray, const Account& account, TimePoint now);

// The JSON body of a report ("app" first, then "leaving" for the leaving report).
Json presence_body(PresenceReport report);

// Sends the report through the API ("POST /v1/here", kind "here") with the account's credentials.
void send_presence(PresenceReport report, const Account& account, const ResultsTx& tx);

// presence_step followed by send_presence: what the frame loop calls once per frame.
void run_presence(PresenceState& state, bool hidden_in_tray, const Account& account, TimePoint now,
                  const ResultsTx& tx);

}  // namespace zorbel
