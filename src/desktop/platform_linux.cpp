#include "desktop/platform.hpp"

#include <malloc.h>

#include <system_error>

#include "core/base/command_line.hpp"

namespace zorbel::platform {

const char* const EDITION_WORD = "Linux";

std::optional<std::filesystem::path> current_exe_path() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return p;
}

std::vector<std::string> arguments_utf8(int argc, char** argv) { return CommandLine::from_argv(argc, argv).args(); }

void keep_freed_memory_small() {
    // Left alone, glibc raises this limit to the largest buffer freed so far, and the heap then
    // keeps every later buffer of that size after it is freed.
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    // The worker threads are few and mostly wait on the network. By default each one gets an arena
    // of its own, which keeps what it freed after the thread is gone; one shared arena reuses it.
    ::mallopt(M_ARENA_MAX, 1);
}

}  // namespace zorbel::platform
