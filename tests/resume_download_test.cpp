// Resumed package downloads against the dev studio: what is asked for, what the server counts
// as sent, and what a kept partial file may and may not make the launcher do.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/byte_observer.hpp"
#include "core/delivery/download.hpp"
#include "core/delivery/partial_download.hpp"
#include "core/delivery/range_headers.hpp"
#include "support/dev_studio.hpp"
#include "support/test_files.hpp"

namespace zorbel {
namespace {

namespace fs = std::filesystem;
using test::DevStudio;
using test::TempDir;
using test::random_bytes;
using test::read_file;
using test::reference_sha256_hex;
using test::write_file;

// Compared as exact text, so a change of wording in the launcher has to be made here too.
constexpr const char* STOPPED = "The download stopped. Check your internet and try again.";
constexpr const char* PATH = "/pkg/game.zip";

// The callback from `fn` holds a pointer to this log, so the log must stay in place until the
// download has returned. Each pair is bytes done, then bytes in total.
struct ProgressLog {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    ProgressFn fn() {
        return [this](std::uint64_t d, std::uint64_t t) { calls.emplace_back(d, t); };
    }
};

// The server and its 1.5 million byte package are shared by the whole suite, while each test gets
// its own destination folder. SetUp clears the knobs and the request log, so neither a leftover
// fault nor an old request reaches the next test.
class ResumeStudio : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        content_ = new TempDir();
        package_ = new std::string(random_bytes(1'500'000, 21));
        write_file(*content_ / "pkg" / "game.zip", *package_);
        studio_ = new DevStudio(content_->path());
    }
    static void TearDownTestSuite() {
        // The studio serves files out of the content folder, so it is stopped before that folder
        // goes.
        delete studio_;
        delete content_;
        delete package_;
    }
    void SetUp() override {
        studio_->reset_knobs();
        studio_->clear_requests();
    }

    std::string url() const { return studio_->site() + PATH; }
    std::string sha() const { return reference_sha256_hex(*package_); }
    fs::path note() const { return PartialDownload::note_path(dest_); }

    DownloadOutcome download(const ProgressFn& progress = {}) { return download_package(url(), sha(), dest_, progress); }

    // A first attempt whose connection drops after `bytes` body bytes.
    void cut_at(std::uint64_t bytes) {
        // The knob applies to one request, so the attempt that follows gets an ordinary answer.
        studio_->knob({{"path", PATH}, {"drop_after", bytes}, {"times", 1}});
        const auto outcome = download();
        ASSERT_FALSE(outcome.result.ok());
        ASSERT_EQ(*outcome.result.error, STOPPED);
        // The kept length must equal the cut exactly, since the tests work out the expected Range
        // header from it.
        ASSERT_EQ(fs::file_size(dest_), bytes);
        // From here on the request list holds just what the next attempt asks for.
        studio_->clear_requests();
    }

    void expect_whole_package(const DownloadOutcome& outcome, const std::string& label) {
        ASSERT_TRUE(outcome.result.ok()) << label << ": " << *outcome.result.error;
        EXPECT_EQ(outcome.sha256_hex, sha()) << label;
        // Comparing inside EXPECT_TRUE keeps a failure from printing 1.5 MB of binary, which
        // EXPECT_EQ would do.
        EXPECT_TRUE(read_file(dest_) == *package_) << label;
        EXPECT_FALSE(fs::exists(note())) << label << ": a complete file has nothing to resume";
    }

    static TempDir* content_;
    static DevStudio* studio_;
    static std::string* package_;
    TempDir dir_;
    // Built from `dir_`, which therefore has to be declared first. The subfolder does not exist
    // when a test begins; the download has to create it.
    fs::path dest_ = dir_ / "ZorbelOrvak" / "download.zip";
};
TempDir* ResumeStudio::content_ = nullptr;
DevStudio* ResumeStudio::studio_ = nullptr;
std::string* ResumeStudio::package_ = nullptr;

TEST_F(ResumeStudio, ACutDownloadAsksOnlyForTheRestAndCountsFromThere) {
    const std::uint64_t size = package_->size();
    // The cuts are 1, 300,000, 1,200,000 and 1,499,999 bytes, so both edges are covered: a single
    // byte held and a single byte missing. In the last case the request is "bytes=1499999-" and
    // the answer's body is one byte.
    for (std::uint64_t cut : {std::uint64_t{1}, std::uint64_t{300'000}, size * 4 / 5, size - 1}) {
        const std::string label = "cut at " + std::to_string(cut);
        fs::remove_all(dir_.path() / "ZorbelOrvak");
        studio_->clear_requests();
        cut_at(cut);
        // Read before the second download, because finishing the package removes the note.
        const auto kept = parse_resume_note(read_file(note()));
        ASSERT_TRUE(kept) << label;
        ProgressLog log;
        const auto outcome = download(log.fn());
        expect_whole_package(outcome, label);

        const auto requests = studio_->requests_for(PATH);
        ASSERT_EQ(requests.size(), 1u) << label;
        EXPECT_EQ(requests[0]["headers"].value("range", ""), "bytes=" + std::to_string(cut) + "-") << label;
        EXPECT_EQ(requests[0]["headers"].value("if-range", ""), kept->etag) << label;
        EXPECT_EQ(requests[0]["status"], 206) << label;
        EXPECT_EQ(requests[0]["body_bytes"], size - cut) << label;
        ASSERT_FALSE(log.calls.empty()) << label;
        // Progress starts with the kept bytes already counted: after a cut at 300,000 the first
        // call is (300000, 1500000), not (0, 1200000).
        EXPECT_EQ(log.calls.front(), std::make_pair(cut, size)) << label;
        EXPECT_EQ(log.calls.back(), std::make_pair(size, size)) << label;
    }
}

// Whatever is found where the partial package lives, nothing outside is written and the
// package still arrives whole; only a kept file that is exactly ours is continued.
TEST_F(ResumeStudio, StaleOrHostileLeftoversAreNeverContinued) {
    TempDir outside;
    // These are the very bytes a cut at 300,000 leaves. In the link cases content and note
    // therefore match, and the kind of file alone has to prevent resuming.
    const std::string outside_bytes = package_->substr(0, 300'000);
    // The text comes from a real cut and so carries the server's own tag; each altered note below
    // can then differ from a valid one in a single respect.
    const std::string good_note_text = [&] {
        cut_at(300'000);
        return read_file(note());
    }();
    const auto good = parse_resume_note(good_note_text);
    ASSERT_TRUE(good) << good_note_text;
    auto note_with = [&](auto change) {
        ResumeNote n = *good;
        change(n);
        return format_resume_note(n);
    };
    struct Case {
        std::string label;
        std::function<void()> arrange;  // run after a genuine cut at 300,000 bytes
        // Whether the next request should carry Range and If-Range; false means the package is
        // asked for from its first byte.
        bool resumed;
    };
    // Flipping the lowest bit of the first digest character changes it whatever it was, for
    // example 4 to 5, so the note no longer names this package.
    const std::vector<Case> cases = {
        {"genuine", [] {}, true},
        {"note for another address", [&] { write_file(note(), note_with([](ResumeNote& n) { n.url += "?v=2"; })); }, false},
        {"note for another digest", [&] { write_file(note(), note_with([](ResumeNote& n) { n.sha256[0] ^= 1; })); }, false},
        {"note that is not a note", [&] { write_file(note(), "garbage"); }, false},
        {"note missing", [&] { fs::remove(note()); }, false},
        {"tag that would add a header", [&] { write_file(note(), good->url + "\n" + good->sha256 + "\n\"a\"\r\nX-Evil: 1\n"); }, false},
        {"note is a link",
         [&] {
             // The link leads to a perfectly good note, so the note can be turned down only for
             // being a link.
             write_file(outside / "note", good_note_text);
             fs::remove(note());
             fs::create_symlink(outside / "note", note());
         },
         false},
        {"package is a link to a file elsewhere",
         [&] {
             write_file(outside / "target", outside_bytes);
             fs::remove(dest_);
             fs::create_symlink(outside / "target", dest_);
         },
         false},
        {"package shares its bytes with a file elsewhere",
         [&] {
             // create_hard_link fails if the name is taken, while removing a file that is not
             // there is no error.
             fs::remove(outside / "target");
             fs::create_hard_link(dest_, outside / "target");
         },
         false},
        {"package is a pipe",
         [&] {
             // A plain open of a pipe for reading blocks until a writer appears, so code that
             // opened it that way would hang here rather than fail.
             fs::remove(dest_);
             ASSERT_EQ(::mkfifo(dest_.c_str(), 0600), 0);
         },
         false},
        {"package is empty", [&] { write_file(dest_, ""); }, false},
    };
    for (const Case& c : cases) {
        // Cases leave links, pipes and files behind, so both folders start afresh. remove_all
        // deletes a link itself and not what it points to.
        fs::remove_all(dir_.path() / "ZorbelOrvak");
        fs::remove_all(outside.path());
        fs::create_directories(outside.path());
        cut_at(300'000);
        c.arrange();
        const auto outcome = download();
        expect_whole_package(outcome, c.label);
        const auto requests = studio_->requests_for(PATH);
        // A leftover that is turned down must lead straight to one full request, not to a failed
        // range request and a second try.
        ASSERT_EQ(requests.size(), 1u) << c.label;
        EXPECT_EQ(requests[0]["headers"].contains("range"), c.resumed) << c.label;
        EXPECT_EQ(requests[0]["headers"].contains("if-range"), c.resumed) << c.label;
        // The tag in that note contains a line end, which would close the If-Range header and
        // begin a new one if it were copied into the request.
        EXPECT_EQ(requests[0]["headers"].dump().find("X-Evil"), std::string::npos) << c.label;
        // A link at the destination has to be replaced by a file, not written through; the checks
        // below then show that its target kept its bytes.
        EXPECT_FALSE(fs::is_symlink(dest_)) << c.label;
        if (fs::exists(outside / "target")) {
            EXPECT_EQ(read_file(outside / "target"), outside_bytes) << c.label << ": the file elsewhere changed";
        }
        if (fs::exists(outside / "note")) {
            EXPECT_EQ(read_file(outside / "note"), good_note_text) << c.label;
        }
    }
}

// A folder (or anything but a file) under the package's or the note's name is cleared out of the
// way, so a cut download is kept and resumed again.
TEST_F(ResumeStudio, AFolderInTheWayIsClearedAndResumesWorkAgain) {
    for (const bool under_note : {true, false}) {
        const std::string label = under_note ? "folder named like the note" : "folder named like the package";
        fs::remove_all(dir_.path() / "ZorbelOrvak");
        // The folder is put there before the first download and is not empty, so clearing it takes
        // a recursive delete; fs::remove fails on a folder with content.
        write_file((under_note ? note() : dest_) / "inside" / "file.txt", "x");
        cut_at(300'000);
        ASSERT_TRUE(parse_resume_note(read_file(note()))) << label;
        const auto outcome = download();
        expect_whole_package(outcome, label);
        const auto requests = studio_->requests_for(PATH);
        ASSERT_EQ(requests.size(), 1u) << label;
        EXPECT_EQ(requests[0]["headers"].value("range", ""), "bytes=300000-") << label;
    }
}

// As with ProgressLog, the callback points back at this object, which must outlive the download.
struct StageLog {
    std::vector<std::tuple<DownloadStage, std::uint64_t, std::uint64_t>> calls;
    StageFn fn() {
        return [this](DownloadStage s, std::uint64_t d, std::uint64_t t) { calls.emplace_back(s, d, t); };
    }
};

// The kept part is read back, through the digest and the observer, before the rest is asked for;
// the checking is reported from nothing to all of it.
TEST_F(ResumeStudio, TheKeptPartIsCheckedBeforeTheRequest) {
    cut_at(1'000'000);
    // Counts the bytes handed over and, at the moment the count is exactly 1,000,000, notes how
    // many requests the studio has seen. That moment exists because the kept part ends there. The
    // starting value 99 stays if it never comes, so it cannot pass for the expected 0.
    struct Watcher : ByteObserver {
        DevStudio* studio = nullptr;
        std::uint64_t seen = 0;
        std::size_t requests_when_done = 99;
        // A new start drops the count, so the final figure equals the package size only if the
        // last pass took each byte once.
        void restart() override { seen = 0; }
        bool take(std::string_view bytes) override {
            seen += bytes.size();
            if (seen == 1'000'000) requests_when_done = studio->requests_for(PATH).size();
            return true;
        }
        std::string stop_message() const override { return "refused"; }
    } watcher;
    watcher.studio = studio_;
    StageLog stages;
    const auto outcome = download_package(url(), sha(), dest_, {}, &watcher, stages.fn());
    expect_whole_package(outcome, "resumed");
    EXPECT_EQ(watcher.seen, package_->size());
    // cut_at emptied the request list, so 0 means that nothing had been asked for while the kept
    // bytes were read.
    EXPECT_EQ(watcher.requests_when_done, 0u) << "the kept bytes were taken after the request went out";
    ASSERT_GE(stages.calls.size(), 2u);
    EXPECT_EQ(stages.calls.front(), std::make_tuple(DownloadStage::CheckingKept, std::uint64_t{0}, std::uint64_t{1'000'000}));
    // The completed check is also the last stage reported: a server that answers promptly causes
    // no Waiting call after it.
    EXPECT_EQ(stages.calls.back(), std::make_tuple(DownloadStage::CheckingKept, std::uint64_t{1'000'000}, std::uint64_t{1'000'000}));
}

// A server that sends nothing for a few seconds is reported as being waited for; the download
// goes on and ends well when the answer comes.
TEST_F(ResumeStudio, AServerThatSendsNothingIsReportedAsWaitedFor) {
    studio_->knob({{"path", PATH}, {"delay_ms", 4500}, {"times", 1}});
    StageLog stages;
    ProgressLog log;
    const auto outcome = download_package(url(), sha(), dest_, log.fn(), nullptr, stages.fn());
    expect_whole_package(outcome, "delayed");
    // There is no kept part here, so no CheckingKept call comes, and 4.5 s of silence is reported
    // once rather than repeatedly.
    ASSERT_EQ(stages.calls.size(), 1u);
    EXPECT_EQ(stages.calls[0], std::make_tuple(DownloadStage::Waiting, std::uint64_t{0}, std::uint64_t{0}));
    ASSERT_FALSE(log.calls.empty());
    EXPECT_EQ(log.calls.back(), std::make_pair(std::uint64_t{package_->size()}, std::uint64_t{package_->size()}));
}

TEST_F(ResumeStudio, HeldBytesLongerThanThePackageStartOver) {
    cut_at(300'000);
    // The held file is now 1,500,004 bytes against a package of 1,500,000, so the range asked for
    // begins past the end. The server answers 416, and the launcher has to ask again without a
    // range instead of giving up.
    write_file(dest_, *package_ + "tail");  // the note still names this package
    const auto outcome = download();
    expect_whole_package(outcome, "longer");
    const auto requests = studio_->requests_for(PATH);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["status"], 416);
    EXPECT_EQ(requests[1]["status"], 200);
    EXPECT_FALSE(requests[1]["headers"].contains("range"));
}

// Bytes are kept only when a later attempt can prove they belong to the same package.
TEST_F(ResumeStudio, CutDownloadsThatCannotBeResumedKeepNothing) {
    struct Case {
        std::string label;
        std::string sha256;
        nlohmann::json headers;
    };
    // The first two cases lack a usable digest. The other two have a good digest, but the server's
    // tag is one that is_strong_etag refuses, so a later If-Range could not prove that the package
    // is unchanged.
    const std::vector<Case> cases = {
        {"unverified package", "", nlohmann::json::object()},
        {"digest that is not one", "abc", nlohmann::json::object()},
        {"weak validator", sha(), {{"ETag", "W/\"x\""}}},
        {"validator with a blank", sha(), {{"ETag", "\"a b\""}}},
    };
    for (const Case& c : cases) {
        fs::remove_all(dir_.path() / "ZorbelOrvak");
        studio_->knob({{"path", PATH}, {"drop_after", 300'000}, {"headers", c.headers}, {"times", 1}});
        const auto outcome = download_package(url(), c.sha256, dest_, {});
        ASSERT_FALSE(outcome.result.ok()) << c.label;
        EXPECT_EQ(*outcome.result.error, STOPPED) << c.label;
        // The partial file itself must go too, not just the note; without a note its bytes could
        // never be continued.
        EXPECT_FALSE(fs::exists(dest_)) << c.label;
        EXPECT_FALSE(fs::exists(note())) << c.label;
    }
}

TEST(RangeHeaders, ContentRangeAndStrongTags) {
    struct Case {
        std::string value;
        std::optional<ContentRange> range;
    };
    // First and last are both inclusive, so last must be below the total: 5-9/10 is read, 5-9/9 is
    // not. 18446744073709551615 is the largest 64-bit value, and one more has to be refused rather
    // than wrap to 0. Blanks are allowed around the value but not inside it, the unit must be
    // lower-case, and a total of * is read as unknown.
    const std::vector<Case> cases = {
        {"bytes 0-9/10", ContentRange{0, 9, 10}},
        {" bytes 5-9/10\t", ContentRange{5, 9, 10}},
        {"bytes 5-9/*", ContentRange{5, 9, std::nullopt}},
        {"bytes 0-18446744073709551614/18446744073709551615", ContentRange{0, 18446744073709551614ull, 18446744073709551615ull}},
        {"bytes 0-9/18446744073709551616", std::nullopt},
        {"bytes 5-9/9", std::nullopt},
        {"bytes 9-5/10", std::nullopt},
        {"bytes */10", std::nullopt},
        {"bytes 5-/10", std::nullopt},
        {"bytes -5-9/10", std::nullopt},
        {"bytes +5-9/10", std::nullopt},
        {"bytes 5 - 9/10", std::nullopt},
        {"bytes 5-9/10 x", std::nullopt},
        {"Bytes 5-9/10", std::nullopt},
        {"items 5-9/10", std::nullopt},
        {"bytes=5-9/10", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = parse_content_range(c.value);
        // Stops at a mismatch, so past the next line both optionals hold a value and can be
        // dereferenced.
        ASSERT_EQ(got.has_value(), c.range.has_value()) << c.value;
        if (!got) continue;
        EXPECT_EQ(got->first, c.range->first) << c.value;
        EXPECT_EQ(got->last, c.range->last) << c.value;
        EXPECT_EQ(got->total, c.range->total) << c.value;
    }
    // The quotes belong to the tag, and nothing between them is still a valid tag. Refused are
    // weak tags, missing quotes, and blanks, quotes, control bytes or non-ASCII bytes inside.
    for (const char* tag : {"\"abc\"", "\"\"", "\"a-b.c!#~\""}) EXPECT_TRUE(is_strong_etag(tag)) << tag;
    for (const char* tag : {"abc", "W/\"abc\"", "\"a\"b\"", "\"a b\"", "\"a\r\nX: y\"", "\"caf\xC3\xA9\"", "\"", ""})
        EXPECT_FALSE(is_strong_etag(tag)) << tag;
    // The limit counts both quotes: MAX_ETAG_BYTES - 2 characters make a tag of exactly the limit,
    // and one more goes over it.
    EXPECT_TRUE(is_strong_etag("\"" + std::string(MAX_ETAG_BYTES - 2, 'x') + "\""));
    EXPECT_FALSE(is_strong_etag("\"" + std::string(MAX_ETAG_BYTES - 1, 'x') + "\""));
}

TEST(ResumeNoteFormat, OnlyExactNotesAreRead) {
    // A note is three lines, each closed by a line end: the address, 64 lower-case hex digits, and
    // a strong tag with its quotes.
    const ResumeNote note{"http://127.0.0.1:1/pkg/game.zip", std::string(64, 'a'), "\"v1\""};
    const std::string text = format_resume_note(note);
    const auto back = parse_resume_note(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->url, note.url);
    EXPECT_EQ(back->sha256, note.sha256);
    EXPECT_EQ(back->etag, note.etag);
    // Each text departs from a valid note at one point. The second drops just the final line end,
    // as a write that was cut short might, and the last has a tag of 2,002 bytes with its quotes.
    for (const std::string& bad : {
             std::string(), text.substr(0, text.size() - 1), text + "\n", text + "extra\n",
             "\n" + std::string(64, 'a') + "\n\"v1\"\n",                    // no address
             note.url + "\n" + std::string(64, 'A') + "\n\"v1\"\n",          // upper-case digest
             note.url + "\n" + std::string(63, 'a') + "\n\"v1\"\n",          // short digest
             note.url + "\n" + std::string(64, 'a') + "\nW/\"v1\"\n",        // weak tag
             note.url + "\n" + std::string(64, 'a') + "\n\"v1\r\"\n",        // control byte in the tag
             note.url + "\n" + std::string(64, 'a') + "\n\"" + std::string(2000, 'x') + "\"\n",
         })
        EXPECT_FALSE(parse_resume_note(bad)) << bad;
}

}  // namespace
}  // namespace zorbel
