/*
 * Runs the launcher's GLFW window and lets other threads steer it. Their commands and repaint
 * requests go into a shared mailbox, which wakes the event loop; the window's own thread then
 * collects them with apply_posted and take_repaint_request. GLFW callbacks only set flags for
 * input, restoring and damage, and the take_ methods read and clear these after wait_events has
 * run the callbacks.
 */
#include "desktop/window_glfw.hpp"

#include <GLFW/glfw3.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>

namespace zorbel::desktop {

namespace {

// GLFW reports errors through a callback; the last text explains a failed start.
std::mutex g_error_mutex;
std::string g_last_error;

// The text is copied because GLFW does not promise that description stays valid after the callback
// returns.
void remember_error(int code, const char* description) {
    std::lock_guard lock(g_error_mutex);
    g_last_error = description ? description : ("GLFW error " + std::to_string(code));
}

std::string last_error(const char* fallback) {
    std::lock_guard lock(g_error_mutex);
    return g_last_error.empty() ? fallback : g_last_error;
}

}  // namespace

// Shared between the window and the function objects it gives out, so it can outlive the window.
// One mutex guards both the queue and open_, while the repaint flag is atomic and needs no lock.
class WindowMailbox {
public:
    void post(WindowCommand c) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(c);
        }
        // The lock is released before this call, since wake takes the same mutex and would
        // deadlock otherwise.
        wake();
    }
    void post_front() {
        {
            std::lock_guard lock(mutex_);
            // All three go in under one lock, so no other thread's command can land between them.
            // Focus comes last because a hidden or minimised window cannot usefully take it.
            queue_.insert(queue_.end(), {WindowCommand::Show, WindowCommand::Unminimise, WindowCommand::Focus});
        }
        wake();
    }
    void request_repaint() {
        // Set before waking, so the loop finds the request when it looks. Several requests before
        // the next take_repaint count as one.
        repaint_ = true;
        wake();
    }
    bool take_repaint() { return repaint_.exchange(false); }
    // Safe from any thread while GLFW is up; after close() it does nothing.
    void wake() {
        std::lock_guard lock(mutex_);
        if (open_) glfwPostEmptyEvent();
    }
    std::deque<WindowCommand> take() {
        std::lock_guard lock(mutex_);
        std::deque<WindowCommand> out;
        // Swapping empties the queue in one step; a command posted while this batch is being
        // applied waits for the next one.
        out.swap(queue_);
        return out;
    }
    void close() {
        // Taking the mutex waits for a wake in progress, so no glfwPostEmptyEvent can run once
        // this returns. Later posts are still queued but wake nothing.
        std::lock_guard lock(mutex_);
        open_ = false;
    }

private:
    std::mutex mutex_;
    std::deque<WindowCommand> queue_;
    bool open_ = true;
    std::atomic<bool> repaint_{false};
};

// Estimates the width in pixels before a window exists; 0 means that GLFW could not start. GLFW
// stays initialised, so a later glfwInit in open returns at once. As an example of the truncation,
// 1001 points at scale 1.5 give 1501. Without a primary monitor the scale stays 1.
int expected_framebuffer_width() {
    glfwSetErrorCallback(remember_error);
    if (!glfwInit()) return 0;
    // X11 scales a window asked for with GLFW_SCALE_TO_MONITOR by the one content scale of the
    // display, truncating to whole pixels.
    float x = 1.0f, y = 1.0f;
    if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) glfwGetMonitorContentScale(monitor, &x, &y);
    return static_cast<int>(WINDOW_POINTS_W * (x > 0 ? x : 1.0f));
}

std::unique_ptr<MainWindow> MainWindow::open(const WindowOptions& options, std::string& error) {
    glfwSetErrorCallback(remember_error);
    if (!glfwInit()) {
        error = last_error("the window system could not be started");
        return nullptr;
    }
    // Hints affect only windows created after them, so they all have to be set before
    // glfwCreateWindow.
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    glfwWindowHint(GLFW_MAXIMIZED, GLFW_FALSE);
    glfwWindowHint(GLFW_VISIBLE, options.visible ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, "Zorbel Launcher");
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "zorbel-launcher");

    GLFWwindow* window = glfwCreateWindow(WINDOW_POINTS_W, WINDOW_POINTS_H, options.title.c_str(), nullptr, nullptr);
    if (!window) {
        // The message is fetched before glfwTerminate, which could report errors of its own and
        // replace it.
        error = last_error("the window could not be created");
        glfwTerminate();
        return nullptr;
    }
    // Fixed size, also against window managers that offer resizing anyway.
    int w = 0, h = 0;
    // The size is read back because scaling to the monitor may have made the window larger than
    // the size asked for. Equal lower and upper limits then pin it.
    glfwGetWindowSize(window, &w, &h);
    glfwSetWindowSizeLimits(window, w, h, w, h);
    if (options.icon && !options.icon->empty()) {
        // GLFWimage wants a non-const pointer, but GLFW only reads the pixels and copies them
        // before glfwSetWindowIcon returns.
        GLFWimage image{options.icon->width, options.icon->height,
                        const_cast<unsigned char*>(options.icon->rgba.data())};
        glfwSetWindowIcon(window, 1, &image);
    }
    // The swap interval applies to the current context, so the context must be made current first.
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);

    std::unique_ptr<MainWindow> out(new MainWindow());
    out->window_ = window;
    out->mailbox_ = std::make_shared<WindowMailbox>();
    // Installed before the GUI's own handlers, which call these after theirs.
    glfwSetWindowUserPointer(window, out.get());
    glfwSetCursorPosCallback(window, [](GLFWwindow* w, double, double) { note_input(w); });
    glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int) { note_input(w); });
    glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int, int, int) { note_input(w); });
    glfwSetScrollCallback(window, [](GLFWwindow* w, double, double) { note_input(w); });
    glfwSetKeyCallback(window, [](GLFWwindow* w, int, int, int, int) { note_input(w); });
    glfwSetCharCallback(window, [](GLFWwindow* w, unsigned int) { note_input(w); });
    glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int) { note_input(w); });
    glfwSetWindowIconifyCallback(window, [](GLFWwindow* w, int iconified) {
        auto* self = static_cast<MainWindow*>(glfwGetWindowUserPointer(w));
        if (self && !iconified) self->restored_ = true;
    });
    glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) {
        if (auto* self = static_cast<MainWindow*>(glfwGetWindowUserPointer(w))) self->damaged_ = true;
    });
    return out;
}

MainWindow::~MainWindow() {
    // The mailbox closes first: function objects given out earlier may still be called from other
    // threads, and none may reach GLFW once it is terminated.
    if (mailbox_) mailbox_->close();
    if (window_) glfwDestroyWindow(window_);
    glfwTerminate();
}

void MainWindow::post(WindowCommand command) { mailbox_->post(command); }
void MainWindow::bring_to_front() { mailbox_->post_front(); }
void MainWindow::request_repaint() { mailbox_->request_repaint(); }

// Captures the mailbox rather than this, so the function may be kept and called after the window
// is gone.
std::function<void(WindowCommand)> MainWindow::command_sink() const {
    return [box = mailbox_](WindowCommand c) { box->post(c); };
}
std::function<void()> MainWindow::front_request() const {
    return [box = mailbox_] { box->post_front(); };
}
std::function<void()> MainWindow::repaint_request() const {
    return [box = mailbox_] { box->request_repaint(); };
}
// Ends a wait in wait_events without queueing a command or asking for a repaint.
std::function<void()> MainWindow::wake_request() const {
    return [box = mailbox_] { box->wake(); };
}

bool MainWindow::take_repaint_request() { return mailbox_->take_repaint(); }

// Applies the commands in the order they were posted, on the thread that owns the window, as GLFW
// requires. The result is true when there were commands, even if none changed anything.
bool MainWindow::apply_posted() {
    const std::deque<WindowCommand> commands = mailbox_->take();
    for (WindowCommand c : commands) {
        switch (c) {
            case WindowCommand::Show:
                glfwShowWindow(window_);
                // A window just shown has to be drawn, whether or not the system sends a refresh
                // event for it.
                damaged_ = true;
                break;
            case WindowCommand::Unminimise:
                // glfwRestoreWindow would also undo a maximised state, so it is called only for a
                // minimised window.
                if (glfwGetWindowAttrib(window_, GLFW_ICONIFIED)) glfwRestoreWindow(window_);
                break;
            case WindowCommand::Focus: glfwFocusWindow(window_); break;
            case WindowCommand::Hide: glfwHideWindow(window_); break;
            case WindowCommand::Minimise: glfwIconifyWindow(window_); break;
        }
    }
    return !commands.empty();
}

bool MainWindow::take_close_request() {
    if (!glfwWindowShouldClose(window_)) return false;
    // The flag is cleared so that each request is reported once and the caller decides whether the
    // window really closes.
    glfwSetWindowShouldClose(window_, GLFW_FALSE);
    return true;
}

void MainWindow::note_input(GLFWwindow* window) {
    if (auto* self = static_cast<MainWindow*>(glfwGetWindowUserPointer(window))) self->input_seen_ = true;
}

// Reading and then clearing loses no event as long as this runs on the thread that processes
// events, because GLFW calls the callbacks there. The same holds for take_restored and
// take_damage.
bool MainWindow::take_input_seen() {
    const bool seen = input_seen_;
    input_seen_ = false;
    return seen;
}

bool MainWindow::take_restored() {
    const bool restored = restored_;
    restored_ = false;
    return restored;
}

bool MainWindow::take_damage() {
    const bool damaged = damaged_;
    damaged_ = false;
    return damaged;
}

bool MainWindow::visible() const { return glfwGetWindowAttrib(window_, GLFW_VISIBLE) != 0; }

float MainWindow::content_scale() const {
    float x = 1.0f, y = 1.0f;
    glfwGetWindowContentScale(window_, &x, &y);
    return x > 0 ? x : 1.0f;
}

// The framebuffer is measured in pixels and the window in screen coordinates; the two can differ
// on a scaled display.
void MainWindow::framebuffer_size(int& width, int& height) const { glfwGetFramebufferSize(window_, &width, &height); }
void MainWindow::window_size(int& width, int& height) const { glfwGetWindowSize(window_, &width, &height); }

// A negative timeout sleeps until an event or a wake arrives, 0 only handles what is already
// pending, and 0.5 sleeps for at most half a second.
void MainWindow::wait_events(double timeout_s) {
    if (timeout_s < 0)
        glfwWaitEvents();
    else if (timeout_s == 0)
        glfwPollEvents();
    else
        glfwWaitEventsTimeout(timeout_s);
}

// Has to run before swap, after which the back buffer's contents are undefined, and with this
// window's context current. A framebuffer without area gives an empty picture.
Picture MainWindow::read_back_buffer() const {
    Picture p;
    framebuffer_size(p.width, p.height);
    if (p.width <= 0 || p.height <= 0) return {};
    const std::size_t row = static_cast<std::size_t>(p.width) * 4;
    std::vector<std::uint8_t> bottom_up(row * static_cast<std::size_t>(p.height));
    glReadBuffer(GL_BACK);
    // Rows must be packed without padding to fit the buffer: at a width of 3 a row takes 12 bytes,
    // but an alignment of 8 left set elsewhere would stretch it to 16.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, p.width, p.height, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
    // OpenGL's rows start at the bottom; pictures start at the top. The window is opaque, so
    // whatever alpha the buffer holds is not part of what the player sees.
    p.rgba.resize(bottom_up.size());
    // With a height of 3, picture row 0 comes from OpenGL's row 2 and row 2 from its row 0.
    for (int y = 0; y < p.height; ++y)
        std::memcpy(&p.rgba[row * static_cast<std::size_t>(y)],
                    &bottom_up[row * static_cast<std::size_t>(p.height - 1 - y)], row);
    for (std::size_t i = 3; i < p.rgba.size(); i += 4) p.rgba[i] = 255;
    return p;
}

void MainWindow::swap() { glfwSwapBuffers(window_); }

}  // namespace zorbel::desktop
