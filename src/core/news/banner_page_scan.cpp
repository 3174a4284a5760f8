/*
 * Turns the raw bytes of a web page into one absolute picture address by plain text search, with
 * no HTML parsing. scan_banner_page makes the bytes valid UTF-8, finds the marked reference, joins
 * it to the page's origin and checks the result. Nothing is kept between calls, and a step that
 * finds nothing usable ends the scan with nullopt.
 */
#include "core/news/banner_page_scan.hpp"

#include <algorithm>

#include "core/base/utf8_text.hpp"

namespace zorbel {
namespace {

constexpr std::string_view MARK = "fetchpriority=\"high\"";
// The leading space keeps data-src=" from matching.
constexpr std::string_view SRC_OPENING = " src=\"";

// Bytes of the UTF-8 character whose first byte is `lead` (the text is known to be valid).
std::size_t char_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

bool is_fetchable_url(std::string_view url) {
    std::string_view rest;
    if (url.starts_with("http://")) {
        rest = url.substr(7);
    } else if (url.starts_with("https://")) {
        rest = url.substr(8);
    } else {
        return false;
    }
    if (rest.empty() || rest.front() == '/') return false;
    // Unsigned, so UTF-8 bytes from 0x80 up pass; as negative chars they would fall under the 0x20
    // test.
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7F) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> find_marked_picture_ref(std::string_view text) {
    const std::size_t mark = text.find(MARK);
    // A marker at 0 has no room for a tag before it, and mark - 1 would wrap and make rfind search
    // the whole page.
    if (mark == std::string_view::npos || mark == 0) return std::nullopt;
    const std::size_t img = text.rfind("<img", mark - 1);
    if (img == std::string_view::npos) return std::nullopt;

    // The tag text ends two characters past the marker (or at the end of the page).
    std::size_t end = mark + MARK.size();
    // Steps by whole characters so the cut never splits one. A src that follows the marker lies
    // outside this text and is not found.
    for (int i = 0; i < 2 && end < text.size(); ++i) {
        end = std::min(text.size(), end + char_length(static_cast<unsigned char>(text[end])));
    }
    const std::string_view tag = text.substr(img, end - img);

    const std::size_t open = tag.find(SRC_OPENING);
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t start = open + SRC_OPENING.size();
    const std::size_t close = tag.find('"', start);
    if (close == std::string_view::npos || close == start) return std::nullopt;
    return std::string(tag.substr(start, close - start));
}

std::string resolve_picture_ref(std::string_view ref, std::string_view page_url) {
    // Only the prefix counts here; scan_banner_page checks the full scheme afterwards.
    if (ref.starts_with("http")) return std::string(ref);
    std::string_view origin = page_url;
    if (const std::size_t scheme = page_url.find("://"); scheme != std::string_view::npos) {
        // Starting past "://" finds the slash that ends the host: page host/x/y with reference
        // pic.png gives host/pic.png.
        if (const std::size_t slash = page_url.find('/', scheme + 3); slash != std::string_view::npos) {
            origin = page_url.substr(0, slash);
        }
    }
    std::string url(origin);
    if (!ref.starts_with("/")) url += '/';
    url += ref;
    return url;
}

std::optional<std::string> scan_banner_page(std::span<const std::uint8_t> body, std::string_view page_url) {
    const std::string text = utf8_lossy(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    const auto ref = find_marked_picture_ref(text);
    if (!ref) return std::nullopt;
    std::string url = resolve_picture_ref(*ref, page_url);
    if (!is_fetchable_url(url)) return std::nullopt;
    return url;
}

}  // namespace zorbel
