// The peer of the launcher's idle figures: the least a GLFW + Dear ImGui window of the same size
// can do, repainting once a second whether or not anything changed.
//   bare_window_main
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <cstdio>

// Sets up one 3.3 core window, then loops: build the ImGui frame, clear, draw, swap, wait. The
// ImGui backends start only after the GL context is current, and teardown runs in the reverse
// order of setup, so the GL objects are released while their context still exists.
int main() {
    if (!glfwInit()) {
        std::fprintf(stderr, "no window system\n");
        return 1;
    }
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    GLFWwindow* window = glfwCreateWindow(1100, 640, "bare window", nullptr, nullptr);
    if (!window) {
        std::fprintf(stderr, "no window\n");
        return 1;
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    ImGui::CreateContext();
    // With no file name ImGui neither loads nor saves window layout, so a run leaves no file and
    // does not depend on an earlier one.
    ImGui::GetIO().IniFilename = nullptr;
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 330");
    bool first = true;
    while (!glfwWindowShouldClose(window)) {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1100, 640));
        ImGui::Begin("bare", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::TextUnformatted("A bare window");
        ImGui::Button("PLAY");
        ImGui::End();
        ImGui::Render();
        int w = 0, h = 0;
        // On a scaled display the framebuffer can have more pixels than the 1100x640 window, and
        // glViewport counts pixels.
        glfwGetFramebufferSize(window, &w, &h);
        glViewport(0, 0, w, h);
        glClearColor(0.1f, 0.1f, 0.12f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(window);
        if (first) {
            std::printf("first frame\n");
            // Piped stdout is normally block-buffered; without the flush a reader would not see
            // the line while the loop runs.
            std::fflush(stdout);
            first = false;
        }
        // An event ends the wait early, so one second is the longest pause between repaints, not a
        // fixed rate.
        glfwWaitEventsTimeout(1.0);
    }
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
