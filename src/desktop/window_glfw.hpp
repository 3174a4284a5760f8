#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/app/desktop_services.hpp"
#include "core/app/messages.hpp"

struct GLFWwindow;

namespace zorbel::desktop {

// The canvas size in logical points; on a HiDPI monitor the window is that many points times
// the monitor's content scale in pixels.
inline constexpr int WINDOW_POINTS_W = 1100;
inline constexpr int WINDOW_POINTS_H = 640;

// Starts the window system (MainWindow::open does too) and returns the framebuffer width a window
// opened now would get, or 0 without a window system. Lets work that depends on the monitor's
// scale begin before the window is there.
int expected_framebuffer_width();

struct WindowOptions {
    std::string title;
    bool visible = true;
    std::optional<Picture> icon;  // none: the system's default icon
};

// Requests other threads leave for the window. Shared so that a detached thread's copy stays
// valid whatever happens to the window object.
class WindowMailbox;

// The launcher's one window: GLFW with an OpenGL 3.3 core context current on the creating
// thread, which becomes the UI thread. Only post, bring_to_front and request_repaint (and the
// functions they hand out) may be called from other threads; GLFW itself is only ever called on
// the UI thread, woken from elsewhere by glfwPostEmptyEvent.
class MainWindow {
public:
    // Fixed size, not resizable, no maximise. None when GLFW, the window or the OpenGL context
    // can't be made; `error` then holds the system's description.
    static std::unique_ptr<MainWindow> open(const WindowOptions& options, std::string& error);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    GLFWwindow* glfw() const { return window_; }

    // Any thread. A wake only runs the loop (messages decide what changed); a repaint also
    // asks for a new frame.
    void post(WindowCommand command);
    void bring_to_front();
    void request_repaint();
    std::function<void(WindowCommand)> command_sink() const;
    std::function<void()> front_request() const;
    std::function<void()> repaint_request() const;
    std::function<void()> wake_request() const;

    // UI thread: carries out what was posted since the last call, in order; true when there was any.
    bool apply_posted();
    // True once after a repaint was requested.
    bool take_repaint_request();
    // True once for each close the user or the system asked for; the close itself is cancelled,
    // so the caller decides between hiding and ending.
    bool take_close_request();
    bool visible() const;
    // True once after the player moved, clicked, scrolled or typed in the window.
    bool take_input_seen();
    // True once after the system lost the window's picture (exposed, shown again).
    bool take_damage();
    // True once after the minimised window was restored (by the player or by a Show).
    bool take_restored();
    // Monitor content scale (1 on an ordinary screen).
    float content_scale() const;
    void framebuffer_size(int& width, int& height) const;
    void window_size(int& width, int& height) const;
    // Sleeps until an event arrives or `timeout_s` passes; a negative value waits for an event.
    void wait_events(double timeout_s);
    // The rendered back buffer as RGBA rows top to bottom; call before swap.
    Picture read_back_buffer() const;
    void swap();

private:
    MainWindow() = default;
    static void note_input(GLFWwindow* window);
    GLFWwindow* window_ = nullptr;
    bool input_seen_ = false;
    bool damaged_ = true;
    bool restored_ = false;
    std::shared_ptr<WindowMailbox> mailbox_;
};

}  // namespace zorbel::desktop
