#pragma once
// Unix programs run from the Windows tests: Wine starts them as it starts Windows programs, so a
// test can check its files with the same Linux tools a player's support would use.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace zorbel::test {

struct UnixRun {
    bool finished = false;  // ended within the time limit
    int status = -1;        // its exit status
    std::string output;     // standard output and standard error
};

// Runs `argv` (argv[0] is looked up in PATH) and waits for it to end.
UnixRun run_unix(const std::vector<std::string>& argv, std::chrono::seconds limit = std::chrono::seconds(60));

// The Unix name of a Windows path, as Wine maps it.
std::string unix_path(const std::filesystem::path& path);

}  // namespace zorbel::test
