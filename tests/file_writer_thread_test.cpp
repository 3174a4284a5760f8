// The unpacking's file writer: bytes land in their files in order whatever the buffering, and a
// failed write (a really full device) is kept, stops every later byte, and is forgotten by reset().
#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "core/base/posix_file.hpp"
#include "core/zip/file_writer_thread.hpp"
#include "support/dev_studio.hpp"
#include "support/test_files.hpp"

namespace zorbel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::random_bytes;
using test::read_file;

int open_new(const fs::path& path) { return open_file(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); }

TEST(FileWriterThread, FilesGetTheirBytesInOrder) {
    TempDir dir;
    const std::string contents[] = {random_bytes(100'000, 1), "", random_bytes(300'001, 2), "x"};
    // From a single tiny buffer (the decoder waits for the writer all the time) to the real sizes.
    for (const auto& [chunks, chunk_bytes] : {std::pair{1, 7}, std::pair{2, 4096}, std::pair{16, 256 << 10}}) {
        FileWriterThread writer(chunks, chunk_bytes);
        for (std::size_t i = 0; i < std::size(contents); ++i) {
            writer.open(open_new(dir / std::to_string(i)));
            // Pieces of changing sizes, as the decoders hand them over.
            for (std::size_t at = 0, piece = 1; at < contents[i].size(); at += piece, piece = piece * 3 % 70'001 + 1)
                ASSERT_TRUE(writer.write(contents[i].data() + at, std::min(piece, contents[i].size() - at)));
            writer.close();
        }
        ASSERT_TRUE(writer.flush()) << chunks << " x " << chunk_bytes;
        for (std::size_t i = 0; i < std::size(contents); ++i)
            EXPECT_EQ(read_file(dir / std::to_string(i)), contents[i]) << chunks << " x " << chunk_bytes << ", file " << i;
    }
}

TEST(FileWriterThread, AFailedWriteStopsTheRestUntilReset) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no device that refuses every write as a full disk does (/dev/full)";
#endif
    TempDir dir;
    FileWriterThread writer(2, 4096);
    // /dev/full answers every write with ENOSPC, like a disk that has just filled up.
    writer.open(open_file("/dev/full", O_WRONLY | O_CLOEXEC));
    const std::string bytes = random_bytes(64 << 10, 3);
    bool refused = false;
    for (int i = 0; i < 1000 && !refused; ++i) refused = !writer.write(bytes.data(), bytes.size());
    EXPECT_TRUE(refused);
    writer.close();
    EXPECT_FALSE(writer.flush());
    EXPECT_TRUE(writer.failed());
    EXPECT_EQ(writer.error(), ENOSPC);

    // Bytes for a later file are dropped, not written.
    writer.open(open_new(dir / "after"));
    EXPECT_FALSE(writer.write("late", 4));
    writer.close();
    EXPECT_FALSE(writer.flush());
    EXPECT_EQ(read_file(dir / "after"), "");

    writer.reset();
    EXPECT_FALSE(writer.failed());
    writer.open(open_new(dir / "again"));
    EXPECT_TRUE(writer.write("fine", 4));
    writer.close();
    EXPECT_TRUE(writer.flush());
    EXPECT_EQ(read_file(dir / "again"), "fine");
}

}  // namespace
}  // namespace zorbel
