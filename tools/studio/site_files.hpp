#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <httplib.h>

#include "reply.hpp"

namespace studio {

// The site origin: files of `content_dir`, read from disk at every request so that files added later
// are served too. Folders answer with their index.html. Paths that leave the folder are refused.
// In small .json and .html files the text "{{SITE}}" is replaced by `site_origin`, so that content
// can name absolute addresses of this server whatever port it got.
// Files answer a single "Range: bytes=FIRST-[LAST]" with 206 and a Content-Range, unless an
// "If-Range" names another validator than the file's ETag (then the whole file, 200); a range
// that starts past the end gets 416. Other range forms get the whole file. `honour_range` false
// answers every Range with the whole file, as servers without range support do.
Reply site_reply(const std::filesystem::path& content_dir, const std::string& site_origin, const httplib::Request& req,
                 bool honour_range = true);

inline constexpr const char* kSitePlaceholder = "{{SITE}}";

// A strong validator that changes whenever the file's bytes change.
std::string file_etag(const std::filesystem::path& file, std::uint64_t size);

// True when an "if-none-match" header value names `etag` (or is "*").
bool etag_matches(const std::string& if_none_match, const std::string& etag);

std::string content_type_for(const std::filesystem::path& file);

// A single byte range of a "Range" header value, LAST absent for "FIRST-"; none for any other form.
struct ByteRange {
    std::uint64_t first = 0;
    std::optional<std::uint64_t> last;
};
std::optional<ByteRange> parse_single_range(const std::string& value);

}  // namespace studio
