#pragma once
#include <string>

namespace zorbel::ui {

// "Zorbel Launcher · <edition> edition".
std::string window_title();

}  // namespace zorbel::ui
