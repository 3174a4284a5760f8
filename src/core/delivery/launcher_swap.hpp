#pragma once
// Where the self-update meets the system it runs on: which package entry is the launcher, and how
// the new executable takes the running one's place. Each system has its own file for these.
#include <filesystem>
#include <string_view>

#include "core/app/messages.hpp"

namespace zorbel {

// Whether a package entry, by its file name (UTF-8, no folders), is the launcher that replaces
// the running executable `exe`.
bool is_launcher_entry(std::string_view entry_file_name, const std::filesystem::path& exe);

// Puts `new_exe` (complete on the disk) at `exe` and keeps the running launcher as `old`, which
// tells the next start that it follows an update. On failure the running launcher is at `exe` as
// before and the text says why.
OpResult swap_in_launcher(const std::filesystem::path& exe, const std::filesystem::path& new_exe,
                          const std::filesystem::path& old);

}  // namespace zorbel
