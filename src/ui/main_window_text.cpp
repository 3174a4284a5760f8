/*
 * Builds the short texts of the main window from values the caller passes in, the current time
 * included, and keeps no state between calls. A patch-notes date goes through split,
 * read_int_or_zero and days_from_civil to become a day count, which version_with_date subtracts
 * from today's count. version_with_date and next_day_turn shift the clock by the same hour, so the
 * two must change together. The chat link's label and hover text share one test for a pending
 * update.
 */
#include "ui/main_window_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/base/catalogue.hpp"

namespace zorbel::ui {
namespace {

// Signed decimal integer with nothing else around it; anything else reads as 0.
std::int64_t read_int_or_zero(const std::string& text) {
    std::int64_t value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // from_chars accepts a leading minus but not a plus, so the plus is stepped over here.
    if (first != last && *first == '+') ++first;
    auto [ptr, ec] = std::from_chars(first, last, value);
    // "12a" stops before the end and a number too big for 64 bits sets ec; both give 0, as does
    // empty text.
    if (ec != std::errc() || ptr != last || first == last) return 0;
    return value;
}

// Days since 1970-01-01 of a proleptic Gregorian date; out-of-range months are used as they come.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the year's end.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = (m + 9) % 12;
    // With March as month 0, (153 * mp + 2) / 5 gives the days before the month: April (1) gives
    // 31, May (2) gives 61.
    const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the days in 400 years and 719468 moves the zero to 1970-01-01. For 2024-03-01, era
    // 5 and doe 8766 give 730485 + 8766 - 719468 = 19783.
    return era * 146097 + doe - 719468;
}

// Empty pieces are kept, so the result has one part more than there are separators, and empty text
// gives one empty part.
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(sep, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string version_with_date(const std::string& game_id, const std::string& version,
                              const std::vector<VersionDate>& news,
                              std::chrono::system_clock::time_point now) {
    const std::string label = version_label(game_id, version);
    // The first dated match wins; an entry without a date is passed over so that a later one for
    // the same version can still supply it.
    auto entry = std::find_if(news.begin(), news.end(),
                              [&](const VersionDate& e) { return e.version == label && !e.date.empty(); });
    if (entry == news.end()) return label;

    const auto parts = split(entry->date, '-');
    // Text that isn't three parts with a year from 2000 on is shown as it came: "soon" gives
    // "(soon)".
    if (parts.size() != 3 || read_int_or_zero(parts[0]) < 2000) return label + " (" + entry->date + ")";
    const std::int64_t year = read_int_or_zero(parts[0]);
    const std::int64_t month = read_int_or_zero(parts[1]);
    const std::int64_t day = read_int_or_zero(parts[2]);

    // The studio's day turns at 23:00 UTC.
    const auto shifted = now + std::chrono::hours(1);
    // At 23:30 UTC on 2024-03-01 the shifted time is 00:30 on the 2nd, so today is 19784 and an
    // entry dated 2024-03-02 has age 0.
    const std::int64_t today =
        std::chrono::floor<std::chrono::days>(shifted).time_since_epoch().count();
    const std::int64_t age = today - days_from_civil(year, month, day);

    std::string age_text;
    if (age == 0) {
        age_text = "today";
    } else if (age == 1) {
        age_text = "yesterday";
    } else if (age >= 2 && age <= 6) {
        age_text = std::to_string(age) + " days ago";
    } else {
        // Dates in the future and those a week or more old are written out. The clamp keeps the
        // index inside MONTHS when the month is 0 or above 12.
        const std::int64_t index = std::clamp<std::int64_t>(month - 1, 0, 11);
        age_text = std::to_string(day) + " " + MONTHS[index] + " " + std::to_string(year);
    }
    return label + " (" + age_text + ")";
}

std::chrono::system_clock::time_point next_day_turn(std::chrono::system_clock::time_point now) {
    const auto shifted = now + std::chrono::hours(1);
    // At 22:30 this gives 23:00 the same day; at exactly 23:00 it gives 23:00 the next day, so the
    // result is later than now.
    return std::chrono::floor<std::chrono::days>(shifted) + std::chrono::days(1) - std::chrono::hours(1);
}

std::string size_text_rounded(std::uint64_t bytes) {
    const auto mb = static_cast<std::uint64_t>(std::llround(static_cast<double>(bytes) / 1048576.0));
    return std::to_string(mb) + " MB";
}

namespace {
// Versions are compared for difference, not order. An empty installed version differs too, so both
// callers deal with a missing installation first.
bool chat_update_out(const ChatLinkState& chat) {
    return chat.has_manifest && !chat.manifest_version.empty() && chat.manifest_version != chat.installed_version;
}
}  // namespace

// The order of the tests sets the priority: a running install hides an older error, and an error
// hides the installed and update states.
std::string chat_link_label(const ChatLinkState& chat) {
    std::string label;
    // Without a known total there is no percentage, which also keeps the division from zero. 5 of
    // 8 bytes gives 62, rounded down, and the cap holds at 100 if more arrives than announced.
    if (chat.installing && chat.progress && chat.progress->total > 0) {
        const std::uint64_t pct =
            std::min<std::uint64_t>(chat.progress->downloaded * 100 / chat.progress->total, 100);
        label = "ZorbelChat " + std::to_string(pct) + "%";
    } else if (chat.installing) {
        label = "ZorbelChat ...";
    } else if (!chat.error.empty()) {
        label = "ZorbelChat \u00b7 try again";
    } else if (chat.installed_version.empty()) {
        label = "Get ZorbelChat";
    } else if (chat_update_out(chat)) {
        label = "ZorbelChat \u00b7 update";
    } else {
        label = "ZorbelChat";
    }
    // Room for the icon drawn over the left of the link.
    return "        " + label;
}

std::string chat_link_hover(const ChatLinkState& chat) {
    if (!chat.error.empty()) return chat.error;
    if (!chat.installed_version.empty() && chat_update_out(chat))
        return "ZorbelChat " + chat.manifest_version + " is out (you have " + chat.installed_version +
               "). It updates by itself while ZorbelChat is closed, or now when you click.";
    if (!chat.installed_version.empty()) return "Open ZorbelChat " + chat.installed_version;
    const std::string size = chat.manifest_size > 0 ? size_text_rounded(chat.manifest_size) : "a few MB";
    return "The chat of the Zorbel games: servers, direct messages and voice calls with your Zorbel "
           "account.\nClick to install it (" +
           size + ").";
}

// The login state is tested first, so a name left over after logging out is not shown.
std::string account_link_label(bool logged_in, const std::string& name) {
    if (!logged_in) return "Log in";
    if (name.empty()) return "\U0001F464 ...";
    return "\U0001F464 " + name;
}

}  // namespace zorbel::ui
