#pragma once
// The stand-in new launcher (tests/support/new_launcher_stub.c), built with the system C compiler
// and no shell; empty when the build fails.
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_files.hpp"

extern char** environ;

namespace zorbel::test {

inline std::string build_launcher_stub(const std::filesystem::path& out) {
    const std::string source = std::string(ZORBEL_SOURCE_DIR) + "/tests/support/new_launcher_stub.c";
    std::vector<std::string> args = {"cc", "-O1", "-o", out.string(), source};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "cc", nullptr, nullptr, argv.data(), environ) != 0) return {};
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return read_file(out);
}

}  // namespace zorbel::test
