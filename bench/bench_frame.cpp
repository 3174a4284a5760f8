// Cost of one shown frame without the GPU: the state machine step plus draw_window building the
// window's draw lists in a headless Dear ImGui context with the launcher's fonts and theme.
// Target: median under 2 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include <imgui.h>

#include "core/app/app.hpp"
#include "core/base/http.hpp"
#include "core/delivery/install_root.hpp"
#include "core/news/backgrounds.hpp"
#include "desktop/system_services.hpp"
#include "ui/fonts.hpp"
#include "ui/kit.hpp"
#include "ui/main_window.hpp"
#include "ui/theme.hpp"

namespace {

using namespace zorbel;

struct HeadlessUi {
    ui::UiContext ui{false};  // no OpenGL: pictures are not uploaded
    HeadlessUi() {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(ui::CANVAS_W, ui::CANVAS_H);
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::StyleColorsDark();
        ui::apply_theme(ImGui::GetStyle());
        ui::build_fonts(*io.Fonts, ui.fonts);
        io.FontDefault = ui.fonts.at(ui::BODY_SIZE);
        ui.kit.fonts = &ui.fonts;
    }
    ~HeadlessUi() { ImGui::DestroyContext(); }
};

void BM_ShownFrame(benchmark::State& state) {
    const std::filesystem::path data =
        std::filesystem::temp_directory_path() / ("zorbel-bench-frame-" + std::to_string(getpid()));
    setenv("APPDATA", data.c_str(), 1);
    set_origin_overrides("http://127.0.0.1:9", "http://127.0.0.1:9");  // nothing answers
    set_install_root("");
    HeadlessUi gui;
    LauncherApp app(IniFile{}, make_desktop_services(nullptr, nullptr));
    for (auto _ : state) {
        app.frame_step();
        ImGui::NewFrame();
        ui::draw_window(app, gui.ui);
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData());
    }
    std::error_code ignored;
    std::filesystem::remove_all(data, ignored);
}
BENCHMARK(BM_ShownFrame)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
