/*
 * Exercises package installation from end to end: archives are built in memory, served by a local
 * web server, fetched and unpacked by install_package, and the folders on disk are then compared
 * with what should be there. Most tests share one fixture, which keeps a single server and content
 * folder for the whole suite but gives each test its own app data and games folders. The usual
 * path is to seed an old install, serve an archive, set server knobs that spoil the answer,
 * install, and check both the result text and the files left behind. Knobs and the request log
 * live in the shared server, so they have to be reset or cleared before a case relies on them. The
 * remaining tests cover reading the installed version, naming the staging folder, start-up
 * recovery, the background job and the check for programs running from a folder.
 */
#include <atomic>
#include <chrono>
#include <map>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include "core/delivery/install.hpp"
#include "core/delivery/install_root.hpp"
#include "core/zip/zip_extract.hpp"
#include "desktop/process.hpp"
#include "support/dev_studio.hpp"
#include "support/folder_holder.hpp"
#include "support/scoped_env.hpp"
#include "support/test_files.hpp"
#include "support/zip_builder.hpp"

namespace zorbel {
namespace {

namespace fs = std::filesystem;
using test::DevStudio;
using test::TempDir;
using test::random_bytes;
using test::read_file;
using test::reference_sha256_hex;
using test::write_file;
using test::ZipEntry;
using test::ZipOptions;

// The program name given to install_package and installed_version_in. Archives without an entry of
// this name still install, but then read as not installed.
const std::string EXE = "game.bin";

// Fixture for tests that install from the local server. The static pair is shared by the suite,
// while the plain members are built anew for each test, so files installed by one test are not
// seen by the next.
class InstallPackage : public ::testing::Test {
protected:
    // The folder comes first because the server is constructed with its path and serves what
    // serve() later writes there.
    static void SetUpTestSuite() {
        content_ = new TempDir();
        studio_ = new DevStudio(content_->path());
    }
    // Reverse order of creation: the server goes before the folder whose path it was given.
    static void TearDownTestSuite() {
        delete studio_;
        delete content_;
    }
    // The server outlives a single test, so a rule left by the previous one would otherwise still
    // apply to this test's requests.
    void SetUp() override { studio_->reset_knobs(); }

    // Serves the archive and returns its URL and bytes.
    std::string serve(const std::string& name, const std::string& bytes) {
        // Writing the same name again replaces the earlier archive, which is why loops put the
        // case index or method into the name.
        write_file(content_->path() / "pkg" / name, bytes);
        return studio_->site() + "/pkg/" + name;
    }

    // Installs into the fixture's folder and ignores progress. An empty sha means the package is
    // not verified, which changes what survives a failure: a broken download or a refused swap
    // keeps its files only when a digest was given.
    OpResult install(const std::string& url, const std::string& sha = "", const std::string& version = "2.0") {
        return install_package({install_dir_, "download.zip", url, sha, version, EXE}, [](auto, auto) {});
    }

    // Lays down version 1.0 with a saved game that no test package contains. If saves/slot1 is
    // still there afterwards the old folder was kept, and if it is gone the folder was replaced as
    // a whole.
    void seed_earlier_install() {
        write_file(install_dir_ / EXE, "old program");
        write_file(install_dir_ / "version.txt", "1.0");
        write_file(install_dir_ / "saves" / "slot1", "progress");
    }

    // Checks the version, the saved game and the surroundings, so a half-replaced folder fails
    // even if its version still reads 1.0. Pass partial_kept when the cut download is expected to
    // stay on disk.
    void expect_earlier_install_intact(const std::string& label, bool partial_kept = false) {
        EXPECT_EQ(installed_version_in(install_dir_, EXE), "1.0") << label;
        EXPECT_EQ(read_file(install_dir_ / "saves" / "slot1"), "progress") << label;
        expect_no_leftovers(label, partial_kept);
    }

    // A download cut short keeps its bytes for the next attempt; nothing else stays behind.
    void expect_no_leftovers(const std::string& label, bool partial_kept = false) {
        EXPECT_FALSE(fs::exists(staging_dir_for(install_dir_))) << label;
        // An equality, not a one-way check: a partial file that is missing when it should be kept
        // fails just as one that should have been removed.
        EXPECT_EQ(fs::exists(appdata_.path() / "ZorbelOrvak" / "download.zip"), partial_kept) << label;
        // Nothing beside the install folder: the games folder holds only "game".
        std::vector<std::string> names;
        // Comparing the complete list catches a forgotten game_new, its game_new.ok note or a
        // game_previous folder without naming them one by one.
        for (const auto& e : fs::directory_iterator(install_dir_.parent_path())) names.push_back(e.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{"game"}) << label;
    }

    static TempDir* content_;
    static DevStudio* studio_;
    // Has to stay above the next two members: they are initialised in declaration order and both
    // use its path. Destruction runs the other way, so the folder outlives them.
    TempDir appdata_;
    test::ScopedEnv appdata_env_{"APPDATA", appdata_.path().string()};
    // Lies inside the app data folder, so a walk over appdata_ also sees files that escaped from
    // the install folder into its parents.
    fs::path install_dir_ = appdata_.path() / "games" / "ZorbelGames" / "game";
};
TempDir* InstallPackage::content_ = nullptr;
DevStudio* InstallPackage::studio_ = nullptr;

TEST_F(InstallPackage, EachCompressionMethodReplacesTheEarlierInstall) {
    // The first 700,000 bytes hardly compress and the last 500,000 compress to almost nothing, so
    // one entry of 1,200,000 bytes takes the decoders through both extremes.
    const std::string big = random_bytes(700'000, 3) + std::string(500'000, 'z');
    // The methods are stored, deflate and Zstandard.
    for (std::uint16_t method : {0, 8, 93}) {
        const std::string label = "method " + std::to_string(method);
        // From the second pass on this writes over the 2.0 install of the pass before and brings
        // saves back, so its removal is tested again for each method.
        seed_earlier_install();
        const std::string zip = test::build_zip({
            {EXE, "new program", method},
            {"data/", ""},
            {"data/big.pak", big, method},
            {"data/empty.txt", "", method},
            {"version.txt", "shipped", method},
        });
        ASSERT_TRUE(install(serve("m" + std::to_string(method) + ".zip", zip), reference_sha256_hex(zip)).ok()) << label;
        EXPECT_EQ(read_file(install_dir_ / EXE), "new program") << label;
        EXPECT_EQ(read_file(install_dir_ / "data" / "big.pak"), big) << label;
        EXPECT_TRUE(fs::is_regular_file(install_dir_ / "data" / "empty.txt")) << label;
        // The old folder is swapped out, not merged into, so files that the package lacks
        // disappear.
        EXPECT_FALSE(fs::exists(install_dir_ / "saves")) << label;
        EXPECT_EQ(read_file(install_dir_ / "version.txt"), "2.0") << label;  // no line end, package copy replaced
        EXPECT_EQ(installed_version_in(install_dir_, EXE), "2.0") << label;
        expect_no_leftovers(label);
    }
}

TEST_F(InstallPackage, NamesDecodedHostileOnesSkippedNothingLandsOutside) {
    // Covers steps out of the folder, drive letters and other colons, backslashes, Windows device
    // names with and without an extension or as a folder, names ending in a dot or space, and a
    // name of 256 characters. They are refused here although the test itself runs on Linux.
    const std::vector<std::string> hostile = {
        "../evil.txt", "C:/x/../../y", "a/../../b", "aux.txt", "COM1", "readme.", "trail ", "con.txt",
        std::string(256, 'n'), "..\\..\\win.txt", "dir/a:b", "ok/../../../up.txt", "dir/nul/x",
    };
    // Names that look suspicious but are acceptable once cleaned: a leading slash is dropped, "."
    // and an inner ".." are resolved, and COM10 and CONSOLE merely begin like device names.
    std::vector<ZipEntry> entries = {{EXE, "prog"}, {"/abs/file.txt", "abs"}, {"dir/./one", "1"},
                                     {"dir/sub/../two", "2"}, {"COM10", "c"}, {"CONSOLE", "k"},
                                     {"caf\x82.txt", "cp437"}, {"\xC3\xA9t\xC3\xA9.txt", "utf8", 8, {}, true},
                                     {"dup.txt", "first"}, {"dup.txt", "second"}};
    // The shared content "bad" lets the walk below recognise a refused entry under whatever name
    // it might have been written.
    for (const auto& name : hostile) entries.push_back({name, "bad"});
    // Hostile names are skipped one by one; they do not make the install as a whole fail.
    ASSERT_TRUE(install(serve("hostile.zip", test::build_zip(entries))).ok());

    EXPECT_EQ(read_file(install_dir_ / "abs" / "file.txt"), "abs");
    EXPECT_EQ(read_file(install_dir_ / "dir" / "one"), "1");
    EXPECT_EQ(read_file(install_dir_ / "dir" / "two"), "2");
    EXPECT_TRUE(fs::exists(install_dir_ / "COM10"));
    EXPECT_TRUE(fs::exists(install_dir_ / "CONSOLE"));
    EXPECT_EQ(read_file(install_dir_ / "caf\xC3\xA9.txt"), "cp437");  // not UTF-8: read as code page 437
    EXPECT_EQ(read_file(install_dir_ / "\xC3\xA9t\xC3\xA9.txt"), "utf8");
    EXPECT_EQ(read_file(install_dir_ / "dup.txt"), "second");  // the later directory record wins
    std::size_t files = 0;
    // Starts at the app data folder, not at the install folder, so that "../evil.txt" written one
    // or two levels up would be found.
    for (const auto& e : fs::recursive_directory_iterator(appdata_.path()))
        if (e.is_regular_file()) {
            ++files;
            EXPECT_NE(read_file(e.path()), "bad") << e.path();
        }
    // Ten entries are acceptable, but dup.txt occurs twice and yields one file, hence nine plus
    // the version file.
    EXPECT_EQ(files, 10u);  // nine good names and version.txt
    expect_no_leftovers("hostile");
}

TEST_F(InstallPackage, UnixModesKeptLinksNeverCreatedProgramExecutable) {
    // The fourth value is a Unix mode in octal, file type included: 0100755 is a regular file with
    // rwxr-xr-x, 0120777 a symbolic link and 0010644 a named pipe.
    std::vector<ZipEntry> entries = {
        {EXE, "prog"},  // made on a system without mode bits
        {"tool.sh", "#!/bin/sh\n", 0, 0100755},
        {"secret.cfg", "k", 0, 0100600},
        {"link", "/etc/passwd", 0, 0120777},
        {"fifo", "", 0, 0010644},
        // The owner can always read and write what is installed; nothing opens it to others.
        {"unreadable.dat", "u", 0, 0100000},
        {"write-only.dat", "w", 8, 0100200},
        {"setuid.bin", "s", 0, 0104777},
        {"sticky.dat", "t", 0, 0101666},
    };
    // Built before an entry is put in front, so this archive can be unpacked from the stream while
    // the second one needs the finished file. Both routes have to give the same modes.
    const std::string direct = serve("modes.zip", test::build_zip(entries));
    // The same files where the stream gives up at once (stored data sized by a descriptor).
    entries.insert(entries.begin(), {"described.bin", "d", 0, {}, false, {}, {}, false, true});
    const std::string usual = serve("modes-usual.zip", test::build_zip(entries));
    for (const std::string& url : {direct, usual}) {
        ASSERT_TRUE(install(url).ok()) << url;
        // fs::status follows links, so it suits regular files only; the link and the pipe are
        // checked through symlink_status further down.
        auto mode = [&](const char* name) { return fs::status(install_dir_ / name).permissions(); };
        // The entry carries no mode at all, so the execute bit must have been added by the install
        // for the named program.
        EXPECT_NE(mode(EXE.c_str()) & fs::perms::owner_exec, fs::perms::none) << url;
        EXPECT_EQ(mode("tool.sh") & fs::perms::owner_all, fs::perms::owner_all) << url;
        EXPECT_EQ(mode("secret.cfg"), fs::perms::owner_read | fs::perms::owner_write) << url;
        EXPECT_EQ(mode("unreadable.dat"), fs::perms::owner_read | fs::perms::owner_write) << url;
        EXPECT_EQ(mode("write-only.dat"), fs::perms::owner_read | fs::perms::owner_write) << url;
        // Read access for group and others is masked out and may go either way. What is left must
        // be exactly owner read and write, so from 01666 the sticky bit and the write bits for
        // others have to be gone.
        EXPECT_EQ(mode("sticky.dat") & ~(fs::perms::group_read | fs::perms::others_read),
                  fs::perms::owner_read | fs::perms::owner_write) << url;
        // The same idea for 04777: reading and running by others is tolerated, while a surviving
        // set-user-ID bit or write access for others would make the values differ.
        EXPECT_EQ(mode("setuid.bin") & ~(fs::perms::group_read | fs::perms::others_read | fs::perms::group_exec | fs::perms::others_exec),
                  fs::perms::owner_all) << url;
        EXPECT_EQ(read_file(install_dir_ / "unreadable.dat"), "u") << url;
        // symlink_status looks at the link itself. A plain exists() follows it, and would miss a
        // link whose target is absent.
        EXPECT_FALSE(fs::exists(fs::symlink_status(install_dir_ / "link"))) << url;
        EXPECT_FALSE(fs::exists(fs::symlink_status(install_dir_ / "fifo"))) << url;
    }
}

// One way an install can fail. The members are filled by position in the table below, so adding
// one in the middle shifts the values after it.
struct FailureCase {
    std::string label;
    std::vector<ZipEntry> entries;
    ZipOptions options;
    std::string raw;  // served instead of a built archive when set
    // Right is the digest of the bytes as stored on the server, Wrong the digest of those bytes
    // plus one more, and None passes an empty string, so nothing is verified.
    enum class Digest { None, Right, Wrong } digest = Digest::None;
    // Holds the rule without its path, which the loop adds once the case has its file name.
    nlohmann::json knob;  // applied to the package path when not null
    // Compared with the whole error text, so a change of wording in the installer fails here too.
    std::string expected;
    bool partial_kept = false;  // the bytes that arrived wait for the next attempt
};

TEST_F(InstallPackage, EveryFailureKeepsTheEarlierInstall) {
    const std::string payload = random_bytes(300'000, 11);
    // A healthy package for cases where the fault lies in the transport, the digest or the
    // container. The random payload barely deflates, so cuts at 100,000 to 200,000 bytes fall well
    // before the central directory at the end.
    const std::vector<ZipEntry> good = {{EXE, "new"}, {"data.bin", payload, 8}};
    const std::string stopped = "The download stopped. Check your internet and try again.";
    // Which message appears depends on what notices the fault first. A cut archive without a
    // digest is unreadable, yet with a digest that does not match it is reported as a damaged
    // download. The two dropped connections differ only in the digest: with one, the 100,000 bytes
    // received are kept for resuming; without one, they are removed.
    const std::vector<FailureCase> cases = {
        {"bad crc", {{EXE, "new"}, {"data.bin", payload, 8, {}, false, 0x12345678}}, {}, "", FailureCase::Digest::None, nullptr, MSG_PACKAGE_DAMAGED},
        {"bad crc zstd", {{EXE, "new"}, {"data.bin", payload, 93, {}, false, 1}}, {}, "", FailureCase::Digest::None, nullptr, MSG_PACKAGE_DAMAGED},
        {"more data than declared", {{EXE, "new"}, {"data.bin", payload, 0, {}, false, {}, 1000}}, {}, "", FailureCase::Digest::None, nullptr, MSG_PACKAGE_DAMAGED},
        {"more data than declared deflate", {{EXE, "new"}, {"data.bin", payload, 8, {}, false, {}, 1000}}, {}, "", FailureCase::Digest::None, nullptr, MSG_PACKAGE_DAMAGED},
        {"truncated", good, {0, 200'000}, "", FailureCase::Digest::None, nullptr, MSG_PACKAGE_UNREADABLE},
        {"not a zip", {}, {}, random_bytes(5000, 2), FailureCase::Digest::None, nullptr, MSG_PACKAGE_UNREADABLE},
        {"empty file", {}, {}, std::string(), FailureCase::Digest::None, nullptr, MSG_PACKAGE_UNREADABLE},
        {"spanned", good, {1}, "", FailureCase::Digest::None, nullptr, MSG_PACKAGE_UNREADABLE},
        {"overlapping records", good, {0, {}, true}, "", FailureCase::Digest::None, nullptr, MSG_PACKAGE_UNREADABLE},
        {"encrypted", {{EXE, "new", 0, {}, false, {}, {}, true}}, {}, "", FailureCase::Digest::None, nullptr, MSG_PACKAGE_DAMAGED},
        {"unknown method", {{EXE, "new", 7}}, {}, "", FailureCase::Digest::None, nullptr, MSG_PACKAGE_DAMAGED},
        {"wrong digest", good, {}, "", FailureCase::Digest::Wrong, nullptr, MSG_DOWNLOAD_DAMAGED},
        {"truncated inside an entry, digest of the whole", good, {0, 150'000}, "", FailureCase::Digest::Wrong, nullptr, MSG_DOWNLOAD_DAMAGED},
        {"corrupted in transit", good, {}, "", FailureCase::Digest::Right, {{"wrong_digest", true}}, MSG_DOWNLOAD_DAMAGED},
        {"connection dropped", good, {}, "", FailureCase::Digest::Right, {{"drop_after", 100'000}}, stopped, true},
        {"connection dropped, unverified", good, {}, "", FailureCase::Digest::None, {{"drop_after", 100'000}}, stopped},
        {"not found", good, {}, "", FailureCase::Digest::None, {{"status", 404}},
         "The download failed (HTTP 404). Check your internet and try again."},
    };
    // A bomb: every entry claims 4 GiB, far more than the disk has; refused before writing.
    std::vector<ZipEntry> bomb = {{EXE, "new"}};
    // 0xFFFFFFFE is the largest size the 32-bit field can state, since 0xFFFFFFFF marks a Zip64
    // size. Two thousand such claims add up to about 8.6 TB, while the real data is one byte per
    // entry.
    for (int i = 0; i < 2000; ++i) bomb.push_back({"b" + std::to_string(i), "x", 0, {}, false, {}, 0xFFFFFFFEu});

    std::vector<FailureCase> all = cases;
    all.push_back({"declared sizes beyond free space", bomb, {}, "", FailureCase::Digest::None, nullptr, MSG_WRITE_FAILED});
    for (std::size_t i = 0; i < all.size(); ++i) {
        const FailureCase& c = all[i];
        seed_earlier_install();
        // The archive is built only if there are entries and no raw bytes. "empty file" has
        // neither, so the empty raw string is served as a file of zero bytes.
        const std::string bytes = c.raw.empty() && !c.entries.empty() ? test::build_zip(c.entries, c.options) : c.raw;
        const std::string name = "fail" + std::to_string(i) + ".zip";
        const std::string url = serve(name, bytes);
        // Clears the rule of the previous case before this one adds its own, if it has one.
        studio_->reset_knobs();
        if (!c.knob.is_null()) {
            nlohmann::json rule = c.knob;
            rule["path"] = "/pkg/" + name;
            studio_->knob(rule);
        }
        // For "corrupted in transit" the digest fits the stored file and the knob spoils the
        // transfer, so the mismatch arises on the way and not from the request.
        std::string sha = c.digest == FailureCase::Digest::Right   ? reference_sha256_hex(bytes)
                          : c.digest == FailureCase::Digest::Wrong ? reference_sha256_hex(bytes + "x")
                                                                   : "";
        OpResult r = install(url, sha);
        ASSERT_FALSE(r.ok()) << c.label;
        EXPECT_EQ(*r.error, c.expected) << c.label;
        expect_earlier_install_intact(c.label, c.partial_kept);
    }
}

// A package may lie in its local headers or bury a bomb behind a data descriptor. Until the digest
// has matched, the staging folder stays within a small multiple of the package; the central
// directory and the digest alone decide how the install ends.
TEST_F(InstallPackage, LyingLocalHeadersNeverDecideTheInstall) {
    // The entry holds a single byte. A size of 2^50 does not fit the 32-bit field of a local
    // header, so the claim set on the next line needs the 64-bit one.
    ZipEntry huge{"huge.pak", "x", 0, {}, false, {}, {}, false, false, true};
    huge.local_size = std::uint64_t{1} << 50;  // the directory says one byte
    const std::string lying = test::build_zip({{EXE, "new"}, huge});
    // 64 MiB, or 67,108,864 bytes, that deflate to a tiny fraction. A data descriptor puts the
    // sizes after the data, so the local header gives no warning of how much will come out.
    const std::string zeros(std::size_t{64} << 20, '\0');
    const std::string bomb = test::build_zip({{EXE, "new"}, {"bomb.pak", zeros, 8, {}, false, {}, {}, false, true}});
    const std::string other_crc =
        test::build_zip({{EXE, "new"}, {"huge.pak", "x", 0, {}, false, {}, {}, false, false, false, {}, 0x1234}});
    // The pointer supplies the bytes and also identifies the package: the loop compares it to
    // decide whether huge.pak should exist. An empty error means the install must succeed.
    struct Case {
        std::string label;
        const std::string* bytes;
        bool right_digest;
        std::optional<std::string> error;
    };
    // Order matters at the end: the last case has to install the bomb, because the check after the
    // loop reads bomb.pak from what that case left.
    const std::vector<Case> cases = {
        // The usual reader then decides, on the whole file and by its central directory.
        {"local header claims a petabyte, right digest", &lying, true, std::nullopt},
        {"local header claims a petabyte, wrong digest", &lying, false, MSG_DOWNLOAD_DAMAGED},
        {"local CRC-32 disagrees with the directory, right digest", &other_crc, true, std::nullopt},
        {"64 MiB of zeros behind a descriptor, wrong digest", &bomb, false, MSG_DOWNLOAD_DAMAGED},
        {"64 MiB of zeros behind a descriptor, right digest", &bomb, true, std::nullopt},
    };
    const fs::path staging = staging_dir_for(install_dir_);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        seed_earlier_install();
        const std::string url = serve("lying" + std::to_string(i) + ".zip", *c.bytes);
        std::atomic<bool> done{false};
        // Written by the watching thread alone, so loading it, taking the maximum and storing it
        // again cannot lose an update. The test reads it after the join.
        std::atomic<std::uintmax_t> most{0};
        // Samples the size of the staging folder every 2 ms while the install runs. It sees the
        // peak as sampled, so a shorter spike between two looks can go unnoticed.
        std::thread watch([&] {
            while (!done) {
                most = std::max<std::uintmax_t>(most, test::bytes_under(staging));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        const OpResult r = install(url, reference_sha256_hex(c.right_digest ? *c.bytes : *c.bytes + "x"));
        // Must be set before the join, since the watcher leaves its loop on this flag and nothing
        // else.
        done = true;
        watch.join();
        if (c.error) {
            ASSERT_FALSE(r.ok()) << c.label;
            EXPECT_EQ(*r.error, *c.error) << c.label;
            expect_earlier_install_intact(c.label);
            // The limit is 16 times the package plus 4 MiB. Deflate shrinks zeros by about a
            // thousand to one, which puts the bomb near 65 KB and its limit near 5 MiB, far below
            // the 64 MiB it would unpack to. Successful cases are not measured, since a matching
            // digest entitles the package to its full size.
            EXPECT_LE(most, 16 * c.bytes->size() + (std::uint64_t{4} << 20)) << c.label << ", a package of " << c.bytes->size();
        } else {
            // The streamed part is evaluated only if the assertion fails, so the error is not read
            // from a successful result.
            ASSERT_TRUE(r.ok()) << c.label << ": " << *r.error;
            EXPECT_EQ(installed_version_in(install_dir_, EXE), "2.0") << c.label;
            if (c.bytes == &lying || c.bytes == &other_crc) {
                EXPECT_EQ(read_file(install_dir_ / "huge.pak"), "x") << c.label;
            }
        }
    }
    // Looks at the install left by the last case. The size is enough here, without reading 64 MiB
    // back.
    EXPECT_EQ(fs::file_size(install_dir_ / "bomb.pak"), zeros.size());
}

// The unpacking runs on its own thread, behind the download by up to a few buffers. Whether it
// refuses bytes while the download goes on or the download breaks off while it still has bytes
// queued, it ends before the staging folder is removed, the earlier install stays, and the next
// attempt installs the whole package.
TEST_F(InstallPackage, TheUnpackingThreadEndsBeforeAFailureCleansUp) {
    std::string text;
    // Repetitive text of at least 6,000,000 bytes: a short stretch of download turns into a lot of
    // output, which keeps the unpacking busy.
    for (int i = 0; text.size() < 6'000'000; ++i) text += "record " + std::to_string(i) + " of the level data\n";
    // Random data hardly shrinks, so it adds about 3 MB to the transfer itself.
    const std::string noise = random_bytes(3'000'000, 21);
    const std::string stopped = "The download stopped. Check your internet and try again.";
    struct Case {
        std::string label;
        std::vector<ZipEntry> entries;
        nlohmann::json knob;
        std::string expected;
        bool partial_kept = false;
        bool resumes = false;  // the next attempt, against a well-behaved server, installs
        bool few_inodes = false;  // the games folder is a file system with room for 16 files
    };
    std::vector<ZipEntry> few_files = {{EXE, "new"}};
    // The small files come before the large entries, so the inodes run out early. Folders use
    // inodes as well: the seeded install alone takes five (game, its program, version.txt, saves
    // and slot1), so forty more files cannot fit into sixteen.
    for (int i = 0; i < 40; ++i) few_files.push_back({"f/" + std::to_string(i), "x"});
    few_files.push_back({"level.txt", text, 8});
    few_files.push_back({"noise.bin", noise});
    // Both cases keep the partial download, though for different reasons: one was stopped by the
    // unpacking, the other by the server. The second rule applies to one request only and cuts
    // after 3,500,000 bytes.
    const std::vector<Case> cases = {
        // The games disk has room for a few files only: the unpacking refuses while megabytes
        // are still to come.
        {"refused early in a slow download", few_files, {{"chunk_delay_ms", 20}}, MSG_WRITE_FAILED, true, false, true},
        {"cut while bytes wait to be unpacked",
         {{EXE, "new"}, {"level.txt", text, 8}, {"noise.bin", noise}, {"more.txt", text, 8}},
         {{"drop_after", 3'500'000}, {"times", 1}}, stopped, true, true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const fs::path games = install_dir_.parent_path();
        if (c.few_inodes) {
            fs::create_directories(games);
            // Mounting needs privileges that a test machine may not grant. In that case this one
            // case is skipped with a note and the other still runs.
            if (::mount("tmpfs", games.c_str(), "tmpfs", 0, "size=256m,nr_inodes=16") != 0) {
                std::cout << "skipped (cannot mount a small tmpfs here): " << c.label << "\n";
                continue;
            }
        }
        // Takes the small file system away on every way out of the loop body, including a failed
        // ASSERT, which returns from the test. It has to be gone before the fixture removes its
        // folders. MNT_DETACH detaches it even if something still has it in use.
        struct Unmount {
            const fs::path& at;
            bool mounted;
            ~Unmount() {
                if (mounted) ::umount2(at.c_str(), MNT_DETACH);
            }
        } unmount{games, c.few_inodes};
        // Comes after the mount, which would otherwise hide the seeded files beneath it.
        seed_earlier_install();
        const std::string zip = test::build_zip(c.entries);
        const std::string name = "threaded" + std::to_string(i) + ".zip";
        const std::string url = serve(name, zip);
        studio_->reset_knobs();
        // The check on body_bytes below takes the first logged request for this path, so the log
        // has to start empty.
        studio_->clear_requests();
        nlohmann::json rule = c.knob;
        rule["path"] = "/pkg/" + name;
        studio_->knob(rule);
        OpResult r = install(url, reference_sha256_hex(zip));
        ASSERT_FALSE(r.ok()) << c.label;
        EXPECT_EQ(*r.error, c.expected) << c.label;
        // The refusal reached the download: it stopped before the end.
        EXPECT_LT(studio_->requests_for("/pkg/" + name).at(0)["body_bytes"].get<std::uint64_t>(), zip.size()) << c.label;
        expect_earlier_install_intact(c.label, c.partial_kept);
        // The case on the small file system ends here: with the same few inodes a second attempt
        // would fail again.
        if (!c.resumes) continue;
        studio_->reset_knobs();
        // Uses the same digest as the failed attempt, and the files compared next lie on both
        // sides of the cut or behind it, so a wrongly joined partial would show.
        ASSERT_TRUE(install(url, reference_sha256_hex(zip)).ok()) << c.label;
        EXPECT_EQ(read_file(install_dir_ / "more.txt"), text) << c.label;
        EXPECT_EQ(read_file(install_dir_ / "noise.bin"), noise) << c.label;
        expect_no_leftovers(c.label);
    }
}

// A download cut in the middle of an entry is resumed by the next attempt. Whatever the server
// answers to that resumed request, bytes are only spliced onto a partial that is provably the
// same file; each bad answer either starts over and installs, or fails with the usual message
// while the earlier install stays; and an attempt against a well-behaved server then installs.
TEST_F(InstallPackage, ResumedDownloadsSurviveEveryBadAnswer) {
    const std::string payload = random_bytes(1'200'000, 17);
    // The program entry takes only a few dozen bytes, so data.bin begins near the start and the
    // cut at 500,000 falls inside its 1,200,000 bytes.
    const std::string zip = test::build_zip({{EXE, "new program"}, {"data.bin", payload}});
    const std::string url = serve("resume.zip", zip);
    const std::string sha = reference_sha256_hex(zip);
    const std::uint64_t size = zip.size(), cut = 500'000;  // inside data.bin
    const fs::path partial = appdata_.path() / "ZorbelOrvak" / "download.zip";
    const std::string stopped = "The download stopped. Check your internet and try again.";
    // Builds a Content-Range value with both ends inclusive. For the honest answer that is "bytes
    // 500000-(size-1)/size"; a total of "*" means unknown.
    auto content_range = [&](std::uint64_t first, std::uint64_t last, const std::string& total) {
        return "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + total;
    };
    // Describes the answer to the second request; the first is cut the same way for each case. An
    // empty expected text means that this second attempt must install.
    struct Case {
        std::string label;
        nlohmann::json knob;  // for the resumed request only
        std::string expected;  // empty: installs
        bool partial_kept = false;
        bool spoil_partial = false;  // the kept bytes are not the package's
    };
    // The bad headers are close to right on purpose. "From the wrong place" announces 0 to
    // size-1-cut, which is exactly size-cut bytes, so the length fits and just the start is wrong.
    // "Larger than announced" states a total one byte short and drops the length header, so the
    // surplus shows up only as data arrives. A server error or another cut leaves the partial
    // usable, while a damaged result discards it.
    const std::vector<Case> cases = {
        {"well-behaved server", nlohmann::json::object(), ""},
        {"server ignores Range", {{"ignore_range", true}}, ""},
        {"200 to If-Range with a new validator", {{"ignore_range", true}, {"headers", {{"ETag", "\"v2\""}}}}, ""},
        {"206 with a different ETag", {{"headers", {{"ETag", "\"other\""}}}}, ""},
        {"206 without an ETag", {{"headers", {{"ETag", ""}}}}, ""},
        {"Content-Range from the wrong place", {{"headers", {{"Content-Range", content_range(0, size - 1 - cut, std::to_string(size))}}}}, ""},
        {"Content-Range with an unknown total", {{"headers", {{"Content-Range", content_range(cut, size - 1, "*")}}}}, ""},
        {"Content-Range that is not one", {{"headers", {{"Content-Range", "bytes oops"}}}}, ""},
        {"range refused", {{"status", 416}}, ""},
        {"package larger than announced",
         {{"no_length", true}, {"headers", {{"Content-Range", content_range(cut, size - 2, std::to_string(size - 1))}}}},
         MSG_DOWNLOAD_DAMAGED},
        {"server error", {{"status", 500}}, "The download failed (HTTP 500). Check your internet and try again.", true},
        {"cut again", {{"drop_after", 1000}}, stopped, true},
        {"kept bytes spoiled", nlohmann::json::object(), MSG_DOWNLOAD_DAMAGED, false, true},
    };
    for (const Case& c : cases) {
        seed_earlier_install();
        studio_->reset_knobs();
        // Limited to one request, so the cut hits the first attempt and not the one that resumes.
        studio_->knob({{"path", "/pkg/resume.zip"}, {"drop_after", cut}, {"times", 1}});
        OpResult first = install(url, sha);
        ASSERT_FALSE(first.ok()) << c.label;
        EXPECT_EQ(*first.error, stopped) << c.label;
        expect_earlier_install_intact(c.label + ", after the cut", true);
        // The partial must hold exactly the bytes sent, because its length becomes the start of
        // the next range.
        ASSERT_EQ(fs::file_size(partial), cut) << c.label;
        // The length stays at 500,000, so the resumed request looks perfectly normal and the
        // digest of the joined file is what reveals the change.
        if (c.spoil_partial) write_file(partial, std::string(cut, 'x'));

        // Drops the first attempt from the log, which makes requests[0] below the resumed one.
        studio_->clear_requests();
        if (!c.knob.empty()) {
            nlohmann::json rule = c.knob;
            rule["path"] = "/pkg/resume.zip";
            // A download that starts over sends another request. With the rule used up, that one
            // gets an ordinary answer.
            rule["times"] = 1;
            studio_->knob(rule);
        }
        OpResult resumed = install(url, sha);
        const auto requests = studio_->requests_for("/pkg/resume.zip");
        ASSERT_FALSE(requests.empty()) << c.label;
        // Checked for every case: the client asks for "bytes=500000-" before it can know how the
        // server will answer.
        EXPECT_EQ(requests[0]["headers"].value("range", ""), "bytes=" + std::to_string(cut) + "-") << c.label;
        if (c.expected.empty()) {
            ASSERT_TRUE(resumed.ok()) << c.label << ": " << *resumed.error;
            EXPECT_EQ(read_file(install_dir_ / "data.bin"), payload) << c.label;
            EXPECT_EQ(installed_version_in(install_dir_, EXE), "2.0") << c.label;
            expect_no_leftovers(c.label);
            // Only the well-behaved answer spares the bytes already held.
            std::uint64_t sent = 0;
            // Added up over all requests, so a hidden extra download would be counted as well.
            for (const auto& r : requests) sent += r["body_bytes"].get<std::uint64_t>();
            if (c.knob.empty()) {
                EXPECT_EQ(sent, size - cut) << c.label;
            }
            // A good partial answer ends with 206 and the missing bytes. In the other installing
            // cases the last answer is a 200 with the whole file, whether the server sent it at
            // once or after a second request.
            EXPECT_EQ(requests.back()["status"], c.knob.empty() ? 206 : 200) << c.label;
            EXPECT_EQ(requests.back()["body_bytes"], c.knob.empty() ? size - cut : size) << c.label;
            continue;
        }
        ASSERT_FALSE(resumed.ok()) << c.label;
        EXPECT_EQ(*resumed.error, c.expected) << c.label;
        expect_earlier_install_intact(c.label, c.partial_kept);

        studio_->reset_knobs();
        // Run after both kinds of failure: where the partial was kept and where it was dropped,
        // the next plain attempt has to succeed.
        OpResult later = install(url, sha);
        ASSERT_TRUE(later.ok()) << c.label << ", later: " << *later.error;
        EXPECT_EQ(read_file(install_dir_ / "data.bin"), payload) << c.label;
        expect_no_leftovers(c.label + ", later");
    }
}

// Every file tree here is the one extract_zip makes of the same package, whether the install
// unpacked it while it arrived or had to unpack the finished file.
TEST_F(InstallPackage, StreamedInstallsEndAsTheUsualUnpacking) {
    std::string text;
    for (int i = 0; text.size() < 300'000; ++i) text += "line " + std::to_string(i) + "\n";
    // Mixes the three methods, a folder entry, an empty file, Unix modes, a name in code page 437
    // and two names that must be skipped. The program already has mode 0755 here, so making it
    // executable adds no difference between the two trees.
    const std::vector<ZipEntry> base = {
        {EXE, "#!/bin/sh\n", 0, 0100755}, {"data/", ""}, {"data/text.txt", text, 8},
        {"data/noise.bin", random_bytes(200'000, 4)}, {"data/both.zst", text + "z", 93}, {"data/empty", "", 8},
        {"tool.sh", "#!/bin/sh\n", 8, 0100750}, {"caf\x82.txt", "cp437"}, {"../evil.txt", "bad"}, {"aux.txt", "bad", 8},
    };
    std::vector<ZipEntry> described = base, wide = base, renamed = base;
    // Limited to compressed entries, whose data marks its own end. A stored entry with a
    // descriptor cannot be followed in the stream, which the mode test above covers.
    for (ZipEntry& e : described) e.data_descriptor = e.method != 0;
    for (ZipEntry& e : wide) e.zip64 = true;
    // Index 2 is data/text.txt. Only the local header gets the other name.
    renamed[2].local_name = "data/other.txt";  // followed by nobody: the directory's name counts
    struct Case {
        std::string label;
        std::vector<ZipEntry> entries;
    };
    const std::vector<Case> cases = {
        {"sizes in the local headers", base},
        {"data descriptors", described},
        {"Zip64 sizes", wide},
        {"local name differs", renamed},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string zip = test::build_zip(c.entries);
        // Kept outside the games folder, where the final check allows nothing but the game itself.
        const fs::path usual = appdata_.path() / "usual";
        // Clears the tree of the previous case, whose files could otherwise hide one that is
        // missing now.
        fs::remove_all(usual);
        fs::create_directories(usual);
        write_file(appdata_.path() / "usual.zip", zip);
        ASSERT_TRUE(extract_zip(appdata_.path() / "usual.zip", usual).ok()) << c.label;
        // extract_zip unpacks the package and nothing more; the version file is written by the
        // install, so it is added by hand to make the trees comparable.
        write_file(usual / "version.txt", "2.0");

        seed_earlier_install();
        ASSERT_TRUE(install(serve("same" + std::to_string(i) + ".zip", zip), reference_sha256_hex(zip)).ok()) << c.label;
        // Maps each relative path to "dir" or to the mode followed by the content. The map sorts
        // by path, so the order in which the file system lists entries does not matter. Folder
        // modes are not compared.
        auto listing = [](const fs::path& root) {
            std::map<std::string, std::string> out;
            for (const auto& e : fs::recursive_directory_iterator(root)) {
                const auto mode = static_cast<unsigned>(fs::symlink_status(e.path()).permissions());
                out[fs::relative(e.path(), root).string()] =
                    e.is_directory() ? "dir" : std::to_string(mode) + " " + read_file(e.path());
            }
            return out;
        };
        EXPECT_EQ(listing(install_dir_), listing(usual)) << c.label;
        expect_no_leftovers(c.label);
    }
}

// The files of a package appear while its last bytes are still on the way.
TEST_F(InstallPackage, UnpacksWhileDownloading) {
    const std::string first = random_bytes(300'000, 6);
    const std::string zip = test::build_zip({{EXE, "new program"}, {"first.pak", first}, {"last.pak", random_bytes(1'500'000, 7)}});
    const std::string url = serve("slow.zip", zip);
    // The delay between chunks stretches the transfer, which gives the polling below time to look
    // at the staging folder.
    studio_->knob({{"path", "/pkg/slow.zip"}, {"chunk_delay_ms", 150}});
    studio_->clear_requests();
    std::atomic<bool> done{false};
    // The install blocks until it is finished, so it runs on its own thread while the test watches
    // from outside.
    std::thread installer([&] {
        EXPECT_TRUE(install(url, reference_sha256_hex(zip)).ok());
        done = true;
    });
    // The path is in the staging folder, which can only be seen before the swap.
    const fs::path early = staging_dir_for(install_dir_) / "first.pak";
    std::uint64_t sent_when_seen = 0;
    bool seen = false;
    // Polls for at most 600 times 20 ms, about 12 seconds, and stops early once the install ends
    // or the file is complete.
    for (int i = 0; i < 600 && !done && !seen; ++i) {
        // The file can exist while it is still being written, so the content has to match as well.
        if (fs::exists(early) && read_file(early) == first) {
            seen = true;
            // Read at the moment of the sighting; after the join the figure would be the whole
            // package and prove nothing.
            sent_when_seen = studio_->requests_for("/pkg/slow.zip").at(0)["body_bytes"].get<std::uint64_t>();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // Joined before the first ASSERT: returning from the test with a joinable thread would end the
    // process.
    installer.join();
    ASSERT_TRUE(seen) << "first.pak never appeared before the install ended";
    EXPECT_LT(sent_when_seen, zip.size());
    EXPECT_EQ(read_file(install_dir_ / "first.pak"), first);
}

// A package is not refused for lacking the program. The version file is written, but the version
// reads as empty because the program is not there.
TEST_F(InstallPackage, PackageWithoutProgramInstallsButReadsAsNotInstalled) {
    ASSERT_TRUE(install(serve("noexe.zip", test::build_zip({{"readme.txt", "hi"}})), "", "4.2").ok());
    EXPECT_EQ(read_file(install_dir_ / "version.txt"), "4.2");
    EXPECT_EQ(installed_version_in(install_dir_, EXE), "");
}

// With the usual limit of 255 bytes for a name, 248 characters plus "_new" make 252 and fit, while
// "_previous" makes 257 and does not. The swap therefore fails at its first move, with the old
// folder still in place.
TEST_F(InstallPackage, SwapThatCannotMoveTheOldFolderAsideKeepsIt) {
    // A name just short enough for "_new" but too long for the folder put aside.
    install_dir_ = install_dir_.parent_path() / std::string(248, 'g');
    write_file(install_dir_ / EXE, "old program");
    write_file(install_dir_ / "version.txt", "1.0");
    OpResult r = install(serve("swap.zip", test::build_zip({{EXE, "new"}})));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(*r.error, MSG_SWAP_FAILED);
    EXPECT_EQ(installed_version_in(install_dir_, EXE), "1.0");
    EXPECT_EQ(read_file(install_dir_ / EXE), "old program");
    // No digest was given, so the unpacked files count as unverified and are removed. The next
    // test gives one and finds them kept.
    EXPECT_FALSE(fs::exists(staging_dir_for(install_dir_)));
}

// A swap refused (on Windows, a file held past the retries) costs no second download: the verified
// files wait beside the game for the next attempt at that version, and only for that version.
TEST_F(InstallPackage, AFailedSwapKeepsTheVerifiedFilesForTheNextAttempt) {
    // Long enough a name that the earlier install cannot be put aside, short enough for the rest.
    install_dir_ = install_dir_.parent_path() / std::string(247, 'g');
    // The name has 247 characters: with "_new.ok" it reaches 254 and the note can be written, but
    // "_previous" makes 256 and the swap is refused.
    const fs::path staging = staging_dir_for(install_dir_);
    write_file(install_dir_ / EXE, "old program");
    write_file(install_dir_ / "version.txt", "1.0");
    const std::string first = test::build_zip({{EXE, "new"}, {"data.bin", random_bytes(200'000, 5), 8}});
    const std::string second = test::build_zip({{EXE, "newer"}});
    const std::string first_url = serve("kept1.zip", first), second_url = serve("kept2.zip", second);
    studio_->clear_requests();
    // Counts requests since the log was last cleared, which is how the test tells a reused staging
    // folder from a second download.
    auto downloads = [&](const char* name) { return studio_->requests_for(std::string("/pkg/") + name).size(); };

    // The first round downloads and fails at the swap, the second fails at the same place from the
    // files that waited. The count stays at one in both.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        OpResult r = install(first_url, reference_sha256_hex(first), "2.0");
        ASSERT_FALSE(r.ok()) << attempt;
        EXPECT_EQ(*r.error, MSG_SWAP_FAILED) << attempt;
        EXPECT_EQ(read_file(install_dir_ / EXE), "old program") << attempt;
        EXPECT_EQ(read_file(staging / EXE), "new") << attempt;
        EXPECT_EQ(downloads("kept1.zip"), 1u) << "attempt " << attempt << " downloaded again";
    }
    // Another version is downloaded, never taken from what waits.
    ASSERT_FALSE(install(second_url, reference_sha256_hex(second), "3.0").ok());
    // A request was made although files for 2.0 were waiting, and the staging folder then holds
    // the newer program.
    EXPECT_EQ(downloads("kept2.zip"), 1u);
    EXPECT_EQ(read_file(staging / EXE), "newer");

    // Once the obstacle is gone the waiting files go in, still without a download.
    remove_game_folder(install_dir_);
    // With the old folder removed there is nothing to put aside, so the name that was too long is
    // no longer needed.
    ASSERT_TRUE(install(second_url, reference_sha256_hex(second), "3.0").ok());
    EXPECT_EQ(downloads("kept2.zip"), 1u);
    EXPECT_EQ(installed_version_in(install_dir_, EXE), "3.0");
    EXPECT_EQ(read_file(install_dir_ / EXE), "newer");
    std::vector<fs::path> beside;
    for (const auto& e : fs::directory_iterator(install_dir_.parent_path())) beside.push_back(e.path());
    EXPECT_EQ(beside, std::vector<fs::path>{install_dir_}) << "the note or the staging folder stayed";
}

// At start-up a staging folder is what an interrupted install left, unless its note says it was
// verified and complete.
TEST_F(InstallPackage, StartUpKeepsOnlyAStagingFolderMarkedVerified) {
    const fs::path dir = game_install_dir("orvak");
    const fs::path staging = staging_dir_for(dir);
    // The note sits beside the staging folder, not in it, so it does not become part of the game
    // after the swap.
    const fs::path note = dir.parent_path() / (dir.filename().string() + "_new.ok");
    const struct {
        const char* label;
        bool staged, noted, staging_kept, note_kept;
    } cases[] = {
        {"verified, kept", true, true, true, true},
        {"half written, removed", true, false, false, false},
        {"a note alone is stale", false, true, false, false},
    };
    // The fourth combination, neither folder nor note, is left out because there is nothing to
    // recover.
    for (const auto& c : cases) {
        if (c.staged) write_file(staging / EXE, "new");
        if (c.noted) write_file(note, "abc\n2.0\n");
        recover_interrupted_swaps();
        EXPECT_EQ(fs::exists(staging), c.staging_kept) << c.label;
        EXPECT_EQ(fs::exists(note), c.note_kept) << c.label;
        // The verified case leaves both behind, and they would change the starting point of the
        // next one.
        fs::remove_all(staging);
        fs::remove(note);
    }
}

TEST_F(InstallPackage, InterruptedEarlierSwapIsRestoredFirst) {
    // The earlier install sits aside and nothing is in place: a crash between the two moves.
    const fs::path aside = install_dir_.parent_path() / "game_previous";
    // install_dir_ itself is deliberately not created, which is the state between moving the old
    // folder out and moving the new one in.
    write_file(aside / EXE, "old");
    ASSERT_TRUE(install(serve("after_crash.zip", test::build_zip({{EXE, "new"}}))).ok());
    EXPECT_EQ(read_file(install_dir_ / EXE), "new");
    // The old copy must not linger: it is put back first and then replaced like an ordinary
    // earlier install.
    EXPECT_FALSE(fs::exists(aside));
}

// The version counts only together with the program file, and surrounding spaces and line ends are
// dropped.
TEST(InstalledVersion, ReadsTrimmedVersionOnlyWithProgram) {
    TempDir dir;
    struct Case {
        // No value means there is no file, an empty string means an empty file; both read as no
        // version.
        std::optional<std::string> version_file;
        bool has_program;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"3.2.1", true, "3.2.1"},   {"3.2.1\n", true, "3.2.1"}, {"  3.2.1\r\n", true, "3.2.1"},
        {"3.2.1", false, ""},       {std::nullopt, true, ""},   {"", true, ""},
    };
    for (const Case& c : cases) {
        // Starts from an empty folder, or the version file and program of the previous case would
        // still be there.
        fs::remove_all(dir / "g");
        fs::create_directories(dir / "g");
        if (c.version_file) write_file(dir / "g" / "version.txt", *c.version_file);
        if (c.has_program) write_file(dir / "g" / "Prog.exe", "x");
        EXPECT_EQ(installed_version_in(dir / "g", "Prog.exe"), c.expected);
    }
}

TEST(InstalledVersion, AnExeNameThatLeavesTheGameFolderNeverCountsAsInstalled) {
    TempDir dir;
    // Two levels deep, so "../../outside" leads exactly to the file written below in the temporary
    // folder.
    const fs::path game = dir / "games/g";
    write_file(game / "version.txt", "3.2.1");
    write_file(game / "Prog.exe", "x");
    fs::create_directories(game / "sub");
    // The file really exists, so an empty version for it comes from the path being refused and not
    // from a missing program. The same holds for "../g/Prog.exe".
    write_file(dir / "outside", "x");
    const std::string outside = (dir / "outside").string();
    struct Case {
        std::string exe;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"Prog.exe", "3.2.1"},
        {outside, ""},                         // absolute
        {"../../outside", ""},                 // steps out of the folder
        {"../g/Prog.exe", ""},                 // even back into it
        {"sub", ""},                           // a folder
        {"version.txt/..", ""},
        {"", ""},
        {".", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(installed_version_in(game, c.exe), c.expected) << c.exe;
}

TEST(InstalledVersion, AVersionFileWithControlCharactersReadsClean) {
    TempDir dir;
    // Holds an escape character and U+202E, which reverses the text direction on display. Only
    // those two and the line end are dropped: "[1m" consists of ordinary characters and stays,
    // which gives "3.2[1m.1".
    write_file(dir / "g/version.txt", "3.2\x1b[1m\u202e.1\n");
    write_file(dir / "g/Prog.exe", "x");
    EXPECT_EQ(installed_version_in(dir / "g", "Prog.exe"), "3.2[1m.1");
}

// A trailing slash must not yield an empty name, which would put "_new" inside the game folder.
// The root has no name of its own, so "app" takes its place.
TEST(StagingFolder, SiblingNamedAfterInstallFolder) {
    EXPECT_EQ(staging_dir_for("/x/ZorbelGames/game"), fs::path("/x/ZorbelGames/game_new"));
    EXPECT_EQ(staging_dir_for("/x/ZorbelGames/drenn/"), fs::path("/x/ZorbelGames/drenn_new"));
    EXPECT_EQ(staging_dir_for("/"), fs::path("/app_new"));
}

// Runs the job as the launcher would: it works in the background and reports through a channel,
// with progress messages first and one final result.
TEST_F(InstallPackage, GameJobPostsProgressThenInstalled) {
    TempDir games;
    // Changes a setting for the whole process, so it has to be put back before the test can
    // return.
    set_install_root(games.path().string());
    const std::string zip = test::build_zip({{"ZorbelDrenn.exe", random_bytes(900'000, 5)}});
    // Held by shared pointer because the job posts from the background while this test drains it.
    auto tx = std::make_shared<ResultsChannel>();
    start_game_install_job(tx, {"drenn", serve("drenn.zip", zip), reference_sha256_hex(zip), "0.9", ""});

    std::vector<BgResult> got;
    // Waits until the newest message is the final one, for at most 600 times 100 ms, about a
    // minute. Messages are moved out in order, so front() and back() are the first and last
    // posted.
    for (int i = 0; i < 600 && (got.empty() || !std::holds_alternative<msg::GameInstalled>(got.back())); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (auto& m : tx->drain()) got.push_back(std::move(m));
    }
    // Placed before the assertions: a failed ASSERT returns at once and would leave later tests
    // with this folder as their root.
    set_install_root("");
    ASSERT_FALSE(got.empty());
    ASSERT_TRUE(std::holds_alternative<msg::GameInstalled>(got.back()));
    const auto& done = std::get<msg::GameInstalled>(got.back());
    EXPECT_EQ(done.game_id, "drenn");
    EXPECT_TRUE(done.result.ok()) << done.result.error.value_or("");
    ASSERT_TRUE(std::holds_alternative<msg::GameDownloadProgress>(got.front()));
    EXPECT_GT(std::get<msg::GameDownloadProgress>(got.front()).progress.downloaded, 0u);
    const fs::path dir = games.path() / "ZorbelGames" / "drenn";
    EXPECT_EQ(installed_version_in(dir, "ZorbelDrenn.exe"), "0.9");
    EXPECT_NE(fs::status(dir / "ZorbelDrenn.exe").permissions() & fs::perms::owner_exec, fs::perms::none);
}

// The folder is checked twice, before the download and again right before the swap, since a
// program can be started in between. The cases cover both moments.
TEST_F(InstallPackage, NeverSwapsAFolderThatAProgramRunsFrom) {
    using By = test::FolderHolder::By;
    // One of the two optional members is set in each case and decides both when the holder starts
    // and which of the two checks refuses.
    struct Case {
        const char* label;
        std::optional<By> held_from_start;
        std::optional<By> held_once_downloading;  // started after the first check, before the swap
        const char* held_folder;                  // below the install folder ("" = the folder itself)
    };
    const std::vector<Case> cases = {
        {"working folder inside", By::WorkingFolder, std::nullopt, ""},
        {"working folder in a sub folder", By::WorkingFolder, std::nullopt, "saves"},
        {"program inside", By::Program, std::nullopt, ""},
        {"started while the package downloads", std::nullopt, By::WorkingFolder, ""},
    };
    const std::string zip = test::build_zip({{EXE, "new program"}, {"data/big.pak", random_bytes(600'000, 9)}});
    const std::string url = serve("held.zip", zip);
    for (const Case& c : cases) {
        seed_earlier_install();
        const fs::path held = install_dir_ / c.held_folder;
        std::optional<test::FolderHolder> holder;
        if (c.held_from_start) holder.emplace(held, *c.held_from_start);
        PackageRequest req{install_dir_, "download.zip", url, reference_sha256_hex(zip), "2.0", EXE};
        int checks = 0;
        // The callback is supplied by the caller and counted here, so the count tells how far the
        // install got.
        req.folder_in_use = [&] {
            ++checks;
            return process_runs_inside(install_dir_);
        };
        // Progress is reported while the download runs, after the first check has passed. It can
        // be called repeatedly, hence the test for an existing holder.
        const OpResult r = install_package(req, [&](auto, auto) {
            if (c.held_once_downloading && !holder) holder.emplace(held, *c.held_once_downloading);
        });
        // If the helper program did not start, nothing held the folder and the rest of the case
        // would prove nothing.
        ASSERT_TRUE(holder && holder->started()) << c.label;
        ASSERT_FALSE(r.ok()) << c.label;
        EXPECT_EQ(*r.error, MSG_SWAP_FAILED) << c.label;
        // One check means no time was spent on a download; two mean the package was fetched and
        // the swap was then refused.
        EXPECT_EQ(checks, c.held_from_start ? 1 : 2) << c.label << ": refused before the download, or right before the swap";
        EXPECT_EQ(read_file(install_dir_ / EXE), "old program") << c.label;
        if (c.held_once_downloading) {
            // Refused at the swap: the verified files wait beside the game for the next attempt.
            EXPECT_EQ(installed_version_in(install_dir_, EXE), "1.0") << c.label;
            EXPECT_EQ(read_file(install_dir_ / "saves" / "slot1"), "progress") << c.label;
            EXPECT_TRUE(fs::exists(staging_dir_for(install_dir_))) << c.label;
        } else {
            expect_earlier_install_intact(c.label);
        }
        // The holder has to stop before the next case seeds the same folder. Removing a file that
        // does not exist is no error, so the next line suits the cases that left none.
        holder.reset();
        fs::remove(install_dir_ / "held_by_program");
    }

    // Nothing runs from it any more (a program in the games folder beside it does not count).
    test::FolderHolder beside(install_dir_.parent_path(), By::WorkingFolder);
    ASSERT_TRUE(beside.started());
    PackageRequest req{install_dir_, "download.zip", url, reference_sha256_hex(zip), "2.0", EXE};
    req.folder_in_use = [&] { return process_runs_inside(install_dir_); };
    ASSERT_TRUE(install_package(req, [](auto, auto) {}).ok());
    EXPECT_EQ(read_file(install_dir_ / EXE), "new program");
}

// A folder counts as in use if a program runs from it or from somewhere below it. The holder sits
// in game/sub, so game, sub and the temporary folder above them are all in use.
TEST(ProcessRunsInside, OnlyFoldersAProgramRunsFrom) {
    TempDir dir;
    fs::create_directories(dir / "game" / "sub");
    fs::create_directories(dir / "game2");
    fs::create_directory_symlink(dir / "game", dir / "link");
    test::FolderHolder holder(dir / "game" / "sub", test::FolderHolder::By::WorkingFolder);
    ASSERT_TRUE(holder.started());
    EXPECT_TRUE(process_runs_inside(dir / "game"));
    EXPECT_TRUE(process_runs_inside(dir / "game" / "sub"));
    EXPECT_TRUE(process_runs_inside(dir / "link")) << "a link to the folder is the folder";
    EXPECT_TRUE(process_runs_inside(dir.path()));
    // A comparison of plain text prefixes would take game2 for a part of game; whole path
    // components have to be compared.
    EXPECT_FALSE(process_runs_inside(dir / "game2")) << "a sibling whose name starts the same";
    // A folder that does not exist gives a plain no and not an error.
    EXPECT_FALSE(process_runs_inside(dir / "missing"));
    // The answer follows the running programs at the time of the call and is not remembered from
    // the checks above.
    holder.stop();
    EXPECT_FALSE(process_runs_inside(dir / "game"));
}

}  // namespace
}  // namespace zorbel
