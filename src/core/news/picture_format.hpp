#pragma once
#include <cstdint>
#include <span>

namespace zorbel {

// What every picture decoder checks before it reads a pixel.

// "png", "jpeg" or "bmp" told by the signature (a BMP only with a header of a known version, a
// palette of at most 256 colours and pixels inside the file), or null for anything else.
const char* picture_format(std::span<const std::uint8_t> bytes);
// Within the limits of picture_codec.hpp.
bool acceptable_picture_size(int width, int height);

}  // namespace zorbel
