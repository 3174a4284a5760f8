#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/posix_file.hpp"

namespace zorbel {

// What ties a kept partial package to the one being asked for. Stored beside the package file
// (its name + ".resume") as three lines: URL, expected SHA-256 (lower case), the server's ETag.
struct ResumeNote {
    std::string url;
    std::string sha256;
    std::string etag;
};

// None unless the text is exactly three newline-ended lines, each within bounds, the digest 64
// lower-case hex digits and the tag a strong entity tag.
std::optional<ResumeNote> parse_resume_note(std::string_view text);
std::string format_resume_note(const ResumeNote& note);

inline constexpr std::size_t MAX_RESUME_NOTE_BYTES = 16 * 1024;

// The package file of one download, and whether its bytes may be kept for a later attempt.
// Bytes on disk are only trusted as a prefix of the package when the note names the same URL
// and digest and the server later confirms the ETag; the whole file's digest is checked at the
// end in any case. The file is never followed through a link, never shared through a hard link
// and never anything but a regular file of ours: anything else found under its name is removed.
class PartialDownload {
public:
    // `sha256` empty: an unverified package, whose bytes are never kept for later.
    PartialDownload(std::filesystem::path file, std::string url, std::string sha256);
    ~PartialDownload();
    PartialDownload(const PartialDownload&) = delete;
    PartialDownload& operator=(const PartialDownload&) = delete;

    static std::filesystem::path note_path(const std::filesystem::path& file);

    // Looks at what an earlier attempt left. With a kept prefix, `held` and `etag` describe it
    // and the file is open for appending; otherwise whatever is there is removed (errors ignored).
    void open_kept();
    std::uint64_t held() const { return held_; }
    const std::string& etag() const { return etag_; }
    // Reads kept bytes at `offset`; the count read, 0 at the end, -1 on an error.
    long read_kept(std::uint64_t offset, void* buffer, std::size_t size) const;

    // The answer carries the whole package: an empty file replaces anything held, and `etag`
    // (when strong, and the package has a digest) is noted so a cut can be resumed.
    bool start_over(const std::string& etag);
    bool append(std::string_view bytes);
    // The package is complete: the note goes, the file is closed. False when the close fails.
    bool finish();
    // After a failure: keeps the bytes when a later attempt could resume them, else removes them.
    void stop();
    // Removes the file and its note.
    void discard();

private:
    bool resumable() const { return !sha256_.empty() && !etag_.empty(); }
    std::filesystem::path file_;
    std::string url_;
    std::string sha256_;  // lower case
    std::string etag_;
    std::uint64_t held_ = 0;
    UniqueFd fd_;
};

}  // namespace zorbel
