#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/messages.hpp"
#include "core/results_channel.hpp"

namespace zorbel {

using ProgressFn = std::function<void(std::uint64_t downloaded, std::uint64_t total)>;

// What a finished download knows besides Ok/Err: the SHA-256 of the bytes written, computed while
// they streamed in, so verification does not read the file a second time.
struct DownloadOutcome {
    OpResult result;
    std::string sha256_hex;  // empty unless result is Ok
};

// Streams `url` into `dest` (20 s connect limit, no overall limit, 256 KiB chunks). The parent
// folder is created; a partial file is left in place on failure (callers delete it before retrying).
// `progress` is called on this thread after every chunk written. An answer whose Content-Length
// is not a plain number is read again, to the close of the connection, with an unknown total.
DownloadOutcome download_to_file(const std::string& url, const std::filesystem::path& dest,
                                 const ProgressFn& progress);

// A Content-Length value as the download total: an optional "+" then decimal digits only, within
// 64 bits; anything else (or no header) is 0.
std::uint64_t parse_content_length(const std::optional<std::string>& value);
// The same rule, telling a readable "0" from a value that is not a length at all.
std::optional<std::uint64_t> read_content_length(std::string_view value);

// 64 lower-case hex digits, or "" when the file cannot be read.
std::string sha256_file_hex(const std::filesystem::path& path);

// Empty expected digest accepts; otherwise the file's digest must equal the lower-cased expected text.
bool package_matches(const std::filesystem::path& path, const std::string& expected);
// The same rule against a digest already computed while downloading.
bool digest_matches(const std::string& actual_hex, const std::string& expected);

// Throttled progress poster for the game and chat install jobs (at most one message per 250 ms;
// the first chunk is always reported).
class ProgressReporter {
public:
    enum class Kind { Game, Chat };
    ProgressReporter(ResultsTx tx, Kind kind, NowFn now = real_now);
    void operator()(std::uint64_t downloaded, std::uint64_t total);

private:
    ResultsTx tx_;
    Kind kind_;
    NowFn now_;
    TimePoint last_post_;
};

}  // namespace zorbel
