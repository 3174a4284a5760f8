/*
 * Runs Dear ImGui without a window: the input methods write to the context's IO and then call
 * frame(), which runs the scene and drops the drawing. They make their own context current first,
 * since ImGui works on one current context and several drivers can exist at once. The font atlas
 * is built on first use and shared by their contexts.
 */
#include "support/ui_driver.hpp"

#include <cfloat>

#include "ui/theme.hpp"

namespace zorbel::test {

namespace {

// Building the atlas takes a moment; every driver in the process shares one.
struct SharedAtlas {
    ImFontAtlas atlas;
    ui::Fonts fonts;
    bool built = false;
    SharedAtlas() {
        // The atlas is passed in, so this context does not own it and destroying the context
        // leaves the atlas alive.
        ImGuiContext* scratch = ImGui::CreateContext(&atlas);
        built = ui::build_fonts(atlas, fonts);
        ImGui::DestroyContext(scratch);
    }
};

SharedAtlas& shared_atlas() {
    static SharedAtlas shared;
    return shared;
}

}  // namespace

UiDriver::UiDriver() {
    SharedAtlas& shared = shared_atlas();
    ctx_ = ImGui::CreateContext(&shared.atlas);
    use();
    ImGuiIO& io = ImGui::GetIO();
    // Null names keep ImGui from loading or saving settings and logs, which would carry state from
    // one test to the next.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = ImVec2(ui::CANVAS_W, ui::CANVAS_H);
    // A fixed step instead of a clock: 60 frames are one second of ImGui time.
    io.DeltaTime = 1.0f / 60.0f;
    io.FontDefault = shared.fonts.at(ui::BODY_SIZE);
    // Maps each key to itself, the index key() then uses in KeysDown.
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
    ui::apply_theme(ImGui::GetStyle());
    kit_.fonts = &shared.fonts;
    // ImGui's value for no mouse: nothing is hovered until the first move_to.
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
}

UiDriver::~UiDriver() { ImGui::DestroyContext(ctx_); }

const ui::Fonts& UiDriver::fonts() const { return shared_atlas().fonts; }

void UiDriver::use() const { ImGui::SetCurrentContext(ctx_); }

void UiDriver::frame() {
    use();
    ImGui::NewFrame();
    ui::begin_frame(kit_);
    if (scene) scene();
    ui::end_frame();
    cursor_ = ImGui::GetMouseCursor();
    ImGui::Render();  // no renderer: the draw data is dropped
}

void UiDriver::move_to(float x, float y) {
    use();
    ImGui::GetIO().MousePos = ImVec2(x, y);
    frame();
}

void UiDriver::move_away() {
    use();
    ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    frame();
}

void UiDriver::press(int button) {
    use();
    ImGui::GetIO().MouseDown[button] = true;
    frame();
}

void UiDriver::release(int button) {
    use();
    ImGui::GetIO().MouseDown[button] = false;
    frame();
}

void UiDriver::click(float x, float y, int button) {
    move_to(x, y);
    press(button);
    release(button);
}

void UiDriver::type(std::string_view utf8) {
    use();
    ImGui::GetIO().AddInputCharactersUTF8(std::string(utf8).c_str());
    frame();
}

void UiDriver::key(ImGuiKey key, bool ctrl, bool shift) {
    use();
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = ctrl;
    io.KeyShift = shift;
    io.KeysDown[io.KeyMap[key]] = true;
    // The key is down for this frame and up for the next, so a second call counts as a new press.
    frame();
    io.KeysDown[io.KeyMap[key]] = false;
    io.KeyCtrl = false;
    io.KeyShift = false;
    frame();
}

}  // namespace zorbel::test
