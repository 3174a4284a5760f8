#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zorbel {

// Entry names in ZIP files carry no reliable charset flag: valid UTF-8 is taken as is,
// anything else is read as code page 437 (the old DOS default that ZIP tools fall back to).
std::string decode_entry_name(std::string_view raw);

// Turns an archive entry name (UTF-8) into a path relative to the unpack folder, or none when the
// name must be skipped: it climbs above the folder, or a component is not a valid Windows file
// name (packages must install the same on every system we ship to). Both "/" and "\" separate.
std::optional<std::filesystem::path> safe_entry_path(std::string_view name);

// The component rule of safe_entry_path, for one component.
bool is_valid_file_name(std::string_view component);

}  // namespace zorbel
