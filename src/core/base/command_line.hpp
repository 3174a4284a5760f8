#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorbel {

// The launcher's arguments, without the program path (which is never taken for an option).
// Matching is exact and case-sensitive: "--TRAY" or "--tray2" is not "--tray".
class CommandLine {
public:
    CommandLine() = default;
    explicit CommandLine(std::vector<std::string> args) : args_(std::move(args)) {}
    static CommandLine from_argv(int argc, const char* const* argv);

    // True when some argument equals `flag`.
    bool has_flag(std::string_view flag) const;
    // The rest of the first argument that begins with `prefix` (possibly empty), or none.
    std::optional<std::string> option_value(std::string_view prefix) const;

    const std::vector<std::string>& args() const { return args_; }

private:
    std::vector<std::string> args_;
};

// The page "--open=" asks for; other values (other letter case included) open nothing.
enum class StartPage { None, Settings, Folder, Games, Uninstall, LogIn, SignUp, Chat };
StartPage start_page(const std::optional<std::string>& open_value);

// Why these arguments cannot start the launcher (the text after "Error: "), or none. The
// screenshot of "--shot=" is saved as PNG only, so its path must end in ".png" (any letter case).
std::optional<std::string> command_line_error(const CommandLine& command_line);
// True when `path` names a ".png" file (the extension in any letter case).
bool has_png_extension(std::string_view path);

// What a second start sends to the running launcher: "update\n" with "--update", else "show\n".
std::string_view second_start_message(const CommandLine& command_line);

}  // namespace zorbel
