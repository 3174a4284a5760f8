#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app/messages.hpp"

namespace zorbel::ui {

// A patch-notes entry as the versions line reads it.
struct VersionDate {
    std::string version;  // the entry's raw version text
    std::string date;     // "YYYY-MM-DD" or anything the feed sent
};

// The version label with the age of the matching patch-notes entry: "Version 2.2 (yesterday)".
// `now` is wall-clock time; the day turns at 23:00 UTC.
std::string version_with_date(const std::string& game_id, const std::string& version,
                              const std::vector<VersionDate>& news,
                              std::chrono::system_clock::time_point now);
// The next moment the ages above change: the next 23:00 UTC after `now`.
std::chrono::system_clock::time_point next_day_turn(std::chrono::system_clock::time_point now);

// What the chat link knows about the companion app.
struct ChatLinkState {
    bool installing = false;
    std::optional<DownloadProgress> progress;
    std::string error;
    std::string installed_version;
    std::string manifest_version;  // the chat manifest's "version", "" when unknown
    bool has_manifest = false;
    std::uint64_t manifest_size = 0;  // the chat manifest's "size", 0 when missing
};
std::string chat_link_label(const ChatLinkState& chat);
std::string chat_link_hover(const ChatLinkState& chat);

// "👤 name", "👤 ..." while the name is fetched, "Log in" without an account.
std::string account_link_label(bool logged_in, const std::string& name);

// Rounded megabytes: 38797312 bytes give "37 MB".
std::string size_text_rounded(std::uint64_t bytes);

}  // namespace zorbel::ui
