#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "ui/fonts.hpp"
#include "ui/kit.hpp"
#include "ui/textures.hpp"

namespace zorbel {
class LauncherApp;
}

namespace zorbel::ui {

// What the screens keep between frames besides the application object.
struct UiContext {
    explicit UiContext(bool gl_available) : textures(gl_available) {}
    KitState kit;
    Fonts fonts;
    TextureStore textures;
    // Opens an http(s) address in the player's browser; anything else is refused by the opener.
    std::function<void(const std::string& url)> open_url;
    // Opens the system's folder dialog on its own thread (start folder "" = none); the answer comes back as one FolderPicked.
    std::function<void(const std::string& start)> pick_folder;
    // Wall clock for the versions line; tests pin it.
    std::function<std::chrono::system_clock::time_point()> wall_now = [] { return std::chrono::system_clock::now(); };
    // Set while a frame is drawn: the next moment a text on screen changes by itself (the ages
    // of the versions line), so an idle window is painted again only then.
    std::optional<std::chrono::system_clock::time_point> changes_at;
};

// Paints the whole window from the application object and turns clicks into its operations.
// Call between ImGui::NewFrame and ImGui::Render.
void draw_window(LauncherApp& app, UiContext& ui);

// Texture coordinates that crop a picture of aspect `a` to fill a box of aspect `box`.
struct UvRect {
    float u0, v0, u1, v1;
};
UvRect crop_to_fill(float a, float box);

// Whether the opener may take this address: only http:// and https://.
bool is_web_address(const std::string& url);

}  // namespace zorbel::ui
