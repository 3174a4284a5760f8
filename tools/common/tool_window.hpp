#pragma once
#include <functional>
#include <string>

#include "run_support.hpp"

struct GLFWwindow;

namespace tool_support {

struct WindowLook {
    std::string title;
    int width = 0;
    int height = 0;
    float clear_rgb[3] = {0, 0, 0};
};

// Opens a fixed-size window whose whole area is one ImGui panel and calls `draw` inside that panel
// every frame, until the window is closed, a stop signal arrives or `deadline` passes. False when
// no window can be opened (no display); the caller then runs headless.
bool run_tool_window(const WindowLook& look, const Deadline& deadline, const std::function<void(GLFWwindow*)>& draw);

}  // namespace tool_support
