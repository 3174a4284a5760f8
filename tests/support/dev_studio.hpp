#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zorbel::test {

// Runs the real dev studio server (tools/studio) as a child process on free loopback ports,
// serving `content_dir` as the site origin and the API with accounts kept under `data_dir`.
// A certificate chain and key (PEM files) for the studio to speak HTTPS with.
struct StudioTls {
    std::filesystem::path cert, key;
};

class TempDir;

class DevStudio {
public:
    explicit DevStudio(std::filesystem::path content_dir, std::filesystem::path data_dir = {},
                       std::optional<StudioTls> tls = std::nullopt);
    ~DevStudio();
    DevStudio(const DevStudio&) = delete;
    DevStudio& operator=(const DevStudio&) = delete;

    const std::string& site() const { return site_; }  // "http://127.0.0.1:PORT"
    const std::string& api() const { return api_; }
    const std::filesystem::path& content_dir() const { return content_dir_; }

    // Misbehaviour for one path (a trailing "*" makes it a prefix): {"path": "/x", "status": 500,
    // "delay_ms": 0, "chunk_delay_ms": 0, "drop_after": N, "no_length": true, "wrong_digest": true,
    // "ignore_range": true, "body": "...", "content_type": "...", "headers": {...}, "times": N}.
    // Applies to both origins. A new rule for the same path replaces the old one; a header of the
    // rule replaces the answer's own header of that name.
    void knob(const nlohmann::json& rule);
    void reset_knobs();
    // Every request received so far, both origins, dev endpoints left out:
    // [{"origin": "site"|"api", "method", "path", "query" (raw text after "?"), "params": {...},
    //   "headers": {lower-case name: value}, "body", "status" (of the answer),
    //   "body_bytes" (answer body bytes sent so far)}].
    std::vector<nlohmann::json> requests();
    // Only the requests for one path.
    std::vector<nlohmann::json> requests_for(const std::string& path);
    void clear_requests();
    // Bans the account with this name (reason may be empty); banned = false lifts the ban.
    void ban(const std::string& name, const std::string& reason, bool banned = true);

    // Stops the server process (a later request finds nothing listening).
    void stop();

private:
    std::filesystem::path content_dir_;
    std::filesystem::path data_dir_;
    std::optional<StudioTls> tls_;
    std::string site_;
    std::string api_;
    int pid_ = -1;
    int stdout_fd_ = -1;
    std::unique_ptr<TempDir> run_dir_;  // where a studio started through a shell leaves its output
};

// A fresh empty folder under the system temp folder, removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& part) const { return path_ / part; }

private:
    std::filesystem::path path_;
};

}  // namespace zorbel::test
