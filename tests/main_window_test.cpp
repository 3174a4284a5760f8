#include <gtest/gtest.h>

#include <set>

#include "support/app_harness.hpp"
#include "support/ui_driver.hpp"
#include "ui/main_window.hpp"
#include "ui/palette.hpp"

namespace zorbel {
namespace {

struct Region {
    const char* what;
    ImVec2 min, max;
};

// Every vertex colour painted inside each region in the last rendered frame.
std::set<ImU32> colours_in(const Region& r) {
    std::set<ImU32> out;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l)
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
            if (v.pos.x >= r.min.x && v.pos.x <= r.max.x && v.pos.y >= r.min.y && v.pos.y <= r.max.y)
                out.insert(v.col);
    return out;
}

// The main view paints its own highlights in the palette accent whatever game is selected; a
// game's accent colour belongs to its row in the switcher list alone.
TEST(MainWindow, HighlightsUseThePaletteAccentForEveryGame) {
    test::AppHarness h;
    h.app->select_game("plix");
    ASSERT_EQ(h.state().selected, "plix");
    h.app->news.items = {NewsItem{nullptr, "Faster menus", "2025-03-05", "1.1", "/news/1"}};
    h.state().game_progress = DownloadProgress{50, 100};

    test::UiDriver driver;
    ImGui::SetCurrentContext(driver.context());
    ui::UiContext ui(false);
    ui.kit.fonts = &driver.fonts();
    ui.open_url = [](const std::string&) {};
    ui.pick_folder = [](const std::string&) {};
    ImGui::GetIO().MousePos = ImVec2(200, 480);  // over the first card, below its picture
    for (int i = 0; i < 3; ++i) {
        ImGui::NewFrame();
        ui::draw_window(*h.app, ui);
        ImGui::Render();
    }

    const ImU32 accent = ui::to_imgui(ui::palette::ACCENT);
    const GameInfo& plix = game_by_id("plix");
    const ImU32 game_colour = ui::to_imgui(ui::Rgba{plix.accent_r(), plix.accent_g(), plix.accent_b(), 255});
    const std::vector<Region> regions = {
        {"title", {32, 20}, {150, 62}},
        {"LATEST UPDATES", {32, 300}, {150, 318}},
        {"hovered card outline (bottom left corner)", {32, 496}, {46, 510}},
        {"version and date line", {46, 426}, {200, 442}},
        {"progress bar", {46, 584}, {400, 596}},
    };
    for (const Region& r : regions) {
        const std::set<ImU32> colours = colours_in(r);
        EXPECT_TRUE(colours.count(accent)) << r.what << " is not drawn in the palette accent";
        EXPECT_FALSE(colours.count(game_colour)) << r.what << " is drawn in the game's own colour";
    }
    EXPECT_FALSE(colours_in({"whole window", {0, 0}, {1100, 640}}).count(game_colour));
}

// Tab walks the main window's controls; a news card that has the keyboard is marked with the
// accent ring around it, as every other control is, and Enter opens its page.
TEST(MainWindow, ANewsCardWithTheKeyboardIsMarkedAndOpensWithEnter) {
    test::AppHarness h;
    h.app->news.items = {NewsItem{nullptr, "Faster menus", "2025-03-05", "1.1", "/news/1"}};
    test::UiDriver driver;
    ImGui::SetCurrentContext(driver.context());
    ui::UiContext ui(false);
    ui.kit.fonts = &driver.fonts();
    std::vector<std::string> opened;
    ui.open_url = [&](const std::string& url) { opened.push_back(url); };
    ui.pick_folder = [](const std::string&) {};
    ImGuiIO& io = ImGui::GetIO();
    const auto frame_with = [&](ImGuiKey key) {
        if (key != ImGuiKey_COUNT) io.KeysDown[io.KeyMap[key]] = true;
        ImGui::NewFrame();
        ui::draw_window(*h.app, ui);
        ImGui::Render();
        if (key != ImGuiKey_COUNT) io.KeysDown[io.KeyMap[key]] = false;
        ImGui::NewFrame();
        ui::draw_window(*h.app, ui);
        ImGui::Render();
    };
    const ImU32 accent = ui::to_imgui(ui::palette::ACCENT);
    const Region left_of_card{"just left of the card", {26, 340}, {31, 500}};
    frame_with(ImGuiKey_COUNT);
    EXPECT_FALSE(colours_in(left_of_card).count(accent));
    bool marked = false;
    for (int tab = 0; tab < 20 && !marked; ++tab) {
        frame_with(ImGuiKey_Tab);
        marked = colours_in(left_of_card).count(accent) > 0;
    }
    ASSERT_TRUE(marked) << "no Tab stop marked the card";
    frame_with(ImGuiKey_Enter);
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_TRUE(!opened.empty() && opened.back().ends_with("/news/1"));
}

}  // namespace
}  // namespace zorbel
