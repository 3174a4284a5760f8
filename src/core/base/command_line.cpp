#include "core/base/command_line.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace zorbel {

CommandLine CommandLine::from_argv(int argc, const char* const* argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        if (argv[i]) args.emplace_back(argv[i]);
    return CommandLine(std::move(args));
}

bool CommandLine::has_flag(std::string_view flag) const {
    return std::any_of(args_.begin(), args_.end(), [&](const std::string& a) { return a == flag; });
}

std::optional<std::string> CommandLine::option_value(std::string_view prefix) const {
    for (const std::string& a : args_)
        if (std::string_view(a).starts_with(prefix)) return a.substr(prefix.size());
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
    if (!open_value) return StartPage::None;
    for (const auto& [name, page] : PAGES)
        if (*open_value == name) return page;
    return StartPage::None;
}

std::string_view second_start_message(const CommandLine& command_line) {
    return command_line.has_flag("--update") ? "update\n" : "show\n";
}

}  // namespace zorbel
