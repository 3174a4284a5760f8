#include "core/news/picture_format.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/news/picture_codec.hpp"

namespace zorbel {
namespace {

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// The BMP loader buffers up to the declared info-header size and pixel-data offset before it reads
// a pixel, so a 300-byte file could ask for gigabytes. Only the sizes of the real header versions
// pass, the palette holds at most 256 colours, and the pixels start inside the file.
bool known_bmp_header(std::span<const std::uint8_t> b) {
    static constexpr std::uint32_t known[] = {12, 16, 40, 52, 56, 64, 108, 124};
    const std::uint32_t header = le32(b, 14);
    if (std::find(std::begin(known), std::end(known), header) == std::end(known)) return false;
    const std::uint32_t pixels_at = le32(b, 10);
    if (pixels_at < 14 + header || pixels_at >= b.size()) return false;
    constexpr std::size_t colours_at = 14 + 32;  // "colours used", in headers of 40 bytes and more
    return header < 40 || le32(b, colours_at) <= 256;
}

}  // namespace

// The loader for the formats the launcher promises, told by the signature, or none. The loader is
// named, so that no other one of the library's decoders (TGA, ICO, XPM, ...) ever sees the bytes.
const char* picture_format(std::span<const std::uint8_t> b) {
    static constexpr std::uint8_t png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (b.size() >= sizeof png && std::memcmp(b.data(), png, sizeof png) == 0) return "png";
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "jpeg";
    if (b.size() >= 18 && b[0] == 'B' && b[1] == 'M' && known_bmp_header(b)) return "bmp";
    return nullptr;
}

bool acceptable_picture_size(int w, int h) {
    if (w <= 0 || h <= 0 || w > MAX_PICTURE_SIDE || h > MAX_PICTURE_SIDE) return false;
    return static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) <= MAX_PICTURE_PIXELS;
}

}  // namespace zorbel
