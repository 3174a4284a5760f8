/*
 * Turns a request path into a reply backed by a file under the content folder. The path is first
 * checked as text, then resolved on disk, and only then is the file's size taken. After that the
 * reply takes one of two forms: small text files holding the placeholder are rewritten in memory,
 * while other files are only named in the reply, with an offset and a length for streaming. An
 * ETag is worked out for both, and a match ends the work with a 304 before a body is attached or a
 * range considered. No file data is kept between calls.
 */
#include "site_files.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <vector>

#include "crypto_util.hpp"

namespace studio {
namespace fs = std::filesystem;

namespace {

// Files up to this size get an ETag from their content; larger ones from size, time and inode,
// so that a large package is never read just to name it.
constexpr std::uint64_t kHashedEtagLimit = 8 * 1024 * 1024;

// Reads in 64 KiB pieces, so memory use does not grow with the file. Keeps 16 of the 32 SHA-256
// bytes, which gives 32 hex characters. An empty result means the file could not be opened; an
// empty file still has a digest.
std::string content_digest(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::vector<char> buf(64 * 1024);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        // The last read usually comes up short and puts the stream in a failed state, yet its
        // bytes still count, hence the check on gcount.
        if (in.gcount() > 0) EVP_DigestUpdate(ctx, buf.data(), static_cast<std::size_t>(in.gcount()));
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    EVP_MD_CTX_free(ctx);
    return hex_encode(std::string(reinterpret_cast<const char*>(md), 16));
}

// Refuses "..", backslashes and NUL bytes in any segment; httplib has already decoded %xx escapes,
// so "%2e%2e" arrives here as "..".
bool safe_relative_path(const std::string& path, fs::path& out) {
    if (path.empty() || path.front() != '/') return false;
    if (path.find('\0') != std::string::npos || path.find('\\') != std::string::npos) return false;
    fs::path rel;
    std::size_t start = 1;
    // Empty and "." segments are dropped, so "/a//./b" becomes "a/b" and "/" leaves an empty path
    // that stands for the folder itself.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string seg = path.substr(start, end - start);
        if (seg == "..") return false;
        if (!seg.empty() && seg != ".") rel /= seg;
        start = end + 1;
    }
    out = rel;
    return true;
}

// Both paths are resolved through symbolic links first, so a link that points out of the folder is
// caught too. Comparing whole components keeps "/srv/site2" from passing as part of "/srv/site". A
// candidate that does not exist counts as outside.
bool inside(const fs::path& root, const fs::path& candidate) {
    std::error_code ec;
    fs::path real_root = fs::canonical(root, ec);
    if (ec) return false;
    fs::path real = fs::canonical(candidate, ec);
    if (ec) return false;
    auto r = real_root.begin();
    auto c = real.begin();
    for (; r != real_root.end(); ++r, ++c)
        if (c == real.end() || *r != *c) return false;
    return true;
}

}  // namespace

std::string content_type_for(const fs::path& file) {
    static const std::map<std::string, std::string> types = {
        {".json", "application/json"},      {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"}, {".txt", "text/plain; charset=utf-8"},
        {".css", "text/css"},               {".js", "text/javascript"},
        {".png", "image/png"},              {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},            {".bmp", "image/bmp"},
        {".gif", "image/gif"},              {".zip", "application/zip"},
        {".svg", "image/svg+xml"},
    };
    auto it = types.find(file.extension().string());
    return it == types.end() ? "application/octet-stream" : it->second;
}

// Falls back to file metadata when the file is over the limit or could not be opened; empty when
// that fails too, and the reply then goes without an ETag.
std::string file_etag(const fs::path& file, std::uint64_t size) {
    if (size <= kHashedEtagLimit) {
        std::string digest = content_digest(file);
        if (!digest.empty()) return "\"" + digest + "\"";
    }
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return {};
    char buf[96];
    // In hex: 16777216 bytes, inode 255, modified at second 4096 plus 10 ns gives
    // "1000000-ff-1000.a".
    std::snprintf(buf, sizeof buf, "\"%llx-%llx-%llx.%lx\"", static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(st.st_ino), static_cast<unsigned long long>(st.st_mtim.tv_sec),
                  static_cast<long>(st.st_mtim.tv_nsec));
    return buf;
}

bool etag_matches(const std::string& if_none_match, const std::string& etag) {
    // Rejected first, so that "*" does not match a file without a tag.
    if (etag.empty()) return false;
    std::size_t start = 0;
    while (start <= if_none_match.size()) {
        std::size_t end = if_none_match.find(',', start);
        if (end == std::string::npos) end = if_none_match.size();
        std::string item = if_none_match.substr(start, end - start);
        auto b = item.find_first_not_of(" \t");
        auto e = item.find_last_not_of(" \t");
        item = b == std::string::npos ? std::string() : item.substr(b, e - b + 1);
        if (item == "*" || item == etag) return true;
        start = end + 1;
    }
    return false;
}

namespace {

std::optional<std::string> templated_text(const fs::path& file, std::uint64_t size, const std::string& site_origin) {
    auto ext = file.extension().string();
    if ((ext != ".json" && ext != ".html") || size > 1024 * 1024) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const std::string key = kSitePlaceholder;
    auto at = text.find(key);
    if (at == std::string::npos) return std::nullopt;
    // The search resumes behind the inserted origin, so replaced text is not scanned again.
    for (; at != std::string::npos; at = text.find(key, at + site_origin.size())) text.replace(at, key.size(), site_origin);
    return text;
}

bool read_decimal(const std::string& text, std::uint64_t& out) {
    // Nineteen digits reach at most 9999999999999999999, which still fits in 64 unsigned bits, so
    // the sum below cannot overflow.
    if (text.empty() || text.size() > 19) return false;
    out = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

// Narrows a whole-file reply to the requested range, or says why it stays whole.
void apply_range(Reply& r, const httplib::Request& req, const std::string& etag) {
    if (!req.has_header("Range")) return;
    auto range = parse_single_range(req.get_header_value("Range"));
    if (!range) return;
    // If-Range holds the validator of the copy the client has; a changed file is sent whole.
    if (req.has_header("If-Range") && (etag.empty() || req.get_header_value("If-Range") != etag)) return;
    const std::uint64_t size = r.file_size;
    // An empty file always ends here, which keeps size - 1 below from wrapping around.
    if (range->first >= size) {
        r.status = 416;
        r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        r.file.reset();
        r.file_size = 0;
        return;
    }
    // With 1000 bytes, "900-5000" is cut to 900-999: offset 900, length 100.
    const std::uint64_t last = std::min(range->last.value_or(size - 1), size - 1);
    // A reversed range such as "5-2" is ignored and the whole file goes out.
    if (last < range->first) return;
    r.status = 206;
    r.headers.emplace_back("Content-Range", "bytes " + std::to_string(range->first) + "-" + std::to_string(last) +
                                                "/" + std::to_string(size));
    r.file_offset = range->first;
    r.file_size = last - range->first + 1;
}

}  // namespace

std::optional<ByteRange> parse_single_range(const std::string& value) {
    const std::string unit = "bytes=";
    if (value.compare(0, unit.size(), unit) != 0) return std::nullopt;
    const std::string range_text = value.substr(unit.size());
    const auto dash = range_text.find('-');
    if (dash == std::string::npos || range_text.find(',') != std::string::npos) return std::nullopt;
    ByteRange range;
    // A suffix form such as "-500" has nothing before the dash and fails here.
    if (!read_decimal(range_text.substr(0, dash), range.first)) return std::nullopt;
    const std::string last = range_text.substr(dash + 1);
    if (!last.empty()) {
        std::uint64_t n = 0;
        if (!read_decimal(last, n)) return std::nullopt;
        range.last = n;
    }
    return range;
}

Reply site_reply(const fs::path& content_dir, const std::string& site_origin, const httplib::Request& req,
                 bool honour_range) {
    fs::path rel;
    if (!safe_relative_path(req.path, rel)) return Reply::plain(403, "refused\n");
    fs::path file = content_dir / rel;
    std::error_code ec;
    if (fs::is_directory(file, ec)) file /= "index.html";
    if (!fs::is_regular_file(file, ec) || !inside(content_dir, file)) return Reply::plain(404, "not found\n");
    std::uint64_t size = fs::file_size(file, ec);
    if (ec) return Reply::plain(404, "not found\n");

    Reply r;
    auto text = templated_text(file, size, site_origin);
    std::string etag;
    if (text) {
        // Hashes the text after replacement, so the tag changes with the origin even if the file
        // does not.
        etag = std::string("\"").append(sha256_hex(*text), 0, 32).append("\"");
    } else {
        etag = file_etag(file, size);
    }
    if (!etag.empty()) r.headers.emplace_back("ETag", etag);
    r.content_type = content_type_for(file);
    if (req.has_header("If-None-Match") && etag_matches(req.get_header_value("If-None-Match"), etag)) {
        r.status = 304;
        return r;
    }
    if (text) {
        r.text = std::move(*text);
        return r;
    }
    r.file = file;
    r.file_size = size;
    r.headers.emplace_back("Accept-Ranges", honour_range ? "bytes" : "none");
    if (honour_range) apply_range(r, req, etag);
    return r;
}

}  // namespace studio
