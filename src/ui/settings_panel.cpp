/*
 * Draws the settings panel and the uninstall confirmation and carries out what is clicked in them.
 * Each frame action_rows rebuilds the action list from the launcher's state, the panel draws
 * settings, actions and footer from top to bottom, and a chosen action runs through run_action
 * once the drawing is done. Settings are written and saved at once by toggle_setting. The two
 * screens are linked only by the flags settings_open and uninstall_open on the app, which decide
 * whether each is drawn.
 */
#include "ui/settings_panel.hpp"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/app/app.hpp"
#include "core/app/update_notice.hpp"
#include "core/base/catalogue.hpp"
#include "core/base/json_fields.hpp"
#include "core/base/utf8_text.hpp"
#include "core/base/version.hpp"
#include "core/delivery/games_folder.hpp"
#include "core/delivery/install_root.hpp"
#include "core/delivery/update_check.hpp"
#include "desktop/platform.hpp"
#include "desktop/system_services.hpp"
#include "desktop/system_words.hpp"
#include "ui/folder_actions.hpp"
#include "ui/kit.hpp"
#include "ui/main_window.hpp"
#include "ui/short_path.hpp"

namespace zorbel::ui {
namespace {

// A mouse release inside this box doesn't count as a click outside the panel, so it doesn't close
// it here.
constexpr Box GEAR{1022, 27, 1068, 67};
// Colours are premultiplied, so four equal channels mean white at that alpha: 30 of 255 is about
// 12 percent.
constexpr Rgba SEPARATOR{30, 30, 30, 30};
constexpr Rgba FOOTER_GREY{110, 110, 110, 110};

enum class Action { Check, OpenFolder, Repair, Uninstall, DesktopShortcut, StartMenuShortcut, ChangeFolder, DefaultFolder };

struct ActionRow {
    Action action;
    std::string label;
    bool enabled;
};

// Gives five to eight rows: four for the game, two for shortcuts where the desktop has them, one
// for the install folder and one to go back to the default. Since the list is made anew for each
// drawing, labels and enabled flags follow the state without any updating.
std::vector<ActionRow> action_rows(const LauncherApp& app) {
    const bool busy = app.state.busy;
    // A game that is not on the disk has no folder to open, repair or delete, and a running game's
    // folder is neither replaced nor deleted under it.
    const bool on_disk = game_folder_has_files(app.state.selected);
    const bool can_replace = !busy && !app.state.game_running && on_disk;
    std::vector<ActionRow> rows{
        {Action::Check, "Check for updates", true},
        {Action::OpenFolder, "Open the game folder", on_disk},
        {Action::Repair, "Repair (download the game again)", can_replace && !app.state.current_manifest.is_null()},
        {Action::Uninstall, "Uninstall the game...", can_replace},
    };
    // A desktop without shortcuts gets no shortcut rows.
    const DesktopServices& desk = app.services;
    if (desk.shortcut_exists && desk.create_shortcut && desk.remove_shortcut) {
        // The shortcuts are looked up on each call, so the label turns from create to remove as
        // soon as one exists.
        const bool desktop = desk.shortcut_exists(SHORTCUT_DESKTOP);
        const bool start_menu = desk.shortcut_exists(SHORTCUT_START_MENU);
        rows.push_back({Action::DesktopShortcut, desktop ? "Remove the desktop shortcut" : "Create a desktop shortcut", true});
        rows.push_back({Action::StartMenuShortcut,
                        start_menu ? platform::REMOVE_MENU_SHORTCUT : platform::CREATE_MENU_SHORTCUT, true});
    }
    rows.push_back({Action::ChangeFolder, "Install folder: " + short_path(install_root()) + " (click to change)", !busy});
    // An empty install_dir means the default folder is in use, so there is nothing to go back to.
    if (!app.settings.get_str("launcher", "install_dir", "").empty())
        rows.push_back({Action::DefaultFolder, "Install folder: back to the default", !busy});
    return rows;
}

// Looks for the shortcut again at the click instead of relying on the row's label, then does the
// opposite of what it finds. Only a failed creation is reported in the status line.
void toggle_shortcut(LauncherApp& app, const char* kind) {
    const DesktopServices& desk = app.services;
    if (!desk.shortcut_exists || !desk.create_shortcut || !desk.remove_shortcut) return;
    if (desk.shortcut_exists(kind)) {
        desk.remove_shortcut(kind);
        return;
    }
    if (OpResult made = desk.create_shortcut(kind); !made.ok())
        app.state.status = "The shortcut couldn't be made (" + *made.error + ").";
}

void run_action(LauncherApp& app, UiContext& ui, Action action) {
    // Every action closes the panel, and does so before it runs.
    app.settings_open = false;
    switch (action) {
        case Action::Check: app.check_selected(); break;
        case Action::OpenFolder:
            if (app.services.open) app.services.open(path_to_utf8(prepare_game_folder(app.state.selected)));
            break;
        case Action::Repair:
            // The row is already disabled without a manifest; the test is repeated here because
            // the install needs one. Repair is an ordinary install over the present game.
            if (!app.state.current_manifest.is_null()) app.start_install();
            break;
        // This only opens the confirmation; nothing is deleted until confirm_uninstall.
        // draw_overlays tests the flag after drawing the panel, so the question appears in the
        // same frame.
        case Action::Uninstall: app.uninstall_open = true; break;
        case Action::DesktopShortcut: toggle_shortcut(app, SHORTCUT_DESKTOP); break;
        case Action::StartMenuShortcut: toggle_shortcut(app, SHORTCUT_START_MENU); break;
        case Action::ChangeFolder: start_folder_pick(app, ui); break;
        case Action::DefaultFolder: change_games_folder(app, std::nullopt); break;
    }
}

std::optional<std::uint64_t> own_file_size() {
    const auto exe = platform::current_exe_path();
    if (!exe) return std::nullopt;
    std::error_code ec;
    // The error_code form reports a failure without throwing, so an unreadable program file only
    // leaves its size out of the footer.
    const auto size = std::filesystem::file_size(*exe, ec);
    if (ec) return std::nullopt;
    return size;
}

// Keeps one decimal, unlike size_text_rounded: 13107200 bytes give "12.5 MB".
std::string mb(std::uint64_t bytes) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
    return buf;
}

const Json& main_game_manifest(const LauncherApp& app) {
    // The function returns a reference, so the null value used when the cache has no entry must
    // outlive the call.
    static const Json none = nullptr;
    const auto it = app.state.manifest_cache.find("orvak");
    return it == app.state.manifest_cache.end() ? none : it->second;
}

// A setting whose facility this system lacks gets no row: ticking it would change nothing.
bool setting_shown(const SettingRow& s) {
    const std::string_view key = s.key;
    if (key == "notify") return desktop::SYSTEM_FEATURES.notifications;
    if (key == "autostart") return desktop::SYSTEM_FEATURES.autostart;
    if (key == "tray_on_close") return desktop::SYSTEM_FEATURES.tray;
    return true;
}

}  // namespace

std::string footer_size_text(const Json& main_manifest, std::optional<std::uint64_t> own_size) {
    // The manifest's sizes describe the launcher version it names. If that is not the running one,
    // both are ignored and only the program's own size is left.
    const bool same = json_text(main_manifest, "launcher") == LAUNCHER_VERSION;
    const auto download = same ? json_size(main_manifest, "launcher_size") : std::nullopt;
    // The manifest's unzipped size is preferred over the measured one. Sizes of 13107200 and
    // 31457280 give "12.5 MB download · 30.0 MB unzipped".
    if (const auto unzipped = same ? json_size(main_manifest, "launcher_unzipped") : std::nullopt)
        return download ? mb(*download) + " download \u00b7 " + mb(*unzipped) + " unzipped" : mb(*unzipped) + " unzipped";
    // A download size alone is not shown: without any unzipped size the text is empty.
    if (!own_size) return "";
    return download ? mb(*download) + " download \u00b7 " + mb(*own_size) + " unzipped" : mb(*own_size) + " unzipped";
}

void toggle_setting(LauncherApp& app, std::size_t row) {
    // row indexes the whole SETTING_ROWS table, hidden rows included; at() throws if it is out of
    // range.
    const SettingRow& s = SETTING_ROWS.at(row);
    // The row's fallback must be the one the checkbox is drawn with. hide_in_work falls back to
    // true, so the first click on an unset value stores false.
    const bool on = !app.settings.get_bool(s.section, s.key, s.fallback);
    app.settings.set_bool(s.section, s.key, on);
    app.settings.save();
    const std::string key = s.key;
    // Autostart has to follow both directions, while the notification is shown only on switching
    // on, as a sample.
    if (key == "autostart") {
        if (app.services.set_autostart) app.services.set_autostart(on);
    } else if (key == "notify" && on) {
        if (app.services.show_notification) app.services.show_notification(NOTIFICATIONS_ON_TITLE, NOTIFICATIONS_ON_BODY);
    } else if (key == "hide_in_work" && on && !app.state.busy) {
        bool visible = false;
        for (const GameInfo* g : visible_games(true)) visible = visible || app.state.selected == g->id;
        if (!visible) app.select_game("orvak");
    }
}

void draw_settings_panel(LauncherApp& app, UiContext& ui) {
    const std::vector<ActionRow> rows = action_rows(app);
    std::size_t hidden = 0;
    for (const SettingRow& s : SETTING_ROWS) hidden += setting_shown(s) ? 0 : 1;
    const float shift = 32.0f * static_cast<float>(hidden);
    // The height must match the rows drawn below, at 32 units each. With five settings, seven
    // actions end at y = 477 and the footer text sits at 499, inside 533; an eighth action needs
    // 565. Each hidden setting takes 32 off again.
    const Box panel{528, 73, 1068, (rows.size() > 7 ? 565.0f : 533.0f) - shift};
    // The keyboard stays in the open panel.
    begin_layer("##settings_panel");
    dialog_frame(panel, DialogFrame::Settings);
    // Hover only: the panel takes no clicks itself, but nothing hidden under it may take them either.
    interact(panel, Sense::Hover, id_from_text("##settings_panel"));

    float y = 81;
    // k counts hidden settings too, because toggle_setting expects the position in the full table;
    // only y skips them.
    for (std::size_t k = 0; k < SETTING_ROWS.size(); ++k) {
        const SettingRow& s = SETTING_ROWS[k];
        if (!setting_shown(s)) continue;
        if (checkbox_row({534, y, 1062, y + 30}, SETTINGS_CHECKBOX, s.label, app.settings.get_bool(s.section, s.key, s.fallback))
                .clicked)
            toggle_setting(app, k);
        y += 32;
    }

    line(ImVec2(538, y + 5), ImVec2(1058, y + 5), 1.0f, SEPARATOR);
    y += 12;
    // The click is noted here and acted on after the footer, so the rest of the panel is still
    // drawn from unchanged action rows.
    std::optional<Action> chosen;
    for (const ActionRow& row : rows) {
        const bool enabled = row.enabled;
        const Box box{534, y, 1062, y + 30};
        // A disabled row senses hovering only, so it can't be clicked, yet it still covers what
        // lies under it.
        const Interaction hit = interact(box, enabled ? Sense::Click : Sense::Hover);
        if (enabled && (hit.hovered || hit.focused)) fill(box, palette::ROW_HOVER, 6);
        if (enabled && hit.hovered) pointing_hand();
        if (hit.focused) focus_ring(box, 6);
        draw_text(ImVec2(546, y + 15), row.label, 15, enabled ? palette::TEXT : palette::DIM_TEXT, Anchor::LeftCentre);
        if (enabled && hit.clicked) chosen = row.action;
        y += 32;
    }

    line(ImVec2(538, y + 5), ImVec2(1058, y + 5), 1.0f, SEPARATOR);
    draw_text(ImVec2(546, y + 22), std::string("Launcher ") + LAUNCHER_VERSION + " \u00b7 " + platform::EDITION_WORD + " edition",
              14, FOOTER_GREY, Anchor::LeftCentre);
    draw_text(ImVec2(1050, y + 22), footer_size_text(main_game_manifest(app), own_file_size()), 14, FOOTER_GREY,
              Anchor::RightCentre);

    if (chosen) {
        run_action(app, ui, *chosen);
        // run_action has already closed the panel, so the Escape and outside-click tests are not
        // needed in this frame.
        return;
    }
    if (escape_pressed()) {
        app.settings_open = false;
        return;
    }
    // Without a valid mouse position, ImGui reports coordinates far off the window, which would
    // count as outside and close the panel.
    if (ImGui::IsMouseReleased(ImGuiMouseButton_Left) && ImGui::IsMousePosValid()) {
        const ImVec2 at = ImGui::GetIO().MousePos;
        if (!panel.contains(at) && !GEAR.contains(at)) app.settings_open = false;
    }
}

// The question closes whatever the outcome. If the folder is in use, the status line says so and
// the installed version stays as it was; otherwise the status line takes the text uninstall_game
// returns.
void confirm_uninstall(LauncherApp& app) {
    app.uninstall_open = false;
    // The poll may not have seen the game yet, and a program may run from its folder unwatched.
    if (app.game_folder_in_use()) {
        app.state.status = uninstall_refused_text(app.state.selected);
        return;
    }
    app.state.status = uninstall_game(app.state.selected);
    app.state.installed_version.clear();
    app.remember_uninstalled(app.state.selected);
}

void draw_uninstall_confirmation(LauncherApp& app, UiContext&) {
    const GameInfo& game = game_by_id(app.state.selected);
    modal_backdrop();
    dialog_frame({290, 205, 810, 435}, DialogFrame::Standard);
    draw_text(ImVec2(318, 229), "Uninstall " + std::string(game.name) + "?", 24, palette::TEXT);
    draw_text(ImVec2(318, 269),
              "This deletes the game's files from this PC (" + short_path(game_install_dir(game.id)) +
                  "). Your progress stays on your Zorbel account, so you can install it again any time and play on.",
              15, {190, 190, 190, 190}, Anchor::TopLeft, 464);

    const bool escape = escape_pressed();
    // The button stands to the left of the ||, so it is drawn even in the frame where Escape
    // closes the question.
    if (launcher_button({318, 369, 544, 413}, "Cancel", 18, false, true).clicked || escape) {
        app.uninstall_open = false;
        return;
    }
    // Tested on each frame, so the button goes dead if a game starts or work begins while the
    // question is open. confirm_uninstall then checks the folder itself once more.
    const bool can_uninstall = !app.state.busy && !app.state.game_running;
    if (launcher_button({556, 369, 782, 413}, "Uninstall", 18, true, can_uninstall).clicked) confirm_uninstall(app);
}

}  // namespace zorbel::ui
