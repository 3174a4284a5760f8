#pragma once
#include <functional>

#include "core/app/desktop_services.hpp"

namespace zorbel {

// The real services of this platform. The window layer supplies its command queue and repaint
// request (both safe from any thread); they may be empty when there is no window.
DesktopServices make_desktop_services(std::function<void(WindowCommand)> window_command,
                                      std::function<void()> request_repaint);

}  // namespace zorbel
