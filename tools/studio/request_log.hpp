#pragma once
#include <mutex>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace studio {

// Every request either origin received (dev endpoints excluded), oldest first, for tests to inspect.
class RequestLog {
public:
    // origin: "site" or "api".
    void record(const httplib::Request& req, const std::string& origin);
    nlohmann::json snapshot() const;
    void clear();

    static constexpr std::size_t kMaxEntries = 50000;

private:
    mutable std::mutex mutex_;
    std::vector<nlohmann::json> entries_;
};

// The query text of a request target ("a=1&t=2" for "/x?a=1&t=2"), as the client sent it.
std::string raw_query(const std::string& target);

}  // namespace studio
