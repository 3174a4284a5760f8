#pragma once
#include <string_view>

namespace zorbel {

// The manifest may name the game's executable: it must be one plain file name inside the game
// folder, so a manifest can never start a program elsewhere on the disk.
bool plain_file_name(std::string_view name);

}  // namespace zorbel
