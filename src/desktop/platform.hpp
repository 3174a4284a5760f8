// desktop: the platform layer. Headers without a system in their name are the interfaces the
// core and the screens use; each system implements them in files named for it (*_linux.cpp).
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zorbel::platform {

// The edition word of the window title, versions line and settings footer (the system's name).
extern const char* const EDITION_WORD;

// Full path of the running executable, or none when the system cannot tell.
std::optional<std::filesystem::path> current_exe_path();

// The program's arguments after its own name, as UTF-8 text (what main() was given on this system).
std::vector<std::string> arguments_utf8(int argc, char** argv);

// Memory the program frees goes back to the system, or is reused, instead of piling up: large
// buffers (decoded pictures, font atlas pixels) are returned at once, and threads share one heap.
void keep_freed_memory_small();

}  // namespace zorbel::platform
