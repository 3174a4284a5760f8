/*
 * Table-driven checks of the short texts the main window shows for a game's version, the chat link
 * and the account link. The current time is passed in as an argument, so the age texts can be
 * tested at exact moments without reading the real clock. The version tests rest on a day that
 * turns at 23:00 UTC: the first checks the texts on both sides of it, the second checks the turn
 * itself.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "ui/main_window_text.hpp"

namespace zorbel::ui {
namespace {

using std::chrono::sys_days;
using namespace std::chrono;

// The hour counts from midnight UTC, because `sys_days` has no time zone. Hour 23 is therefore
// already the next day at UTC+1.
system_clock::time_point at(year_month_day d, int hour) {
    return sys_days{d} + hours(hour);
}

// A single news entry is passed in each case, so the result depends on nothing but its date and
// `now`.
TEST(VersionWithDate, AgeTextsAndRawDates) {
    // "Version 2.2" is the label of orvak 3.2; "Version 2.0" of 3.0.
    struct Case {
        const char* name;
        const char* date;
        system_clock::time_point now;
        const char* expected;
    };
    // Noon is far from the 23:00 turn, so the age equals the plain difference of the calendar
    // dates.
    const auto noon = [](int y, unsigned m, unsigned d) { return at(year{y} / month{m} / day{d}, 12); };
    // Five days back is still an age, seven is a date. In "2024-13-40" month 13 is pulled down to
    // December while day 40 is printed as it stands; in "2026-xx-15" the month reads as 0 and is
    // pulled up to January.
    const Case cases[] = {
        {"same day", "2026-12-15", noon(2026, 12, 15), "Version 2.2 (today)"},
        {"UTC+1 already next day", "2026-12-16", at(year{2026} / 12 / 15, 23), "Version 2.2 (today)"},
        {"just before the turn", "2026-12-16", at(year{2026} / 12 / 15, 22), "Version 2.2 (16 Dec 2026)"},
        {"yesterday", "2026-12-14", noon(2026, 12, 15), "Version 2.2 (yesterday)"},
        {"five days", "2026-12-10", noon(2026, 12, 15), "Version 2.2 (5 days ago)"},
        {"a week is a date", "2026-12-08", noon(2026, 12, 15), "Version 2.2 (8 Dec 2026)"},
        {"no leading zeros", "2025-03-05", noon(2026, 12, 15), "Version 2.2 (5 Mar 2025)"},
        {"future date", "2027-01-02", noon(2026, 12, 15), "Version 2.2 (2 Jan 2027)"},
        {"year below 2000 is raw", "24-01-05", noon(2026, 12, 15), "Version 2.2 (24-01-05)"},
        {"two parts are raw", "2026-12", noon(2026, 12, 15), "Version 2.2 (2026-12)"},
        {"month out of range still counts", "2024-13-40", noon(2026, 12, 15), "Version 2.2 (40 Dec 2024)"},
        {"unreadable parts are zero", "2026-xx-15", noon(2026, 12, 15), "Version 2.2 (15 Jan 2026)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(version_with_date("orvak", "3.2", {{"Version 2.2", c.date}}, c.now), c.expected) << c.name;
    }
}

// The ages change only at the studio's day turn, the one moment an idle window repaints for them.
TEST(VersionWithDate, AgesChangeAtTheNextDayTurn) {
    const auto d = year{2026} / 12 / 15;
    const auto next = year{2026} / 12 / 16;
    struct Case {
        system_clock::time_point now, turn;
    };
    // A `now` exactly on the turn yields the following day's turn, so the result lies strictly
    // after `now`.
    const Case cases[] = {
        {at(d, 0), at(d, 23)},
        {at(d, 22) + minutes(59), at(d, 23)},
        {at(d, 23), at(next, 23)},
        {at(d, 23) + seconds(1), at(next, 23)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(next_day_turn(c.now), c.turn);
        // Just before the turn the text is still the old one; at the turn it is the new one.
        const std::vector<VersionDate> news = {{"Version 2.2", "2026-12-15"}};
        // In the first case the text goes from "today" at 22:59:59 UTC to "yesterday" at 23:00.
        EXPECT_NE(version_with_date("orvak", "3.2", news, c.turn - seconds(1)),
                  version_with_date("orvak", "3.2", news, c.turn));
    }
}

TEST(VersionWithDate, PicksFirstDatedMatchingEntry) {
    const auto now = at(year{2026} / 12 / 15, 12);
    // List order decides, not the newest date: the undated "Version 2.2" is passed over and the
    // 14th wins over the later 15th.
    std::vector<VersionDate> news = {
        {"Version 2.1", "2026-12-15"}, {"Version 2.2", ""}, {"Version 2.2", "2026-12-14"}, {"Version 2.2", "2026-12-15"}};
    EXPECT_EQ(version_with_date("orvak", "3.2", news, now), "Version 2.2 (yesterday)");
    // With no matching entry the label stands alone, without brackets.
    EXPECT_EQ(version_with_date("orvak", "3.9", news, now), "Version 2.9");
    // The label is per game: plix labels 3.2 as "Version 3.2", which no entry names.
    EXPECT_EQ(version_with_date("plix", "3.2", news, now), "Version 3.2");
    EXPECT_EQ(version_with_date("orvak", "3.0", {{"Version 2.0", "24-01-05"}}, now), "Version 2.0 (24-01-05)");
}

TEST(ChatLink, LabelsAndHoverTexts) {
    struct Case {
        const char* name;
        ChatLinkState chat;
        const char* label;
        const char* hover;
    };
    // The labels start with eight spaces; the table leaves them out.
    const std::string pad = "        ";
    // 5 of 20 MiB gives 25%, and a total of 0 gives dots instead of a division. The size is in
    // bytes: 38797312 / 1048576 = 37 MB. The error row has equal versions, yet the error text
    // wins.
    const Case cases[] = {
        {"quarter downloaded", {true, DownloadProgress{5 << 20, 20 << 20}, "", "", "", false, 0}, "ZorbelChat 25%",
         nullptr},
        {"unknown total", {true, DownloadProgress{5 << 20, 0}, "", "", "", false, 0}, "ZorbelChat ...", nullptr},
        {"error", {false, {}, "The download stopped.", "1.0", "1.0", true, 0}, "ZorbelChat \u00b7 try again",
         "The download stopped."},
        {"not installed, size known", {false, {}, "", "", "1.2", true, 38797312}, "Get ZorbelChat",
         "The chat of the Zorbel games: servers, direct messages and voice calls with your Zorbel account.\nClick "
         "to install it (37 MB)."},
        {"not installed, no size", {false, {}, "", "", "", false, 0}, "Get ZorbelChat",
         "The chat of the Zorbel games: servers, direct messages and voice calls with your Zorbel account.\nClick "
         "to install it (a few MB)."},
        {"update out", {false, {}, "", "1.0", "1.1", true, 0}, "ZorbelChat \u00b7 update",
         "ZorbelChat 1.1 is out (you have 1.0). It updates by itself while ZorbelChat is closed, or now when you "
         "click."},
        {"manifest without version", {false, {}, "", "1.0", "", true, 0}, "ZorbelChat", "Open ZorbelChat 1.0"},
        {"current", {false, {}, "", "1.1", "1.1", true, 0}, "ZorbelChat", "Open ZorbelChat 1.1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chat_link_label(c.chat), pad + c.label) << c.name;
        // A null hover marks the rows where the hover text is not checked.
        if (c.hover) {
            EXPECT_EQ(chat_link_hover(c.chat), c.hover) << c.name;
        }
    }
    // 30 of 20 would be 150%; the label stops at 100%.
    ChatLinkState over{true, DownloadProgress{30, 20}, "", "", "", false, 0};
    EXPECT_EQ(chat_link_label(over), pad + "ZorbelChat 100%");
}

// When logged out the name is ignored; when logged in with an empty name, dots hold its place.
TEST(AccountLink, Labels) {
    EXPECT_EQ(account_link_label(false, "ignored"), "Log in");
    EXPECT_EQ(account_link_label(true, ""), "\U0001F464 ...");
    EXPECT_EQ(account_link_label(true, "mira"), "\U0001F464 mira");
}

}  // namespace
}  // namespace zorbel::ui
