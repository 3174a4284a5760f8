#pragma once
#include <functional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "ui/fonts.hpp"
#include "ui/kit.hpp"

namespace zorbel::test {

// A Dear ImGui context without a window or renderer: 1100 × 640 display, the launcher's fonts
// and theme, and input fed frame by frame. Each frame runs `scene` between the kit's frame
// bracket, so a test paints real controls and asserts what a click or key changes.
class UiDriver {
public:
    UiDriver();
    ~UiDriver();
    UiDriver(const UiDriver&) = delete;
    UiDriver& operator=(const UiDriver&) = delete;

    std::function<void()> scene;

    void frame();
    void move_to(float x, float y);  // then a frame
    void move_away();                // pointer leaves the window; then a frame
    void press(int button = ImGuiMouseButton_Left);
    void release(int button = ImGuiMouseButton_Left);
    // Move, press, release: three frames, the way a player clicks.
    void click(float x, float y, int button = ImGuiMouseButton_Left);
    void type(std::string_view utf8);                 // characters in one frame
    void key(ImGuiKey key, bool ctrl = false, bool shift = false);  // down for a frame, then up

    ImGuiMouseCursor cursor() const { return cursor_; }
    const std::string& tooltip() const { return kit_.tooltip; }
    const ui::Fonts& fonts() const;
    ImGuiContext* context() const { return ctx_; }

private:
    void use() const;
    ImGuiContext* ctx_ = nullptr;
    ui::KitState kit_;
    ImGuiMouseCursor cursor_ = ImGuiMouseCursor_Arrow;
};

}  // namespace zorbel::test
