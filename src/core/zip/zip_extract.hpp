// core/zip: reading packages: the central directory, entry names (CP437 or UTF-8, hostile ones
// refused), unpacking a finished file, and unpacking while the bytes arrive.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/app/messages.hpp"

namespace zorbel {

inline constexpr const char* MSG_PACKAGE_UNREADABLE = "The download couldn't be opened.";
inline constexpr const char* MSG_PACKAGE_DAMAGED = "The download is damaged.";
inline constexpr const char* MSG_WRITE_FAILED = "Couldn't write the game files (is there enough space?).";

// The permission bits an installed file gets, from the archive's mode when it has one: the owner
// may always read and write it (a file the install cannot reopen breaks every attempt), execute
// bits are kept, and set-id, sticky and group or world write bits are never applied.
int installed_file_mode(std::optional<std::uint32_t> unix_mode);

// Unpacks a ZIP package into `dest` (an existing, empty folder). Unsafe names are skipped,
// links and device entries are never created, no entry gets more bytes than it declares, and a
// package whose declared contents do not fit the free space of `dest` is refused before a byte
// is written. On failure `dest` may hold a partial tree; the caller removes it.
OpResult extract_zip(const std::filesystem::path& archive, const std::filesystem::path& dest);

}  // namespace zorbel
