#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zorbel {

// The scan of a game's web page for its background picture: the page marks its main image with
// fetchpriority="high". Pure text work, no I/O, so it can be fuzzed on its own.

// `text` must be valid UTF-8.
// The src value of the last "<img" before the first fetchpriority="high", when the tag text holds one.
std::optional<std::string> find_marked_picture_ref(std::string_view text);
// The reference made absolute against the page's origin (the page's own path is never used).
std::string resolve_picture_ref(std::string_view ref, std::string_view page_url);
// The whole scan of a fetched page body: the picture URL to fetch, only http(s) and no control bytes.
std::optional<std::string> scan_banner_page(std::span<const std::uint8_t> body, std::string_view page_url);

}  // namespace zorbel
