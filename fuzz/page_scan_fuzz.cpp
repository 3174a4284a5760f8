// Feeds arbitrary bytes to the background page scan: it must never crash, read out of bounds or
// produce an address that is not a plain http(s) URL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "core/news/backgrounds.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte picks the page address so relative, rooted and bare origins are all exercised.
    static constexpr std::string_view pages[] = {"https://zorbel.games", "https://zorbel.games/en/home",
                                                 "http://127.0.0.1:8080/pages/orvak/", "not a url"};
    std::string_view page = pages[0];
    if (size > 0) {
        page = pages[data[0] % std::size(pages)];
        ++data;
        --size;
    }
    const auto url = zorbel::scan_banner_page(std::span(data, size), page);
    if (url) {
        const bool http = url->starts_with("http://") || url->starts_with("https://");
        if (!http) std::abort();
        for (unsigned char c : *url) {
            if (c <= 0x20 || c == 0x7F) std::abort();
        }
    }
    return 0;
}
