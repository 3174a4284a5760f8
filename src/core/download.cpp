#include "core/download.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

#include "core/http.hpp"
#include "core/posix_file.hpp"
#include "core/sha256.hpp"

namespace zorbel {
namespace {

constexpr long CONNECT_LIMIT_SECONDS = 20;
constexpr long CHUNK_BYTES = 262144;
constexpr std::size_t FILE_DIGEST_BUFFER = 1048576;
// A connection that delivers nothing for this long is treated as dropped, so a stalled server
// cannot keep an install busy forever. Long downloads that keep moving are never cut off.
constexpr long STALL_SECONDS = 60;

constexpr const char* SAVE_FAILED = "Couldn't save the download (is there enough space?).";
constexpr const char* STOPPED = "The download stopped. Check your internet and try again.";

std::string trim_header_value(std::string_view v) {
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!v.empty() && is_space(v.front())) v.remove_prefix(1);
    while (!v.empty() && is_space(v.back())) v.remove_suffix(1);
    return std::string(v);
}

struct Transfer {
    CURL* curl = nullptr;
    std::filesystem::path dest;
    const ProgressFn* progress = nullptr;
    UniqueFd file;
    Sha256* sha = nullptr;
    bool file_ready = false;
    bool save_failed = false;
    long refused_status = 0;  // a non-200 answer that was refused at its first body byte
    bool ignore_length = false;   // the server's Content-Length is not used to end the body
    bool length_unusable = false; // this attempt stopped at a Content-Length it cannot frame by
    std::optional<std::string> content_length;  // of the latest response head
    std::uint64_t total = 0;
    std::uint64_t downloaded = 0;

    bool create_file() {
        file_ready = true;
        total = parse_content_length(content_length);
        std::error_code ec;
        if (dest.has_parent_path()) std::filesystem::create_directories(dest.parent_path(), ec);
        file.reset(::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (file.get() < 0) save_failed = true;
        return !save_failed;
    }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    if (header_line_starts_with(line, "http/")) {
        t->content_length.reset();  // a new response head (after a redirect or 100 Continue)
    } else if (header_line_starts_with(line, "content-length:") && !t->content_length) {
        t->content_length = trim_header_value(line.substr(15));
        // libcurl reads "10a4" as 10 and would end the body there; such a length is not used.
        if (!t->ignore_length && !read_content_length(*t->content_length)) {
            t->length_unusable = true;
            return 0;
        }
    }
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (!t->file_ready) {
        long status = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
        if (status != 200) {
            t->refused_status = status;
            return 0;
        }
        if (!t->create_file()) return 0;
    }
    if (!write_all(t->file.get(), std::string_view(data, n))) {
        t->save_failed = true;
        return 0;
    }
    t->sha->update(data, n);
    t->downloaded += n;
    if (*t->progress) (*t->progress)(t->downloaded, t->total);
    return n;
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

// One request. `retry_without_length` asks for a second one that ends the body at the close of
// the connection: the server sent a Content-Length that cannot say where the body ends.
struct Attempt {
    DownloadOutcome outcome;
    bool retry_without_length = false;
};

Attempt download_once(const std::string& url, const std::filesystem::path& dest, const ProgressFn& progress,
                      bool ignore_length) {
    Attempt attempt;
    DownloadOutcome& out = attempt.outcome;
    HttpClient client = new_http_client();
    auto* curl = static_cast<CURL*>(client.handle);
    Sha256 sha;
    if (curl == nullptr || !sha.ready()) {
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
    if (ignore_length) curl_easy_setopt(curl, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);

    Transfer t;
    t.curl = curl;
    t.ignore_length = ignore_length;
    t.dest = dest;
    t.progress = &progress;
    t.sha = &sha;
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);

    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);

    // libcurl refuses a negative, empty or otherwise unreadable length before the header reaches
    // us; the same answer read to the end of the connection still delivers the package.
    const bool refused_length = rc == CURLE_WEIRD_SERVER_REPLY && status != 0 && !t.content_length;
    if (!ignore_length && !t.file_ready && (t.length_unusable || refused_length)) {
        attempt.retry_without_length = true;
        return attempt;
    }

    if (t.save_failed) {
        out.result = OpResult::failure(SAVE_FAILED);
        return attempt;
    }
    if (t.refused_status != 0) {
        out.result = http_failed(t.refused_status);
        return attempt;
    }
    if (rc != CURLE_OK) {
        if (!t.file_ready && (status == 0 || (status >= 300 && status < 400))) {
            const std::string text = error_text[0] != '\0' ? error_text : curl_easy_strerror(rc);
            out.result = OpResult::failure("The download couldn't start (" + text + ").");
        } else if (status != 200) {
            out.result = http_failed(status);
        } else {
            if (!t.file_ready) t.create_file();  // the answer was accepted before it broke off
            out.result = OpResult::failure(t.save_failed ? SAVE_FAILED : STOPPED);
        }
        return attempt;
    }
    if (status != 200) {
        out.result = http_failed(status);
        return attempt;
    }
    if (!t.file_ready && !t.create_file()) {
        out.result = OpResult::failure(SAVE_FAILED);
        return attempt;
    }
    if (!t.file.close()) {
        out.result = OpResult::failure(SAVE_FAILED);
        return attempt;
    }
    out.sha256_hex = sha.finish_hex();
    return attempt;
}

}  // namespace

DownloadOutcome download_to_file(const std::string& url, const std::filesystem::path& dest,
                                 const ProgressFn& progress) {
    Attempt attempt = download_once(url, dest, progress, false);
    if (attempt.retry_without_length) attempt = download_once(url, dest, progress, true);
    return std::move(attempt.outcome);
}

std::string sha256_file_hex(const std::filesystem::path& path) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return {};
    Sha256 sha;
    if (!sha.ready()) return {};
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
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
    const TimePoint now = now_();
    if (now - last_post_ < std::chrono::milliseconds(250)) return;
    last_post_ = now;
    if (!tx_) return;
    const DownloadProgress progress{downloaded, total};
    if (kind_ == Kind::Game) {
        tx_->post(msg::GameDownloadProgress{progress});
    } else {
        tx_->post(msg::ChatDownloadProgress{progress});
    }
}

}  // namespace zorbel
