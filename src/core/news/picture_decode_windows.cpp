// Pictures decoded with stb_image on Windows, limited to the formats and sizes the launcher accepts.
#include <climits>
#include <cstring>

#include <stb_image.h>

#include "core/news/picture_codec.hpp"
#include "core/news/picture_format.hpp"

namespace zorbel {

std::optional<Picture> decode_picture(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    if (picture_format(bytes) == nullptr) return std::nullopt;
    const int length = static_cast<int>(bytes.size());
    // The header's declared size is checked before any pixel memory is allocated.
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(bytes.data(), length, &w, &h, &channels) || !acceptable_picture_size(w, h))
        return std::nullopt;
    stbi_uc* pixels = stbi_load_from_memory(bytes.data(), length, &w, &h, &channels, 4);
    if (pixels == nullptr) return std::nullopt;
    std::optional<Picture> result;
    if (acceptable_picture_size(w, h)) {
        Picture picture;
        picture.width = w;
        picture.height = h;
        picture.rgba.resize(static_cast<std::size_t>(w) * h * 4);
        std::memcpy(picture.rgba.data(), pixels, picture.rgba.size());
        result = std::move(picture);
    }
    stbi_image_free(pixels);
    return result;
}

// stb_image decodes whole pictures only.
std::unique_ptr<PictureRows> open_picture_rows(std::span<const std::uint8_t> bytes) {
    auto picture = decode_picture(bytes);
    return picture ? rows_of(std::move(*picture)) : nullptr;
}

}  // namespace zorbel
