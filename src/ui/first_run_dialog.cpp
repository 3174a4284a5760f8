/*
 * Draws the first-installation dialog at fixed coordinates and carries out its answer. The
 * controls write straight into the app's install fields, the chosen parent folder and the option
 * flags, so the choices last from frame to frame. Nothing is installed or moved until the Install
 * button calls confirm_first_run_install, which switches the folder first, then records the
 * answer, and only then makes shortcuts and starts the installations.
 */
#include "ui/first_run_dialog.hpp"

#include <vector>

#include "core/app/app.hpp"
#include "core/base/catalogue.hpp"
#include "core/base/json_fields.hpp"
#include "core/base/utf8_text.hpp"
#include "core/delivery/install_root.hpp"
#include "core/delivery/update_check.hpp"
#include "desktop/system_words.hpp"
#include "ui/folder_actions.hpp"
#include "ui/kit.hpp"
#include "ui/main_window.hpp"
#include "ui/short_path.hpp"

namespace zorbel::ui {
namespace {

constexpr Rgba LABEL_GREY{150, 150, 150, 150};
constexpr Rgba NOTE_GREY{130, 130, 130, 130};
constexpr Rgba PATH_BOX_FILL{10, 10, 13, 255};

void draw_folder_choice(LauncherApp& app, UiContext& ui) {
    draw_text(ImVec2(278, 186), "Install folder", 14, LABEL_GREY);
    const Box path_box{278, 206, 688, 244};
    fill(path_box, PATH_BOX_FILL, 8);
    outline(path_box, 1.0f, palette::PANEL_OUTLINE, 8);
    draw_text(ImVec2(290, 225), first_run_folder_text(app), 15, palette::TEXT, Anchor::LeftCentre);

    if (launcher_button({698, 206, 822, 244}, "Change...", 16, false, true).clicked) start_folder_pick(app, ui);

    // The error and the link share the line at y 250, so an error hides the link while it lasts.
    if (!app.install_folder_error.empty()) {
        draw_text(ImVec2(278, 250), app.install_folder_error, 13, palette::INSTALL_ERROR);
    } else if (app.chosen_install_parent) {
        const Box text = draw_text(ImVec2(278, 250), "Use the default folder", 13, palette::ACCENT);
        // The text is only drawn; hover, focus and clicks come from this area, 3 larger on each
        // side, with an id of its own.
        const Interaction link =
            interact({text.x0 - 3, text.y0 - 3, text.x1 + 3, text.y1 + 3}, Sense::Click, id_from_text("##default_folder"));
        if (link.hovered) pointing_hand();
        if (link.focused) focus_ring(text, 3);
        if (link.clicked) app.chosen_install_parent.reset();
    }
}

void draw_options(LauncherApp& app) {
    struct Option {
        std::string label;
        // Points at the app's own flag, so a tick outlives this list, which is rebuilt each frame.
        bool* flag;
    };
    std::vector<Option> options{{chat_option_label(app), &app.install_chat}};
    // A desktop without shortcuts gets no shortcut boxes.
    if (app.services.create_shortcut) {
        options.push_back({"Desktop shortcut", &app.install_desktop_shortcut});
        options.push_back({platform::MENU_SHORTCUT_OPTION, &app.install_start_menu_shortcut});
    }
    // Rows are 32 high and 36 apart: with three options the last runs from 348 to 380, clear of
    // the note at 390.
    float y = 276;
    for (const Option& o : options) {
        if (checkbox_row({272, y, 828, y + 32}, FIRST_RUN_CHECKBOX, o.label, *o.flag).clicked) *o.flag = !*o.flag;
        y += 36;
    }
    draw_text(ImVec2(278, 390), "You can change all of this later in the settings (gear).", 14, NOTE_GREY);
}

}  // namespace

std::string first_run_folder_text(const LauncherApp& app) {
    // The subfolder is added here for display; confirm_first_run_install passes on the parent
    // itself.
    return short_path(app.chosen_install_parent ? *app.chosen_install_parent / "ZorbelGames" : install_root());
}

std::string chat_option_label(const LauncherApp& app) {
    std::uint64_t size = 0;
    // No manifest, no size and a size of 0 all end as 0, which leaves the size out of the label.
    if (app.chat.chat_manifest) size = json_size(*app.chat.chat_manifest, "size").value_or(0);
    return "Install ZorbelChat" + (size > 0 ? " (" + size_text(size) + ")" : std::string()) +
           ": the chat of the Zorbel games";
}

std::string first_run_install_label(const LauncherApp& app) {
    const std::uint64_t size = json_size(app.state.current_manifest, "size").value_or(0);
    return size > 0 ? "Install (" + size_text(size) + ")" : "Install";
}

void confirm_first_run_install(LauncherApp& app) {
    if (app.chosen_install_parent) {
        const std::filesystem::path chosen = *app.chosen_install_parent;
        // Done before any installation starts. The test below reads the stored setting and not the
        // returned flag, so it passes whenever the chosen folder is the one in force, even if this
        // call changed nothing.
        change_games_folder(app, chosen);
        // The change reports its own refusal in the status line; the dialog waits for another try.
        if (app.settings.get_str("launcher", "install_dir", "") != path_to_utf8(chosen)) return;
    }
    app.state.install_dialog_open = false;
    // Saved before the optional work, so a failed shortcut or chat installation leaves the answer
    // recorded.
    app.settings.set_bool("launcher", "install_asked", true);
    app.settings.save();

    // Shortcut errors are not shown here: the player can make them later in the settings.
    if (const auto& create = app.services.create_shortcut) {
        if (app.install_desktop_shortcut) (void)create(SHORTCUT_DESKTOP);
        if (app.install_start_menu_shortcut) (void)create(SHORTCUT_START_MENU);
    }

    ChatState& chat = app.chat;
    // A tick alone isn't enough: with a chat version already set, no manifest or a chat
    // installation running, this step is skipped and the game's still starts.
    if (app.install_chat && chat.chat_version.empty() && chat.chat_manifest && !chat.chat_installing)
        start_chat_install(chat, app.results, false);

    app.start_install();
}

void draw_first_run_dialog(LauncherApp& app, UiContext& ui) {
    modal_backdrop();
    dialog_frame({250, 122, 850, 518}, DialogFrame::Standard);
    draw_text(ImVec2(278, 144), "Install " + std::string(game_by_id(app.state.selected).name), 26, palette::TEXT);
    draw_folder_choice(app, ui);
    draw_options(app);
    // Until the manifest is loaded the button is disabled.
    const bool manifest_loaded = !app.state.current_manifest.is_null();
    if (launcher_button({278, 448, 822, 496}, first_run_install_label(app), 20, true, manifest_loaded).clicked)
        confirm_first_run_install(app);
}

}  // namespace zorbel::ui
