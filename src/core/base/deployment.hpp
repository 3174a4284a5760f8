/*
 * Supplies compile-time text constants that the catalogue table and the origin functions read, so
 * changing a host or genre here needs no change to their code. The constants are inline, which
 * lets several source files include them without duplicate definitions.
 */
#pragma once

// Deployment values: the studio's hosts and the catalogue's genre texts, kept in one place.
namespace zorbel::deployment {

// Origins carry a scheme but no trailing slash, because paths that begin with "/" are appended to
// them directly.
inline constexpr const char* DEFAULT_SITE_ORIGIN = "https://zorbel.games";
// The same host as in DEFAULT_SITE_ORIGIN without the scheme; change both together.
inline constexpr const char* DEFAULT_SITE_HOST = "zorbel.games";
// Used by api_origin() while no override is set.
inline constexpr const char* DEFAULT_API_ORIGIN = "https://api.zorbel.games";

// Per game, in catalogue order: site_url, updates_url, banner_url, genre.
inline constexpr const char* ORVAK_SITE = "https://zorbel.games";
// The updates addresses end in a slash, unlike the site and banner ones.
inline constexpr const char* ORVAK_UPDATES = "https://zorbel.games/updates/";
inline constexpr const char* ORVAK_BANNER = "https://zorbel.games";
inline constexpr const char* ORVAK_GENRE = "Co-op survival";

inline constexpr const char* DRENN_SITE = "https://drenn.zorbel.games";
inline constexpr const char* DRENN_UPDATES = "https://drenn.zorbel.games/updates/";
inline constexpr const char* DRENN_BANNER = "https://drenn.zorbel.games";
inline constexpr const char* DRENN_GENRE = "Tactics roguelike";

// This game's site and updates entries point to the download page on the main host, while its
// banner entry uses the game's own host.
inline constexpr const char* SULVO_SITE = "https://zorbel.games/download";
inline constexpr const char* SULVO_UPDATES = "https://zorbel.games/download/";
inline constexpr const char* SULVO_BANNER = "https://sulvo.zorbel.games";
inline constexpr const char* SULVO_GENRE = "Sky racing";

inline constexpr const char* KETTRAM_SITE = "https://kettram.zorbel.games";
inline constexpr const char* KETTRAM_UPDATES = "https://kettram.zorbel.games/updates/";
inline constexpr const char* KETTRAM_BANNER = "https://kettram.zorbel.games";
inline constexpr const char* KETTRAM_GENRE = "Arena brawler";

inline constexpr const char* PLIX_SITE = "https://plix.zorbel.games";
inline constexpr const char* PLIX_UPDATES = "https://plix.zorbel.games/updates/";
inline constexpr const char* PLIX_BANNER = "https://plix.zorbel.games";
inline constexpr const char* PLIX_GENRE = "Puzzle platformer";

inline constexpr const char* MOVARR_SITE = "https://movarr.zorbel.games";
inline constexpr const char* MOVARR_UPDATES = "https://movarr.zorbel.games/updates/";
inline constexpr const char* MOVARR_BANNER = "https://movarr.zorbel.games";
inline constexpr const char* MOVARR_GENRE = "Open-world trading";

}  // namespace zorbel::deployment
