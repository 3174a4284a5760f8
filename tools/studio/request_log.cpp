/*
 * Keeps an in-memory list of received requests as JSON, each paired with a shared counter object
 * that is filled in later. Recording returns that object at once, so an entry may be listed before
 * its answer has gone out. The mutex guards the list, while the counters are atomics that change
 * without it.
 */
#include "request_log.hpp"

#include <algorithm>
#include <cctype>

namespace studio {

std::string raw_query(const std::string& target) {
    auto q = target.find('?');
    return q == std::string::npos ? std::string() : target.substr(q + 1);
}

// The JSON is built before the lock is taken, so parallel requests wait only for the append. The
// caller's pointer stays valid even when clearing or trimming drops the entry.
std::shared_ptr<Delivery> RequestLog::record(const httplib::Request& req, const std::string& origin) {
    nlohmann::json headers = nlohmann::json::object();
    for (const auto& [name, value] : req.headers) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        // httplib adds these itself; they are not what the client sent.
        if (lower == "remote_addr" || lower == "remote_port" || lower == "local_addr" || lower == "local_port")
            continue;
        // A header sent twice keeps one value, the one iterated last.
        headers[lower] = value;
    }
    nlohmann::json params = nlohmann::json::object();
    for (const auto& [key, value] : req.params) params[key] = value;
    nlohmann::json entry = {{"origin", origin},        {"method", req.method},
                            {"path", req.path},        {"query", raw_query(req.target)},
                            {"params", params},        {"headers", headers},
                            {"body", req.body}};
    std::lock_guard lock(mutex_);
    // A demo left running for days must not grow without bound; tests never get near this.
    if (entries_.size() >= kMaxEntries) entries_.erase(entries_.begin(), entries_.begin() + kMaxEntries / 10);
    auto delivery = std::make_shared<Delivery>();
    entries_.push_back({std::move(entry), delivery});
    return delivery;
}

nlohmann::json RequestLog::snapshot() const {
    std::lock_guard lock(mutex_);
    nlohmann::json out = nlohmann::json::array();
    for (const Entry& e : entries_) {
        nlohmann::json item = e.request;
        // A status of 0 means the answer has not been reported yet.
        item["status"] = e.delivery->status.load();
        item["body_bytes"] = e.delivery->body_bytes.load();
        out.push_back(std::move(item));
    }
    return out;
}

void RequestLog::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

}  // namespace studio
