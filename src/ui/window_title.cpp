/*
 * Builds the title from the application name and the platform's edition word.
 */
#include "ui/window_title.hpp"

#include "core/base/version.hpp"
#include "desktop/platform.hpp"

namespace zorbel::ui {

std::string window_title() {
    return std::string(APP_NAME) + " \u00b7 " + platform::EDITION_WORD + " edition";
}

}  // namespace zorbel::ui
