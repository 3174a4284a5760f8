#include "ui/overlays.hpp"

#include "core/app.hpp"
#include "ui/main_window.hpp"

namespace zorbel::ui {

void draw_overlays(LauncherApp&, UiContext&) {}

}  // namespace zorbel::ui
