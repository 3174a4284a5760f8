#pragma once
// Kill points for crash sweeps: a process is ended with SIGKILL at an exact moment of an operation
// (the first system call of a kind that touches a path, delivered by strace before the call runs),
// or when a file it writes has grown to a size. What is left on disk is then compared with the only
// two states allowed: the version before, whole, or the version after, whole.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/launcher_process.hpp"

namespace zorbel::test {

// System call sets, as strace names them.
inline constexpr const char* CALLS_OPEN = "open,openat,creat";
inline constexpr const char* CALLS_RENAME = "rename,renameat,renameat2";
inline constexpr const char* CALLS_LINK = "link,linkat";
inline constexpr const char* CALLS_SYNC = "fsync,fdatasync";
inline constexpr const char* CALLS_REMOVE = "unlink,unlinkat,rmdir";

// "Kill at the `nth` call of `calls` that touches `path`" (each thread counts on its own).
struct SyscallKill {
    std::string calls;
    std::filesystem::path path;
    int nth = 1;
};

// "Kill once `file` holds at least `bytes` bytes."
struct SizeKill {
    std::filesystem::path file;
    std::uintmax_t bytes = 1;
};

struct KillPoint {
    std::string name;
    std::optional<SyscallKill> call;
    std::optional<SizeKill> size;
};

// True when strace can trace here (ptrace allowed); sweeps skip otherwise.
bool strace_usable();

// The strace command and options that kill a traced program at `kill` (add "-p PID" or a program).
std::vector<std::string> strace_killing(const SyscallKill& kill);
// `argv` run under strace so that it is killed at `kill`.
std::vector<std::string> under_strace(const SyscallKill& kill, const std::vector<std::string>& argv);

// The program a tracer started (its first child), or 0.
int traced_child(int tracer_pid);
// Ends a program run under strace, and strace with it.
void kill_traced(LauncherProcess& tracer);

// Runs `argv` (under strace for a system call point) and kills it at `point`. True when the kill
// happened at the point; false when the program ended by itself or `limit` passed first (then it
// is killed anyway).
bool run_until_killed(const KillPoint& point, const std::vector<std::string>& argv, const EnvChanges& env,
                      std::chrono::seconds limit = std::chrono::seconds(30));

// Every regular file below `root` with its bytes, by path relative to `root` ("a/b.txt").
using Tree = std::map<std::string, std::string>;
Tree read_tree(const std::filesystem::path& root);
// How a tree compares with the two allowed states, for messages: "before", "after" or "mixed (…)".
std::string which_state(const Tree& seen, const Tree& before, const Tree& after);

}  // namespace zorbel::test
