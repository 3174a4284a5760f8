// zorbel-fake-chat: stands in for the companion chat program. It holds 127.0.0.1:47740 and comes to
// the front whenever a "show" arrives there.
#include <signal.h>

#include <atomic>
#include <optional>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include "chat_listener.hpp"

namespace {

std::atomic<bool> stop_requested{false};
std::atomic<int> show_requests{0};

void on_stop(int) { stop_requested = true; }

void append_line(const char* file, const std::string& line) {
    int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string out = line + "\n";
    [[maybe_unused]] auto n = ::write(fd, out.data(), out.size());
    ::close(fd);
}

bool env_flag(const char* name) {
    const char* v = std::getenv(name);
    return v && std::string(v) == "1";
}

std::optional<std::chrono::steady_clock::time_point> deadline_from_env() {
    const char* v = std::getenv("ZORBEL_FAKE_CHAT_LIFETIME_MS");
    if (!v || !*v) return std::nullopt;
    char* end = nullptr;
    long long ms = std::strtoll(v, &end, 10);
    if (*end != '\0' || ms < 0) return std::nullopt;
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

bool time_is_up(const std::optional<std::chrono::steady_clock::time_point>& deadline) {
    return deadline && std::chrono::steady_clock::now() >= *deadline;
}

bool run_window(const std::optional<std::chrono::steady_clock::time_point>& deadline) {
    if (!glfwInit()) return false;
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(360, 420, "ZorbelChat", nullptr, nullptr);
    if (!window) {
        glfwTerminate();
        return false;
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::StyleColorsDark();
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 130");

    int shown = 0;
    while (!glfwWindowShouldClose(window) && !stop_requested && !time_is_up(deadline)) {
        glfwWaitEventsTimeout(0.1);
        if (int n = show_requests.load(); n != shown) {
            shown = n;
            glfwShowWindow(window);
            glfwRestoreWindow(window);
            glfwFocusWindow(window);
            glfwRequestWindowAttention(window);
        }
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("chat", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
        ImGui::TextUnformatted("ZorbelChat");
        ImGui::Separator();
        ImGui::TextUnformatted("Nobody is talking yet.");
        ImGui::Text("Brought to the front %d times", shown);
        if (ImGui::Button("Quit")) glfwSetWindowShouldClose(window, GLFW_TRUE);
        ImGui::End();
        ImGui::Render();
        int w = 0, h = 0;
        glfwGetFramebufferSize(window, &w, &h);
        glViewport(0, 0, w, h);
        glClearColor(0.1f, 0.08f, 0.12f, 1.0f);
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

int main() {
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    const bool headless = env_flag("ZORBEL_FAKE_CHAT_HEADLESS");
    const char* log = std::getenv("ZORBEL_FAKE_CHAT_LOG");
    fake_chat::ChatListener listener;
    bool listening = listener.start([headless, log] {
        if (log && *log) append_line(log, "show");
        ++show_requests;
        if (!headless) glfwPostEmptyEvent();
    });
    if (!listening) {
        std::fprintf(stderr, "ZorbelChat: port %d is taken; is ZorbelChat already running?\n", fake_chat::ChatListener::kPort);
        return 1;
    }
    auto deadline = deadline_from_env();
    if (headless || !run_window(deadline))
        while (!stop_requested && !time_is_up(deadline)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    listener.stop();
    return 0;
}
