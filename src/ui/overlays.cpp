#include "ui/overlays.hpp"

#include "core/app/app.hpp"
#include "ui/account_dialog.hpp"
#include "ui/first_run_dialog.hpp"
#include "ui/main_window.hpp"
#include "ui/settings_panel.hpp"

namespace zorbel::ui {

void draw_overlays(LauncherApp& app, UiContext& ui) {
    if (app.settings_open) draw_settings_panel(app, ui);
    if (app.uninstall_open) draw_uninstall_confirmation(app, ui);
    const bool account_open = app.account_page() != AccountPageKind::None;
    if (account_open) draw_account_dialog(app, ui);
    // The account dialog hides the first-run question; it comes back once that closes.
    if (app.state.install_dialog_open && !account_open) draw_first_run_dialog(app, ui);
}

}  // namespace zorbel::ui
