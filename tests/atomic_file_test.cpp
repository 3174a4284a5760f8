// The one routine that replaces whole files: what it leaves on success, and that a failure keeps
// the old file, leaves no temporary behind, and says why. (What reaches the disk before a power
// cut is checked by e2e_power_cut_test.cpp.)
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/atomic_file.hpp"
#include "support/dev_studio.hpp"
#include "support/test_files.hpp"

namespace zorbel {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// directory_iterator gives entries in no set order, so the names are sorted to let two listings be
// compared with ==.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(AtomicFile, ReplacesTheWholeFileInEveryModeAndForm) {
    test::TempDir dir;
    const fs::path file = dir / "launcher.cfg";
    // The old text is 33 characters and its replacement 3, so a write that failed to cut the old
    // tail would show up in the comparison below.
    write_file(file, "old text, longer than the new one");
    for (const Durability durability : {Durability::visible, Durability::durable}) {
        ASSERT_TRUE(write_file_atomically(file, std::string_view("new"), durability).ok());
        EXPECT_EQ(read_file(file), "new");
        const std::string bytes = "bytes";
        ASSERT_TRUE(write_file_atomically(file, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                                          durability)
                        .ok());
        EXPECT_EQ(read_file(file), "bytes");
        // Pieces, as a picture's rows are encoded.
        const FileFiller pieces = [](const PieceSink& sink) {
            for (const char* piece : {"one ", "two ", "three"})
                if (!sink({reinterpret_cast<const std::uint8_t*>(piece), std::strlen(piece)})) return false;
            return true;
        };
        ASSERT_TRUE(write_file_atomically(file, pieces, durability).ok());
        EXPECT_EQ(read_file(file), "one two three");
    }
    // Six writes have gone by; a temporary left by one of them, whatever its name, would be a
    // second entry here.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"launcher.cfg"});
}

TEST(AtomicFile, APrivateFileIsCreatedPrivateAndALinkIsReplacedNotFollowed) {
    test::TempDir dir;
    const fs::path secret = dir / "account.cfg";
    ASSERT_TRUE(write_file_atomically(secret, std::string_view("token"), Durability::durable, 0600).ok());
    struct stat st {};
    ASSERT_EQ(::stat(secret.c_str(), &st), 0);
    // st_mode also holds the file type, which the mask 0777 removes. The file did not exist
    // before, so no earlier file's bits can have been kept.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    write_file(dir / "elsewhere", "untouched");
    fs::create_symlink(dir / "elsewhere", dir / "link");
    ASSERT_TRUE(write_file_atomically(dir / "link", std::string_view("new"), Durability::durable).ok());
    // is_symlink looks at the name itself while read_file opens whatever the name leads to, so
    // both checks are needed: a write through the link would also read back as "new".
    EXPECT_FALSE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(read_file(dir / "link"), "new");
    EXPECT_EQ(read_file(dir / "elsewhere"), "untouched");
}

TEST(AtomicFile, AFailureKeepsTheOldFileLeavesNoTemporaryAndSaysWhy) {
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path&)> arrange;  // the path to write, in a prepared folder
        std::errc cause;
        bool big = false;  // written under a file size limit
        bool producer_gives_up = false;
    };
    const Case cases[] = {
        {"the folder is missing", [](const fs::path& d) { return d / "missing" / "launcher.cfg"; },
         std::errc::no_such_file_or_directory},
        {"a folder holds the name",
         [](const fs::path& d) {
             fs::create_directories(d / "launcher.cfg" / "inside");
             return d / "launcher.cfg";
         },
         std::errc::is_a_directory},
        {"the disk takes no more (file size limit)", [](const fs::path& d) { return d / "launcher.cfg"; },
         std::errc::file_too_large, true},
        {"the producer gives up", [](const fs::path& d) { return d / "launcher.cfg"; },
         std::errc::operation_canceled, false, true},
    };
    for (const Case& c : cases) {
        for (const Durability durability : {Durability::visible, Durability::durable}) {
            SCOPED_TRACE(std::string(c.name) + (durability == Durability::durable ? ", durable" : ", visible"));
            test::TempDir dir;
            write_file(dir / "launcher.cfg.keep", "old");
            const fs::path target = c.arrange(dir.path());
            // Puts an old file at the target where one can exist. With the folder missing, its
            // parent has no launcher.cfg.keep; with a folder holding the name, the target already
            // exists. So the copy happens for the file size limit and for the producer that gives
            // up.
            if (fs::is_regular_file(target.parent_path() / "launcher.cfg.keep") && !fs::exists(target))
                fs::copy_file(dir / "launcher.cfg.keep", target);
            const std::vector<std::string> names_before = names_in(dir.path());

            const std::string bytes(c.big ? 64 * 1024 : 16, 'x');
            const FileFiller fill = [&](const PieceSink& sink) {
                // The sink gets 4 of the 16 bytes before the filler reports failure, and "&&
                // false" does so even when the sink accepted them. The write thus breaks off with
                // data already handed over.
                if (c.producer_gives_up) return sink({reinterpret_cast<const std::uint8_t*>(bytes.data()), 4}) && false;
                return sink({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
            };
            rlimit old_limit{};
            ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
            // Exceeding RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. With the
            // signal ignored the write call fails with EFBIG instead, the file_too_large the case
            // expects.
            const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
            if (c.big) {
                rlimit small = old_limit;
                // Lowers the soft limit and keeps the hard one, so the old value can be set again
                // without privileges. 64 KiB of data cannot fit under 4096 bytes.
                small.rlim_cur = 4096;
                ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
            }
            // The limit and the signal handler belong to the whole process, so both are put back
            // straight after the call, before a check can write output of its own.
            const WriteResult result = write_file_atomically(target, fill, durability);
            ::setrlimit(RLIMIT_FSIZE, &old_limit);
            std::signal(SIGXFSZ, old_handler);

            EXPECT_FALSE(result.ok());
            EXPECT_EQ(result.error, std::make_error_code(c.cause)) << result.error.message();
            EXPECT_EQ(names_in(dir.path()), names_before);
            if (fs::is_regular_file(target)) {
                EXPECT_EQ(read_file(target), "old");
            }
        }
    }
}

}  // namespace
}  // namespace zorbel
