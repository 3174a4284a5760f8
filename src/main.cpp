// Entry point: single-instance hand-over, start-up of the launcher, and the frame loop.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include "core/account/account.hpp"
#include "core/app/app.hpp"
#include "core/base/assets.hpp"
#include "core/base/command_line.hpp"
#include "core/base/http.hpp"
#include "core/base/settings.hpp"
#include "core/base/utf8_text.hpp"
#include "core/delivery/games_folder.hpp"
#include "core/delivery/install_root.hpp"
#include "core/delivery/self_update.hpp"
#include "core/news/backgrounds.hpp"
#include "core/news/picture_codec.hpp"
#include "desktop/control_channel.hpp"
#include "desktop/folder_picker.hpp"
#include "desktop/managed_install.hpp"
#include "desktop/opener.hpp"
#include "desktop/platform.hpp"
#include "desktop/shortcuts.hpp"
#include "desktop/system_services.hpp"
#include "desktop/tray.hpp"
#include "desktop/window_glfw.hpp"
#include "ui/font_texture.hpp"
#include "ui/fonts.hpp"
#include "ui/frame_pacer.hpp"
#include "ui/kit.hpp"
#include "ui/main_window.hpp"
#include "ui/theme.hpp"
#include "ui/window_title.hpp"

namespace {

using namespace zorbel;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto SHOT_DELAY = 4s;
constexpr auto SHOT_REPAINT = 200ms;
// While a text field has the keyboard its cursor blinks; the frames that show it are this far apart.
constexpr auto CARET_BLINK = 400ms;
// Right after a self-update the old launcher may still hold the control port for a moment.
constexpr int PORT_RETRIES = 40;
constexpr auto PORT_RETRY_WAIT = 150ms;

int bind_control_port_after_update(bool just_updated) {
    int fd = bind_control_port();
    for (int i = 0; fd < 0 && just_updated && i < PORT_RETRIES; ++i) {
        std::this_thread::sleep_for(PORT_RETRY_WAIT);
        fd = bind_control_port();
    }
    return fd;
}

void apply_start_page(LauncherApp& app, StartPage page) {
    switch (page) {
        case StartPage::Settings: app.settings_open = true; break;
        case StartPage::Folder: app.state.install_dialog_open = true; break;
        case StartPage::Games: app.game_list_open = true; break;
        case StartPage::Uninstall: app.uninstall_open = true; break;
        case StartPage::LogIn: app.open_account_page(AccountPageKind::LogIn); break;
        case StartPage::SignUp: app.open_account_page(AccountPageKind::NewAccount); break;
        case StartPage::Chat: app.state.chat_request_due = app.now() + 15s; break;
        case StartPage::None: break;
    }
}

// This Dear ImGui sees keys only as held or not at each frame. A key tapped faster than a frame
// (or pressed and released while a frame is built) would come and go unseen, and a quick Tab or
// Enter would be lost; so a release that comes before any frame saw its press is held back
// until one has, together with the releases after it (Shift+Tab stays Shift+Tab).
class KeyTaps {
public:
    static void install(GLFWwindow* window) { previous_ = glfwSetKeyCallback(window, &on_key); }

    // Before each frame's input is read.
    static void begin_frame() {
        flush_due();
        due_ = std::move(held_);
        held_.clear();
        unseen_presses_.clear();
    }

private:
    struct Event {
        GLFWwindow* window;
        int key, scancode, action, mods;
    };

    static void on_key(GLFWwindow* window, int key, int scancode, int action, int mods) {
        flush_due();  // the frame that had to see those presses has been built
        const Event e{window, key, scancode, action, mods};
        if (action == GLFW_PRESS) unseen_presses_.push_back(key);
        const bool unseen =
            std::find(unseen_presses_.begin(), unseen_presses_.end(), key) != unseen_presses_.end();
        if (action == GLFW_RELEASE && (unseen || !held_.empty())) {
            held_.push_back(e);
            return;
        }
        forward(e);
    }

    static void forward(const Event& e) {
        if (previous_) previous_(e.window, e.key, e.scancode, e.action, e.mods);
    }

    static void flush_due() {
        const std::vector<Event> due = std::move(due_);
        due_.clear();
        for (const Event& e : due) forward(e);
    }

    static inline GLFWkeyfun previous_ = nullptr;
    static inline std::vector<int> unseen_presses_;
    static inline std::vector<Event> held_;  // releases of this batch of events
    static inline std::vector<Event> due_;   // releases to send once the next frame has begun
};

// Dear ImGui on the window, mapped onto the fixed canvas of logical points.
class Gui {
public:
    Gui(desktop::MainWindow& window, ui::BakedFonts baked)
        : window_(window), ui_(true), font_atlas_(std::move(baked.atlas)) {
        int fb_w = 0, fb_h = 0;
        window.framebuffer_size(fb_w, fb_h);
        const float pixel_scale = fb_w > 0 ? static_cast<float>(fb_w) / ui::CANVAS_W : window.content_scale();
        // Baked for the scale the window was expected to get; a window that came out otherwise
        // gets them again.
        if (baked.fonts.pixel_scale != pixel_scale) ui::build_fonts(*font_atlas_, baked.fonts, pixel_scale);
        ui_.fonts = baked.fonts;

        IMGUI_CHECKVERSION();
        ImGui::CreateContext(font_atlas_.get());
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        ImGui::StyleColorsDark();
        ui::apply_theme(ImGui::GetStyle());
        io.FontDefault = ui_.fonts.at(ui::BODY_SIZE);
        ui_.kit.fonts = &ui_.fonts;
        ImGui_ImplGlfw_InitForOpenGL(window.glfw(), true);
        KeyTaps::install(window.glfw());
        ImGui_ImplOpenGL3_Init("#version 330");
        // Once the atlas is on the GPU its pixels are not needed again, and go before any picture
        // is decoded.
        ui::upload_font_texture(*io.Fonts);
    }

    void begin() {
        KeyTaps::begin_frame();
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        map_to_canvas();
        ImGui::NewFrame();
    }

    // Renders into the back buffer unless the picture would be the same as the one on screen;
    // true when the frame differed from the last one (new draw commands, or a texture made or
    // deleted, whose name may be reused). Software OpenGL makes an unchanged frame cost more than
    // everything else an idle launcher does.
    struct Ended {
        bool differed = false;
        bool rendered = false;
    };
    Ended end(bool must_render) {
        ImGui::Render();
        const std::size_t signature = draw_signature(*ImGui::GetDrawData());
        Ended ended;
        ended.differed = ui_.textures.take_changed() || signature != last_signature_;
        last_signature_ = signature;
        if (!must_render && !ended.differed) return ended;
        int fb_w = 0, fb_h = 0;
        window_.framebuffer_size(fb_w, fb_h);
        glViewport(0, 0, fb_w, fb_h);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        ended.rendered = true;
        return ended;
    }

    // The next moment the screens look different by themselves, in the loop's clock.
    std::optional<TimePoint> screens_change_at(TimePoint now) {
        std::optional<TimePoint> at;
        if (ui_.changes_at) {
            const auto wall = ui_.wall_now();
            at = now + (*ui_.changes_at > wall ? std::chrono::duration_cast<Duration>(*ui_.changes_at - wall) : Duration{});
        }
        if (ImGui::GetIO().WantTextInput) at = at ? std::min(*at, now + CARET_BLINK) : now + CARET_BLINK;
        return at;
    }

    ui::UiContext& context() { return ui_; }

private:
    static std::size_t draw_signature(const ImDrawData& data) {
        std::size_t h = std::hash<float>{}(data.DisplaySize.x) ^ std::hash<float>{}(data.FramebufferScale.x) << 1;
        auto mix = [&h](std::string_view bytes) { h = h * 1099511628211ull ^ std::hash<std::string_view>{}(bytes); };
        for (int i = 0; i < data.CmdListsCount; ++i) {
            const ImDrawList& list = *data.CmdLists[i];
            mix({reinterpret_cast<const char*>(list.VtxBuffer.Data), static_cast<std::size_t>(list.VtxBuffer.size_in_bytes())});
            mix({reinterpret_cast<const char*>(list.IdxBuffer.Data), static_cast<std::size_t>(list.IdxBuffer.size_in_bytes())});
            for (const ImDrawCmd& cmd : list.CmdBuffer) {
                const struct {
                    ImVec4 clip;
                    ImTextureID texture;
                    unsigned counts[4];  // four, so the struct has no padding bytes
                } key{cmd.ClipRect, cmd.TextureId, {cmd.VtxOffset, cmd.IdxOffset, cmd.ElemCount, 0}};
                static_assert(sizeof key == sizeof(ImVec4) + sizeof(ImTextureID) + 4 * sizeof(unsigned));
                mix({reinterpret_cast<const char*>(&key), sizeof key});
            }
        }
        return h;
    }

    // The GLFW back end measures in window units; the screens are laid out in canvas points.
    void map_to_canvas() {
        ImGuiIO& io = ImGui::GetIO();
        int win_w = 0, win_h = 0, fb_w = 0, fb_h = 0;
        window_.window_size(win_w, win_h);
        window_.framebuffer_size(fb_w, fb_h);
        io.DisplaySize = ImVec2(ui::CANVAS_W, ui::CANVAS_H);
        if (win_w <= 0 || win_h <= 0) return;
        io.DisplayFramebufferScale = ImVec2(fb_w / ui::CANVAS_W, fb_h / ui::CANVAS_H);
        if (ImGui::IsMousePosValid(&io.MousePos))
            io.MousePos = ImVec2(io.MousePos.x * ui::CANVAS_W / win_w, io.MousePos.y * ui::CANVAS_H / win_h);
    }

    desktop::MainWindow& window_;
    ui::UiContext ui_;
    std::unique_ptr<ImFontAtlas> font_atlas_;  // the context's, which does not own it
    std::size_t last_signature_ = 0;
};

struct ShotState {
    std::optional<std::string> path;  // asked for and not yet taken
    std::optional<TimePoint> due;
};

// Saves the frame just rendered, reports it on standard output and ends the process.
[[noreturn]] void finish_screenshot(LauncherApp& app, desktop::MainWindow& window, const CommandLine& command_line) {
    const Picture picture = window.read_back_buffer();
    const std::optional<std::string> path = command_line.option_value("--shot=");
    if (path) {
        if (has_png_extension(*path)) save_png(picture, path_from_utf8(*path));  // a failed save still ends the run
        const StatusLine line = app.status_line();
        std::printf("shot saved: %s | status: %s | button: %s\n", path->c_str(), line.text.c_str(),
                    line.label.c_str());
    }
    std::fflush(stdout);
    app.services.exit_process(0);
    std::_Exit(0);
}

// For the start-up benchmark: with ZORBEL_FIRST_FRAME_CLOCK set, the moment the first frame was
// handed to the window system goes to standard output on the monotonic clock, which the bench
// reads just before it starts the process.
void report_first_frame() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::printf("first frame %lld\n", static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
    std::fflush(stdout);
}

class FrameLoop {
public:
    FrameLoop(LauncherApp& app, desktop::MainWindow& window, Gui& gui, const CommandLine& command_line,
              std::function<void()> start_tray)
        : app_(app), window_(window), gui_(gui), command_line_(command_line), start_tray_(std::move(start_tray)),
          report_first_frame_(std::getenv("ZORBEL_FIRST_FRAME_CLOCK") != nullptr) {
        shot_.path = command_line.option_value("--shot=");
    }

    [[noreturn]] void run() {
        std::optional<TimePoint> next = app_.now();
        for (;;) {
            const TimePoint before = app_.now();
            if (!next)
                window_.wait_events(-1);
            else if (*next > before)
                window_.wait_events(std::chrono::duration<double>(*next - before).count());
            else
                window_.wait_events(0);
            next = frame(window_.take_input_seen());
        }
    }

private:
    // One pass of the loop; returns when to wake unasked (none: only when something happens).
    std::optional<TimePoint> frame(bool after_input) {
        if (window_.apply_posted()) pacer_.invalidate();
        if (window_.take_restored()) app_.window_restored();
        if (app_.frame_step()) pacer_.invalidate();
        handle_close_request();
        app_.presence_step();
        // show_window and hides asked for by this frame's messages
        if (window_.apply_posted()) pacer_.invalidate();

        if (app_.state.hidden_in_tray && !shot_.path) {
            start_tray_once();  // hidden from the start: the icon is the only way in
            pacer_.invalidate();  // the first frame after coming back draws
            return std::nullopt;
        }
        const bool damaged = window_.take_damage();
        if (after_input || damaged || window_.take_repaint_request()) pacer_.invalidate();
        const TimePoint now = app_.now();
        if (!pacer_.frame_due(now) && !shot_.path) return pacer_.wake_at();

        gui_.begin();
        ui::draw_window(app_, gui_.context());
        const Gui::Ended ended = gui_.end(damaged || shot_.path.has_value());
        pacer_.frame_built(now, after_input, ended.differed, gui_.screens_change_at(now));

        std::optional<TimePoint> next = pacer_.wake_at();
        bool take_shot = false;
        if (shot_.path) {
            if (!shot_.due) shot_.due = now + SHOT_DELAY;
            if (now >= *shot_.due && !app_.state.busy) {
                take_shot = true;
                shot_.path.reset();
                shot_.due = now;
            } else {
                const TimePoint shot_next = std::min(now + SHOT_REPAINT, std::max(*shot_.due, now));
                next = next ? std::min(*next, shot_next) : shot_next;
            }
        }
        if (take_shot) finish_screenshot(app_, window_, command_line_);
        if (ended.rendered) {
            window_.swap();
            start_tray_once();
            app_.first_frame_shown();
            if (report_first_frame_) {
                report_first_frame_ = false;
                report_first_frame();
            }
        }
        return next;
    }

    // Starting the tray starts the desktop thread. On Linux that is GTK, and this thread waits for it
    // (GTK must not start its GL while the window draws, see run_on_gtk_thread): after the first
    // frame, the wait goes unseen.
    void start_tray_once() {
        if (!start_tray_) return;
        start_tray_();
        start_tray_ = nullptr;
    }

    void handle_close_request() {
        if (window_.take_close_request()) app_.close_requested();
    }

    LauncherApp& app_;
    desktop::MainWindow& window_;
    Gui& gui_;
    const CommandLine& command_line_;
    std::function<void()> start_tray_;
    ShotState shot_;
    ui::FramePacer pacer_;
    bool report_first_frame_;
};

// Settings, games folder, selected game and the other start values; then the first checks.
void start_application(LauncherApp& app, const CommandLine& command_line, const std::optional<fs::path>& exe,
                       bool just_updated) {
    app.screenshot_mode = command_line.option_value("--shot=").has_value();
    app.state.hidden_in_tray = command_line.has_flag("--tray");
    app.self_update.allowed = !command_line.has_flag("--no-self-update");
    app.self_update.just_updated = just_updated;
    app.self_update.exe = exe;
    app.self_update.managed = exe && desktop::exe_managed_by_system(*exe);

    std::error_code ignored;
    fs::create_directories(game_data_dir(), ignored);
    if (exe) {
        desktop::refresh_shortcuts(*exe);
        desktop::set_autostart(app.settings.get_bool("win", "autostart", false), *exe);
        write_launcher_path_file(*exe);
    }

    app.check_all_at_start();
    reload_account(app.account, app.settings, app.now(), app.results);
    if (command_line.has_flag("--update")) app.check_selected();
    apply_start_page(app, start_page(command_line.option_value("--open=")));
}

IniFile load_settings(const CommandLine& command_line) {
    IniFile settings = IniFile::load(launcher_cfg_path());
    // An empty value goes back to the default games folder; a folder that can't be used is ignored.
    if (auto dir = command_line.option_value("--install-dir=")) {
        if (dir->empty() || validate_install_folder(path_from_utf8(*dir)).ok()) {
            settings.set_str("launcher", "install_dir", *dir);
            settings.save();
        }
    }
    set_install_root(settings.get_str("launcher", "install_dir", ""));
    return settings;
}

}  // namespace

int main(int argc, char** argv) {
    platform::keep_freed_memory_small();
    const CommandLine command_line(platform::arguments_utf8(argc, argv));
    if (std::optional<std::string> refused = command_line_error(command_line)) {
        std::fprintf(stderr, "Error: %s\n", refused->c_str());
        return 1;
    }
    set_origin_overrides(command_line.option_value("--site="), command_line.option_value("--api="));

    const std::optional<fs::path> exe = platform::current_exe_path();
    const bool just_updated = left_by_self_update(exe);
    const int control_fd = bind_control_port_after_update(just_updated);
    if (control_fd < 0) {
        // Another launcher runs: it shows itself (or checks for updates); this one writes nothing.
        send_control_command(second_start_message(command_line));
        return 0;
    }
    remove_old_exe(exe);

    // Baking the fonts is the longest step before the first frame; it runs on a thread of its own
    // while the icon is decoded and the window opens.
    const int expected_fb_w = desktop::expected_framebuffer_width();
    const float expected_scale = expected_fb_w > 0 ? static_cast<float>(expected_fb_w) / ui::CANVAS_W : 1.0f;
    std::future<ui::BakedFonts> baked_fonts = std::async(std::launch::async, ui::bake_fonts, expected_scale);

    desktop::WindowOptions options;
    options.title = ui::window_title();
    options.visible = !command_line.has_flag("--tray");
    options.icon = decode_picture(asset("icon_256.png"));
    std::string error;
    std::unique_ptr<desktop::MainWindow> window = desktop::MainWindow::open(options, error);
    if (!window) {
        std::fprintf(stderr, "Error: %s\n", error.c_str());
        return 1;
    }
    Gui gui(*window, baked_fonts.get());

    auto results = std::make_shared<ResultsChannel>();
    results->set_wake(window->wake_request());
    start_control_listener(control_fd, results, window->front_request());
    start_tick_thread(results);

    LauncherApp app(load_settings(command_line),
                    make_desktop_services(window->command_sink(), window->repaint_request()), real_now, results);
    // The tray's menu talks to the app through messages only; "Quit" ends the process at once.
    auto start_tray = [&app, &window, results] {
        desktop::start_tray({results, window->front_request(), [exit = app.services.exit_process] { exit(0); }});
    };
    gui.context().open_url = [](const std::string& url) { open_in_file_browser(url); };
    gui.context().pick_folder = [results](const std::string& start) { desktop::pick_folder(results, start); };
    start_application(app, command_line, exe, just_updated);

    FrameLoop(app, *window, gui, command_line, start_tray).run();
}
