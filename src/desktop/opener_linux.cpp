/*
 * Passes an accepted target to xdg-open as one argument, with no shell in between, and leaves a
 * detached thread to collect the child's exit status.
 */
#include "desktop/opener.hpp"

#include <cerrno>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace zorbel {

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
    // True means only that the opener was started; its own exit status is discarded.
    return true;
}

}  // namespace zorbel
