#pragma once
// A real process that runs from inside a folder, as a game started outside the launcher (or one the
// running-game poll has not seen yet) does: its working folder is there, or its program is.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/eventually.hpp"
#include "support/test_files.hpp"

namespace zorbel::test {

class FolderHolder {
public:
    enum class By { WorkingFolder, Program };

    FolderHolder(const std::filesystem::path& folder, By by) {
        namespace fs = std::filesystem;
        fs::path exe = "/bin/sleep", cwd = "/";
        if (by == By::Program) {
            exe = folder / "held_by_program";
            fs::copy_file("/bin/sleep", exe, fs::copy_options::overwrite_existing);
            fs::permissions(exe, fs::perms::owner_all);
        } else {
            cwd = folder;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::chdir(cwd.c_str()) == 0) ::execl(exe.c_str(), "sleep", "120", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Running the program, not still the test's copy between fork and exec.
        const std::string cmdline = "/proc/" + std::to_string(pid_) + "/cmdline";
        started_ = pid_ > 0 && eventually([&] { return read_file(cmdline).rfind("sleep", 0) == 0; });
    }
    FolderHolder(const FolderHolder&) = delete;
    FolderHolder& operator=(const FolderHolder&) = delete;
    ~FolderHolder() { stop(); }

    bool started() const { return started_; }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool started_ = false;
};

}  // namespace zorbel::test
