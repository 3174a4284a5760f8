/*
 * Looks up embedded files by exact name in a linked-in table and returns views without copying.
 */
#include "core/base/assets.hpp"

extern "C" {
struct zorbel_asset_row {
    const char* name;
    const unsigned char* data;
    const unsigned long* size;
};
extern const struct zorbel_asset_row zorbel_asset_rows[];
}

namespace zorbel {

std::span<const std::uint8_t> asset(std::string_view file_name) {
    // Only a row with a null name ends the search.
    for (const zorbel_asset_row* row = zorbel_asset_rows; row->name != nullptr; ++row) {
        if (file_name == row->name) return {row->data, static_cast<std::size_t>(*row->size)};
    }
    return {};
}

}  // namespace zorbel
