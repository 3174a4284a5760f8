// The self-update where Windows differs: the package's program is its ".exe" entry, and a running
// launcher, whose file Windows keeps from being replaced or deleted, steps aside to ".old" by a
// rename. Real packages from the dev studio, and a real running program in the launcher's place.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <mutex>

#include "core/base/http.hpp"
#include "core/base/settings.hpp"
#include "core/base/utf8_text.hpp"
#include "core/delivery/download.hpp"
#include "core/delivery/self_update.hpp"
#include "desktop/process.hpp"
#include "desktop/restart.hpp"
#include "support/dev_studio.hpp"
#include "support/eventually.hpp"
#include "support/scoped_env.hpp"
#include "support/test_files.hpp"
#include "support/zip_builder.hpp"

namespace zorbel {
namespace {

namespace fs = std::filesystem;
using test::eventually;
using test::read_file;
using test::write_file;

const fs::path ZOE(u"Zo\u00EB \u00FC \u6771\u4EAC");

// The stand-in launcher (support/new_launcher_stub_windows.c), built beside the test program.
std::string stub_program() {
    wchar_t self[MAX_PATH * 4];
    const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    return read_file(fs::path(std::wstring(self, n)).parent_path() / "zorbel-launcher-stub.exe");
}

// Bytes after a Windows program do not change how it runs: pads it to `size`, with `fill` telling
// two launchers apart.
std::string padded(std::string program, std::size_t size, char fill) {
    if (program.size() < size) program.append(size - program.size(), fill);
    return program;
}

class WindowsSelfUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        stub = stub_program();
        ASSERT_FALSE(stub.empty()) << "zorbel-launcher-stub.exe is not beside the test program";
        env.set("APPDATA", path_to_utf8(appdata.path()));
        std::filesystem::create_directories(content / "launcher");
        studio = std::make_unique<test::DevStudio>(content.path());
        set_origin_overrides(studio->site(), studio->api());
        exe = install.path() / ZOE / "ZorbelLauncher.exe";
        old_bytes = padded(stub, MIN_LAUNCHER_BYTES, 'O');
        new_bytes = padded(stub, MIN_LAUNCHER_BYTES + 10, 'N');
        write_file(exe, old_bytes);
    }
    void TearDown() override {
        for (const fs::path& hold : holds) fs::remove(hold);
        for (auto& p : running) eventually([&] { return !p->running(); }, std::chrono::seconds(10));
        set_origin_overrides(std::nullopt, std::nullopt);
    }

    // Starts the program at `path` so that it runs until the test ends (or the hold is released).
    GameProcess& run_until_released(const fs::path& path) {
        const fs::path hold = install / ("hold" + std::to_string(holds.size()));
        write_file(hold, "");
        holds.push_back(hold);
        running.push_back(spawn_detached(path, path.parent_path(), {path_to_utf8(hold)}));
        EXPECT_NE(running.back(), nullptr) << path_to_utf8(path);
        return *running.back();
    }

    std::string publish(const std::vector<test::ZipEntry>& entries) {
        test::write_zip(content / "launcher/launcher.zip", entries);
        return studio->site() + "/launcher/launcher.zip";
    }

    RestartFn restart_for_test() {
        return [this](const fs::path& p) {
            {
                std::lock_guard lock(restarted_mutex);
                restarted.push_back(p);
            }
            start_launcher(p);
        };
    }
    std::vector<fs::path> restarts() {
        std::lock_guard lock(restarted_mutex);
        return restarted;
    }

    std::string stub;
    test::TempDir appdata, content, install;
    test::ScopedEnv env;
    std::unique_ptr<test::DevStudio> studio;
    fs::path exe;
    std::string old_bytes, new_bytes;
    std::vector<fs::path> holds;
    std::vector<std::unique_ptr<GameProcess>> running;
    std::mutex restarted_mutex;
    std::vector<fs::path> restarted;
};

TEST_F(WindowsSelfUpdate, ThePackagesProgramIsItsOneEntryEndingInExe) {
    const std::string big = padded(stub, MIN_LAUNCHER_BYTES, 'N');
    struct Case {
        const char* what;
        std::vector<test::ZipEntry> entries;
        std::optional<std::string> error;  // none: the ".exe" entry becomes the ".new" file
    };
    const Case cases[] = {
        {"upper-case name in a folder, beside other files",
         {{"readme.txt", "hello"}, {"Zorbel Launcher/ZORBELLAUNCHER.EXE", big, 8}},
         std::nullopt},
        {"any name ending in .exe", {{"Setup.Exe", big, 8}}, std::nullopt},
        {"one byte short of a launcher", {{"ZorbelLauncher.exe", big.substr(0, MIN_LAUNCHER_BYTES - 1)}},
         MSG_NO_LAUNCHER_IN_ZIP},
        {"no program", {{"ZorbelLauncher", big}, {"notes.exe.txt", big}}, MSG_NO_LAUNCHER_IN_ZIP},
        {"two programs", {{"ZorbelLauncher.exe", big}, {"tools/helper.exe", big}}, MSG_NO_LAUNCHER_IN_ZIP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string url = publish(c.entries);
        const DownloadedLauncher got = download_launcher(url, sha256_file_hex(content / "launcher/launcher.zip"), exe);
        if (c.error) {
            ASSERT_FALSE(got.result.ok());
            EXPECT_EQ(*got.result.error, *c.error);
            EXPECT_FALSE(fs::exists(new_exe_path(exe)));
        } else {
            ASSERT_TRUE(got.result.ok()) << *got.result.error;
            EXPECT_EQ(got.new_exe, new_exe_path(exe));
            EXPECT_TRUE(read_file(got.new_exe) == big) << "the .new file is not the package's program";
            fs::remove(got.new_exe);
        }
        EXPECT_TRUE(read_file(exe) == old_bytes) << "the running launcher was touched";
        EXPECT_FALSE(fs::exists(launcher_data_dir() / LAUNCHER_PACKAGE_NAME));
    }
}

TEST_F(WindowsSelfUpdate, ARunningLauncherStepsAsideAndTheNewOneStartsInItsPlace) {
    GameProcess& old_launcher = run_until_released(exe);
    // What the player's system does not allow: the running launcher's file cannot be replaced.
    write_file(new_exe_path(exe), new_bytes);
    EXPECT_FALSE(::MoveFileExW(new_exe_path(exe).c_str(), exe.c_str(), MOVEFILE_REPLACE_EXISTING));

    const OpResult put = put_in_place(exe, new_exe_path(exe), restart_for_test());
    ASSERT_TRUE(put.ok()) << *put.error;
    EXPECT_TRUE(read_file(exe) == new_bytes);
    EXPECT_TRUE(read_file(old_exe_path(exe)) == old_bytes);
    EXPECT_FALSE(fs::exists(new_exe_path(exe)));
    EXPECT_EQ(restarts(), std::vector<fs::path>{exe});
    const fs::path started = exe.parent_path() / "ZorbelLauncher.exe.started";
    ASSERT_TRUE(eventually([&] { return fs::exists(started); })) << "the new launcher did not start";
    EXPECT_EQ(read_file(started), "arguments=0\nfolder=" + path_to_utf8(exe.parent_path()) + "\n");
    EXPECT_TRUE(old_launcher.running());

    // The next start knows it follows an update; the old file goes once the old launcher has ended.
    EXPECT_TRUE(left_by_self_update(exe));
    remove_old_exe(exe);
    EXPECT_TRUE(fs::exists(old_exe_path(exe))) << "Wine let a running program's file be deleted";
    fs::remove(holds.front());
    ASSERT_TRUE(eventually([&] { return !old_launcher.running(); }));
    ASSERT_TRUE(eventually([&] {
        remove_old_exe(exe);
        return !fs::exists(old_exe_path(exe));
    }));
    EXPECT_FALSE(left_by_self_update(exe));
}

TEST_F(WindowsSelfUpdate, AnOldNameThatCannotBeFreedStopsTheUpdateBeforeAnythingChanges) {
    run_until_released(exe);
    // An earlier launcher still runs from the ".old" file: it can neither be deleted nor replaced.
    write_file(old_exe_path(exe), padded(stub, MIN_LAUNCHER_BYTES, 'E'));
    run_until_released(old_exe_path(exe));
    write_file(new_exe_path(exe), new_bytes);

    const OpResult put = put_in_place(exe, new_exe_path(exe), restart_for_test());
    ASSERT_FALSE(put.ok());
    EXPECT_FALSE(put.error->empty());
    EXPECT_TRUE(read_file(exe) == old_bytes);
    EXPECT_TRUE(read_file(new_exe_path(exe)) == new_bytes);
    EXPECT_TRUE(restarts().empty());
}

TEST_F(WindowsSelfUpdate, ANewLauncherThatCannotMoveInGivesTheRunningOneItsNameBack) {
    run_until_released(exe);
    write_file(new_exe_path(exe), new_bytes);
    // Opened without leave to rename it, as a virus scanner may hold a new program.
    const HANDLE scanner = ::CreateFileW(new_exe_path(exe).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(scanner, INVALID_HANDLE_VALUE);

    const OpResult put = put_in_place(exe, new_exe_path(exe), restart_for_test());
    ::CloseHandle(scanner);
    ASSERT_FALSE(put.ok());
    EXPECT_EQ(*put.error, MSG_NOT_PUT_IN_PLACE);
    EXPECT_TRUE(read_file(exe) == old_bytes);
    EXPECT_FALSE(fs::exists(old_exe_path(exe)));
    EXPECT_TRUE(restarts().empty());
}

}  // namespace
}  // namespace zorbel
