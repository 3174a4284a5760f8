/*
 * Wraps the program arguments and derives start-up decisions from them: whether they are
 * acceptable, which page to open and what to tell an instance that is already running. The helpers
 * read the arguments through has_flag and option_value, so the matching rules live in one place,
 * and they change no state.
 */
#include "core/base/command_line.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "core/base/utf8_text.hpp"

namespace zorbel {

CommandLine CommandLine::from_argv(int argc, const char* const* argv) {
    std::vector<std::string> args;
    // Starts at 1 to leave out the program path; null entries are skipped because a std::string
    // cannot be built from null.
    for (int i = 1; i < argc; ++i)
        if (argv[i]) args.emplace_back(argv[i]);
    return CommandLine(std::move(args));
}

bool CommandLine::has_flag(std::string_view flag) const {
    return std::any_of(args_.begin(), args_.end(), [&](const std::string& a) { return a == flag; });
}

std::optional<std::string> CommandLine::option_value(std::string_view prefix) const {
    // When an option is repeated, the first one wins.
    for (const std::string& a : args_)
        if (std::string_view(a).starts_with(prefix)) return a.substr(prefix.size());
    return std::nullopt;
}

bool has_png_extension(std::string_view path) {
    std::string ext = path_to_utf8(path_from_utf8(path).extension());
    // The unsigned char parameter matters: tolower is undefined for negative char values, which
    // UTF-8 bytes can be.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".png";
}

std::optional<std::string> command_line_error(const CommandLine& command_line) {
    // Refused before anything runs: a screenshot run that could save nothing would still print
    // its "shot saved" line.
    if (auto shot = command_line.option_value("--shot="); shot && !has_png_extension(*shot))
        return "--shot= takes the path of a .png file to save the window in, not \"" + *shot + "\"";
    return std::nullopt;
}

StartPage start_page(const std::optional<std::string>& open_value) {
    static constexpr std::array<std::pair<std::string_view, StartPage>, 7> PAGES{{
        {"settings", StartPage::Settings},
        {"folder", StartPage::Folder},
        {"games", StartPage::Games},
        {"uninstall", StartPage::Uninstall},
        {"login", StartPage::LogIn},
        {"signup", StartPage::SignUp},
        {"chat", StartPage::Chat},
    }};
    // No option and an unknown name both end as None.
    if (!open_value) return StartPage::None;
    for (const auto& [name, page] : PAGES)
        if (*open_value == name) return page;
    return StartPage::None;
}

std::string_view second_start_message(const CommandLine& command_line) {
    // Both results are string literals, so the returned view stays valid.
    return command_line.has_flag("--update") ? "update\n" : "show\n";
}

}  // namespace zorbel
