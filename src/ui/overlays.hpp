#pragma once

namespace zorbel {
class LauncherApp;
}

namespace zorbel::ui {

struct UiContext;

// The screens drawn over the main view, in order: settings panel, uninstall confirmation,
// account dialog, first-run install dialog. Each is drawn only while it is open.
void draw_overlays(LauncherApp& app, UiContext& ui);

}  // namespace zorbel::ui
