#pragma once
#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace studio {

// The answer of an account operation: 200 with a body, or an HTTP status with a player-facing error.
struct AccountResult {
    bool ok = false;
    int status = 200;
    std::string error;
    nlohmann::json body = nlohmann::json::object();
};

struct Session {
    std::string id;
    std::string name;
};

// Player accounts. Kept in DATA/accounts.json (whole-file writes through a temporary file and a
// rename) when a data folder is given. Passwords, tokens and recovery codes are stored only as
// salted PBKDF2 or SHA-256 digests.
class AccountStore {
public:
    using Clock = std::chrono::steady_clock;

    AccountStore(std::optional<std::filesystem::path> data_dir, int pbkdf2_iterations);

    // Reads the accounts file. A damaged file is moved aside to "accounts.json.bad" and the store
    // starts empty; the returned text says so (empty when all went well).
    std::string load();

    AccountResult signup(const std::string& name, const std::string& password);
    AccountResult login(const std::string& name, const std::string& password);
    // "Bearer ID.TOKEN": the session, or none when the header names no live token.
    std::optional<Session> authenticate(const std::string& authorization);
    void logout(const std::string& authorization);
    // Banning also ends every session of the account.
    AccountResult set_banned(const std::string& name, bool banned, const std::string& reason);

    static bool valid_name(const std::string& name);

    // Failed log-ins allowed per name within the window, before further tries answer 429.
    static constexpr int kMaxFailures = 5;
    static constexpr std::chrono::seconds kFailureWindow{60};

private:
    struct Account {
        std::string id;
        std::string name;
        std::string salt;  // hex
        int iterations = 0;
        std::string hash;  // hex
        std::string recovery_hash;
        bool banned = false;
        std::string ban_reason;
        std::vector<std::string> token_hashes;
    };

    Account* find_by_name(const std::string& name);
    Account* find_by_id(const std::string& id);
    bool rate_limited(const std::string& key, Clock::time_point now);
    std::string issue_token(Account& account);
    bool save();

    std::optional<std::filesystem::path> file_;
    int iterations_;
    std::mutex mutex_;
    std::vector<Account> accounts_;
    std::map<std::string, std::deque<Clock::time_point>> failures_;
};

}  // namespace studio
