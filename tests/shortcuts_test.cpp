// The launcher's desktop entries and autostart entry on disk, in a home and XDG folders of the
// test's own; every written entry is checked with desktop-file-validate and read back by the
// Desktop Entry rules.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "core/base/settings.hpp"
#include "desktop/desktop_entry_linux.hpp"
#include "desktop/icon_files_linux.hpp"
#include "desktop/ports.hpp"
#include "desktop/shortcuts.hpp"
#include "support/dev_studio.hpp"
#include "support/eventually.hpp"
#include "support/launcher_process.hpp"
#include "support/scoped_env.hpp"
#include "support/test_files.hpp"

// Writes, refreshes and removes desktop entries through the launcher's own functions, then judges
// the files with independent means. The fixture points the home and XDG variables into a temporary
// folder, and the path helpers work out the expected places from that folder, not from the code
// under test. Entries are read back by a small parser that turns an Exec value into an argument
// vector, and outside programs are run through run_program. The last tests go further and start a
// probe script through gio and the real launcher itself.
extern char** environ;

namespace zorbel::test {
namespace {

namespace fs = std::filesystem;
using namespace zorbel::desktop;

// The real launcher test waits for this port to be free before each start.
constexpr std::uint16_t CONTROL_PORT = 47732;
// Given to the launcher as both site and API address, which keeps those requests on this machine.
constexpr const char* DEAD_ORIGIN = "http://127.0.0.1:9";

// The status stays -1 when the pipe or the spawn fails or a signal ends the program, so a
// comparison with 0 also catches those cases.
struct ProgramRun {
    int status = -1;
    std::string output;  // standard output and error together
};

// Runs a program with an argument vector (no shell, so any path is passed as it is).
ProgramRun run_program(const std::vector<std::string>& args, const EnvChanges& changes = {}) {
    // Inherited variables are copied except those named in changes, then the changes that hold a
    // value are added. A nullopt therefore removes a variable: {"DISPLAY", nullopt} drops it,
    // while {"PROBE", path} adds or replaces one.
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        if (!changes.count(entry.substr(0, entry.find('=')))) env_text.push_back(entry);
    }
    for (const auto& [name, value] : changes)
        if (value) env_text.push_back(name + "=" + *value);
    // The spawn call wants mutable char pointers, so the arguments are copied first. Both string
    // vectors must be complete before pointers are taken, as growing one would move its strings
    // and leave the pointers dangling.
    std::vector<std::string> argv_text = args;
    std::vector<char*> argv, envp;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    ProgramRun run;
    int out[2];
    // Close-on-exec keeps the child from inheriting the pipe's own descriptors. The copies that
    // dup2 makes on 1 and 2 don't carry the flag, so they survive into the program.
    if (pipe2(out, O_CLOEXEC) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end before reading, or the read loop would never see end of
    // file.
    close(out[1]);
    if (rc == 0) {
        char buf[4096];
        // The output is drained before the wait: a child that fills the pipe would block on its
        // write, and waiting for it first would hang both sides.
        for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) run.output.append(buf, static_cast<std::size_t>(n));
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    }
    close(out[0]);
    return run;
}

// "command -v" is built into the shell, hence the sh. The name becomes part of the shell text, so
// pass plain program names.
bool have_program(const char* name) { return run_program({"sh", "-c", std::string("command -v ") + name}).status == 0; }

// desktop-file-validate has nothing to say about a good entry.
void expect_valid_entry(const fs::path& entry) {
    const ProgramRun run = run_program({"desktop-file-validate", entry.string()});
    EXPECT_EQ(run.status, 0) << entry << "\n" << run.output;
    // Output includes standard error, so a mere hint or warning fails the check even when the exit
    // status is 0.
    EXPECT_EQ(run.output, "") << entry;
}

// The raw values of the [Desktop Entry] group.
std::map<std::string, std::string> entry_keys(const fs::path& entry) {
    std::map<std::string, std::string> keys;
    std::istringstream lines(read_file(entry));
    for (std::string line; std::getline(lines, line);) {
        // Splits at the first "=", so a value may hold more of them. The group header has none and
        // is skipped, and a repeated key keeps its last value.
        const auto eq = line.find('=');
        if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

// A value of type string with its key-file escapes undone.
std::string unescape_string(const std::string& raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept as it is.
        if (raw[i] != '\\' || i + 1 == raw.size()) {
            out += raw[i];
            continue;
        }
        switch (raw[++i]) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            // Drops the backslash and keeps the character, which is how two backslashes become
            // one.
            default: out += raw[i];
        }
    }
    return out;
}

// The argument vector an Exec value starts, read the way the freedesktop Desktop Entry rules say
// a launcher reads it: string escapes first, then quoting, then "%%"; none when it is malformed.
std::optional<std::vector<std::string>> exec_argv(const std::string& raw) {
    // The two layers have to be undone in this order. A single backslash in a path is doubled for
    // the quoting and doubled again for the string, so four in the file become two here and one
    // after the quotes are read.
    const std::string value = unescape_string(raw);
    std::vector<std::string> args;
    std::string current;
    // Tells an empty quoted argument from a mere run of spaces: "" gives one empty argument, two
    // spaces in a row give none.
    bool in_word = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == ' ') {
            if (in_word) args.push_back(current);
            current.clear();
            in_word = false;
        } else if (c == '"') {
            in_word = true;
            // Starts just past the opening quote and leaves on the closing one. Running off the
            // end means the quote was never closed, which makes the value malformed.
            for (++i;; ++i) {
                if (i >= value.size()) return std::nullopt;
                if (value[i] == '"') break;
                if (value[i] == '\\') {
                    // Inside quotes a backslash may stand only before a double quote, a backtick,
                    // a dollar sign or another backslash.
                    if (i + 1 >= value.size() || std::string_view("\"`$\\").find(value[i + 1]) == std::string_view::npos)
                        return std::nullopt;
                    ++i;
                } else if (value[i] == '`' || value[i] == '$') {
                    // These two must be escaped inside quotes, so a bare one shows that the writer
                    // missed it.
                    return std::nullopt;
                }
                current += value[i];
            }
        } else {
            // Unquoted text next to a quoted part joins the same argument: a"b"c reads as abc.
            in_word = true;
            current += c;
        }
    }
    if (in_word) args.push_back(current);
    // Percent signs are expanded after the split, per argument, so "100%% sure" is already one
    // argument when it becomes "100% sure".
    for (std::string& arg : args) {
        std::string expanded;
        for (std::size_t i = 0; i < arg.size(); ++i) {
            if (arg[i] != '%') {
                expanded += arg[i];
            } else if (i + 1 < arg.size() && arg[i + 1] == '%') {
                expanded += '%';
                ++i;
            } else {
                return std::nullopt;  // our entries take no files or URLs
            }
        }
        arg = expanded;
    }
    return args;
}

// What the entry runs, with the "env" that carries paths holding a "%" taken off.
std::vector<std::string> started_command(const fs::path& entry) {
    // A missing or malformed Exec gives an empty vector, so comparing it with an expected command
    // fails instead of passing by accident.
    std::vector<std::string> args = exec_argv(entry_keys(entry)["Exec"]).value_or(std::vector<std::string>{});
    if (!args.empty() && args[0] == "env") args.erase(args.begin());
    return args;
}

mode_t file_mode(const fs::path& p) {
    // Uses lstat, so a link reports its own mode and not its target's. The result is 0 when
    // nothing is there, which the refresh test uses for an entry that must be absent.
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Names in a folder, so a test sees temporary files left behind.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a folder that is missing or is really a file gives an empty list
    // instead of an exception. Directory order isn't defined, hence the sort.
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Looks at the path itself without following links, so a dangling link counts as present.
// fs::exists would call it missing.
bool present(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

// Sets variables but makes no folders, so a test that needs one creates it or relies on the code
// under test to do so. Members are destroyed in reverse order, so the temporary folder outlives
// the changed environment.
class Shortcuts : public ::testing::Test {
protected:
    // One test also calls this by hand to put the variables back between its cases.
    void SetUp() override {
        env.set("HOME", home().string());
        env.set("XDG_CONFIG_HOME", config().string());
        env.set("XDG_DATA_HOME", data().string());
        env.set("APPDATA", (dir / "appdata").string());
    }
    // Home, config and data lie side by side, not nested as in a real home. That lets a test tell
    // an XDG folder, such as data/applications, from the fallback home/.local/share/applications.
    fs::path home() const { return dir / "home"; }
    fs::path config() const { return dir / "config"; }
    fs::path data() const { return dir / "data"; }
    fs::path desktop_entry() const { return home() / "Desktop/Zorbel Launcher.desktop"; }
    fs::path menu_entry() const { return data() / "applications/Zorbel Launcher.desktop"; }
    fs::path autostart_entry() const { return config() / "autostart/ZorbelOrvakLauncher.desktop"; }
    // Any kind other than the desktop one gives the menu entry, so pass one of KINDS.
    fs::path entry_of(std::string_view kind) const { return kind == SHORTCUT_DESKTOP ? desktop_entry() : menu_entry(); }
    // An executable file standing in for the launcher.
    fs::path exe_at(const std::string& relative) const {
        const fs::path p = dir / relative;
        write_file(p, "#!/bin/sh\n");
        fs::permissions(p, fs::perms::owner_all);
        return p;
    }

    TempDir dir;
    ScopedEnv env;
};

constexpr const char* KINDS[] = {SHORTCUT_DESKTOP, SHORTCUT_START_MENU};

// In env, nullopt unsets a variable while "" sets it to nothing. In the last three fields nullopt
// means that no path is expected at all.
struct FolderCase {
    const char* name;
    EnvChanges env;           // "{tmp}" stands for the test folder
    const char* user_dirs;    // written to {tmp}/config/user-dirs.dirs when not null
    std::optional<std::string> desktop, menu, autostart;
};

// Each case changes the variables and perhaps user-dirs.dirs, then asks for the three paths
// afresh. This holds only as long as the paths are worked out at each call and not kept from an
// earlier one.
TEST_F(Shortcuts, FoldersFollowHomeAndTheXdgVariables) {
    const std::string ABS_CONFIG = "{tmp}/config", ABS_DATA = "{tmp}/data";
    const FolderCase cases[] = {
        {"all set", {}, nullptr, "{tmp}/home/Desktop", "{tmp}/data/applications", "{tmp}/config/autostart"},
        {"user-dirs names the desktop", {}, "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n", "{tmp}/home/Bureau",
         "{tmp}/data/applications", "{tmp}/config/autostart"},
        {"XDG unset", {{"XDG_CONFIG_HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}}, nullptr,
         "{tmp}/home/Desktop", "{tmp}/home/.local/share/applications", "{tmp}/home/.config/autostart"},
        {"XDG relative is ignored", {{"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", ""}}, nullptr,
         "{tmp}/home/Desktop", "{tmp}/home/.local/share/applications", "{tmp}/home/.config/autostart"},
        {"no home", {{"HOME", std::nullopt}}, nullptr, std::nullopt, "{tmp}/data/applications",
         "{tmp}/config/autostart"},
        {"relative home", {{"HOME", "home"}, {"XDG_CONFIG_HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}},
         nullptr, std::nullopt, std::nullopt, std::nullopt},
    };
    const auto expand = [&](const std::string& text) {
        std::string out = text;
        // Replaces the first "{tmp}", five characters long. Text without it passes through
        // unchanged, which the relative "config" and the empty value need.
        if (const auto at = out.find("{tmp}"); at != std::string::npos) out.replace(at, 5, dir.path().string());
        return out;
    };
    for (const FolderCase& c : cases) {
        // Lives for one case, so that its changes are undone before the next. "no home", for
        // example, expects the fixture's data folder again after the previous case had set
        // XDG_DATA_HOME to nothing.
        ScopedEnv local;
        for (const auto& [name, value] : c.env) local.set(name.c_str(), value ? std::optional(expand(*value)) : std::nullopt);
        // Clears what an earlier case wrote; otherwise the Bureau folder would still be the
        // desktop in the cases after it.
        fs::remove(config() / "user-dirs.dirs");
        if (c.user_dirs) write_file(config() / "user-dirs.dirs", c.user_dirs);
        const auto with_file = [&](const std::optional<std::string>& folder, const char* file) {
            return folder ? std::optional(fs::path(expand(*folder)) / file) : std::nullopt;
        };
        EXPECT_EQ(shortcut_path(SHORTCUT_DESKTOP), with_file(c.desktop, "Zorbel Launcher.desktop")) << c.name;
        EXPECT_EQ(shortcut_path(SHORTCUT_START_MENU), with_file(c.menu, "Zorbel Launcher.desktop")) << c.name;
        EXPECT_EQ(autostart_path(), with_file(c.autostart, "ZorbelOrvakLauncher.desktop")) << c.name;
    }
    // Runs with the fixture's variables back in force, so the refusal is due to the unknown kind
    // and not to a missing home.
    EXPECT_EQ(shortcut_path("quicklaunch"), std::nullopt);
    EXPECT_FALSE(shortcut_exists("quicklaunch"));
    EXPECT_EQ(create_shortcut("quicklaunch", exe_at("l")).error, "no folder for that shortcut");
}

// The demo script's environment keeps the shortcuts and the autostart entry in the demo's own
// folder, even at a path that needs quoting in user-dirs.dirs; nothing lands in the player's home.
TEST_F(Shortcuts, TheDemoEnvironmentKeepsEveryEntryInTheDemoFolder) {
    // The name holds a double quote, a dollar sign, a backtick and a backslash, which are the
    // characters that stay special inside double quotes.
    const fs::path demo = dir / "demo \"$x`y\\z";
    const fs::path script = fs::path(ZORBEL_SOURCE_DIR) / "scripts/lib/demo_env.sh";
    // The script and the folder arrive as $1 and $2, so the shell doesn't parse their special
    // characters; "demo" merely fills $0. env -0 ends each variable with a zero byte, so a value
    // with a line break can't be mistaken for two.
    const ProgramRun run =
        run_program({"bash", "-c", ". \"$1\" && demo_env \"$2\" && env -0", "demo", script.string(), demo.string()});
    ASSERT_EQ(run.status, 0) << run.output;
    ScopedEnv demo_env;
    for (std::size_t at = 0; at < run.output.size();) {
        // When no further zero byte is found, find gives npos and the minimum turns that into the
        // end of the output.
        const std::size_t end = std::min(run.output.find('\0', at), run.output.size());
        const std::string entry = run.output.substr(at, end - at);
        at = end + 1;
        const std::size_t eq = entry.find('=');
        const std::string name = entry.substr(0, eq);
        // HOME isn't taken over, so it still names the fixture's home. An entry that ignored the
        // demo's variables would land there and be caught by the last check.
        if (name == "APPDATA" || name.starts_with("XDG_")) demo_env.set(name.c_str(), entry.substr(eq + 1));
    }
    const fs::path exe = exe_at("zorbel-launcher");
    for (const char* kind : KINDS) {
        ASSERT_TRUE(create_shortcut(kind, exe).ok()) << kind;
        const auto path = shortcut_path(kind);
        ASSERT_TRUE(path) << kind;
        EXPECT_TRUE(fs::is_regular_file(*path)) << kind;
        // The added slash keeps a sibling folder whose name merely begins the same way from
        // passing.
        EXPECT_TRUE(path->string().starts_with(demo.string() + "/")) << kind << ": " << *path;
    }
    set_autostart(true, exe);
    ASSERT_TRUE(autostart_path());
    EXPECT_TRUE(autostart_path()->string().starts_with(demo.string() + "/")) << *autostart_path();
    EXPECT_TRUE(fs::is_regular_file(*autostart_path()));
    for (const fs::path& mine : {desktop_entry(), menu_entry(), autostart_entry()}) EXPECT_FALSE(present(mine)) << mine;
}

// Takes each kind through its whole life: absent, made, valid and correct in its keys, removed,
// and removed once more. The second kind starts from a home where the first is already gone.
TEST_F(Shortcuts, EachKindIsMadeFoundAndRemoved) {
    const fs::path exe = exe_at("games/zorbel-launcher");
    for (const char* kind : KINDS) {
        const fs::path entry = entry_of(kind);
        EXPECT_FALSE(shortcut_exists(kind)) << kind;
        const OpResult made = create_shortcut(kind, exe);
        ASSERT_TRUE(made.ok()) << kind << ": " << made.error.value_or("");
        EXPECT_TRUE(shortcut_exists(kind)) << kind;
        expect_valid_entry(entry);

        std::map<std::string, std::string> keys = entry_keys(entry);
        // Comparing the whole vector also proves that a shortcut passes no arguments, unlike the
        // autostart entry with its --tray.
        EXPECT_EQ(started_command(entry), std::vector<std::string>{exe.string()}) << keys["Exec"];
        // Path is a plain string and not a command, so only the string escapes are undone and no
        // quoting is read.
        EXPECT_EQ(unescape_string(keys["Path"]), exe.parent_path().string());
        EXPECT_EQ(keys["Name"], "Zorbel Launcher");
        EXPECT_EQ(keys["Type"], "Application");
        EXPECT_EQ(keys["Categories"], "Game;");
        EXPECT_EQ(keys["StartupWMClass"], "Zorbel Launcher");
        EXPECT_EQ(keys["Terminal"], "false");
        ASSERT_TRUE(app_icon_file());
        EXPECT_EQ(unescape_string(keys["Icon"]), app_icon_file()->string());
        // Desktops start a desktop-folder entry on a double click only when it is executable.
        EXPECT_EQ(file_mode(entry), std::string_view(kind) == SHORTCUT_DESKTOP ? 0755u : 0644u) << kind;
        // The entry must be alone in its folder, so a temporary file left over from writing it
        // would show up here.
        EXPECT_EQ(names_in(entry.parent_path()), std::vector<std::string>{"Zorbel Launcher.desktop"});

        remove_shortcut(kind);
        EXPECT_FALSE(shortcut_exists(kind)) << kind;
        EXPECT_FALSE(present(entry));
        remove_shortcut(kind);  // nothing there: no error to see
    }
}

// What someone else left at the entry's path is replaced, never written through.
TEST_F(Shortcuts, WhatLiesAtTheEntryPathIsReplacedNeverFollowed) {
    const fs::path exe = exe_at("zorbel-launcher");
    const fs::path victim = dir / "elsewhere/victim.txt";
    struct Writer {
        const char* name;
        std::function<void()> write;
        fs::path entry;
    };
    const Writer writers[] = {
        {"desktop", [&] { EXPECT_TRUE(create_shortcut(SHORTCUT_DESKTOP, exe).ok()); }, desktop_entry()},
        {"menu", [&] { EXPECT_TRUE(create_shortcut(SHORTCUT_START_MENU, exe).ok()); }, menu_entry()},
        {"refresh", [&] { refresh_shortcuts(exe); }, menu_entry()},
        {"autostart", [&] { set_autostart(true, exe); }, autostart_entry()},
    };
    enum Occupant { JUNK_FILE, LINK_TO_FILE, DANGLING_LINK };
    for (const Writer& w : writers) {
        for (Occupant occupant : {JUNK_FILE, LINK_TO_FILE, DANGLING_LINK}) {
            // Deletes the link target as well, so it exists only in the LINK_TO_FILE rounds, which
            // write it again below.
            fs::remove_all(dir / "elsewhere");
            // Removes a link itself and leaves its target alone. The path must be free, as
            // create_symlink fails on an existing one.
            fs::remove(w.entry);
            fs::create_directories(w.entry.parent_path());
            if (occupant == JUNK_FILE) write_file(w.entry, "[Desktop Entry]\nExec=/somebody/else\n");
            if (occupant == LINK_TO_FILE) write_file(victim, "keep me");
            if (occupant != JUNK_FILE) fs::create_symlink(victim, w.entry);

            w.write();
            const std::string what = std::string(w.name) + " over occupant " + std::to_string(occupant);
            // Checked without following links, so a link that still points to a regular file
            // doesn't pass.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(w.entry))) << what;
            // Only the program is compared, because the autostart writer adds --tray. An entry
            // that can't be parsed makes at(0) throw, which fails the test.
            EXPECT_EQ(started_command(w.entry).at(0), exe.string()) << what;
            if (occupant == LINK_TO_FILE) {
                EXPECT_EQ(read_file(victim), "keep me") << what;
            }
            if (occupant == DANGLING_LINK) {
                EXPECT_FALSE(present(victim)) << what;
            }
            EXPECT_EQ(names_in(w.entry.parent_path()), std::vector<std::string>{w.entry.filename().string()}) << what;
        }
    }
}

// Arranges a different obstacle in each case and expects the system's own wording, or the
// launcher's when there is no folder to begin with. The obstacle file must come through unchanged,
// and no temporary file may remain.
TEST_F(Shortcuts, AFolderThatCannotBeWrittenGivesTheSystemsReason) {
    const fs::path exe = exe_at("zorbel-launcher");
    write_file(dir / "a-file", "not a folder");
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* kind;
        std::string error;
    };
    const Case cases[] = {
        {"data folder is a file", [&] { env.set("XDG_DATA_HOME", (dir / "a-file").string()); }, SHORTCUT_START_MENU,
         "Not a directory"},
        {"desktop folder under a file",
         [&] { write_file(config() / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"" + (dir / "a-file/Desktop").string() + "\"\n"); },
         SHORTCUT_DESKTOP, "Not a directory"},
        {"a folder at the entry path", [&] { fs::create_directories(menu_entry() / "inside"); }, SHORTCUT_START_MENU,
         "Is a directory"},
        {"no home", [&] { env.set("HOME", std::nullopt); }, SHORTCUT_DESKTOP, "no folder for that shortcut"},
    };
    for (const Case& c : cases) {
        // Resetting comes before arrange: the variables go back to the fixture's values, and the
        // removals drop the previous case's user-dirs.dirs and entry folder. Without this the
        // later cases would fail for an earlier case's reason.
        SetUp();
        fs::remove_all(config());
        fs::remove_all(data());
        c.arrange();
        const OpResult made = create_shortcut(c.kind, exe);
        EXPECT_EQ(made.error, c.error) << c.name;
        EXPECT_EQ(read_file(dir / "a-file"), "not a folder") << c.name;
        // Without a home there is no path and so nothing to list. The entry's own name is taken
        // out of the list, since in one case a folder of that name is still there.
        if (const auto entry = shortcut_path(c.kind)) {
            std::vector<std::string> left = names_in(entry->parent_path());
            std::erase(left, "Zorbel Launcher.desktop");
            EXPECT_EQ(left, std::vector<std::string>{}) << c.name << ": temporary files left behind";
        }
    }
}

TEST_F(Shortcuts, AReadOnlyFolderGivesPermissionDenied) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders; the not-a-folder cases cover errors";
    const fs::path folder = data() / "applications";
    fs::create_directories(folder);
    // Without the write permission the folder can be listed and entered, but no file can be made
    // in it.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    const OpResult made = create_shortcut(SHORTCUT_START_MENU, exe_at("zorbel-launcher"));
    // Restored before the checks, so the temporary folder can be cleaned up whatever they find.
    fs::permissions(folder, fs::perms::owner_all);
    EXPECT_EQ(made.error, "Permission denied");
    EXPECT_TRUE(fs::is_empty(folder));
}

// A path no entry can hold is refused with a reason, and an entry that was there stays.
TEST_F(Shortcuts, APathWithALineBreakIsRefusedAndTheOldEntryKept) {
    const fs::path good = exe_at("zorbel-launcher");
    ASSERT_TRUE(create_shortcut(SHORTCUT_START_MENU, good).ok());
    const std::string before = read_file(menu_entry());
    // This program was never created, yet the expected reason concerns the path's text, so the
    // refusal must not depend on the file being there.
    const OpResult made = create_shortcut(SHORTCUT_START_MENU, dir / "bad\nname/zorbel-launcher");
    EXPECT_EQ(made.error, PATH_NOT_STORABLE);
    EXPECT_EQ(read_file(menu_entry()), before);
    // Refresh would normally repoint the existing entry, so it has to refuse the same path and
    // leave the old text in place.
    refresh_shortcuts(dir / "bad\nname/zorbel-launcher");
    EXPECT_EQ(read_file(menu_entry()), before);
}

// Tries the four combinations of existing shortcuts. Entries under the old name are put in both
// folders each time, which also checks that an old name alone isn't taken as a reason to create
// the new entry.
TEST_F(Shortcuts, RefreshRepointsWhatExistsDeletesTheOldNameAndCreatesNothing) {
    const fs::path old_exe = exe_at("old place/zorbel-launcher");
    const fs::path new_exe = exe_at("new place/zorbel-launcher");
    struct Case {
        bool desktop, menu;
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        fs::remove_all(home());
        fs::remove_all(data());
        if (c.desktop) {
            ASSERT_TRUE(create_shortcut(SHORTCUT_DESKTOP, old_exe).ok());
        }
        if (c.menu) {
            ASSERT_TRUE(create_shortcut(SHORTCUT_START_MENU, old_exe).ok());
        }
        for (const fs::path& folder : {home() / "Desktop", data() / "applications"})
            write_file(folder / "Zorbel Orvak.desktop", "[Desktop Entry]\nExec=/old/ZorbelOrvak\n");

        refresh_shortcuts(new_exe);

        const std::string what = "desktop " + std::to_string(c.desktop) + ", menu " + std::to_string(c.menu);
        for (const auto& [entry, existed] : {std::pair{desktop_entry(), c.desktop}, std::pair{menu_entry(), c.menu}}) {
            EXPECT_FALSE(present(entry.parent_path() / "Zorbel Orvak.desktop")) << what;
            EXPECT_EQ(present(entry), existed) << what;
            if (!existed) continue;
            EXPECT_EQ(started_command(entry), std::vector<std::string>{new_exe.string()}) << what;
            EXPECT_EQ(unescape_string(entry_keys(entry)["Path"]), new_exe.parent_path().string()) << what;
            expect_valid_entry(entry);
        }
        // Covers both outcomes at once: a refreshed desktop entry keeps its executable mode, and a
        // missing one reads as 0.
        EXPECT_EQ(file_mode(desktop_entry()), c.desktop ? 0755u : 0u) << what;
    }

    // With no folders at all, refreshing makes none.
    fs::remove_all(home());
    fs::remove_all(data());
    fs::create_directories(home());
    refresh_shortcuts(new_exe);
    EXPECT_TRUE(fs::is_empty(home()));
    EXPECT_FALSE(present(data()));
}

// Walks through on, on again with a moved program, off, and off again. Switching on a second time
// must rewrite the entry and not keep the first path.
TEST_F(Shortcuts, AutostartEntryFollowsTheSwitch) {
    const fs::path first = exe_at("first/zorbel-launcher");
    const fs::path moved = exe_at("moved/zorbel-launcher");
    set_autostart(true, first);
    expect_valid_entry(autostart_entry());
    EXPECT_EQ(started_command(autostart_entry()), (std::vector<std::string>{first.string(), "--tray"}));
    EXPECT_EQ(file_mode(autostart_entry()), 0644u);

    set_autostart(true, moved);
    EXPECT_EQ(started_command(autostart_entry()), (std::vector<std::string>{moved.string(), "--tray"}));

    set_autostart(false, moved);
    EXPECT_FALSE(present(autostart_entry()));
    set_autostart(false);  // already off
    EXPECT_FALSE(present(autostart_entry()));
    EXPECT_FALSE(shortcut_exists(SHORTCUT_DESKTOP)) << "autostart makes no shortcut";
}

// A stand-in for the launcher at an awkward path, started from the entries the launcher writes:
// read back by the rules, and (where gio is there) started by GLib's own launcher code.
TEST_F(Shortcuts, EntriesStartTheProgramAtAwkwardPaths) {
    // Each name strains a different layer: quotes, backslashes, dollar signs and backticks the
    // quoting, percent signs the field codes, and " edges " the Path value, which then ends in a
    // space that a reader might trim.
    const char* folders[] = {
        "with spaces",  R"(say "hi")",     R"(back\slash)", "100% sure", "%f %U",
        "dollar$ `tick`", "Zörbel ゲーム", "a'b;c|d&e<f>g~h*i?j#k(l)m", " edges ",
    };
    const bool gio = have_program("gio");
    for (const char* name : folders) {
        const fs::path folder = dir / "games" / name;
        const fs::path script = folder / "zorbel launcher";
        // Records its own path, its arguments and its working directory, one per line. The text
        // goes to a .part file and is then renamed, so whoever waits for the probe to exist can't
        // read it half written.
        write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" \"$(pwd)\" > \"$PROBE.part\" && mv \"$PROBE.part\" \"$PROBE\"\n");
        fs::permissions(script, fs::perms::owner_all);

        ASSERT_TRUE(create_shortcut(SHORTCUT_START_MENU, script).ok()) << name;
        set_autostart(true, script);
        expect_valid_entry(menu_entry());
        expect_valid_entry(autostart_entry());
        EXPECT_EQ(started_command(menu_entry()), std::vector<std::string>{script.string()}) << name;
        EXPECT_EQ(started_command(autostart_entry()), (std::vector<std::string>{script.string(), "--tray"})) << name;
        EXPECT_EQ(unescape_string(entry_keys(menu_entry())["Path"]), folder.string()) << name;

        // The checks above need no gio, so they run for all the folders either way.
        if (!gio) continue;
        const fs::path probe = dir / "probe.txt";
        // A probe left by the previous folder would end the wait below at once, with the wrong
        // contents.
        fs::remove(probe);
        // No display and no session bus: GLib starts the program itself and asks nobody.
        const ProgramRun run = run_program({"gio", "launch", autostart_entry().string()},
                                           {{"PROBE", probe.string()},
                                            {"DISPLAY", std::nullopt},
                                            {"WAYLAND_DISPLAY", std::nullopt},
                                            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}});
        EXPECT_EQ(run.status, 0) << name << ": " << run.output;
        // gio may return before the program it started has finished, so its exit status alone
        // doesn't mean the probe is written.
        ASSERT_TRUE(eventually([&] { return fs::exists(probe); }, std::chrono::seconds(10))) << name;
        // The three lines confirm the path as the program saw it, the single argument, and the
        // working directory taken from the entry's Path key.
        EXPECT_EQ(read_file(probe), script.string() + "\n--tray\n" + folder.string() + "\n") << name;
    }
    if (!gio) GTEST_SKIP() << "gio (libglib2.0-bin) is not installed; the entries were only read back";
}

// The real launcher keeps its entries in step at every start: two starts, autostart on then off.
TEST_F(Shortcuts, RealLauncherKeepsEntriesAndAutostartInStepAcrossStarts) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (the test script runs under xvfb-run)";
    // Entries are expected to hold the resolved path, so links in the build folder have to be
    // resolved here as well.
    const fs::path launcher = fs::canonical(ZORBEL_LAUNCHER_EXE);
    const fs::path cfg = dir / "appdata/ZorbelOrvak/launcher.cfg";
    const EnvChanges launcher_env = {{"APPDATA", (dir / "appdata").string()},
                                     {"HOME", home().string()},
                                     {"XDG_CONFIG_HOME", config().string()},
                                     {"XDG_DATA_HOME", data().string()}};
    const auto start = [&](const std::string& shot) {
        // The port may still be taken for a moment after the previous start, so this waits for it
        // instead of failing at once.
        EXPECT_TRUE(eventually([] { return !port_in_use(CONTROL_PORT); })) << "another launcher holds the port";
        const LauncherExit run = run_launcher({"--site=" + std::string(DEAD_ORIGIN), "--api=" + std::string(DEAD_ORIGIN),
                                               "--no-self-update", "--shot=" + (dir / shot).string()},
                                              launcher_env);
        EXPECT_TRUE(run.ended);
        EXPECT_EQ(run.status, 0) << run.err;
    };

    // Before the first start: autostart on, an applications-menu entry naming a launcher that has
    // since moved, and entries under the old name in both folders.
    write_file(cfg, "[launcher]\ninstall_asked=true\n[win]\nautostart=true\n");
    // Only the menu shortcut exists beforehand. One start can then show both that an existing
    // entry is repointed and that a missing desktop one isn't created.
    ASSERT_TRUE(create_shortcut(SHORTCUT_START_MENU, exe_at("moved away/zorbel-launcher")).ok());
    for (const fs::path& folder : {home() / "Desktop", data() / "applications"})
        write_file(folder / "Zorbel Orvak.desktop", "[Desktop Entry]\nExec=/old/ZorbelOrvak\n");

    start("first.png");
    ASSERT_TRUE(present(autostart_entry()));
    expect_valid_entry(autostart_entry());
    EXPECT_EQ(started_command(autostart_entry()), (std::vector<std::string>{launcher.string(), "--tray"}));
    EXPECT_TRUE(fs::is_regular_file(unescape_string(entry_keys(autostart_entry())["Icon"]))) << "the icon resolves";
    EXPECT_EQ(started_command(menu_entry()), std::vector<std::string>{launcher.string()});
    expect_valid_entry(menu_entry());
    EXPECT_FALSE(present(desktop_entry())) << "a start makes no shortcut";
    EXPECT_FALSE(present(home() / "Desktop/Zorbel Orvak.desktop"));
    EXPECT_FALSE(present(data() / "applications/Zorbel Orvak.desktop"));

    // Read from disk after the first start has ended, so that anything the launcher saved there is
    // carried over instead of the text seeded above.
    IniFile settings = IniFile::load(cfg);
    settings.set_bool("win", "autostart", false);
    settings.save();
    start("second.png");
    // The entry from the first start was still there, so the second start must have removed it
    // because of the setting, while the menu entry stays as it was.
    EXPECT_FALSE(present(autostart_entry()));
    EXPECT_EQ(started_command(menu_entry()), std::vector<std::string>{launcher.string()});
}

}  // namespace
}  // namespace zorbel::test
