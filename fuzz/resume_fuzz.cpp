// What a resumed download reads from outside: the server's Content-Range and ETag values and the
// note kept beside a partial package (a file anyone with access to the folder could have written).
// Accepted values must be the ones the launcher relies on: a range within its total, a tag that
// is safe to send back in a header, a note that reads back the same after being written again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/delivery/partial_download.hpp"
#include "core/delivery/range_headers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    if (auto range = zorbel::parse_content_range(input)) {
        if (range->first > range->last) std::abort();
        if (range->total && range->last >= *range->total) std::abort();
    }

    if (zorbel::is_strong_etag(input)) {
        if (input.size() < 2 || input.size() > zorbel::MAX_ETAG_BYTES) std::abort();
        for (const char c : input)
            if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) std::abort();
    }

    if (auto note = zorbel::parse_resume_note(input)) {
        if (!zorbel::is_strong_etag(note->etag)) std::abort();
        if (note->url.find_first_of("\r\n") != std::string::npos) std::abort();
        const std::string again = zorbel::format_resume_note(*note);
        if (again != input) std::abort();  // only exact notes are read
        auto back = zorbel::parse_resume_note(again);
        if (!back || back->url != note->url || back->sha256 != note->sha256 || back->etag != note->etag) std::abort();
    }
    return 0;
}
