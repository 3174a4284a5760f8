#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/clock.hpp"
#include "core/app/messages.hpp"
#include "core/app/results_channel.hpp"
#include "core/base/byte_observer.hpp"

namespace zorbel {

using ProgressFn = std::function<void(std::uint64_t downloaded, std::uint64_t total)>;
// Told what a download does while it has no package bytes to report (DownloadStage): checking the
// kept part (done of total kept bytes) or waiting for the server (done of total package bytes).
using StageFn = std::function<void(DownloadStage stage, std::uint64_t done, std::uint64_t total)>;

// A connection that has delivered nothing for this long is said to be waiting for the server.
inline constexpr auto WAIT_NOTICE_AFTER = std::chrono::seconds(3);

inline constexpr const char* MSG_DOWNLOAD_DAMAGED = "The download was damaged. Click to try again.";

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

// download_to_file for a package whose digest is known, keeping what a stopped download got.
// The next call for the same URL and digest asks only for the rest ("Range" guarded by "If-Range"
// with the ETag the first answer carried) and reports progress from there on; anything but a 206
// that fits exactly is not spliced on: a 200 is taken as the whole package, any other partial
// answer leads to one fresh request. The kept bytes are read back through the digest and the
// observer before the request is sent (reported through `stage`), so the server never waits on
// them. The digest returned is that of the whole file. A body longer
// than its answer announced discards everything with MSG_DOWNLOAD_DAMAGED. On failure the bytes
// stay only when they can be resumed; on success the file is complete and `dest` holds it.
DownloadOutcome download_package(const std::string& url, const std::string& sha256, const std::filesystem::path& dest,
                                 const ProgressFn& progress, ByteObserver* observer = nullptr,
                                 const StageFn& stage = {});
// Removes a kept partial package and its note.
void discard_partial_download(const std::filesystem::path& dest);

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
// the first chunk is always reported, and so is every change of stage and the end of a check).
class ProgressReporter {
public:
    enum class Kind { Game, Chat };
    ProgressReporter(ResultsTx tx, Kind kind, NowFn now = real_now);
    void operator()(std::uint64_t downloaded, std::uint64_t total);
    void stage(DownloadStage stage, std::uint64_t done, std::uint64_t total);

private:
    void post(DownloadStage stage, std::uint64_t done, std::uint64_t total, bool always);
    ResultsTx tx_;
    Kind kind_;
    NowFn now_;
    TimePoint last_post_;
    DownloadStage last_stage_ = DownloadStage::Receiving;
};

}  // namespace zorbel
