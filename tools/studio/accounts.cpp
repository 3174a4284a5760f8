/*
 * Keeps player accounts in memory, guarded by one mutex, and mirrors them to a JSON file when a
 * data folder is given. Signup and login derive a password hash outside the lock, then retake it
 * to check and change the accounts, and hand out a token of which only the hash is stored. Later
 * requests present id and token together, which authenticate matches against those hashes. Changes
 * are written out by save() while the lock is held, and load() replaces whatever is in memory, so
 * it belongs before the first request.
 */
#include "accounts.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "crypto_util.hpp"

namespace studio {
namespace fs = std::filesystem;

namespace {

// The parameter is unsigned char because tolower is undefined for negative values, which bytes
// above 127 would be as plain char.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

AccountResult refuse(int status, std::string error) {
    AccountResult r;
    r.status = status;
    r.error = std::move(error);
    r.body = {{"error", r.error}};
    return r;
}

std::string recovery_code() {
    // No 0/O or 1/I: the code is read off the screen and typed in by hand.
    static const char* alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string bytes = random_bytes(16), code;
    // Sixteen random bytes give four groups of four characters. The alphabet has exactly 32
    // characters and 256 is a multiple of 32, so each is equally likely; a byte of 200 gives index
    // 8, "J".
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i && i % 4 == 0) code.push_back('-');
        code.push_back(alphabet[static_cast<unsigned char>(bytes[i]) % 32]);
    }
    return code;
}

std::string text_of(const nlohmann::json& o, const char* key) {
    return o.contains(key) && o[key].is_string() ? o[key].get<std::string>() : std::string();
}

// Caps the input to password hashing. Signup refuses anything longer; login hashes only the first
// 1024 bytes and then refuses as for a wrong password.
constexpr std::size_t kMaxPassword = 1024;

}  // namespace

AccountStore::AccountStore(std::optional<fs::path> data_dir, int pbkdf2_iterations)
    : iterations_(std::max(1, pbkdf2_iterations)) {
    if (data_dir) file_ = *data_dir / "accounts.json";
}

bool AccountStore::valid_name(const std::string& name) {
    if (name.size() < 3 || name.size() > 16) return false;
    return std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

std::string AccountStore::load() {
    std::lock_guard lock(mutex_);
    accounts_.clear();
    if (!file_) return {};
    std::error_code ec;
    if (!fs::exists(*file_, ec)) return {};
    std::ifstream in(*file_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto doc = nlohmann::json::parse(text.str(), nullptr, false);
    std::vector<Account> loaded;
    bool good = doc.is_object() && doc.contains("accounts") && doc["accounts"].is_array();
    if (good) {
        for (const auto& a : doc["accounts"]) {
            if (!a.is_object()) continue;
            Account acc;
            acc.id = text_of(a, "id");
            acc.name = text_of(a, "name");
            acc.salt = text_of(a, "salt");
            acc.hash = text_of(a, "hash");
            acc.recovery_hash = text_of(a, "recovery_hash");
            // A missing or non-integer count becomes 0, which makes the check below drop the
            // account, since its hash couldn't be recomputed.
            acc.iterations = a.contains("iterations") && a["iterations"].is_number_integer() ? a["iterations"].get<int>() : 0;
            acc.banned = a.contains("banned") && a["banned"].is_boolean() && a["banned"].get<bool>();
            acc.ban_reason = text_of(a, "ban_reason");
            if (a.contains("token_hashes") && a["token_hashes"].is_array())
                for (const auto& t : a["token_hashes"])
                    if (t.is_string()) acc.token_hashes.push_back(t.get<std::string>());
            // One unusable entry is skipped on its own; only a file without an "accounts" array
            // counts as damaged.
            if (acc.id.empty() || !valid_name(acc.name) || acc.hash.empty() || acc.iterations <= 0) continue;
            loaded.push_back(std::move(acc));
        }
    }
    if (!good) {
        // Moved away so that the next save() doesn't overwrite content someone may still want to
        // repair.
        fs::rename(*file_, fs::path(file_->string() + ".bad"), ec);
        return "accounts file " + file_->string() + " is damaged; moved aside, starting with no accounts";
    }
    accounts_ = std::move(loaded);
    return {};
}

// Callers hold mutex_, so the list can't change while it is being written. Without a file the
// store lives in memory only and saving counts as success.
bool AccountStore::save() {
    if (!file_) return true;
    nlohmann::json list = nlohmann::json::array();
    for (const auto& a : accounts_)
        list.push_back({{"id", a.id},
                        {"name", a.name},
                        {"salt", a.salt},
                        {"iterations", a.iterations},
                        {"hash", a.hash},
                        {"recovery_hash", a.recovery_hash},
                        {"banned", a.banned},
                        {"ban_reason", a.ban_reason},
                        {"token_hashes", a.token_hashes}});
    std::error_code ec;
    fs::create_directories(file_->parent_path(), ec);
    // The new content goes to a side file that then replaces the real one by rename, so a failed
    // or interrupted write leaves the previous accounts in place.
    fs::path tmp = file_->string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << nlohmann::json{{"version", 1}, {"accounts", list}}.dump(1);
        out.flush();
        if (!out) return false;
    }
    fs::rename(tmp, *file_, ec);
    return !ec;
}

// Ignores case, so "Anna" and "anna" are one account. The pointer leads into accounts_ and is good
// only while the lock is held and no account is added.
AccountStore::Account* AccountStore::find_by_name(const std::string& name) {
    auto key = lower(name);
    for (auto& a : accounts_)
        if (lower(a.name) == key) return &a;
    return nullptr;
}

AccountStore::Account* AccountStore::find_by_id(const std::string& id) {
    for (auto& a : accounts_)
        if (a.id == id) return &a;
    return nullptr;
}

// Failures are appended at the back, so expired ones are dropped from the front before counting.
// The caller holds mutex_.
bool AccountStore::rate_limited(const std::string& key, Clock::time_point now) {
    auto& times = failures_[key];
    while (!times.empty() && now - times.front() >= kFailureWindow) times.pop_front();
    return times.size() >= static_cast<std::size_t>(kMaxFailures);
}

// Only the hash is kept, so the returned token can't be read back later. The caller must hold the
// lock if the account is in the store, and must save afterwards.
std::string AccountStore::issue_token(Account& account) {
    std::string token = random_hex(24);
    account.token_hashes.push_back(sha256_hex(token));
    // A player has a handful of devices at most; the oldest sessions go first.
    if (account.token_hashes.size() > 20) account.token_hashes.erase(account.token_hashes.begin());
    return token;
}

AccountResult AccountStore::signup(const std::string& name, const std::string& password) {
    if (!valid_name(name)) return refuse(400, "A name has 3 to 16 letters, digits or _.");
    if (password.size() < 8) return refuse(400, "The password needs at least 8 characters.");
    if (password.size() > kMaxPassword) return refuse(400, "The password is too long.");
    // The slow derivation happens before the lock is taken, so other requests aren't held up by
    // it.
    std::string salt = random_bytes(16);
    std::string hash = pbkdf2_sha256_hex(password, salt, iterations_);
    std::string recovery = recovery_code();

    std::lock_guard lock(mutex_);
    // Checked under the same lock that covers the insertion, so of two simultaneous signups for
    // one name only the first succeeds.
    if (find_by_name(name)) return refuse(409, "That name is taken.");
    Account acc;
    do acc.id = random_hex(8);
    while (find_by_id(acc.id));
    acc.name = name;
    // The derivation uses the raw salt bytes; they are stored as hex because JSON text can't hold
    // arbitrary bytes. login decodes them again.
    acc.salt = hex_encode(salt);
    acc.iterations = iterations_;
    acc.hash = hash;
    acc.recovery_hash = sha256_hex(recovery);
    std::string token = issue_token(acc);
    accounts_.push_back(acc);
    if (!save()) {
        // The lock is still held, so the last account is the one just added and memory matches the
        // file again.
        accounts_.pop_back();
        return refuse(500, "The account couldn't be saved.");
    }
    AccountResult r;
    r.ok = true;
    // The recovery code leaves in plain form only here; the account keeps just its hash.
    r.body = {{"id", acc.id}, {"token", token}, {"name", acc.name}, {"recovery", recovery}};
    return r;
}

AccountResult AccountStore::login(const std::string& name, const std::string& password) {
    const auto now = Clock::now();
    const std::string key = lower(name);
    std::string salt_hex, hash;
    int iterations = 0;
    {
        // This block copies what the derivation needs and releases the lock at its end. No Account
        // pointer is carried across the gap, because the list may change meanwhile.
        std::lock_guard lock(mutex_);
        if (rate_limited(key, now)) return refuse(429, "Too many tries. Wait a minute.");
        if (Account* a = find_by_name(name)) {
            salt_hex = a->salt;
            hash = a->hash;
            iterations = a->iterations;
        }
    }
    std::string salt = hex_decode(salt_hex);
    // Unknown names cost the same work as known ones, so timing does not tell which names exist.
    std::string given = pbkdf2_sha256_hex(password.substr(0, kMaxPassword), salt, iterations > 0 ? iterations : iterations_);

    std::lock_guard lock(mutex_);
    Account* a = find_by_name(name);
    // The account is looked up again and its hash compared with the copy, so a change made during
    // the derivation fails the login. An empty hash means the name was unknown at the first look,
    // even if it has been signed up since.
    if (!a || hash.empty() || password.size() > kMaxPassword || !equal_in_constant_time(given, hash) || a->hash != hash) {
        failures_[key].push_back(now);
        return refuse(401, "Wrong name or password.");
    }
    failures_.erase(key);
    // Tested only after the password proved right, so the ban and its reason aren't shown to
    // someone merely guessing.
    if (a->banned) {
        AccountResult r = refuse(403, "banned");
        if (!a->ban_reason.empty()) r.body["reason"] = a->ban_reason;
        return r;
    }
    std::string token = issue_token(*a);
    if (!save()) return refuse(500, "The session couldn't be saved.");
    AccountResult r;
    r.ok = true;
    r.body = {{"id", a->id}, {"token", token}, {"name", a->name}};
    return r;
}

// Expects "Bearer id.token", split at the first dot. The id finds the account, and the token's
// hash must equal one of those stored for it; anything else gives no session.
std::optional<Session> AccountStore::authenticate(const std::string& authorization) {
    const std::string prefix = "Bearer ";
    if (authorization.rfind(prefix, 0) != 0) return std::nullopt;
    std::string cred = authorization.substr(prefix.size());
    auto dot = cred.find('.');
    if (dot == std::string::npos) return std::nullopt;
    std::string id = cred.substr(0, dot), token_hash = sha256_hex(cred.substr(dot + 1));
    std::lock_guard lock(mutex_);
    Account* a = find_by_id(id);
    if (!a) return std::nullopt;
    for (const auto& h : a->token_hashes)
        if (equal_in_constant_time(h, token_hash)) return Session{a->id, a->name};
    return std::nullopt;
}

void AccountStore::logout(const std::string& authorization) {
    const std::string prefix = "Bearer ";
    if (authorization.rfind(prefix, 0) != 0) return;
    std::string cred = authorization.substr(prefix.size());
    auto dot = cred.find('.');
    if (dot == std::string::npos) return;
    std::string token_hash = sha256_hex(cred.substr(dot + 1));
    std::lock_guard lock(mutex_);
    Account* a = find_by_id(cred.substr(0, dot));
    if (!a) return;
    auto before = a->token_hashes.size();
    std::erase(a->token_hashes, token_hash);
    // An unknown or already removed token changes nothing, so the file isn't rewritten for it.
    if (a->token_hashes.size() != before) save();
}

AccountResult AccountStore::set_banned(const std::string& name, bool banned, const std::string& reason) {
    std::lock_guard lock(mutex_);
    Account* a = find_by_name(name);
    if (!a) return refuse(404, "No such account.");
    a->banned = banned;
    a->ban_reason = banned ? reason : "";
    // Ends the open sessions at once, since authenticate finds no hash to match. Lifting the ban
    // doesn't bring them back; the player logs in again.
    if (banned) a->token_hashes.clear();
    if (!save()) return refuse(500, "The account couldn't be saved.");
    AccountResult r;
    r.ok = true;
    return r;
}

}  // namespace studio
