/*
 * Checks misbehaviour rules given as JSON and keeps the ones in force. knob_from_json turns a rule
 * into a Knob or an error text, KnobBoard::add stores it, and take hands out a copy for a request
 * path while using up its count. The board's methods hold one mutex, and because take returns a
 * copy, the caller can act on a rule, even sleep for it, without holding the lock.
 */
#include "knobs.hpp"

#include <algorithm>

namespace studio {
namespace {

bool matches(const std::string& pattern, const std::string& path) {
    if (!pattern.empty() && pattern.back() == '*')
        return path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return pattern == path;
}

// A missing or null member succeeds and leaves `out` as it was, so the defaults in Knob stand. A
// number written as 5.0 is refused, as it is not stored as an integer.
template <typename T>
bool read_unsigned(const nlohmann::json& rule, const char* key, std::optional<T>& out, std::string& error) {
    if (!rule.contains(key) || rule[key].is_null()) return true;
    const auto& v = rule[key];
    if (!v.is_number_integer() || v.get<std::int64_t>() < 0) {
        error = std::string("\"") + key + "\" must be a non-negative integer";
        return false;
    }
    out = v.get<T>();
    return true;
}

bool read_flag(const nlohmann::json& rule, const char* key, bool& out, std::string& error) {
    if (!rule.contains(key) || rule[key].is_null()) return true;
    if (!rule[key].is_boolean()) {
        error = std::string("\"") + key + "\" must be true or false";
        return false;
    }
    out = rule[key].get<bool>();
    return true;
}

bool read_text(const nlohmann::json& rule, const char* key, std::optional<std::string>& out, std::string& error) {
    if (!rule.contains(key) || rule[key].is_null()) return true;
    if (!rule[key].is_string()) {
        error = std::string("\"") + key + "\" must be a string";
        return false;
    }
    out = rule[key].get<std::string>();
    return true;
}

}  // namespace

std::optional<Knob> knob_from_json(const nlohmann::json& rule, std::string& error) {
    if (!rule.is_object()) {
        error = "the rule must be a JSON object";
        return std::nullopt;
    }
    Knob k;
    if (!rule.contains("path") || !rule["path"].is_string() || rule["path"].get<std::string>().empty()) {
        error = "\"path\" must be a non-empty string";
        return std::nullopt;
    }
    k.path = rule["path"].get<std::string>();
    std::optional<std::uint32_t> status, delay, chunk_delay;
    std::optional<std::string> body_text;
    // The chain stops at the first reader that fails, so `error` describes that member and no
    // later one overwrites it.
    if (!read_unsigned(rule, "status", status, error) || !read_unsigned(rule, "delay_ms", delay, error) ||
        !read_unsigned(rule, "chunk_delay_ms", chunk_delay, error) ||
        !read_unsigned(rule, "drop_after", k.drop_after, error) || !read_unsigned(rule, "times", k.times, error) ||
        !read_flag(rule, "no_length", k.no_length, error) || !read_flag(rule, "wrong_digest", k.wrong_digest, error) ||
        !read_flag(rule, "ignore_range", k.ignore_range, error) ||
        !read_text(rule, "body", k.body, error) || !read_text(rule, "content_type", k.content_type, error))
        return std::nullopt;
    if (status) {
        if (*status < 100 || *status > 599) {
            error = "\"status\" must be between 100 and 599";
            return std::nullopt;
        }
        k.status = static_cast<int>(*status);
    }
    k.delay_ms = delay.value_or(0);
    k.chunk_delay_ms = chunk_delay.value_or(0);
    if (rule.contains("headers")) {
        const auto& h = rule["headers"];
        // Unlike the other optional members, a null "headers" is an error. Requiring string values
        // here lets send_reply convert them without a type error.
        bool ok = h.is_object() && std::all_of(h.begin(), h.end(), [](const auto& v) { return v.is_string(); });
        if (!ok) {
            error = "\"headers\" must be an object of strings";
            return std::nullopt;
        }
        k.headers = h;
    }
    return k;
}

void KnobBoard::add(Knob knob) {
    std::lock_guard lock(mutex_);
    // Only an identical pattern text is replaced, so "/a*" and "/a/b" can both be in force.
    std::erase_if(knobs_, [&](const Knob& k) { return k.path == knob.path; });
    // A count of 0 removes the old rule and stores nothing. Stored counts are therefore at least
    // 1, which the decrement in take relies on.
    if (knob.times && *knob.times == 0) return;
    knobs_.push_back(std::move(knob));
}

void KnobBoard::reset() {
    std::lock_guard lock(mutex_);
    knobs_.clear();
}

std::optional<Knob> KnobBoard::take(const std::string& path) {
    std::lock_guard lock(mutex_);
    // Rules are tried in the order they were added and the first match wins, so an early "/a*"
    // hides a later "/a/b".
    for (auto it = knobs_.begin(); it != knobs_.end(); ++it) {
        if (!matches(it->path, path)) continue;
        // Copied before the count drops, since the erase below destroys the entry. With times 2,
        // the first take leaves 1, the second reaches 0 and erases the rule, and both return it.
        Knob found = *it;
        if (it->times && --*it->times == 0) knobs_.erase(it);
        return found;
    }
    return std::nullopt;
}

}  // namespace studio
