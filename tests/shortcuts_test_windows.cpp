// The Windows shortcuts and autostart entry against Wine's own shell and registry: ".lnk" files
// written by the shell's link object and read back by lnkinfo (liblnk), and the Run value read
// back from the registry, also by the system's reg.exe.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <optional>
#include <sstream>

#include "core/base/utf8_text.hpp"
#include "desktop/autostart_windows.hpp"
#include "desktop/shortcuts.hpp"
#include "support/dev_studio.hpp"
#include "support/registry_guard_windows.hpp"
#include "support/test_files.hpp"
#include "support/unix_command_windows.hpp"

namespace zorbel {
namespace {

namespace fs = std::filesystem;
using desktop::AUTOSTART_VALUE;
using desktop::create_shortcut;
using desktop::shortcut_exists;
using desktop::shortcut_path;
using test::read_file;

// U+00EB and U+00FC exist in the Western ANSI code page, U+6771 and U+4EAC do not, so a path
// through this folder shows up any step that squeezes it into narrow text.
const fs::path ZOE(u"Zo\u00EB \u00FC \u6771\u4EAC");
constexpr const char* LINK_FILE = "Zorbel Launcher.lnk";

// Paths are compared and printed as UTF-8, because lnkinfo's output is read as bytes and
// path::string() on Windows would convert to the ANSI code page.
std::string utf8(const fs::path& p) { return path_to_utf8(p); }

// lnkinfo's "name : value" lines, the first of each name (the link's own, before its item list).
std::map<std::string, std::string> lnk_fields(const fs::path& link) {
    // lnkinfo is a Unix program run from under Wine, so it needs the link's path in Unix form.
    const test::UnixRun run = test::run_unix({"lnkinfo", test::unix_path(link)});
    // EXPECT, since ASSERT can't be used in a function that returns a value. After a failure the
    // map holds whatever was printed, so the caller's comparisons fail as well.
    EXPECT_TRUE(run.finished && run.status == 0) << "lnkinfo could not read " << utf8(link) << ":\n" << run.output;
    std::map<std::string, std::string> fields;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        // The first colon followed by a space splits the line. The colon of a drive letter is
        // followed by a backslash, so a value such as C:\Games stays whole.
        const auto colon = line.find(": ");
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        name.erase(0, name.find_first_not_of(" \t"));
        // For a name of nothing but blanks the line above has already emptied it; npos + 1 is then
        // 0 and erasing from 0 is harmless.
        name.erase(name.find_last_not_of(" \t") + 1);
        // emplace leaves an existing entry alone. Assigning through [] would let the item list's
        // later lines overwrite the link's own.
        fields.emplace(name, line.substr(colon + 2));
    }
    return fields;
}

// A file standing in for the launcher: the link writer reads its facts, never runs it.
fs::path stand_in_exe(const fs::path& folder) {
    const fs::path exe = folder / "ZorbelLauncher.exe";
    test::write_file(exe, "MZ stand-in launcher");
    return exe;
}

// Points the shell's Desktop and Programs folders into a temporary folder for each test, so that
// the links are written there.
class WindowsShortcuts : public ::testing::Test {
protected:
    void SetUp() override {
        // The folders must exist before they are registered: the shell's lookup fails for a known
        // folder that isn't there.
        fs::create_directories(desktop_dir);
        fs::create_directories(programs_dir);
        moved.emplace(desktop_dir.wstring(), programs_dir.wstring());
        // A failed ASSERT in SetUp keeps the test body from running, so a missing tool gives one
        // clear message instead of many odd field mismatches.
        const test::UnixRun version = test::run_unix({"lnkinfo", "-V"});
        ASSERT_TRUE(version.finished && version.status == 0)
            << "lnkinfo is missing (Debian package liblnk-utils):\n" << version.output;
    }

    // Order matters: the two paths below are built from dir, and members are destroyed in reverse,
    // so the move ends before the temporary folder goes.
    test::TempDir dir;
    const fs::path desktop_dir = dir.path() / "Desktop here";
    const fs::path programs_dir = dir.path() / "Start Menu here" / "Programs";
    // Optional because it can be made only in SetUp, once both folders exist.
    std::optional<test::MovedShellFolders> moved;
};

// Takes each case through the whole life of a link: absent, made, read back, removed. Two cases
// share each link path, so the removal at the end of one is also what gives the later one its
// clean start.
TEST_F(WindowsShortcuts, ShortcutsNameTheLauncherAndGoAway) {
    struct Case {
        const char* kind;
        fs::path folder;
        fs::path exe_folder;
    };
    const Case cases[] = {
        {SHORTCUT_DESKTOP, desktop_dir, dir.path() / "Games"},
        {SHORTCUT_START_MENU, programs_dir, dir.path() / "Games"},
        {SHORTCUT_DESKTOP, desktop_dir, dir.path() / ZOE},
        {SHORTCUT_START_MENU, programs_dir, dir.path() / ZOE / "Launcher"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " for " + utf8(c.exe_folder));
        const fs::path exe = stand_in_exe(c.exe_folder);
        const fs::path link = c.folder / LINK_FILE;
        // Ends the test on a mismatch, as every later check looks at this path.
        ASSERT_EQ(shortcut_path(c.kind), link);
        EXPECT_FALSE(shortcut_exists(c.kind));

        const OpResult made = create_shortcut(c.kind, exe);
        // The streamed text is evaluated only on failure, so the error is not dereferenced when
        // there is none.
        ASSERT_TRUE(made.ok()) << *made.error;
        ASSERT_TRUE(fs::is_regular_file(link));
        EXPECT_TRUE(shortcut_exists(c.kind));
        // Not const, because [] is used below: a field lnkinfo did not print reads as an empty
        // string and fails its comparison.
        std::map<std::string, std::string> lnk = lnk_fields(link);
        EXPECT_EQ(lnk["Description"], "Zorbel Launcher");
        EXPECT_EQ(lnk["Working directory"], utf8(c.exe_folder));
        EXPECT_EQ(lnk["Icon location"], utf8(exe));
        // Wine writes the link's local path in the ANSI code page only (Windows adds a UTF-16
        // copy), so outside that code page only the file name survives there.
        if (c.exe_folder.wstring().find(L'\u6771') == std::wstring::npos)
            EXPECT_EQ(lnk["Local path"], utf8(exe));
        else
            EXPECT_TRUE(lnk["Local path"].ends_with("\\ZorbelLauncher.exe")) << lnk["Local path"];

        desktop::remove_shortcut(c.kind);
        EXPECT_FALSE(fs::exists(link));
        EXPECT_FALSE(shortcut_exists(c.kind));
    }
}

// The desktop starts with a current link and one of the old name, the Start Menu with the old name
// alone. That tells repointing apart from creating.
TEST_F(WindowsShortcuts, StartUpRepointsExistingShortcutsOnlyAndRemovesTheOldName) {
    const fs::path before = stand_in_exe(dir.path() / "Before");
    const fs::path after = stand_in_exe(dir.path() / ZOE);
    ASSERT_TRUE(create_shortcut(SHORTCUT_DESKTOP, before).ok());
    // Plain text and not a real link, so the clean-up has to go by the file name and can't depend
    // on reading the target.
    test::write_file(desktop_dir / "Zorbel Orvak.lnk", "an earlier version's shortcut");
    test::write_file(programs_dir / "Zorbel Orvak.lnk", "an earlier version's shortcut");

    desktop::refresh_shortcuts(after);

    // The icon location serves as the sign of the new target, because it holds the full path even
    // for ZOE, where the local path does not.
    EXPECT_EQ(lnk_fields(desktop_dir / LINK_FILE)["Icon location"], utf8(after));
    EXPECT_FALSE(fs::exists(programs_dir / LINK_FILE)) << "a shortcut the player did not have was made";
    EXPECT_FALSE(fs::exists(desktop_dir / "Zorbel Orvak.lnk"));
    EXPECT_FALSE(fs::exists(programs_dir / "Zorbel Orvak.lnk"));
}

TEST_F(WindowsShortcuts, AnUnreadableTargetMakesNoShortcut) {
    const fs::path missing = dir.path() / "Nowhere" / "ZorbelLauncher.exe";
    const OpResult made = create_shortcut(SHORTCUT_DESKTOP, missing);
    // Must hold before the lines below dereference the error.
    ASSERT_FALSE(made.ok());
    EXPECT_FALSE(made.error->empty());
    EXPECT_NE(made.error->back(), '.') << "the text goes inside a sentence: " << *made.error;
    EXPECT_FALSE(fs::exists(desktop_dir / LINK_FILE));
}

TEST_F(WindowsShortcuts, WithoutTheKnownFoldersTheProfileFoldersServe) {
    // Known folders that point nowhere make the shell's call fail.
    test::MovedShellFolders gone((dir.path() / "gone desktop").wstring(), (dir.path() / "gone programs").wstring());
    const fs::path profile = dir.path() / "Profile";
    const fs::path appdata = dir.path() / "Roaming";
    struct Env {
        const wchar_t* name;
        std::wstring saved;
    };
    Env env[] = {{L"USERPROFILE", L""}, {L"APPDATA", L""}};
    // An unset variable is kept as an empty string. Writing an empty string back with _wputenv_s
    // removes the variable, so unset comes back as unset.
    for (Env& e : env) e.saved = ::_wgetenv(e.name) ? ::_wgetenv(e.name) : L"";
    ::_wputenv_s(L"USERPROFILE", profile.c_str());
    ::_wputenv_s(L"APPDATA", appdata.c_str());

    EXPECT_EQ(shortcut_path(SHORTCUT_DESKTOP), profile / "Desktop" / LINK_FILE);
    EXPECT_EQ(shortcut_path(SHORTCUT_START_MENU), appdata / "Microsoft/Windows/Start Menu/Programs" / LINK_FILE);
    // Nothing in the test has made the Roaming folder, so the link can be written only if the
    // missing folders are created on the way.
    const OpResult made = create_shortcut(SHORTCUT_START_MENU, stand_in_exe(dir.path() / "Games"));
    EXPECT_TRUE(made.ok()) << *made.error;
    EXPECT_TRUE(fs::is_regular_file(appdata / "Microsoft" / "Windows" / "Start Menu" / "Programs" / LINK_FILE));

    ::_wputenv_s(L"USERPROFILE", L"");
    ::_wputenv_s(L"APPDATA", L"");
    // With the variables removed as well, no source for the folder is left: the path is empty,
    // creating reports an error and the existence check answers false.
    EXPECT_EQ(shortcut_path(SHORTCUT_DESKTOP), std::nullopt);
    const OpResult nowhere = create_shortcut(SHORTCUT_DESKTOP, stand_in_exe(dir.path() / "Games"));
    ASSERT_FALSE(nowhere.ok());
    EXPECT_EQ(*nowhere.error, "no folder for that shortcut");
    EXPECT_FALSE(shortcut_exists(SHORTCUT_DESKTOP));

    for (const Env& e : env) ::_wputenv_s(e.name, e.saved.c_str());
}

// The Run value's type and exact bytes, the terminating null included; none when there is none.
std::optional<std::wstring> raw_run_value(DWORD* type) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, test::RUN_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return std::nullopt;
    DWORD size = 0;
    // The first call passes no buffer and gets the size in bytes; the second fills a string of
    // that size, counted in wchar_t.
    LSTATUS rc = ::RegQueryValueExW(key, AUTOSTART_VALUE, nullptr, type, nullptr, &size);
    std::wstring data(size / sizeof(wchar_t), L'\0');
    if (rc == ERROR_SUCCESS)
        rc = ::RegQueryValueExW(key, AUTOSTART_VALUE, nullptr, type, reinterpret_cast<BYTE*>(data.data()), &size);
    ::RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return std::nullopt;
    return data;
}

// What the system's reg.exe prints for the Run value.
std::string reg_query_output(const fs::path& out_file) {
    // TRUE makes the handle inheritable. Together with the inherit flag of CreateProcessW it lets
    // reg.exe write straight into the file.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE out = ::CreateFileW(out_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return "";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Without this flag the handles set below are ignored.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = out;
    // Kept in a std::wstring because CreateProcessW may write to its command line buffer, which
    // rules out a literal.
    std::wstring command = L"reg.exe query \"HKCU\\" + std::wstring(test::RUN_KEY) + L"\" /v " + AUTOSTART_VALUE;
    PROCESS_INFORMATION info{};
    if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                         &info)) {
        ::WaitForSingleObject(info.hProcess, 30000);
        ::CloseHandle(info.hThread);
        ::CloseHandle(info.hProcess);
    }
    ::CloseHandle(out);
    // If reg.exe did not start, the file is empty and the caller's searches fail on an empty text.
    return read_file(out_file);
}

// Writes the value for two places in turn, the second over the first, and then switches it off
// twice.
TEST(WindowsAutostart, TheRunValueFollowsTheSettingAndNamesTheRunningPlace) {
    test::RegistryValueGuard keep(test::RUN_KEY, AUTOSTART_VALUE);
    test::TempDir dir;
    const fs::path first = stand_in_exe(dir.path() / "Program Files" / "Zorbel");
    const fs::path moved = stand_in_exe(dir.path() / ZOE);

    for (const fs::path& exe : {first, moved}) {
        desktop::set_autostart(true, exe);
        DWORD type = 0;
        const std::optional<std::wstring> raw = raw_run_value(&type);
        ASSERT_TRUE(raw.has_value());
        EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
        // The quotes keep a path with a space, like the one through Program Files, in one piece.
        // The null is added as a counted string, since a literal would end before it;
        // autostart_value() below returns the same text without it.
        EXPECT_EQ(*raw, L"\"" + exe.wstring() + L"\" --tray" + std::wstring(1, L'\0'));
        EXPECT_EQ(desktop::autostart_value(), L"\"" + exe.wstring() + L"\" --tray");
    }
    // The loop ended on the ZOE path. Going back to the first one, with ASCII folder names, keeps
    // the search independent of the encoding reg.exe prints in.
    desktop::set_autostart(true, first);
    const std::string printed = reg_query_output(dir.path() / "reg.txt");
    // Spelled out instead of using AUTOSTART_VALUE, so a change of that constant is noticed here.
    EXPECT_NE(printed.find("ZorbelOrvakLauncher"), std::string::npos) << printed;
    EXPECT_NE(printed.find("REG_SZ"), std::string::npos) << printed;
    EXPECT_NE(printed.find("\"" + utf8(first) + "\" --tray"), std::string::npos) << printed;

    // Off deletes it, and a value that is already gone is no error.
    for (int i = 0; i < 2; ++i) {
        desktop::set_autostart(false);
        DWORD type = 0;
        EXPECT_EQ(raw_run_value(&type), std::nullopt);
        EXPECT_EQ(desktop::autostart_value(), std::nullopt);
    }
}

}  // namespace
}  // namespace zorbel
