#pragma once
#include <cstdint>
#include <functional>
#include <span>

#include "core/app/messages.hpp"

namespace zorbel {

// Takes the next piece of an output; false stops the writing.
using ByteSink = std::function<bool(std::span<const std::uint8_t>)>;

// Writes `picture` as an 8-bit RGBA PNG to `sink`. Rows are filtered and compressed one at a time
// and leave in pieces of at most 64 KiB, so the memory it takes does not grow with the picture.
// False when the picture is malformed, compression failed, or the sink refused a piece.
bool write_png(const Picture& picture, const ByteSink& sink);

// The rows of a picture, asked for top to bottom: width * 4 bytes of RGBA, valid until the next
// call; null stops the writing.
using RowSource = std::function<const std::uint8_t*(int y)>;
// The same from rows handed over one at a time; false also when a row is missing.
bool write_png_rows(int width, int height, const RowSource& rows, const ByteSink& sink);

}  // namespace zorbel
