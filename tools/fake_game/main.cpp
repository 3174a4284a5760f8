// zorbel-fake-game: stands in for every game of the catalogue in tests and the demo. It holds the
// game's presence port while it runs and shows who it is and how it was started.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <nlohmann/json.hpp>

#include "game_identity.hpp"
#include "run_support.hpp"
#include "tool_window.hpp"

namespace fs = std::filesystem;
using namespace fake_game;
using namespace tool_support;

namespace {

// False when no window can be opened (no display); the caller then runs headless.
bool run_window(const GameIdentity& game, const std::vector<std::string>& args, bool port_held, const Deadline& deadline) {
    const WindowLook look{game.name + " " + game.version, 520, 260, {0.08f, 0.08f, 0.1f}};
    return run_tool_window(look, deadline, [&](GLFWwindow* window) {
        ImGui::SetWindowFontScale(1.6f);
        ImGui::TextUnformatted(game.name.c_str());
        ImGui::SetWindowFontScale(1.0f);
        ImGui::Text("Version %s  (id %s)", game.version.c_str(), game.id.c_str());
        ImGui::Separator();
        ImGui::TextUnformatted("Started with:");
        // Starts at 1 to skip the program's own name. The "%s" matters: an argument such as "50%d"
        // must be shown as text, not read as a format.
        for (std::size_t i = 1; i < args.size(); ++i) ImGui::BulletText("%s", args[i].c_str());
        if (args.size() <= 1) ImGui::BulletText("(no arguments)");
        auto port = presence_port(game.id);
        if (port) ImGui::Text(port_held ? "Holding port %d" : "Port %d was taken", *port);
        else ImGui::TextUnformatted("No presence port");
        ImGui::Spacing();
        if (ImGui::Button("Quit game")) glfwSetWindowShouldClose(window, GLFW_TRUE);
    });
}

}  // namespace

int main(int argc, char** argv) {
    install_stop_handlers();
    const std::vector<std::string> args = arguments(argc, argv);
    const GameIdentity game = read_identity(exe_dir());

    // The log line is written before the port is taken, so seeing it proves only that the game
    // started, not that the port is held yet.
    if (const std::optional<std::string> log = env_text("ZORBEL_FAKE_GAME_LOG"); log && !log->empty()) {
        std::error_code ec;
        // The JSON library takes char strings, so the UTF-8 bytes of the path are copied over one
        // by one into a std::string.
        const std::u8string cwd = fs::current_path(ec).u8string();
        nlohmann::json line = {{"argv", args},
                               {"cwd", std::string(cwd.begin(), cwd.end())},
                               {"pid", process_id()},
                               {"game", game.id},
                               {"version", game.version}};
        // An indent of -1 keeps the record on one line. Arguments may hold invalid UTF-8, which
        // dump would throw on by default; here such bytes become replacement characters.
        append_line(*log, line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }

    // Stays -1 both for a game without a port and for a port that is taken; the game runs in
    // either case.
    int port_fd = -1;
    if (auto port = presence_port(game.id)) {
        port_fd = hold_loopback_port(*port);
        if (port_fd < 0) std::fprintf(stderr, "%s: port %d is taken; running without it\n", game.name.c_str(), *port);
    }

    // Fixed once before the window opens, so time spent on a failed window attempt counts against
    // the same lifetime.
    const Deadline deadline = deadline_from_env("ZORBEL_FAKE_GAME_LIFETIME_MS");

    if (env_flag("ZORBEL_FAKE_GAME_HEADLESS") || !run_window(game, args, port_fd >= 0, deadline)) wait_until_stopped(deadline);

    // Held until here so that the port stays visible for as long as the game runs.
    if (port_fd >= 0) close_socket(port_fd);
    return 0;
}
