#pragma once
#include <imgui.h>

namespace zorbel::ui {

// ImGui's dark theme with the launcher's palette on top: window and tooltip backgrounds,
// light text on dark fields, accent-tinted selection and caret.
void apply_theme(ImGuiStyle& style);

}  // namespace zorbel::ui
