/*
 * Decides on each run whether a presence report is due, then sends it through api_request. The
 * optional last_here is both the interval timer and the sign that a "here" report still needs an
 * end.
 */
#include "core/account/api_requests.hpp"
#include "core/account/presence.hpp"

#include <chrono>

#include "core/base/http.hpp"

namespace zorbel {

PresenceReport presence_step(PresenceState& state, bool hidden_in_tray, const Account& account, TimePoint now) {
    if (!hidden_in_tray && account.complete()) {
        // Whole seconds: 59.9 s after the last report is still too early.
        if (state.last_here &&
            std::chrono::duration_cast<std::chrono::seconds>(now - *state.last_here) < PRESENCE_INTERVAL)
            return PresenceReport::None;
        // Counted from the decision, not the answer, so a failed request waits out the interval
        // too.
        state.last_here = now;
        return PresenceReport::Here;
    }
    // Hidden, or the account is incomplete: without an earlier "here" there is nothing to end.
    if (!state.last_here) return PresenceReport::None;
    // Clearing it keeps "leaving" to one report and lets a window shown again 5 s later report at
    // once.
    state.last_here.reset();
    // After a log-out there is nobody left to report as leaving.
    return account.id.empty() ? PresenceReport::None : PresenceReport::Leaving;
}

Json presence_body(PresenceReport report) {
    Json body = Json::object();
    body["app"] = "launcher";
    if (report == PresenceReport::Leaving) body["leaving"] = true;
    return body;
}

void send_presence(PresenceReport report, const Account& account, const ResultsTx& tx) {
    if (report == PresenceReport::None) return;
    api_request(tx, "here", "POST", "/v1/here", presence_body(report), ApiCredentials{account.id, account.token});
}

void run_presence(PresenceState& state, bool hidden_in_tray, const Account& account, TimePoint now,
                  const ResultsTx& tx) {
    send_presence(presence_step(state, hidden_in_tray, account, now), account, tx);
}

}  // namespace zorbel
