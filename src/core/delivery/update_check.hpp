#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/messages.hpp"
#include "core/app/results_channel.hpp"
#include "core/base/json_fields.hpp"

namespace zorbel {

// A fetched manifest counts when it is an object holding both "game" and "url", of any type.
bool manifest_valid(const std::optional<Json>& manifest);

// The game version as the installed game will report it: version.txt is read back trimmed, so a
// manifest's " 3.2 " must count as "3.2" or the game would look outdated after every install.
void trim_manifest_version(Json& manifest);

// Prefers the Zstandard package when "zst" is an object with a non-empty text "url" and a "sha256":
// its "url", "size" and "sha256" replace the top-level ones (a name missing in "zst" keeps the old value).
Json apply_zst(const Json& manifest);

// True when dotted version `a` is newer than `b`, compared numerically component by component;
// a component that is not a signed 64-bit decimal counts as 0, missing components count as 0.
bool version_newer(std::string_view a, std::string_view b);

// Starts one detached thread that fetches the game's manifest from the site origin and posts
// ManifestFetched (none when the fetch failed), carrying `play` and `asked` back. Returns at once.
void start_check(ResultsTx tx, std::string game_id, bool play, bool asked = false);

}  // namespace zorbel
