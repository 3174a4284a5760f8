// zorbel-fake-chat: stands in for the companion chat program. It holds 127.0.0.1:47740 and comes to
// the front whenever a "show" arrives there.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <GLFW/glfw3.h>
#include <imgui.h>

#include "chat_listener.hpp"
#include "run_support.hpp"
#include "tool_window.hpp"

using namespace tool_support;

namespace {

// Raised on the listener's thread and read by the window's thread, hence atomic.
std::atomic<int> show_requests{0};

bool run_window(const Deadline& deadline) {
    int shown = 0;
    const WindowLook look{"ZorbelChat", 360, 420, {0.1f, 0.08f, 0.12f}};
    return run_tool_window(look, deadline, [&shown](GLFWwindow* window) {
        // Comparing counts rather than clearing a flag loses no request: if two arrive between
        // frames, the window is raised once and the text goes up by two.
        if (int n = show_requests.load(); n != shown) {
            shown = n;
            glfwShowWindow(window);
            glfwRestoreWindow(window);
            glfwFocusWindow(window);
            glfwRequestWindowAttention(window);
        }
        ImGui::TextUnformatted("ZorbelChat");
        ImGui::Separator();
        ImGui::TextUnformatted("Nobody is talking yet.");
        ImGui::Text("Brought to the front %d times", shown);
        if (ImGui::Button("Quit")) glfwSetWindowShouldClose(window, GLFW_TRUE);
    });
}

}  // namespace

int main() {
    install_stop_handlers();

    const bool headless = env_flag("ZORBEL_FAKE_CHAT_HEADLESS");
    const std::string log = env_text("ZORBEL_FAKE_CHAT_LOG").value_or("");
    fake_chat::ChatListener listener;
    bool listening = listener.start([headless, log] {
        if (!log.empty()) append_line(log, "show");
        ++show_requests;
        // The window loop may be asleep waiting for events; this call is allowed from other
        // threads and wakes it to draw at once.
        if (!headless) glfwPostEmptyEvent();
    });
    if (!listening) {
        std::fprintf(stderr, "ZorbelChat: port %d is taken; is ZorbelChat already running?\n", fake_chat::ChatListener::kPort);
        return 1;
    }
    const Deadline deadline = deadline_from_env("ZORBEL_FAKE_CHAT_LIFETIME_MS");
    // run_window returns true once an opened window has ended, and the program then quits. Waiting
    // is for headless runs and for windows that couldn't open.
    if (headless || !run_window(deadline)) wait_until_stopped(deadline);
    // Joins the listener thread, so no callback is still running when main returns.
    listener.stop();
    return 0;
}
