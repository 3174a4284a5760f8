// Picture decoder fuzz target: any bytes either decode to a well-formed picture within the size
// limits, or to nothing; read row by row they give the same pixels or nothing; a decoded picture
// written as PNG decodes back to the same pixels.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

#include "core/news/picture_codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto picture = zorbel::decode_picture(bytes);
    std::optional<zorbel::Picture> by_rows;
    if (auto rows = zorbel::open_picture_rows(bytes)) by_rows = zorbel::read_picture(*rows);
    if (by_rows.has_value() != picture.has_value()) std::abort();
    if (!picture) return 0;
    if (by_rows->width != picture->width || by_rows->height != picture->height || by_rows->rgba != picture->rgba)
        std::abort();
    const auto w = static_cast<std::uint64_t>(picture->width), h = static_cast<std::uint64_t>(picture->height);
    if (w == 0 || h == 0 || w > zorbel::MAX_PICTURE_SIDE || h > zorbel::MAX_PICTURE_SIDE) std::abort();
    if (w * h > zorbel::MAX_PICTURE_PIXELS || picture->rgba.size() != w * h * 4) std::abort();
    const auto png = zorbel::encode_png(*picture);
    if (!png) std::abort();
    const auto back = zorbel::decode_picture(*png);
    if (!back || back->width != picture->width || back->height != picture->height || back->rgba != picture->rgba)
        std::abort();
    return 0;
}
