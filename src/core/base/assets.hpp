#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace zorbel {

// Bytes of a file from assets/ compiled into the program; empty when there is no such asset.
std::span<const std::uint8_t> asset(std::string_view file_name);

}  // namespace zorbel
