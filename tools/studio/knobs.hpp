#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace studio {

// One misbehaviour rule for the requests of one path (or a path prefix ending in "*").
struct Knob {
    std::string path;
    std::optional<int> status;           // answer with this status instead
    std::uint32_t delay_ms = 0;          // wait before the answer starts
    std::uint32_t chunk_delay_ms = 0;    // wait between body chunks (a slow body)
    std::optional<std::uint64_t> drop_after;  // close the connection after this many body bytes
    bool no_length = false;              // chunked transfer, no Content-Length
    bool wrong_digest = false;           // flip one body byte, keeping the length
    bool ignore_range = false;           // answer a Range request with the whole file (200)
    std::optional<std::string> body;     // replace the body
    std::optional<std::string> content_type;
    nlohmann::json headers = nlohmann::json::object();  // extra or replaced response headers
    std::optional<std::uint32_t> times;  // applies this many times, then disappears; unset = always
};

// Reads a rule from its JSON form; the error text says which member is wrong.
std::optional<Knob> knob_from_json(const nlohmann::json& rule, std::string& error);

// The rules in force, shared by both origins and all request threads.
class KnobBoard {
public:
    // A new rule for a path replaces the older rule for the same path.
    void add(Knob knob);
    void reset();
    // The rule matching `path`, counting one use of it.
    std::optional<Knob> take(const std::string& path);

private:
    std::mutex mutex_;
    std::vector<Knob> knobs_;
};

}  // namespace studio
