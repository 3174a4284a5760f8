#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace studio {

// What the server did with one logged request, filled in while the answer goes out.
struct Delivery {
    std::atomic<int> status{0};
    std::atomic<std::uint64_t> body_bytes{0};  // body bytes handed to the connection
};

// Every request either origin received (dev endpoints excluded), oldest first, for tests to inspect.
class RequestLog {
public:
    // origin: "site" or "api". The returned record is where the answer's status and byte count go.
    std::shared_ptr<Delivery> record(const httplib::Request& req, const std::string& origin);
    nlohmann::json snapshot() const;
    void clear();

    static constexpr std::size_t kMaxEntries = 50000;

private:
    struct Entry {
        nlohmann::json request;
        std::shared_ptr<Delivery> delivery;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

// The query text of a request target ("a=1&t=2" for "/x?a=1&t=2"), as the client sent it.
std::string raw_query(const std::string& target);

}  // namespace studio
