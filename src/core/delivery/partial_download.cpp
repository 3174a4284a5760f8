#include "core/delivery/partial_download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/base/posix_file.hpp"
#include "core/delivery/range_headers.hpp"

namespace zorbel {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t MAX_URL_BYTES = 8 * 1024;

bool is_lower_hex_digest(std::string_view s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool has_line_break_or_nul(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

// A file of ours that a write through this name changes and nothing else: no link of either kind,
// no device or pipe (opening one could block, reading one never ends).
int open_own_regular(const fs::path& path, int flags) {
    const int fd = open_file(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    const auto facts = file_facts(fd);
    if (!facts || !facts->regular || !facts->sole_name) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::optional<std::string> read_small_file(const fs::path& path, std::size_t limit) {
    UniqueFd fd(open_own_regular(path, O_RDONLY));
    if (fd.get() < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return text;
        if (text.size() + static_cast<std::size_t>(n) > limit) return std::nullopt;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// Whatever has the name goes, a folder left there included (a link goes, never what it points at):
// anything but our own file in the way would stop every later attempt from keeping its bytes.
void remove_quietly(const fs::path& path) {
    if (remove_file(path)) return;
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (!ec && fs::is_directory(status)) fs::remove_all(path, ec);
}

// A new file under `path`; whatever had the name goes first, and nothing is followed.
int create_fresh(const fs::path& path, int flags) {
    remove_quietly(path);
    return open_file(path, flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

}  // namespace

std::optional<ResumeNote> parse_resume_note(std::string_view text) {
    if (text.size() > MAX_RESUME_NOTE_BYTES) return std::nullopt;
    std::string_view lines[3];
    for (auto& line : lines) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        line = text.substr(0, end);
        text.remove_prefix(end + 1);
    }
    if (!text.empty()) return std::nullopt;
    ResumeNote note{std::string(lines[0]), std::string(lines[1]), std::string(lines[2])};
    if (note.url.empty() || note.url.size() > MAX_URL_BYTES || has_line_break_or_nul(note.url)) return std::nullopt;
    if (!is_lower_hex_digest(note.sha256) || !is_strong_etag(note.etag)) return std::nullopt;
    return note;
}

std::string format_resume_note(const ResumeNote& note) {
    return note.url + "\n" + note.sha256 + "\n" + note.etag + "\n";
}

PartialDownload::PartialDownload(fs::path file, std::string url, std::string sha256)
    : file_(std::move(file)), url_(std::move(url)), sha256_(std::move(sha256)) {
    for (char& c : sha256_)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    // A digest that could never match, or an address that cannot be written down: nothing to keep.
    if (!is_lower_hex_digest(sha256_) || url_.empty() || url_.size() > MAX_URL_BYTES || has_line_break_or_nul(url_))
        sha256_.clear();
}

PartialDownload::~PartialDownload() = default;

fs::path PartialDownload::note_path(const fs::path& file) {
    fs::path note = file;
    note += ".resume";
    return note;
}

void PartialDownload::open_kept() {
    held_ = 0;
    etag_.clear();
    const auto text = sha256_.empty() ? std::nullopt : read_small_file(note_path(file_), MAX_RESUME_NOTE_BYTES);
    const auto note = text ? parse_resume_note(*text) : std::nullopt;
    if (!note || note->url != url_ || note->sha256 != sha256_) {
        discard();
        return;
    }
    fd_.reset(open_own_regular(file_, O_RDWR));
    if (fd_.get() >= 0) advise_sequential(fd_.get());  // read back once before the rest is asked for
    const auto facts = fd_.get() < 0 ? std::nullopt : file_facts(fd_.get());
    if (!facts || facts->size == 0 || !append_from_now(fd_.get())) {
        discard();
        return;
    }
    held_ = facts->size;
    etag_ = note->etag;
}

long PartialDownload::read_kept(std::uint64_t offset, void* buffer, std::size_t size) const {
    for (;;) {
        const long n = read_file_at(fd_.get(), buffer, size, offset);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

bool PartialDownload::start_over(const std::string& etag) {
    fd_.close();
    remove_quietly(note_path(file_));
    held_ = 0;
    etag_ = !sha256_.empty() && is_strong_etag(etag) ? etag : std::string();
    std::error_code ignored;
    if (file_.has_parent_path()) fs::create_directories(file_.parent_path(), ignored);
    fd_.reset(create_fresh(file_, O_WRONLY | O_APPEND));
    if (fd_.get() < 0) return false;
    if (resumable()) {
        UniqueFd note(create_fresh(note_path(file_), O_WRONLY));
        const bool written = note.get() >= 0 && write_all(note.get(), format_resume_note({url_, sha256_, etag_}));
        if (!note.close() || !written) {
            remove_quietly(note_path(file_));
            etag_.clear();  // without its note the file cannot be resumed
        }
    }
    return true;
}

bool PartialDownload::append(std::string_view bytes) {
    if (!write_all(fd_.get(), bytes)) return false;
    held_ += bytes.size();
    return true;
}

bool PartialDownload::finish() {
    remove_quietly(note_path(file_));
    etag_.clear();
    return fd_.close();
}

void PartialDownload::stop() {
    if (resumable() && held_ > 0) {
        fd_.close();
        return;
    }
    discard();
}

void PartialDownload::discard() {
    fd_.close();
    remove_quietly(file_);
    remove_quietly(note_path(file_));
    held_ = 0;
    etag_.clear();
}

}  // namespace zorbel
