/*
 * Runs a program, ends it with SIGKILL at a chosen moment and compares the files left behind with
 * two known trees. run_until_killed has two ways: a system call point wraps the command in strace,
 * whose inject option sends the signal, while a size point polls a file and kills the program
 * directly. read_tree then takes what is on disk and which_state names it. The strace way needs
 * ptrace, which strace_usable tries once and remembers.
 */
#include "support/kill_points.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "support/test_files.hpp"

namespace zorbel::test {

namespace fs = std::filesystem;

bool strace_usable() {
    static const bool usable = std::system("strace -qq -o /dev/null -e trace=none true >/dev/null 2>&1") == 0;
    return usable;
}

std::vector<std::string> strace_killing(const SyscallKill& kill) {
    // No seccomp filter: with one, strace cannot match calls by path.
    return {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null",
            "-e", "trace=" + kill.calls, "-P", kill.path.string(),
            "-e", "inject=" + kill.calls + ":signal=KILL:when=" + std::to_string(kill.nth)};
}

std::vector<std::string> under_strace(const SyscallKill& kill, const std::vector<std::string>& argv) {
    std::vector<std::string> out = strace_killing(kill);
    out.push_back("--");
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

// atoi stops at the first space, so a list of "4711 4712" gives 4711 and an empty list gives 0.
int traced_child(int tracer_pid) {
    const std::string self = std::to_string(tracer_pid);
    return std::atoi(read_file("/proc/" + self + "/task/" + self + "/children").c_str());
}

void kill_traced(LauncherProcess& tracer) {
    // A tracer that is killed lets its program go on untraced: end the program first.
    if (const int child = traced_child(tracer.pid()); child > 0) ::kill(child, SIGKILL);
    tracer.wait(std::chrono::seconds(10));
}

bool run_until_killed(const KillPoint& point, const std::vector<std::string>& argv, const EnvChanges& env,
                      std::chrono::seconds limit) {
    // Without a call, point.size is dereferenced further down, so a point must have one of the two
    // set.
    if (point.call) {
        LauncherProcess p(LauncherProcess::Command{under_strace(*point.call, argv)}, env);
        const auto give_up = std::chrono::steady_clock::now() + limit;
        while (p.running() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Taken before kill_traced, since strace ended that way also has status -1 and would pass
        // for a hit.
        const bool timed_out = p.running();
        if (timed_out) kill_traced(p);
        const LauncherExit end = p.wait(std::chrono::seconds(10));
        // strace ends with the signal that ended the program.
        return !timed_out && end.ended && end.status == -1;
    }
    LauncherProcess p(LauncherProcess::Command{argv}, env);
    const auto give_up = std::chrono::steady_clock::now() + limit;
    // A file an earlier run left at that size does not count: only one that grows to it.
    bool armed = false;
    while (std::chrono::steady_clock::now() < give_up && p.running()) {
        std::error_code ec;
        const auto size = fs::file_size(point.size->file, ec);
        // With bytes at 4096, an old file of 5000 does not arm; once it is seen missing or shorter
        // it does, and growth to 4096 then triggers the kill.
        if (ec || size < point.size->bytes) armed = true;
        if (armed && !ec && size >= point.size->bytes) {
            p.kill();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    p.kill();
    return false;
}

// Folders are not recorded, so an empty one makes no difference; a root that cannot be opened
// gives an empty tree.
Tree read_tree(const fs::path& root) {
    Tree tree;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) tree[fs::relative(it->path(), root).string()] = read_file(it->path());
    return tree;
}

std::string which_state(const Tree& seen, const Tree& before, const Tree& after) {
    if (seen == before) return "before";
    if (seen == after) return "after";
    std::string diff;
    // Gives, for example, "mixed (2 files: a.txt(old) b.txt(new))". A file missing from seen shows
    // only in the count, and a name without a mark has the same bytes in both trees.
    for (const auto& [name, bytes] : seen) {
        const auto b = before.find(name), a = after.find(name);
        const bool as_before = b != before.end() && b->second == bytes, as_after = a != after.end() && a->second == bytes;
        diff += " " + name + (as_before && as_after ? "" : as_before ? "(old)" : as_after ? "(new)" : "(other)");
    }
    return "mixed (" + std::to_string(seen.size()) + " files:" + diff.substr(0, 400) + ")";
}

}  // namespace zorbel::test
