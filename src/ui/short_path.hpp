#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zorbel::ui {

// The user's home folder as the environment names it: HOME, else USERPROFILE; none when neither
// is set to a non-empty value.
std::optional<std::string> home_folder_from_env();

// How a folder is shown in one line: the home folder becomes "~", and a text longer than 44
// characters keeps its first 18 and last 24 characters around "…".
std::string short_path(std::string_view path_text, const std::optional<std::string>& home);

// The same, with the home folder taken from the environment.
std::string short_path(const std::filesystem::path& path);

}  // namespace zorbel::ui
