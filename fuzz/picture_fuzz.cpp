// Picture decoder fuzz target: any bytes either decode to a well-formed picture within the size
// limits, or to nothing; a decoded picture written as PNG decodes back to the same pixels.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/news/picture_codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto picture = zorbel::decode_picture(std::span<const std::uint8_t>(data, size));
    if (!picture) return 0;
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
