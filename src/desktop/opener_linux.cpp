#include "desktop/opener.hpp"

#include <filesystem>
#include <cerrno>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace zorbel {

bool may_open(const std::string& target) {
    for (unsigned char c : target)
        if (c < 0x20 || c == 0x7F) return false;
    if (target.starts_with("http://") || target.starts_with("https://"))
        return target.find_first_of(" \"'<>\\`") == std::string::npos;
    // Only absolute paths, so the argument can never be read as an option of the opener.
    std::filesystem::path path(target);
    std::error_code ec;
    return path.is_absolute() && std::filesystem::is_directory(path, ec);
}

bool open_in_file_browser(const std::string& target) {
    if (!may_open(target)) return false;
    std::string program = "xdg-open";
    std::string arg = target;
    char* argv[] = {program.data(), arg.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return false;
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace zorbel
