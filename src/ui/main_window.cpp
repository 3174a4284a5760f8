/*
 * Paints the launcher's main screen once per frame and acts on the clicks it reads while painting.
 * draw_window runs the painters from back to front, because a control painted later takes the
 * pointer from what lies beneath it. No widget objects persist: the helpers read LauncherApp
 * afresh, and a click calls one of its operations, flips one of its open flags or hands an address
 * to UiContext::open_url. Two measured x positions, the title's end and the first link's left
 * edge, pass from the top row to the game switcher, so those parts must be drawn first.
 */
#include "ui/main_window.hpp"

#include <algorithm>
#include <optional>

#include "core/app/app.hpp"
#include "core/base/assets.hpp"
#include "core/base/catalogue.hpp"
#include "core/base/http.hpp"
#include "core/base/json_fields.hpp"
#include "core/base/version.hpp"
#include "core/delivery/update_check.hpp"
#include "core/news/picture_codec.hpp"
#include "desktop/platform.hpp"
#include "ui/game_switcher.hpp"
#include "ui/main_window_text.hpp"
#include "ui/overlays.hpp"

namespace zorbel::ui {
namespace {

// Must stay equal to CANVAS_W / CANVAS_H, 1.71875, or the background is cropped for the wrong
// shape and looks stretched.
constexpr float CANVAS_ASPECT = 1100.0f / 640.0f;

// Gives null when the asset cannot be decoded; the link is then still drawn and works.
ShownPicture chat_icon_picture() {
    const auto bytes = asset("chat_64.png");
    auto picture = decode_picture(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    return picture ? std::make_shared<Picture>(std::move(*picture)) : nullptr;
}

ChatLinkState chat_link_state(const LauncherApp& app) {
    const ChatState& c = app.chat;
    ChatLinkState s;
    s.installing = c.chat_installing;
    // Progress is filled in only while a download runs, so a value left from an earlier one never
    // reaches the label.
    if (c.chat_progress.downloading) s.progress = c.chat_progress.progress;
    s.error = c.chat_error;
    s.installed_version = c.chat_version;
    s.has_manifest = c.chat_manifest.has_value();
    if (c.chat_manifest) {
        s.manifest_version = json_text(*c.chat_manifest, "version");
        s.manifest_size = json_size(*c.chat_manifest, "size").value_or(0);
    }
    return s;
}

bool logged_in(const LauncherApp& app) { return !app.account.account.token.empty(); }

std::vector<VersionDate> news_versions(const LauncherApp& app) {
    std::vector<VersionDate> out;
    for (const NewsItem& item : app.news.items) out.push_back({item.version, item.date});
    return out;
}

// `flags` picks the rounded corners and has an effect only when `radius` is above 0.
void draw_picture(ImTextureID tex, Box box, UvRect uv, Rgba tint, float radius = 0,
                  ImDrawFlags flags = ImDrawFlags_None) {
    if (radius > 0)
        painter()->AddImageRounded(tex, box.min(), box.max(), ImVec2(uv.u0, uv.v0), ImVec2(uv.u1, uv.v1),
                                   to_imgui(tint), radius, flags);
    else
        painter()->AddImage(tex, box.min(), box.max(), ImVec2(uv.u0, uv.v0), ImVec2(uv.u1, uv.v1), to_imgui(tint));
}

// A height of 0 counts as 1, which keeps the division finite.
float aspect_of(const Picture& p) { return static_cast<float>(p.width) / static_cast<float>(p.height == 0 ? 1 : p.height); }

// Layers from the bottom up: a plain fill, the darkened picture, then a black gradient. The fill
// comes first so the canvas is covered even when no picture or texture is available.
void draw_background(LauncherApp& app, UiContext& ui) {
    fill({0, 0, CANVAS_W, CANVAS_H}, palette::WINDOW_BG);
    ShownPicture picture = app.backgrounds.show(app.state.selected);
    if (!picture) picture = app.backgrounds.show("orvak");
    if (picture) {
        if (ImTextureID tex = ui.textures.get(picture))
            draw_picture(tex, {0, 0, CANVAS_W, CANVAS_H}, crop_to_fill(aspect_of(*picture), CANVAS_ASPECT),
                         {140, 140, 153, 255});
    }
    // Alpha runs from 38 at the top to 235 at the bottom, so the picture fades out behind the news
    // cards and the bottom bar.
    const ImU32 top = to_imgui({0, 0, 0, 38});
    const ImU32 bottom = to_imgui({0, 0, 0, 235});
    painter()->AddRectFilledMultiColor(ImVec2(0, 0), ImVec2(CANVAS_W, CANVAS_H), top, top, bottom, bottom);
}

// Draws the chat icon over the chat link (created once, then kept).
void draw_chat_icon(UiContext& ui, float x) {
    // Decoded on the first call only. A failed decode is kept as well and is not tried again.
    static const ShownPicture icon = chat_icon_picture();
    if (ImTextureID tex = ui.textures.get(icon))
        draw_picture(tex, {x + 14, 37, x + 34, 57}, {0, 0, 1, 1}, {255, 255, 255, 255});
}

// Wide enough for any name the account rules allow; a longer one from a server is cut with "…".
constexpr float ACCOUNT_LINK_MAX_WIDTH = 260;

// The gear and the four links; returns the left edge of the first link.
float draw_top_links(LauncherApp& app, UiContext& ui, const GameInfo& game) {
    // The gear closes the game list, and the switcher button in draw_window closes the settings in
    // turn, so opening one by its button closes the other.
    if (launcher_button({1022, 27, 1068, 67}, "\u2699", 20, false, true).clicked) {
        app.settings_open = !app.settings_open;
        app.game_list_open = false;
    }

    const ChatLinkState chat = chat_link_state(app);
    // The order here is tied to the indices below: 2 gets the icon and hover text, and the switch
    // maps 0 to 3 to their actions.
    const std::string labels[4] = {"Patch notes", "Website", chat_link_label(chat),
                                   ellipsized(account_link_label(logged_in(app), app.account.account.name), 17,
                                              ACCOUNT_LINK_MAX_WIDTH)};
    float widths[4];
    float total = 0;
    for (int i = 0; i < 4; ++i) total += widths[i] = text_size(labels[i], 17).x + 28;
    // The row is right-aligned, so the labels are measured before any is drawn. 36 is the three
    // gaps of 12: with four widths of 100, the first link starts at 1010 - 400 - 36 = 574 and the
    // last ends at 1010, 12 points left of the gear.
    const float first = 1010 - total - 36;

    float x = first;
    for (int i = 0; i < 4; ++i) {
        const Interaction link = launcher_button({x, 29, x + widths[i], 65}, labels[i], 17, false, true);
        if (i == 2) {
            draw_chat_icon(ui, x);
            hover_text(link, chat_link_hover(chat));
        }
        if (link.clicked) {
            switch (i) {
            case 0: ui.open_url(game.updates_url); break;
            case 1: ui.open_url(std::string(game.site_url) + "/"); break;
            case 2: app.open_chat(); break;
            case 3: app.open_account_page(logged_in(app) ? AccountPageKind::Account : AccountPageKind::LogIn); break;
            }
        }
        x += widths[i] + 12;
    }
    return first;
}

// The outline is the name drawn eight times in translucent black, about 2.5 points away in each
// direction; 0.7 keeps the diagonals at nearly that distance. The accent copy must come last to
// lie on top. Returns the x 12 points past the name.
float draw_title(const GameInfo& game) {
    static const ImVec2 SHADOW_DIRS[8] = {{-1, 0},      {1, 0},       {0, -1},     {0, 1},
                                              {-0.7f, -0.7f}, {0.7f, 0.7f}, {0.7f, -0.7f}, {-0.7f, 0.7f}};
    for (const ImVec2& d : SHADOW_DIRS)
        draw_text(ImVec2(32 + 2.5f * d.x, 20 + 2.5f * d.y), game.name, 38, {0, 0, 0, 204});
    const Box title = draw_text(ImVec2(32, 20), game.name, 38, palette::ACCENT);
    return 32 + title.width() + 12;
}

void draw_launcher_banner(LauncherApp& app, UiContext& ui) {
    // The banner concerns the launcher itself, so this entry is looked up whichever game is
    // selected; JSON null is passed when it is not cached.
    const auto cached = app.state.manifest_cache.find("orvak");
    const Json none = nullptr;
    const auto banner = launcher_banner(app.self_update, app.state.busy, app.state.launcher_updating,
                                        cached == app.state.manifest_cache.end() ? none : cached->second);
    if (!banner) return;
    if (!launcher_button({32, 84, 1068, 120}, banner->text, 15, banner->primary, banner->enabled).clicked) return;
    if (banner->action == BannerAction::ApplyReadyUpdate)
        app.apply_launcher_update();
    else
        ui.open_url(launcher_download_page());
}

// The entry's title wrapped at `wrap`, at most `max_lines` lines, the last cut with "…".
std::vector<std::string> wrapped_lines(const std::string& text, float size, float wrap, int max_lines) {
    // Greedy wrapping: the inner loop grows a line one character at a time until it is too wide.
    // If nine equal-width characters fit, "one two three" stops at the "h", goes back to the space
    // at index 7 and gives "one two" and "three".
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size() && static_cast<int>(lines.size()) < max_lines) {
        std::size_t end = start;
        std::size_t last_break = std::string::npos;
        while (end < text.size()) {
            // Moves past UTF-8 continuation bytes, so a multi-byte character is measured whole.
            std::size_t next = end + 1;
            while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
            if (text[end] == '\n') {
                last_break = end;
                break;
            }
            if (text_size(text.substr(start, next - start), size).x > wrap) break;
            if (text[end] == ' ') last_break = end;
            end = next;
        }
        if (end >= text.size()) {
            lines.push_back(text.substr(start));
            start = text.size();
            break;
        }
        // Prefers the last space or newline seen; a single word wider than the line is cut where
        // it stops fitting.
        std::size_t cut = (last_break != std::string::npos && last_break > start) ? last_break : end;
        // Takes at least one byte even if the first character is wider than `wrap`; without this
        // the outer loop would not advance.
        if (cut == start) cut = end == start ? start + 1 : end;
        lines.push_back(text.substr(start, cut - start));
        // Spaces and newlines at the cut are dropped, so lines start with a word and several
        // newlines in a row leave no empty line.
        start = cut;
        while (start < text.size() && (text[start] == ' ' || text[start] == '\n')) ++start;
    }
    // Text left over means the line limit was hit. The last line is shortened until it fits
    // together with the ellipsis.
    if (start < text.size() && !lines.empty()) {
        std::string& last = lines.back();
        while (!last.empty() && text_size(last + "\u2026", size).x > wrap) drop_last_character(last);
        last += "\u2026";
    }
    return lines;
}

// Highlights are in the launcher's accent for every game; a game's own colour is for its switcher row.
void draw_news_strip(LauncherApp& app, UiContext& ui) {
    const Rgba accent = palette::ACCENT;
    draw_text(ImVec2(32, 300), "LATEST UPDATES", 15, accent);
    const auto& items = app.news.items;
    if (items.empty()) {
        draw_text(ImVec2(32, 330), news_placeholder_text(app.news), 16, {153, 153, 153, 153});
        return;
    }
    // A clicked link is kept until the cards are painted, so a frame opens one address at most.
    std::optional<std::string> open;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const NewsItem& item = items[i];
        // The step of 350 is a 334-point card plus a gap of 16; three cards reach from 32 to 1066.
        const float x = 32 + 350 * static_cast<float>(i);
        const Box card{x, 322, x + 334, 510};
        const Interaction hit = interact(card, Sense::Click, id_from_text("news-card-" + std::to_string(i)));
        if (hit.hovered || hit.focused) {
            fill(card, from_unmultiplied(31, 26, 15, 235), 14);
            outline(card, 1.0f, accent, 14);
            if (hit.hovered) pointing_hand();
        } else {
            fill(card, {13, 13, 18, 219}, 14);
            outline(card, 1.0f, {31, 31, 31, 31}, 14);
        }
        // Inset by 1 point to leave the card's outline visible, hence the radius of 13 inside the
        // card's 14.
        const Box picture_box{x + 1, 323, x + 333, 419};
        ImTextureID tex = ui.textures.get(item.picture);
        if (tex) {
            draw_picture(tex, picture_box, crop_to_fill(aspect_of(*item.picture), 332.0f / 96.0f),
                         {255, 255, 255, 255}, 13, ImDrawFlags_RoundCornersTop);
        } else {
            fill(picture_box, {20, 18, 15, 255}, 13, CORNER_TOP_LEFT | CORNER_TOP_RIGHT);
            draw_text(ImVec2(x + 167, 371), "No preview image for this update", 13, {90, 90, 90, 90},
                      Anchor::Centre);
        }
        draw_text(ImVec2(x + 14, 426), item.version + "  \u00b7  " + item.date, 13, accent);
        float y = 444;
        for (const std::string& line : wrapped_lines(item.title, 14, 306, 3)) {
            draw_text(ImVec2(x + 14, y), line, 14, {160, 160, 160, 255});
            y += text_size("Ag", 14).y;
        }
        if (hit.focused) focus_ring(card, 14);
        if (hit.clicked) open = item.link;
    }
    // A link that does not start with "http" is taken as a path on the site: "/news/5" is appended
    // to site_origin().
    if (open) ui.open_url(open->rfind("http", 0) == 0 ? *open : site_origin() + *open);
}

void draw_bottom_bar(LauncherApp& app, UiContext& ui, const GameInfo& game) {
    fill({0, 530, CANVAS_W, CANVAS_H}, {13, 13, 18, 219});
    const StatusLine status = app.status_line();
    draw_text(ImVec2(46, 556), status.text, 18, palette::TEXT);

    if (const auto& progress = app.state.game_progress) {
        fill({46, 584, 752, 596}, {26, 26, 26, 26}, 6);
        // With an unknown total only the empty track shows, and the division is skipped.
        if (progress->total > 0) {
            // Capped at 1 so a count beyond the total cannot overrun the track. 300 of 1200 gives
            // 0.25, and the bar ends at 46 + 176.5 = 222.5.
            const float f = std::min(static_cast<float>(static_cast<double>(progress->downloaded) /
                                                        static_cast<double>(progress->total)),
                                     1.0f);
            if (f > 0) fill({46, 584, 46 + 706 * f, 596}, palette::ACCENT, 6);
        }
    }

    const auto news = news_versions(app);
    // Read once, so both ages in the line and the next repaint time are based on the same moment.
    const auto now = ui.wall_now();
    if (!news.empty()) ui.changes_at = next_day_turn(now);
    const std::string installed = app.state.installed_version.empty()
                                      ? "nothing yet"
                                      : version_with_date(game.id, app.state.installed_version, news, now);
    const Json& manifest = app.state.current_manifest;
    // Stays until the manifest is an object with a string under "game"; the key is read only after
    // those checks.
    std::string newest = "checking...";
    if (manifest.is_object() && manifest.contains("game") && manifest["game"].is_string())
        newest = version_with_date(game.id, manifest["game"].get<std::string>(), news, now);
    draw_text(ImVec2(46, 604),
              "Installed: " + installed + "   \u00b7   Newest: " + newest + "   \u00b7   Launcher " +
                  LAUNCHER_VERSION + " (" + platform::EDITION_WORD + ")",
              13, {128, 128, 128, 128});

    if (launcher_button({804, 552, 1054, 618}, status.label, 30, true, status.enabled).clicked)
        app.press_big_button();
}

// The view points into `app` for the player counts, so it must not outlive it. `open` is a
// snapshot from before the switcher button is handled.
SwitcherView switcher_view(const LauncherApp& app, float title_end, float links_left) {
    SwitcherView view;
    view.games = visible_games(app.settings.get_bool("launcher", "hide_in_work", true));
    view.selected = app.state.selected;
    view.busy = app.state.busy;
    view.player_counts = &app.player_counts;
    view.open = app.game_list_open;
    view.title_end = title_end;
    view.links_left = links_left;
    return view;
}

}  // namespace

// Trims equal parts from two opposite sides. With a = 2 and box = 1, m is 0.25 and the middle half
// of the width is shown; equal aspects give m = 0 and the full picture.
UvRect crop_to_fill(float a, float box) {
    if (a > box) {
        const float m = (1 - box / a) / 2;
        return {m, 0, 1 - m, 1};
    }
    const float m = (1 - a / box) / 2;
    return {0, m, 1, 1 - m};
}

// A case-sensitive prefix test that looks at nothing after the scheme.
bool is_web_address(const std::string& url) {
    return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

void draw_window(LauncherApp& app, UiContext& ui) {
    begin_frame(ui.kit);
    // Cleared before painting so a time from an earlier frame does not linger; draw_bottom_bar
    // sets it again if there is news.
    ui.changes_at.reset();
    // Looked up once: a game picked from the list below shows in the title and bar from the next
    // frame.
    const GameInfo& game = game_by_id(app.state.selected);

    draw_background(app, ui);
    const float links_left = draw_top_links(app, ui, game);
    const float title_end = draw_title(game);

    SwitcherView view = switcher_view(app, title_end, links_left);
    const SwitcherButtonResult button = draw_switcher_button(view);
    if (button.force_closed) app.game_list_open = false;
    if (button.toggle) {
        app.game_list_open = !app.game_list_open;
        app.settings_open = false;
    }

    draw_launcher_banner(app, ui);
    draw_news_strip(app, ui);
    draw_bottom_bar(app, ui, game);

    // Painted after the news and the bottom bar so that it covers them and gets their clicks. The
    // flag is tested after the button, so the list appears in the same frame as the click that
    // opens it.
    if (app.game_list_open) {
        // The snapshot may still say closed if the button opened the list in this frame.
        view.open = true;
        const SwitcherListResult list = draw_switcher_list(view);
        if (list.picked) app.select_game(*list.picked);
        if (list.close) app.game_list_open = false;
    }
    // Painted last, so overlays lie above the game list too.
    draw_overlays(app, ui);
    end_frame();
    ui.textures.collect();
}

}  // namespace zorbel::ui
