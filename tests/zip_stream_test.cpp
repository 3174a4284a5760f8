// The streaming unpacker against the usual one on the same real ZIP files: whatever it unpacks
// while the bytes arrive must end as the very tree extract_zip makes, and whatever it cannot
// follow it must leave to extract_zip.
#ifndef _WIN32
#include <sys/mount.h>
#include <sys/statvfs.h>
#endif

#include <algorithm>
#include <cstdint>
#include <iostream>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/utf8_text.hpp"
#include "core/zip/observer_thread.hpp"
#include "core/zip/zip_extract.hpp"
#include "core/zip/zip_stream.hpp"
#include "support/dev_studio.hpp"
#include "support/test_files.hpp"
#include "support/zip_builder.hpp"

namespace zorbel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::ZipEntry;
using test::random_bytes;
using test::read_file;
using test::bytes_under;
using test::write_file;

// Every path under `root` (as UTF-8) with what it is: "dir", or "file <mode> <content>".
std::map<std::string, std::string> tree_of(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = path_to_utf8(fs::relative(e.path(), root));
        const fs::file_status st = e.symlink_status();
        if (fs::is_directory(st)) {
            out[rel] = "dir";
        } else {
            const auto mode = static_cast<unsigned>(st.permissions()) & 07777;
            out[rel] = (fs::is_regular_file(st) ? "file " : "other ") + std::to_string(mode) + " " + read_file(e.path());
        }
    }
    return out;
}

struct Streamed {
    bool followed = false;
    std::map<std::string, std::string> tree;
};

// Feeds `zip` in pieces of `piece` bytes, then finishes against the same bytes on disk.
Streamed stream(const std::string& zip, std::size_t piece, const TempDir& dir) {
    const fs::path archive = dir / "package.zip";
    const fs::path dest = dir / "out" / "game_new";
    fs::remove_all(dir / "out");
    fs::create_directories(dest);
    write_file(archive, zip);
    ZipStreamUnpacker unpacker(dest);
    for (std::size_t at = 0; at < zip.size(); at += piece)
        EXPECT_TRUE(unpacker.take(std::string_view(zip).substr(at, piece)));
    Streamed out;
    out.followed = unpacker.finish(archive);
    out.tree = tree_of(dest);
    // Nothing lands beside the folder.
    for (const auto& e : fs::directory_iterator(dir / "out")) EXPECT_EQ(e.path(), dest);
    return out;
}

std::map<std::string, std::string> extracted(const std::string& zip, const TempDir& dir, OpResult* result = nullptr) {
    const fs::path archive = dir / "usual.zip";
    const fs::path dest = dir / "usual" / "game_new";
    fs::remove_all(dir / "usual");
    fs::create_directories(dest);
    write_file(archive, zip);
    OpResult r = extract_zip(archive, dest);
    if (result) *result = r;
    return tree_of(dest);
}

const std::string TEXT = [] {
    std::string s;
    for (int i = 0; s.size() < 400'000; ++i) s += "line " + std::to_string(i) + " of the patch notes\n";
    return s;
}();
const std::string NOISE = random_bytes(300'000, 8);

std::vector<ZipEntry> mixed_package() {
    return {
        {"game.bin", "#!/bin/sh\n", 0, 0100755},
        {"data/", ""},
        {"data/text.txt", TEXT, 8},
        {"data/noise.bin", NOISE, 0},
        {"data/packed.zst", TEXT + NOISE, 93},
        {"data/empty.txt", "", 8},
        {"data/secret.cfg", "k", 0, 0100600},
        // Modes a player's account could not read back, or that would open the file to others.
        {"data/unreadable.dat", "u", 0, 0100000},
        {"data/write-only.dat", "w", 8, 0100200},
        {"data/setuid.bin", "s", 0, 0104777},
        {"data/sticky.dat", "t", 0, 0101666},
        {"caf\x82.txt", "cp437", 0},
        {"\xC3\xA9t\xC3\xA9.txt", "utf8", 8, {}, true},
        {"/abs/file.txt", "abs", 0},
        {"dir/./one", "1", 0},
        {"dir/sub/../two", "2", 8},
        {"../evil.txt", "bad", 0},
        {"aux.txt", "bad", 8},
        {"readme.", "bad", 93},
        {"ok/../../../up.txt", "bad", 0},
    };
}

TEST(ZipStream, FollowedPackagesEndAsTheUsualTree) {
    struct Case {
        std::string label;
        std::vector<ZipEntry> entries;
    };
    std::vector<ZipEntry> described = mixed_package();
    for (ZipEntry& e : described)
        if (e.method != 0) e.data_descriptor = true;
    std::vector<ZipEntry> wide = described;
    for (ZipEntry& e : wide) e.zip64 = true;
    // Deflate data too large to be unpacked whole, or planted with descriptor signatures (which
    // incompressible data keeps as they are), streams instead; the entries after it are unaffected.
    std::string planted = random_bytes(600'000, 9);
    for (std::size_t at = 0; at + 4 < planted.size(); at += 5000) planted.replace(at, 4, "PK\x07\x08");
    const std::string big_noise = random_bytes(5'000'000, 10);
    const std::string zeros(20'000'000, 'z');
    std::vector<ZipEntry> large;
    for (const bool descriptor : {true, false}) {
        for (const auto& [name, data] : {std::pair{"planted", &std::as_const(planted)}, std::pair{"noise", &big_noise}, std::pair{"zeros", &zeros}})
            large.push_back({std::string(descriptor ? "d/" : "s/") + name, *data, 8, {}, false, {}, {}, false, descriptor});
        large.push_back({std::string(descriptor ? "d/" : "s/") + "small", TEXT, 8, {}, false, {}, {}, false, descriptor});
    }
    const std::vector<Case> cases = {
        {"sizes in the local headers", mixed_package()},
        {"compressed entries with data descriptors", described},
        {"Zip64 sizes", wide},
        {"large or planted deflate data", large},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string zip = test::build_zip(c.entries);
        OpResult usual_result;
        const auto usual = extracted(zip, dir, &usual_result);
        ASSERT_TRUE(usual_result.ok()) << c.label << ": " << *usual_result.error;
        for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, zip.size() + 1}) {
            if (piece < 4096 && zip.size() > 2'000'000) continue;
            const Streamed got = stream(zip, piece, dir);
            EXPECT_TRUE(got.followed) << c.label << ", pieces of " << piece;
            EXPECT_EQ(got.tree, usual) << c.label << ", pieces of " << piece;
        }
    }
}

// Anything the stream cannot vouch for is left to the usual unpacking, which then decides.
TEST(ZipStream, WhatTheStreamCannotVouchForIsLeftToTheUsualPath) {
    const std::string payload = random_bytes(50'000, 3);
    struct Case {
        std::string label;
        std::vector<ZipEntry> entries;
        std::string prefix;  // bytes before the first header
    };
    const std::vector<Case> cases = {
        {"stored data sized by a descriptor", {{"a.bin", payload, 0, {}, false, {}, {}, false, true}}, ""},
        {"local name differs", {{"a.bin", payload, 8, {}, false, {}, {}, false, false, false, "b.bin"}}, ""},
        {"local CRC differs", {{"a.bin", payload, 0, {}, false, {}, {}, false, false, false, {}, 0x1234}}, ""},
        {"wrong CRC everywhere", {{"a.bin", payload, 8, {}, false, 0x1234}}, ""},
        {"more data than declared", {{"a.bin", payload, 0, {}, false, {}, 1000}}, ""},
        {"one name twice", {{"a.bin", "first"}, {"a.bin", "second"}}, ""},
        {"a link", {{"link", "/etc/passwd", 0, 0120777}}, ""},
        {"a folder by its mode alone", {{"folder", "", 0, 040755}}, ""},
        {"encrypted", {{"a.bin", payload, 0, {}, false, {}, {}, true}}, ""},
        {"unknown method", {{"a.bin", payload, 7}}, ""},
        {"bytes before the first header", {{"a.bin", payload}}, "MZ stub"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string zip = c.prefix + test::build_zip(c.entries);
        for (std::size_t piece : {std::size_t{3}, zip.size()}) {
            EXPECT_FALSE(stream(zip, piece, dir).followed) << c.label << ", pieces of " << piece;
        }
    }
    // A package cut short never reaches its directory; one without entries the usual reader refuses.
    EXPECT_FALSE(stream(test::build_zip({}), 4096, dir).followed);
    const std::string zip = test::build_zip(mixed_package());
    EXPECT_FALSE(stream(zip.substr(0, zip.size() / 2), 4096, dir).followed);
}

TEST(ZipStream, ARestartedStreamBeginsAgainFromNothing) {
    TempDir dir;
    const fs::path dest = dir / "game_new";
    fs::create_directories(dest);
    const std::string first = test::build_zip({{"old.txt", TEXT, 8}, {"keep/", ""}});
    const std::string second = test::build_zip(mixed_package());
    write_file(dir / "package.zip", second);
    ZipStreamUnpacker unpacker(dest);
    unpacker.take(first.substr(0, first.size() / 2));
    ASSERT_TRUE(fs::exists(dest / "old.txt"));
    unpacker.restart();
    EXPECT_TRUE(unpacker.take(second));
    ASSERT_TRUE(unpacker.finish(dir / "package.zip"));
    EXPECT_EQ(tree_of(dest), extracted(second, dir));
}

// A local header's size may stop the streaming, never the download: the central directory and
// the digest decide once the whole file is there.
TEST(ZipStream, ALocalHeaderSizeStopsOnlyTheStreaming) {
    TempDir dir;
    const fs::path dest = dir / "game_new";
    fs::create_directories(dest);
    // Its local header says a petabyte; the directory says one byte.
    ZipEntry huge{"huge.pak", "x", 0, {}, false, {}, {}, false, false, true};
    huge.local_size = std::uint64_t{1} << 50;
    const std::string zip = test::build_zip({{"game.bin", "x"}, huge, {"later.txt", TEXT, 8}});
    write_file(dir / "package.zip", zip);
    ZipStreamUnpacker unpacker(dest);
    EXPECT_TRUE(unpacker.take(zip));
    EXPECT_FALSE(unpacker.following());
    EXPECT_FALSE(unpacker.finish(dir / "package.zip"));
    EXPECT_FALSE(fs::exists(dest / "huge.pak"));
    // The usual reader decides on the whole file, by its central directory: the package is sound.
    OpResult usual;
    extracted(zip, dir, &usual);
    ASSERT_TRUE(usual.ok()) << *usual.error;
    EXPECT_EQ(read_file(dir / "usual" / "game_new" / "huge.pak"), "x");
    EXPECT_EQ(read_file(dir / "usual" / "game_new" / "later.txt"), TEXT);
}

// Little-endian fields of a finished ZIP file, to make it lie after it is built.
std::uint32_t get32(const std::string& zip, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(zip[at + static_cast<std::size_t>(i)]);
    return v;
}
void set32(std::string& zip, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) zip[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
}
// Where the central directory record of entry `index` starts.
std::size_t record_at(const std::string& zip, std::size_t index) {
    std::size_t at = get32(zip, zip.size() - 22 + 16);
    for (std::size_t i = 0; i < index; ++i)
        at += 46 + (get32(zip, at + 28) & 0xffff) + (get32(zip, at + 30) & 0xffff) + (get32(zip, at + 32) & 0xffff);
    return at;
}

// The usual unpacking takes every size, method and CRC-32 from the central directory and checks
// the bytes against them; entries whose bytes run into one another or into the directory are an
// overlap trick.
TEST(ZipExtract, TheCentralDirectoryDecides) {
    const std::string payload = random_bytes(50'000, 5);
    const std::vector<ZipEntry> two = {{"a.txt", TEXT, 8}, {"b.zst", TEXT, 93}};
    const std::string sound = test::build_zip(two);
    auto patched = [&](auto change) {
        std::string zip = sound;
        change(zip);
        return zip;
    };
    struct Case {
        std::string label;
        std::string zip;
        std::optional<std::string> error;
    };
    const std::vector<Case> cases = {
        {"sound", sound, std::nullopt},
        {"wrong CRC, stored", test::build_zip({{"a.bin", payload, 0, {}, false, 0x1234}}), MSG_PACKAGE_DAMAGED},
        {"wrong CRC, deflate", test::build_zip({{"a.bin", payload, 8, {}, false, 0x1234}}), MSG_PACKAGE_DAMAGED},
        {"wrong CRC, zstd", test::build_zip({{"a.bin", payload, 93, {}, false, 0x1234}}), MSG_PACKAGE_DAMAGED},
        {"more data than declared", test::build_zip({{"a.bin", payload, 8, {}, false, {}, 1000}}), MSG_PACKAGE_DAMAGED},
        {"less data than declared", test::build_zip({{"a.bin", payload, 93, {}, false, {}, 60'000}}), MSG_PACKAGE_DAMAGED},
        {"local header signature missing", patched([](std::string& z) { set32(z, get32(z, record_at(z, 1) + 42), 0x12345678); }),
         MSG_PACKAGE_DAMAGED},
        {"compressed stream cut short",
         patched([](std::string& z) { set32(z, record_at(z, 1) + 20, get32(z, record_at(z, 1) + 20) - 8); }),
         MSG_PACKAGE_DAMAGED},
        {"data runs into the next header",
         patched([](std::string& z) { set32(z, record_at(z, 0) + 20, get32(z, record_at(z, 0) + 20) + 8); }),
         MSG_PACKAGE_UNREADABLE},
        {"data runs into the directory",
         patched([](std::string& z) { set32(z, record_at(z, 1) + 20, get32(z, record_at(z, 1) + 20) + 1); }),
         MSG_PACKAGE_UNREADABLE},
        {"two records, one local header", test::build_zip(two, {0, {}, true}), MSG_PACKAGE_UNREADABLE},
        {"no entries", test::build_zip({}), MSG_PACKAGE_UNREADABLE},
    };
    TempDir dir;
    for (const Case& c : cases) {
        OpResult r;
        const auto tree = extracted(c.zip, dir, &r);
        if (!c.error) {
            ASSERT_TRUE(r.ok()) << c.label << ": " << *r.error;
            EXPECT_EQ(tree.size(), 2u) << c.label;
            EXPECT_EQ(read_file(dir / "usual" / "game_new" / "a.txt"), TEXT) << c.label;
            EXPECT_EQ(read_file(dir / "usual" / "game_new" / "b.zst"), TEXT) << c.label;
            continue;
        }
        ASSERT_FALSE(r.ok()) << c.label;
        EXPECT_EQ(*r.error, *c.error) << c.label;
        // No file ever holds more than its directory record declares.
        for (const auto& [path, what] : tree) EXPECT_LE(what.size(), 16 + TEXT.size()) << c.label << ": " << path;
    }
}

// Until the digest has matched, a package may lie about everything: what the stream writes stays
// within a small multiple of the bytes received and leaves a reserve of free space. Past that the
// stream stops, without stopping the download, and removes what it wrote; the usual unpacking
// decides after the digest.
TEST(ZipStream, UnverifiedBytesStayBounded) {
    const std::string zeros(std::size_t{64} << 20, '\0');
    ZipEntry described{"bomb.pak", zeros, 8, {}, false, {}, {}, false, true};
    ZipEntry zstd_described = described;
    zstd_described.method = 93;
    struct Case {
        std::string label;
        std::vector<ZipEntry> entries;
        bool small_disk = false;  // unpacked onto an 80 MB file system
    };
    const std::vector<Case> cases = {
        {"deflated zeros behind a data descriptor", {{"game.bin", "x"}, described}},
        {"deflated zeros with sizes in the local header", {{"game.bin", "x"}, {"bomb.pak", zeros, 8}}},
        {"Zstandard zeros behind a data descriptor", {{"game.bin", "x"}, zstd_described}},
#ifndef _WIN32
        {"stored data beyond the free space less a reserve", {{"big.bin", random_bytes(40 << 20, 4), 0}}, true},
#endif
    };
    // The unpacker keeps 64 MiB free; what its writer still has queued may come on top.
    constexpr std::uint64_t RESERVE = 64 << 20, QUEUED = 8 << 20;
    for (const Case& c : cases) {
        TempDir dir;
        const fs::path dest = dir / "game_new";
        fs::create_directories(dest);
#ifndef _WIN32
        if (c.small_disk && ::mount("tmpfs", dest.c_str(), "tmpfs", 0, "size=80m") != 0) {
            std::cout << "skipped (cannot mount a small tmpfs here): " << c.label << "\n";
            continue;
        }
#endif
        const std::string zip = test::build_zip(c.entries);
        write_file(dir / "package.zip", zip);
        std::uint64_t most = 0, least_free = UINT64_MAX;
        auto look = [&] {
            most = std::max(most, bytes_under(dest));
#ifndef _WIN32
            struct statvfs vfs {};
            if (c.small_disk && ::statvfs(dest.c_str(), &vfs) == 0)
                least_free = std::min<std::uint64_t>(least_free, std::uint64_t{vfs.f_bavail} * vfs.f_frsize);
#endif
        };
        {
            ZipStreamUnpacker unpacker(dest);
            for (std::size_t at = 0; at < zip.size(); at += 65536) {
                EXPECT_TRUE(unpacker.take(std::string_view(zip).substr(at, 65536))) << c.label;
                look();
            }
            EXPECT_FALSE(unpacker.finish(dir / "package.zip")) << c.label;
            look();
            EXPECT_FALSE(unpacker.following()) << c.label;
        }
        EXPECT_EQ(bytes_under(dest), 0u) << c.label << ": what was written past the bound stays";
        if (c.small_disk) {
            EXPECT_GE(least_free, RESERVE - QUEUED) << c.label;
#ifndef _WIN32
            ::umount2(dest.c_str(), MNT_DETACH);
#endif
        } else {
            EXPECT_LE(most, 16 * zip.size() + (std::uint64_t{4} << 20)) << c.label << ", a package of " << zip.size();
        }
    }
}

// Through the unpacking thread, with queues from one tiny buffer up: the same bytes and restarts
// in the same order, whether copied or handed over, so the same tree.
TEST(ZipStreamThread, BytesAndRestartsArriveInOrder) {
    TempDir dir;
    const std::string first = test::build_zip({{"old.txt", TEXT, 8}, {"keep/", ""}});
    const std::string second = test::build_zip(mixed_package());
    write_file(dir / "package.zip", second);
    const auto usual = extracted(second, dir);
    for (const auto& [slots, slot_bytes] : {std::pair{1, 7}, std::pair{3, 4096}, std::pair{4, 1 << 20}}) {
        const fs::path dest = dir / "game_new";
        fs::remove_all(dest);
        fs::create_directories(dest);
        ZipStreamUnpacker unpacker(dest);
        ObserverThread thread(unpacker, slots, slot_bytes);
        EXPECT_TRUE(thread.take(std::string_view(first).substr(0, first.size() / 2)));
        thread.restart();
        // Every other piece is handed over as a buffer of its own, the way downloads pass them.
        for (std::size_t at = 0; at < second.size(); at += 1000) {
            if (at % 2000 == 0) {
                std::vector<char> piece(second.begin() + static_cast<std::ptrdiff_t>(at),
                                        second.begin() + static_cast<std::ptrdiff_t>(std::min(at + 1000, second.size())));
                EXPECT_TRUE(thread.take_owned(piece));
                EXPECT_TRUE(piece.empty());
            } else {
                EXPECT_TRUE(thread.take(std::string_view(second).substr(at, 1000)));
            }
        }
        ASSERT_TRUE(thread.finish()) << slots << " x " << slot_bytes;
        ASSERT_TRUE(unpacker.finish(dir / "package.zip")) << slots << " x " << slot_bytes;
        EXPECT_EQ(tree_of(dest), usual) << slots << " x " << slot_bytes;
    }
}

// An observer that takes `limit` bytes and refuses the rest, counting what reached it.
class RefusingObserver : public ByteObserver {
public:
    explicit RefusingObserver(std::size_t limit) : limit_(limit) {}
    void restart() override { taken_ = 0; }
    bool take(std::string_view bytes) override {
        if (taken_ + bytes.size() > limit_) return false;
        taken_ += bytes.size();
        return true;
    }
    std::string stop_message() const override { return MSG_WRITE_FAILED; }
    std::size_t taken() const { return taken_; }

private:
    std::size_t limit_;
    std::size_t taken_ = 0;
};

// A refusal on the thread reaches the download even while it waits for room, and what follows
// it is never passed on.
TEST(ZipStreamThread, ARefusalStopsTheDownload) {
    RefusingObserver inner(10'000);
    ObserverThread thread(inner, 1, 64);
    bool refused = false;
    std::size_t handed = 0;
    for (int round = 0; round < 100'000 && !refused; ++round) {
        refused = !thread.take(std::string(1000, 'x'));
        handed += 1000;
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(thread.stop_message(), MSG_WRITE_FAILED);
    EXPECT_FALSE(thread.finish());
    EXPECT_LE(inner.taken(), 10'000u);
    EXPECT_LT(handed, 100'000u);
}

}  // namespace
}  // namespace zorbel
