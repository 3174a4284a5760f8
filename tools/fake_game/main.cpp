// zorbel-fake-game: stands in for every game of the catalogue in tests and the demo. It holds the
// game's presence port while it runs and shows who it is and how it was started.
#include <limits.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>
#include <nlohmann/json.hpp>

#include "game_identity.hpp"
#include "run_support.hpp"

namespace fs = std::filesystem;
using namespace fake_game;

namespace {

using SteadyClock = std::chrono::steady_clock;

fs::path exe_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path(ec) : exe.parent_path();
}

bool time_is_up(std::optional<SteadyClock::time_point> deadline) {
    return deadline && SteadyClock::now() >= *deadline;
}

void run_headless(std::optional<SteadyClock::time_point> deadline) {
    while (!stop_requested && !time_is_up(deadline)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// False when no window can be opened (no display); the caller then runs headless.
bool run_window(const GameIdentity& game, const std::vector<std::string>& args, bool port_held,
                std::optional<SteadyClock::time_point> deadline) {
    if (!glfwInit()) return false;
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    std::string title = game.name + " " + game.version;
    GLFWwindow* window = glfwCreateWindow(520, 260, title.c_str(), nullptr, nullptr);
    if (!window) {
        glfwTerminate();
        return false;
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::StyleColorsDark();
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 130");

    while (!glfwWindowShouldClose(window) && !stop_requested && !time_is_up(deadline)) {
        glfwWaitEventsTimeout(0.1);
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("game", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
        ImGui::SetWindowFontScale(1.6f);
        ImGui::TextUnformatted(game.name.c_str());
        ImGui::SetWindowFontScale(1.0f);
        ImGui::Text("Version %s  (id %s)", game.version.c_str(), game.id.c_str());
        ImGui::Separator();
        ImGui::TextUnformatted("Started with:");
        for (std::size_t i = 1; i < args.size(); ++i) ImGui::BulletText("%s", args[i].c_str());
        if (args.size() <= 1) ImGui::BulletText("(no arguments)");
        auto port = presence_port(game.id);
        if (port) ImGui::Text(port_held ? "Holding port %d" : "Port %d was taken", *port);
        else ImGui::TextUnformatted("No presence port");
        ImGui::Spacing();
        if (ImGui::Button("Quit game")) glfwSetWindowShouldClose(window, GLFW_TRUE);
        ImGui::End();
        ImGui::Render();
        int w = 0, h = 0;
        glfwGetFramebufferSize(window, &w, &h);
        glViewport(0, 0, w, h);
        glClearColor(0.08f, 0.08f, 0.1f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(window);
    }
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    install_stop_handlers();
    std::vector<std::string> args(argv, argv + argc);
    const GameIdentity game = read_identity(exe_dir());

    if (const char* log = std::getenv("ZORBEL_FAKE_GAME_LOG"); log && *log) {
        std::error_code ec;
        nlohmann::json line = {{"argv", args},
                               {"cwd", fs::current_path(ec).string()},
                               {"pid", static_cast<long>(::getpid())},
                               {"game", game.id},
                               {"version", game.version}};
        append_line(log, line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }

    int port_fd = -1;
    if (auto port = presence_port(game.id)) {
        port_fd = hold_loopback_port(*port);
        if (port_fd < 0) std::fprintf(stderr, "%s: port %d is taken; running without it\n", game.name.c_str(), *port);
    }

    std::optional<SteadyClock::time_point> deadline;
    if (auto life = env_millis("ZORBEL_FAKE_GAME_LIFETIME_MS")) deadline = SteadyClock::now() + *life;

    if (env_flag("ZORBEL_FAKE_GAME_HEADLESS") || !run_window(game, args, port_fd >= 0, deadline)) run_headless(deadline);

    if (port_fd >= 0) ::close(port_fd);
    return 0;
}
