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

}  // namespace zorbel
