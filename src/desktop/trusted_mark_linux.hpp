#pragma once
#include <filesystem>

namespace zorbel::desktop {

// Marks a desktop-folder entry as trusted (the GIO attribute "metadata::trusted" that GNOME's
// desktop reads), so a double click starts it instead of asking. Only where a session bus runs;
// failures (no metadata service, no GIO) are ignored.
void mark_entry_trusted(const std::filesystem::path& entry);

}  // namespace zorbel::desktop
