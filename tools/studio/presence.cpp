/*
 * Keeps the latest report time per app and account, so repeated reports by one account count once.
 * Stale entries are removed only when online() is asked.
 */
#include "presence.hpp"

namespace studio {

void Presence::here(const std::string& app, const std::string& account_id, bool leaving) {
    std::lock_guard lock(mutex_);
    if (leaving) seen_[app].erase(account_id);
    else seen_[app][account_id] = Clock::now();
}

nlohmann::json Presence::online() {
    nlohmann::json games = {{"orvak", 1342}, {"drenn", 17}, {"sulvo", 268}, {"kettram", 41}, {"plix", 903}, {"movarr", 6}};
    std::uint64_t launcher = 0;
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    for (auto& [app, accounts] : seen_) {
        std::erase_if(accounts, [&](const auto& entry) { return now - entry.second >= kFresh; });
        if (app == "launcher") {
            launcher = accounts.size();
        } else if (!accounts.empty()) {
            // An app without a demo number starts from 0; two live "plix" accounts make 903 + 2 =
            // 905.
            std::uint64_t base = games.contains(app) ? games[app].get<std::uint64_t>() : 0;
            games[app] = base + accounts.size();
        }
    }
    return {{"games", games}, {"launcher", launcher}};
}

}  // namespace studio
