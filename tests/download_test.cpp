/*
 * Runs downloads against a local web server that serves generated files, then compares the bytes
 * on disk, the returned digest, the progress calls and the error texts with what the server was
 * told to send. One server and one content folder are built for the whole fixture, and the knobs
 * that change the server's answers are cleared before each test, so no test inherits another's
 * faults. The tests outside the fixture need no server: they feed tables of inputs to the length
 * parser, the digest and acceptance functions and the progress throttle, which gets a hand-driven
 * clock so that nothing has to sleep.
 */
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "core/delivery/download.hpp"
#include "support/dev_studio.hpp"
#include "support/loopback.hpp"
#include "support/test_files.hpp"

namespace zorbel {
namespace {

using test::DevStudio;
using test::TempDir;
using test::dead_origin;
using test::random_bytes;
using test::read_file;
using test::reference_sha256_hex;
using test::write_file;

// SHA-256 of zero bytes, in lower-case hex. It is the right digest for an empty download as well
// as for an empty file on disk.
constexpr const char* EMPTY_SHA = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

struct ProgressLog {
    // Pairs of bytes received so far and expected total, in call order. A total of 0 means that
    // the length is unknown.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    // The returned function keeps a pointer to this object, so the log must outlive the download
    // and must not be moved or copied while the function is in use.
    ProgressFn fn() {
        return [this](std::uint64_t d, std::uint64_t t) { calls.emplace_back(d, t); };
    }
};

class DownloadStudio : public ::testing::Test {
protected:
    // The content folder comes first because the studio is given its path. The statics are raw
    // pointers, so what is made here must be freed in TearDownTestSuite.
    static void SetUpTestSuite() {
        content_ = new TempDir();
        package_ = new std::string(random_bytes(700000, 7));  // several 256 KiB chunks
        write_file(*content_ / "files" / "pkg.zip", *package_);
        write_file(*content_ / "files" / "empty.zip", "");
        // Three times the size of the 1 MiB file system that FullDiskCannotSave mounts, so this
        // body cannot fit there.
        write_file(*content_ / "files" / "big.zip", random_bytes(3 * 1024 * 1024, 9));
        studio_ = new DevStudio(content_->path());
    }
    static void TearDownTestSuite() {
        // The studio goes before the folder that it serves from.
        delete studio_;
        delete content_;
        delete package_;
    }
    void SetUp() override { studio_->reset_knobs(); }

    std::string url(const std::string& path) const { return studio_->site() + path; }

    // Static because the test framework builds a new fixture object for each test. out_ is an
    // ordinary member for the same reason: each test gets its own output folder.
    static TempDir* content_;
    static DevStudio* studio_;
    static std::string* package_;
    TempDir out_;
};
TempDir* DownloadStudio::content_ = nullptr;
DevStudio* DownloadStudio::studio_ = nullptr;
std::string* DownloadStudio::package_ = nullptr;

TEST_F(DownloadStudio, StreamsIntoNewFolderWithDigestAndProgress) {
    // Neither parent folder exists yet, so the download has to create both levels before it can
    // open the file.
    const auto dest = out_ / "ZorbelOrvak" / "nested" / "download.zip";
    ProgressLog log;
    const auto outcome = download_to_file(url("/files/pkg.zip"), dest, log.fn());
    ASSERT_TRUE(outcome.result.ok()) << *outcome.result.error;
    EXPECT_EQ(read_file(dest), *package_);
    EXPECT_EQ(outcome.sha256_hex, reference_sha256_hex(*package_));
    EXPECT_EQ(sha256_file_hex(dest), outcome.sha256_hex);
    // 700000 bytes are two full chunks of 262144 and a rest of 175712, so at least three reports
    // are due.
    ASSERT_GE(log.calls.size(), 3u);
    for (std::size_t i = 0; i < log.calls.size(); ++i) {
        EXPECT_EQ(log.calls[i].second, package_->size());
        if (i > 0) {
            // Strictly greater: a second report of the same count fails as surely as one that goes
            // back.
            EXPECT_GT(log.calls[i].first, log.calls[i - 1].first);
        }
    }
    EXPECT_EQ(log.calls.back().first, package_->size());
}

TEST_F(DownloadStudio, AnswerWithoutLengthReportsTotalZero) {
    studio_->knob({{"path", "/files/pkg.zip"}, {"no_length", true}});
    ProgressLog log;
    const auto outcome = download_to_file(url("/files/pkg.zip"), out_ / "download.zip", log.fn());
    ASSERT_TRUE(outcome.result.ok()) << *outcome.result.error;
    EXPECT_EQ(outcome.sha256_hex, reference_sha256_hex(*package_));
    ASSERT_FALSE(log.calls.empty());
    for (const auto& call : log.calls) EXPECT_EQ(call.second, 0u);
    EXPECT_EQ(log.calls.back().first, package_->size());
}

// A length the client cannot use leaves the total unknown; the body then ends when the server
// closes the connection, and the download goes on.
TEST_F(DownloadStudio, UnusableContentLengthDownloadsWithTotalZero) {
    // In order: a negative number, nothing, two lone signs, letters, digits broken by a letter,
    // and 2^64, which is one more than 64 bits can hold. None of them may fail the download or
    // show up as a total.
    for (const char* length : {"-1", "", "+", "-", "abc", "10a4", "18446744073709551616"}) {
        SCOPED_TRACE(std::string("Content-Length: '") + length + "'");
        studio_->knob({{"path", "/files/pkg.zip"}, {"headers", {{"Content-Length", length}}}});
        ProgressLog log;
        const auto dest = out_ / "download.zip";
        const auto outcome = download_to_file(url("/files/pkg.zip"), dest, log.fn());
        ASSERT_TRUE(outcome.result.ok()) << *outcome.result.error;
        EXPECT_EQ(outcome.sha256_hex, reference_sha256_hex(*package_));
        EXPECT_EQ(read_file(dest), *package_);
        ASSERT_FALSE(log.calls.empty());
        for (const auto& call : log.calls) EXPECT_EQ(call.second, 0u);
        EXPECT_EQ(log.calls.back().first, package_->size());
    }
}

TEST_F(DownloadStudio, ReplacesOldFileAndAcceptsEmptyBody) {
    const auto dest = out_ / "download.zip";
    // The old file is longer than either body that replaces it. If the download wrote over it
    // without truncating, 200000 of the old bytes would remain behind the 700000 new ones.
    write_file(dest, std::string(900000, 'o'));
    // The empty braces give a progress function with no target, so the download must also work
    // when nobody listens.
    auto outcome = download_to_file(url("/files/empty.zip"), dest, {});
    ASSERT_TRUE(outcome.result.ok()) << *outcome.result.error;
    EXPECT_TRUE(std::filesystem::exists(dest));
    EXPECT_EQ(std::filesystem::file_size(dest), 0u);
    EXPECT_EQ(outcome.sha256_hex, EMPTY_SHA);

    write_file(dest, std::string(900000, 'o'));
    outcome = download_to_file(url("/files/pkg.zip"), dest, {});
    ASSERT_TRUE(outcome.result.ok());
    EXPECT_EQ(read_file(dest), *package_);
}

TEST_F(DownloadStudio, FailuresGiveTheirMessages) {
    const std::string http_404 = "The download failed (HTTP 404). Check your internet and try again.";
    const std::string stopped = "The download stopped. Check your internet and try again.";
    struct Case {
        const char* name;
        nlohmann::json knob;
        const char* path;
        std::string message;
        // Whether something is left at the destination. A refused status leaves no file, while a
        // connection that breaks during the body leaves what had arrived.
        bool partial_file;
    };
    // Only a plain full answer counts as success: 206 and 304 fail just as 500 does. The two
    // dropped cases stop after 300000 of 700000 bytes, once with a length to compare against and
    // once without, and both must be noticed.
    const std::vector<Case> cases = {
        {"missing", {}, "/files/none.zip", http_404, false},
        {"500", {{"path", "/files/pkg.zip"}, {"status", 500}}, "/files/pkg.zip",
         "The download failed (HTTP 500). Check your internet and try again.", false},
        {"206", {{"path", "/files/pkg.zip"}, {"status", 206}}, "/files/pkg.zip",
         "The download failed (HTTP 206). Check your internet and try again.", false},
        {"304", {{"path", "/files/pkg.zip"}, {"status", 304}}, "/files/pkg.zip",
         "The download failed (HTTP 304). Check your internet and try again.", false},
        {"dropped", {{"path", "/files/pkg.zip"}, {"drop_after", 300000}}, "/files/pkg.zip", stopped, true},
        {"dropped chunked", {{"path", "/files/pkg.zip"}, {"drop_after", 300000}, {"no_length", true}},
         "/files/pkg.zip", stopped, true},
    };
    for (const auto& c : cases) {
        // Most cases set a knob for the same path, so the previous one has to be cleared first.
        studio_->reset_knobs();
        // Empty braces in the table make a null JSON value, which marks a case that needs no knob.
        if (!c.knob.is_null()) studio_->knob(c.knob);
        // A folder for each case keeps a partial file from one case out of the existence check of
        // the next.
        const auto dest = out_ / c.name / "download.zip";
        const auto outcome = download_to_file(url(c.path), dest, {});
        ASSERT_FALSE(outcome.result.ok()) << c.name;
        EXPECT_EQ(*outcome.result.error, c.message) << c.name;
        // A failed download gives no digest, not even one of the bytes that did arrive.
        EXPECT_TRUE(outcome.sha256_hex.empty()) << c.name;
        EXPECT_EQ(std::filesystem::exists(dest), c.partial_file) << c.name;
        if (c.partial_file) {
            EXPECT_LT(std::filesystem::file_size(dest), package_->size()) << c.name;
        }
    }
}

TEST_F(DownloadStudio, WrongBytesStillDownloadButFailTheDigest) {
    // The transfer itself succeeds here: download_to_file only reports the digest, and comparing
    // it with the expected one is a separate step for the caller.
    studio_->knob({{"path", "/files/pkg.zip"}, {"wrong_digest", true}});
    const auto dest = out_ / "download.zip";
    const auto outcome = download_to_file(url("/files/pkg.zip"), dest, {});
    ASSERT_TRUE(outcome.result.ok());
    const std::string expected = reference_sha256_hex(*package_);
    EXPECT_FALSE(digest_matches(outcome.sha256_hex, expected));
    EXPECT_FALSE(package_matches(dest, expected));
    // An empty expected digest means that there is nothing to compare with, so the same file is
    // accepted.
    EXPECT_TRUE(package_matches(dest, ""));
}

TEST_F(DownloadStudio, RequestsThatCannotStart) {
    struct Case {
        const char* name;
        std::string url;
    };
    // One address that refuses the connection, one that cannot be parsed because its bracket is
    // never closed, and one with a scheme that is not for the web. The last names a local file,
    // which must not be copied.
    const std::vector<Case> cases = {
        {"nothing listens", dead_origin() + "/files/pkg.zip"},
        {"malformed", "http://[::1"},
        {"local file scheme", "file:///etc/hostname"},
    };
    for (const auto& c : cases) {
        const auto dest = out_ / c.name / "download.zip";
        const auto outcome = download_to_file(c.url, dest, {});
        ASSERT_FALSE(outcome.result.ok()) << c.name;
        const std::string& text = *outcome.result.error;
        // A search from the end limited to position 0 is a starts-with test. With the two checks
        // after it, it asks for some reason between the brackets without fixing its wording, which
        // may differ between systems.
        EXPECT_EQ(text.rfind("The download couldn't start (", 0), 0u) << text;
        EXPECT_EQ(text.substr(text.size() - 2), ").") << text;
        EXPECT_GT(text.size(), std::string("The download couldn't start ().").size()) << text;
        EXPECT_FALSE(std::filesystem::exists(dest)) << c.name;
    }
}

TEST_F(DownloadStudio, UnwritableDestinationCannotSave) {
    // A plain file in the folder's place stops even a test run as root, which folder permissions
    // would not.
    write_file(out_ / "blocker", "a file where a folder should be");
    const auto outcome = download_to_file(url("/files/pkg.zip"), out_ / "blocker" / "download.zip", {});
    ASSERT_FALSE(outcome.result.ok());
    EXPECT_EQ(*outcome.result.error, "Couldn't save the download (is there enough space?).");
}

TEST_F(DownloadStudio, FullDiskCannotSave) {
    TempDir mount_point;
    // Mounting needs privileges that many test machines don't give, so a refusal skips the test
    // instead of failing it.
    if (::mount("tmpfs", mount_point.path().c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    // The unmount follows directly, ahead of the checks, because a failing ASSERT returns from the
    // test and would leave the mount behind.
    const auto outcome = download_to_file(url("/files/big.zip"), mount_point / "download.zip", {});
    ::umount2(mount_point.path().c_str(), MNT_DETACH);
    ASSERT_FALSE(outcome.result.ok());
    EXPECT_EQ(*outcome.result.error, "Couldn't save the download (is there enough space?).");
}

// The result 0 stands both for a real length of zero and for a header that is missing or unusable,
// so callers cannot tell these apart.
TEST(DownloadContentLength, ParsesOnlyPlainDecimal) {
    struct Case {
        std::optional<std::string> header;
        std::uint64_t total;
    };
    // One leading plus and leading zeros are accepted; spaces, exponents and non-ASCII digits are
    // not. The largest 64-bit value passes, and one more gives 0 instead of wrapping or sticking
    // at the maximum.
    const std::vector<Case> cases = {
        {"1024", 1024},
        {"+1024", 1024},
        {"0", 0},
        {"0001", 1},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", 0},
        {"99999999999999999999", 0},
        {"-1024", 0},
        {"10a4", 0},
        {"", 0},
        {"+", 0},
        {"-", 0},
        {"++1", 0},
        {" 1024", 0},
        {"1024 ", 0},
        {"1e3", 0},
        {"\xEF\xBC\x91", 0},  // full-width digit one
        {std::nullopt, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_content_length(c.header), c.total) << c.header.value_or("<none>");
}

TEST(DownloadDigest, FileDigestsAndAcceptanceRule) {
    TempDir dir;
    // The three bytes past 1048576 need a short second read, which shows whether only the bytes
    // really read are hashed.
    const std::string big = random_bytes(1048576 + 3, 5);  // crosses the read buffer size
    write_file(dir / "abc", "abc");
    write_file(dir / "empty", "");
    write_file(dir / "big", big);

    const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    EXPECT_EQ(sha256_file_hex(dir / "abc"), abc);
    EXPECT_EQ(sha256_file_hex(dir / "empty"), EMPTY_SHA);
    EXPECT_EQ(sha256_file_hex(dir / "big"), reference_sha256_hex(big));
    // An unreadable file gives an empty string, not an exception or the digest of empty input.
    EXPECT_EQ(sha256_file_hex(dir / "missing"), "");
    EXPECT_EQ(sha256_file_hex(dir.path()), "");  // a folder cannot be read as a file

    std::string upper = abc;
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* file;
        std::string expected;
        bool accepted;
    };
    // Letter case is ignored, but nothing is trimmed and a 63-character prefix is no match. An
    // empty expectation accepts even a missing file, whereas a missing file never meets a real
    // digest.
    const std::vector<Case> cases = {
        {"abc", abc, true},
        {"abc", upper, true},
        {"abc", "", true},
        {"missing", "", true},
        {"abc", " " + abc, false},
        {"abc", abc + "\n", false},
        {"abc", abc.substr(0, 63), false},
        {"abc", EMPTY_SHA, false},
        {"empty", EMPTY_SHA, true},
        {"missing", abc, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(package_matches(dir / c.file, c.expected), c.accepted) << c.file << " vs '" << c.expected << "'";
        // Both routes must agree: checking by path, and hashing first and comparing afterwards.
        EXPECT_EQ(digest_matches(sha256_file_hex(dir / c.file), c.expected), c.accepted) << c.file;
    }
}

// The first chunk is posted at once, later ones when 250 ms or more have passed since the last
// post. In the steady stream the posts come at 0, 300 and 600 ms, giving 100, 400 and 700. A fixed
// 250 ms grid would post at 500 ms instead, so the wait has to count from the last post.
TEST(DownloadProgressReporter, PostsAtMostOncePer250Ms) {
    struct Case {
        const char* name;
        std::vector<int> chunk_ms;  // clock readings (ms after the job started) at each chunk
        std::vector<std::uint64_t> posted;  // downloaded counts that were posted
    };
    // Chunk i carries (i + 1) * 100 bytes.
    const std::vector<Case> cases = {
        {"three fast chunks", {10, 50, 90}, {100}},
        {"first chunk at start", {0, 249, 250}, {100, 300}},
        {"steady stream", {0, 100, 200, 300, 400, 500, 600}, {100, 400, 700}},
        {"slow chunks", {1000, 2000, 3000}, {100, 200, 300}},
    };
    for (const auto& c : cases) {
        auto tx = std::make_shared<ResultsChannel>();
        int wakes = 0;
        tx->set_wake([&] { ++wakes; });
        // The zero time point is also the reading at 0 ms, so the reporter must not mistake a
        // default time for a post already made.
        const TimePoint start{};
        int now_ms = 0;
        ProgressReporter report(tx, ProgressReporter::Kind::Game,
                                [&] { return start + std::chrono::milliseconds(now_ms); });
        for (std::size_t i = 0; i < c.chunk_ms.size(); ++i) {
            now_ms = c.chunk_ms[i];
            report((i + 1) * 100, 5000);
        }
        std::vector<std::uint64_t> posted;
        for (auto& m : tx->drain()) {
            ASSERT_TRUE(std::holds_alternative<msg::GameDownloadProgress>(m)) << c.name;
            const auto& p = std::get<msg::GameDownloadProgress>(m).progress;
            EXPECT_EQ(p.total, 5000u);
            posted.push_back(p.downloaded);
        }
        EXPECT_EQ(posted, c.posted) << c.name;
        // One wake for each posted message: a chunk that is held back must not wake the receiver
        // either.
        EXPECT_EQ(wakes, static_cast<int>(c.posted.size())) << c.name;
    }
}

// Without a clock argument the reporter uses its default one. The kind alone picks the message
// type, and an unknown total of 0 is passed on as it is.
TEST(DownloadProgressReporter, ChatJobPostsChatProgress) {
    auto tx = std::make_shared<ResultsChannel>();
    ProgressReporter report(tx, ProgressReporter::Kind::Chat);
    report(42, 0);
    auto messages = tx->drain();
    ASSERT_EQ(messages.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<msg::ChatDownloadProgress>(messages.front()));
    EXPECT_EQ(std::get<msg::ChatDownloadProgress>(messages.front()).progress.downloaded, 42u);
    EXPECT_EQ(std::get<msg::ChatDownloadProgress>(messages.front()).progress.total, 0u);
}

}  // namespace
}  // namespace zorbel
