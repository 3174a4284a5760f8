#include "core/delivery/download.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <system_error>
#include <vector>

#include "core/base/http.hpp"
#include "core/base/posix_file.hpp"
#include "core/delivery/partial_download.hpp"
#include "core/delivery/range_headers.hpp"
#include "core/delivery/sha256.hpp"

namespace zorbel {
namespace {

constexpr long CONNECT_LIMIT_SECONDS = 20;
constexpr long CHUNK_BYTES = 262144;
constexpr std::size_t FILE_DIGEST_BUFFER = 1048576;
// A connection that delivers nothing for this long is treated as dropped, so a stalled server
// cannot keep an install busy forever. Long downloads that keep moving are never cut off.
constexpr long STALL_SECONDS = 60;
// libcurl hands the body over 16 KiB at a time; the bytes are gathered up to this much (or for at
// most HOLD_LIMIT) before they are written, hashed and passed on, which saves most of the writes.
constexpr std::size_t GATHER_BYTES = 262144;
constexpr auto HOLD_LIMIT = std::chrono::milliseconds(50);

constexpr const char* SAVE_FAILED = "Couldn't save the download (is there enough space?).";
constexpr const char* STOPPED = "The download stopped. Check your internet and try again.";

std::string trim_header_value(std::string_view v) {
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!v.empty() && is_space(v.front())) v.remove_prefix(1);
    while (!v.empty() && is_space(v.back())) v.remove_suffix(1);
    return std::string(v);
}

enum class Stop { None, SaveFailed, Refused, RangeUnfit, Overlong, Observer };

struct Transfer {
    CURL* curl = nullptr;
    PartialDownload* file = nullptr;
    Sha256* sha = nullptr;
    ByteObserver* observer = nullptr;
    const ProgressFn* progress = nullptr;
    const StageFn* stage = nullptr;
    std::optional<std::uint64_t> range_from;  // the request asked for the bytes from here on
    std::string range_etag;                   // ... guarded by this validator
    bool ignore_length = false;   // the server's Content-Length is not used to end the body
    bool length_unusable = false; // this attempt stopped at a Content-Length it cannot frame by
    // Of the latest response head.
    std::optional<std::string> content_length;
    std::optional<std::string> content_range;
    std::optional<std::string> etag;
    bool accepted = false;  // the answer's body is being taken
    Stop stop = Stop::None;
    long refused_status = 0;
    std::uint64_t downloaded = 0;  // package bytes taken, a resumed prefix included
    std::uint64_t total = 0;       // announced package size; 0 when unknown
    std::vector<char> gathered;    // taken, not yet written (the last of `downloaded`)
    std::chrono::steady_clock::time_point gathering_since;
    std::chrono::steady_clock::time_point last_data;  // the request went out or the server last sent
    bool waiting_told = false;
};

void report(const Transfer& t) {
    if (*t.progress) (*t.progress)(t.downloaded, t.total);
}

// A 206 is spliced on only when it is exactly the rest of the same file.
std::optional<std::uint64_t> fitting_total(const Transfer& t) {
    const auto range = t.content_range ? parse_content_range(*t.content_range) : std::nullopt;
    if (!range || !range->total || range->first != *t.range_from || range->last + 1 != *range->total) return std::nullopt;
    if (!t.etag || *t.etag != t.range_etag) return std::nullopt;
    if (t.content_length) {
        const auto length = read_content_length(*t.content_length);
        if (length && *length != range->last - range->first + 1) return std::nullopt;
    }
    return range->total;
}

// Decides, at the first byte of a body (or at its end when there was none), what the answer is.
bool accept(Transfer& t) {
    long status = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    if (t.range_from && status == 206) {
        const auto total = fitting_total(t);
        if (!total) {
            t.stop = Stop::RangeUnfit;
            return false;
        }
        t.total = *total;
        t.accepted = true;
        report(t);  // the kept bytes went through the digest before the request
        return true;
    }
    if (t.range_from && status == 416) {  // what is held is not a prefix of what the server has
        t.stop = Stop::RangeUnfit;
        return false;
    }
    if (status != 200) {
        t.stop = Stop::Refused;
        t.refused_status = status;
        return false;
    }
    // The whole package: whatever was held goes.
    t.accepted = true;
    t.total = parse_content_length(t.content_length);
    t.downloaded = 0;
    t.sha->reset();
    if (t.observer) t.observer->restart();
    if (!t.file->start_over(t.etag.value_or(""))) {
        t.stop = Stop::SaveFailed;
        return false;
    }
    return true;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    t->last_data = std::chrono::steady_clock::now();
    t->waiting_told = false;
    if (header_line_starts_with(line, "http/")) {
        // A new response head (after a redirect or 100 Continue).
        t->content_length.reset();
        t->content_range.reset();
        t->etag.reset();
    } else if (header_line_starts_with(line, "content-length:") && !t->content_length) {
        t->content_length = trim_header_value(line.substr(15));
        // libcurl reads "10a4" as 10 and would end the body there; such a length is not used.
        if (!t->ignore_length && !read_content_length(*t->content_length)) {
            t->length_unusable = true;
            return 0;
        }
    } else if (header_line_starts_with(line, "content-range:") && !t->content_range) {
        t->content_range = trim_header_value(line.substr(14));
    } else if (header_line_starts_with(line, "etag:") && !t->etag) {
        t->etag = trim_header_value(line.substr(5));
    }
    return n;
}

// Writes, hashes and passes on the gathered bytes; false (with the reason in `stop`) ends the transfer.
bool write_gathered(Transfer& t) {
    if (t.gathered.empty()) return true;
    const std::string_view bytes(t.gathered.data(), t.gathered.size());
    if (!t.file->append(bytes)) {
        t.stop = Stop::SaveFailed;
        return false;
    }
    t.sha->update(bytes.data(), bytes.size());
    // Handed over rather than copied: the observer may queue the buffer as it is.
    if (t.observer && !t.observer->take_owned(t.gathered)) {
        t.stop = Stop::Observer;
        return false;
    }
    t.gathered.clear();
    report(t);
    return true;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (!t->accepted && !accept(*t)) return 0;
    if (t->total != 0 && n > t->total - t->downloaded) {
        t->stop = Stop::Overlong;
        return 0;
    }
    const auto now = std::chrono::steady_clock::now();
    t->last_data = now;
    t->waiting_told = false;
    if (t->gathered.empty()) {
        t->gathered.reserve(GATHER_BYTES);
        t->gathering_since = now;
    }
    t->gathered.insert(t->gathered.end(), data, data + n);
    t->downloaded += n;
    // A slow link still shows progress and unpacks as it goes.
    if ((t->gathered.size() >= GATHER_BYTES || now - t->gathering_since >= HOLD_LIMIT) && !write_gathered(*t)) return 0;
    return n;
}

// Called by libcurl about once a second even while nothing arrives: bytes held back are passed on
// once they have waited long enough, and a server that sends nothing is reported as such.
int on_tick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    const auto now = std::chrono::steady_clock::now();
    if (!t->gathered.empty() && now - t->gathering_since >= HOLD_LIMIT && !write_gathered(*t)) return 1;
    if (!t->waiting_told && now - t->last_data >= WAIT_NOTICE_AFTER) {
        t->waiting_told = true;
        if (*t->stage) (*t->stage)(DownloadStage::Waiting, t->downloaded, t->total);
    }
    return 0;
}

OpResult http_failed(long status) {
    return OpResult::failure("The download failed (HTTP " + std::to_string(status) +
                             "). Check your internet and try again.");
}

}  // namespace

std::optional<std::uint64_t> read_content_length(std::string_view digits) {
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (n > (UINT64_MAX - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

std::uint64_t parse_content_length(const std::optional<std::string>& value) {
    return value ? read_content_length(*value).value_or(0) : 0;
}

namespace {

// What one request asks for next: nothing (done, well or not), the same request read to the close
// of the connection (the server sent a Content-Length that cannot say where the body ends), or
// a fresh request for the whole package (a partial answer that does not fit what is held).
enum class Retry { None, WithoutLength, Fresh };

struct Attempt {
    DownloadOutcome outcome;
    Retry retry = Retry::None;
    bool discard = false;  // the bytes held cannot be part of the package
};

struct Plan {
    PartialDownload* file = nullptr;
    ByteObserver* observer = nullptr;
    bool use_range = false;
    bool ignore_length = false;
    bool kept_checked = false;  // the kept bytes are in the digest and the observer already
};

enum class Kept { Checked, Unreadable, Refused };

// The kept bytes go through the digest (and the observer) before the rest is asked for: a server
// with a short send timeout would give up on a connection left unread while they are read back.
Kept check_kept(const Plan& plan, Sha256& sha, const StageFn& stage) {
    if (!sha.reset()) return Kept::Unreadable;
    std::vector<char> buffer(FILE_DIGEST_BUFFER);
    const std::uint64_t held = plan.file->held();
    std::uint64_t done = 0;
    if (stage) stage(DownloadStage::CheckingKept, 0, held);
    while (done < held) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), held - done));
        const long got = plan.file->read_kept(done, buffer.data(), want);
        if (got <= 0) return Kept::Unreadable;  // bytes that cannot be read back cannot be continued
        const std::string_view bytes(buffer.data(), static_cast<std::size_t>(got));
        sha.update(bytes.data(), bytes.size());
        if (plan.observer && !plan.observer->take(bytes)) return Kept::Refused;
        done += bytes.size();
        if (done < held && stage) stage(DownloadStage::CheckingKept, done, held);
    }
    // An observer working beside the download is done with them too before the request goes out.
    if (plan.observer && !plan.observer->settle()) return Kept::Refused;
    if (stage) stage(DownloadStage::CheckingKept, held, held);
    return Kept::Checked;
}

Attempt download_once(const std::string& url, const Plan& plan, Sha256& sha, const ProgressFn& progress,
                      const StageFn& stage) {
    Attempt attempt;
    DownloadOutcome& out = attempt.outcome;
    HttpClient client = new_http_client();
    auto* curl = static_cast<CURL*>(client.handle);
    if (curl == nullptr || (!plan.kept_checked && !sha.reset())) {
        out.result = OpResult::failure("The download couldn't start (out of memory).");
        return attempt;
    }
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 0L);  // a long download is never cut off by a timer
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, CONNECT_LIMIT_SECONDS);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, STALL_SECONDS);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, CHUNK_BYTES);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    set_request_url(client, url);
    if (plan.ignore_length) curl_easy_setopt(curl, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);

    Transfer t;
    t.curl = curl;
    t.file = plan.file;
    t.sha = &sha;
    t.observer = plan.observer;
    t.progress = &progress;
    t.stage = &stage;
    t.ignore_length = plan.ignore_length;
    if (plan.use_range) t.downloaded = plan.file->held();
    curl_slist* headers = nullptr;
    const std::string range = plan.use_range ? std::to_string(plan.file->held()) + "-" : std::string();
    if (plan.use_range) {
        t.range_from = plan.file->held();
        t.range_etag = plan.file->etag();
        curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
        headers = curl_slist_append(headers, ("If-Range: " + t.range_etag).c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    }
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_tick);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);

    t.last_data = std::chrono::steady_clock::now();
    const CURLcode rc = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (rc == CURLE_OK && !t.accepted && t.stop == Stop::None) accept(t);  // an answer without a body
    // What arrived before the end, or before the connection broke, is part of the package.
    if (t.stop == Stop::None) write_gathered(t);

    // libcurl refuses a negative, empty or otherwise unreadable length before the header reaches
    // us; the same answer read to the end of the connection still delivers the package.
    const bool refused_length = rc == CURLE_WEIRD_SERVER_REPLY && status != 0 && !t.content_length;
    if (!plan.ignore_length && !t.accepted && (t.length_unusable || refused_length)) {
        attempt.retry = Retry::WithoutLength;
        return attempt;
    }
    switch (t.stop) {
        case Stop::None: break;
        case Stop::RangeUnfit: attempt.retry = Retry::Fresh; return attempt;
        case Stop::SaveFailed: out.result = OpResult::failure(SAVE_FAILED); return attempt;
        case Stop::Refused: out.result = http_failed(t.refused_status); return attempt;
        case Stop::Observer: out.result = OpResult::failure(t.observer->stop_message()); return attempt;
        case Stop::Overlong:
            attempt.discard = true;
            out.result = OpResult::failure(MSG_DOWNLOAD_DAMAGED);
            return attempt;
    }
    if (rc != CURLE_OK) {
        const bool usable_status = status == 200 || (status == 206 && t.range_from);
        if (!t.accepted && (status == 0 || (status >= 300 && status < 400))) {
            const std::string text = error_text[0] != '\0' ? error_text : curl_easy_strerror(rc);
            out.result = OpResult::failure("The download couldn't start (" + text + ").");
        } else if (!usable_status) {
            out.result = http_failed(status);
        } else {
            // A whole-package answer that broke off before its first byte still replaced the file.
            if (!t.accepted && status == 200 && !accept(t)) {
                out.result = OpResult::failure(SAVE_FAILED);
                return attempt;
            }
            out.result = OpResult::failure(STOPPED);
        }
        return attempt;
    }
    if (t.total != 0 && t.downloaded != t.total) {  // a partial answer that ended early
        out.result = OpResult::failure(STOPPED);
        return attempt;
    }
    if (!t.file->finish()) {
        out.result = OpResult::failure(SAVE_FAILED);
        return attempt;
    }
    out.sha256_hex = sha.finish_hex();
    return attempt;
}

Attempt run_download(const std::string& url, Plan plan, const ProgressFn& progress, const StageFn& stage = {}) {
    Sha256 sha;
    Attempt attempt;
    if (plan.use_range) {
        const Kept kept = check_kept(plan, sha, stage);
        if (kept == Kept::Refused) {
            attempt.outcome.result = OpResult::failure(plan.observer->stop_message());
            return attempt;
        }
        if (kept == Kept::Unreadable) {
            plan.file->discard();
            plan.use_range = false;
        }
        plan.kept_checked = plan.use_range;
    }
    // At most: the range request, its retry without the length, a fresh request and its retry.
    for (int i = 0; i < 4; ++i) {
        attempt = download_once(url, plan, sha, progress, stage);
        if (attempt.retry == Retry::WithoutLength) {
            plan.ignore_length = true;
        } else if (attempt.retry == Retry::Fresh) {
            plan.file->discard();
            plan.use_range = false;
            plan.kept_checked = false;
        } else {
            break;
        }
    }
    return attempt;
}

}  // namespace

DownloadOutcome download_to_file(const std::string& url, const std::filesystem::path& dest,
                                 const ProgressFn& progress) {
    PartialDownload file(dest, url, "");  // no digest: a plain download that keeps nothing for later
    return run_download(url, Plan{&file}, progress).outcome;
}

DownloadOutcome download_package(const std::string& url, const std::string& sha256, const std::filesystem::path& dest,
                                 const ProgressFn& progress, ByteObserver* observer, const StageFn& stage) {
    PartialDownload file(dest, url, sha256);
    file.open_kept();
    Plan plan{&file, observer, file.held() > 0 && !file.etag().empty()};
    Attempt attempt = run_download(url, plan, progress, stage);
    if (attempt.discard)
        file.discard();
    else if (!attempt.outcome.result.ok())
        file.stop();
    return std::move(attempt.outcome);
}

void discard_partial_download(const std::filesystem::path& dest) {
    PartialDownload(dest, "", "").discard();
}

std::string sha256_file_hex(const std::filesystem::path& path) {
    UniqueFd file(open_file(path, O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return {};
    Sha256 sha;
    if (!sha.ready()) return {};
    advise_sequential(file.get());
    std::vector<unsigned char> buffer(FILE_DIGEST_BUFFER);
    for (;;) {
        const ssize_t r = ::read(file.get(), buffer.data(), buffer.size());
        if (r < 0) {
            if (errno == EINTR) continue;
            return {};
        }
        if (r == 0) break;
        if (!sha.update(buffer.data(), static_cast<std::size_t>(r))) return {};
    }
    return sha.finish_hex();
}

bool digest_matches(const std::string& actual_hex, const std::string& expected) {
    if (expected.empty()) return true;
    // Only ASCII letters can lower-case into hex digits, so ASCII lower-casing decides the same way.
    std::string lowered = expected;
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered == actual_hex;
}

bool package_matches(const std::filesystem::path& path, const std::string& expected) {
    if (expected.empty()) return true;
    return digest_matches(sha256_file_hex(path), expected);
}

ProgressReporter::ProgressReporter(ResultsTx tx, Kind kind, NowFn now)
    : tx_(std::move(tx)), kind_(kind), now_(std::move(now)), last_post_(now_() - std::chrono::seconds(1)) {}

void ProgressReporter::operator()(std::uint64_t downloaded, std::uint64_t total) {
    post(DownloadStage::Receiving, downloaded, total, false);
}

void ProgressReporter::stage(DownloadStage stage, std::uint64_t done, std::uint64_t total) {
    // The end of a check is always told: the speed counts from the bytes it leaves in place.
    post(stage, done, total, stage == DownloadStage::CheckingKept && done == total);
}

void ProgressReporter::post(DownloadStage stage, std::uint64_t done, std::uint64_t total, bool always) {
    const TimePoint now = now_();
    if (!always && stage == last_stage_ && now - last_post_ < std::chrono::milliseconds(250)) return;
    last_post_ = now;
    last_stage_ = stage;
    if (!tx_) return;
    const DownloadProgress progress{done, total};
    if (kind_ == Kind::Game) {
        tx_->post(msg::GameDownloadProgress{progress, stage});
    } else {
        tx_->post(msg::ChatDownloadProgress{progress, stage});
    }
}

}  // namespace zorbel
