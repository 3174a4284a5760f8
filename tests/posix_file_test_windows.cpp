// The file helpers on Windows: a virus scanner, the search indexer or an Explorer window holds a new
// file for a moment, without letting it be deleted or renamed. The renames and removals of an
// install's swap wait that out (for a bounded time) instead of failing at once.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "core/base/posix_file.hpp"
#include "support/dev_studio.hpp"
#include "support/test_files.hpp"

namespace zorbel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_file;
using test::TempDir;
using test::write_file;

// Opens the file as a scanner does: reading, sharing reads and writes but not deletion or renaming.
HANDLE hold(const fs::path& file) {
    return ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

struct HeldCase {
    const char* label;
    std::function<bool(const fs::path& root)> act;  // on root/"game" holding root/"game"/"level.pak"
    std::function<void(const fs::path& root)> check;
};

const HeldCase held_cases[] = {
    {"rename a held file", [](const fs::path& r) { return rename_file(r / "game" / "level.pak", r / "moved.pak"); },
     [](const fs::path& r) { EXPECT_EQ(read_file(r / "moved.pak"), "level"); }},
    {"remove a held file", [](const fs::path& r) { return remove_file(r / "game" / "level.pak"); },
     [](const fs::path& r) { EXPECT_FALSE(fs::exists(r / "game" / "level.pak")); }},
    {"remove a folder holding it", [](const fs::path& r) { return remove_tree(r / "game"); },
     [](const fs::path& r) { EXPECT_FALSE(fs::exists(r / "game")); }},
};

TEST(HeldFiles, RenamesAndRemovalsWaitForAHandleLetGoSoon) {
    for (const HeldCase& c : held_cases) {
        TempDir dir;
        write_file(dir.path() / "game" / "level.pak", "level");
        const HANDLE handle = hold(dir.path() / "game" / "level.pak");
        ASSERT_NE(handle, INVALID_HANDLE_VALUE) << c.label;
        // The system refuses while the handle is open: what the retries are for.
        ASSERT_FALSE(::DeleteFileW((dir.path() / "game" / "level.pak").c_str())) << c.label;
        std::thread scanner([handle] {
            std::this_thread::sleep_for(300ms);
            ::CloseHandle(handle);
        });
        const bool done = c.act(dir.path());
        scanner.join();
        EXPECT_TRUE(done) << c.label;
        c.check(dir.path());
    }
}

TEST(HeldFiles, AHandleKeptOpenFailsOnceTheBoundHasPassed) {
    TempDir dir;
    write_file(dir.path() / "game" / "level.pak", "level");
    const HANDLE handle = hold(dir.path() / "game" / "level.pak");
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(rename_file(dir.path() / "game" / "level.pak", dir.path() / "moved.pak"));
    const auto took = std::chrono::steady_clock::now() - started;
    ::CloseHandle(handle);
    EXPECT_GE(took, std::chrono::milliseconds(RETRY_LIMIT_MS));
    EXPECT_LT(took, std::chrono::milliseconds(RETRY_LIMIT_MS) + 2s);
    EXPECT_EQ(read_file(dir.path() / "game" / "level.pak"), "level");
}

TEST(HeldFiles, OtherRefusalsAreNotWaitedFor) {
    TempDir dir;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(rename_file(dir.path() / "missing", dir.path() / "moved"));
    EXPECT_FALSE(remove_file(dir.path() / "missing"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
}

// The launcher's manifest declares it long-path aware; the helpers take paths past 260 characters
// through the wide-character calls (Wine allows them without the system setting Windows needs).
TEST(HeldFiles, PathsPastTheOldLimitAreWrittenRenamedAndRemoved) {
    TempDir dir;
    fs::path deep = dir.path();
    for (int i = 0; i < 6; ++i) deep /= std::string(60, static_cast<char>('a' + i));
    ASSERT_GT(deep.native().size(), 300u);
    ASSERT_TRUE(create_directories_durably(deep));
    UniqueFd fd(open_file(deep / "level.pak", O_WRONLY | O_CREAT | O_TRUNC));
    ASSERT_GE(fd.get(), 0);
    ASSERT_TRUE(write_all(fd.get(), "level"));
    ASSERT_TRUE(flush_file(fd.get()) && fd.close());
    ASSERT_TRUE(rename_file(deep, deep.parent_path() / "renamed"));
    EXPECT_EQ(read_file(deep.parent_path() / "renamed" / "level.pak"), "level");
    EXPECT_TRUE(remove_tree(dir.path() / std::string(60, 'a')));
    EXPECT_FALSE(fs::exists(dir.path() / std::string(60, 'a')));
}

}  // namespace
}  // namespace zorbel
