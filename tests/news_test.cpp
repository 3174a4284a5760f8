/*
 * Runs news requests against a local server and checks the cards, the pictures and the picture
 * cache on disk that result. A request passes through separate steps: `begin_news_request` makes a
 * job from the state, `run_news_job` posts its results to a channel, and the `apply` functions
 * bring the drained messages into the state. Most tests take these steps by hand on one thread, so
 * they can look at the messages before applying them or apply them out of order. The last test
 * lets `request_news` do the work in the background and polls the channel.
 */
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/http.hpp"
#include "core/base/settings.hpp"
#include "core/news/news.hpp"
#include "picture_fixtures.hpp"
#include "support/dev_studio.hpp"
#include "support/hostile_json.hpp"

namespace zorbel {
namespace {

namespace fs = std::filesystem;
using test::DevStudio;
using test::TempDir;

// Gives each test its own server, content folder, cache folder and channel, so that request counts
// and cached files from one test cannot reach another.
class NewsFeed : public ::testing::Test {
protected:
    void SetUp() override {
        // The overrides must be in place before a request starts, since the relative paths in a
        // feed are resolved against the site's origin.
        set_origin_overrides(studio_.site(), studio_.api());
        studio_.clear_requests();
    }
    // The overrides outlive the fixture object, so they are cleared before the server they point
    // to is gone.
    void TearDown() override { set_origin_overrides(std::nullopt, std::nullopt); }

    void serve(const std::string& path, const std::string& bytes) {
        // `path` must begin with a slash. It is cut off because joining a folder with an absolute
        // path would drop the folder and write outside the content directory.
        test::write_file(studio_.content_dir() / path.substr(1), bytes);
    }
    void serve_feed(const std::string& path, const Json& feed) { serve(path, feed.dump()); }

    // Runs one request of `state` to the end, on this thread, and returns what the job posted.
    std::deque<BgResult> run(NewsState& state, const std::string& feed_path) {
        // Starting the request changes `state`, but the results do not reach it here; that takes a
        // call to `apply`. As the job runs on this thread, one drain collects everything it
        // posted.
        const NewsJob job = begin_news_request(state, feed_path);
        run_news_job(tx_, job, cache_.path());
        return tx_->drain();
    }

    // Messages are applied in the order they were posted. The deque is taken by value so that
    // pictures can be moved out of it; a caller that still needs its messages passes a copy.
    static void apply(NewsState& state, std::deque<BgResult> messages) {
        for (auto& m : messages) {
            if (auto* list = std::get_if<msg::NewsLoaded>(&m)) apply_news_list(state, *list);
            if (auto* pic = std::get_if<msg::NewsPictureLoaded>(&m)) apply_news_picture(state, std::move(*pic));
        }
    }

    // Copies the picture messages, so the same deque can still be applied afterwards.
    static std::vector<msg::NewsPictureLoaded> pictures_in(const std::deque<BgResult>& messages) {
        std::vector<msg::NewsPictureLoaded> out;
        for (const auto& m : messages) {
            if (const auto* pic = std::get_if<msg::NewsPictureLoaded>(&m)) out.push_back(*pic);
        }
        return out;
    }

    // Counts the requests since `SetUp` whose path matches exactly. Zero therefore shows that a
    // picture was never asked for, and an unchanged count that it came from the map or the disk.
    std::size_t hits(const std::string& path) {
        std::size_t n = 0;
        for (const auto& r : studio_.requests()) n += r.value("path", "") == path ? 1 : 0;
        return n;
    }

    std::size_t cache_files() {
        std::size_t n = 0;
        std::error_code ec;
        // The error code overloads make a folder that does not exist count as zero files instead
        // of throwing.
        for (fs::directory_iterator it(cache_.path(), ec), end; !ec && it != end; it.increment(ec)) ++n;
        return n;
    }

    // The absolute form is what the cache file names and the `pictures` map are keyed by, even
    // where the feed gives a relative path.
    std::string url(const std::string& path) const { return studio_.site() + path; }

    // The order of these members matters: `studio_` is built from the path of `content_`, and is
    // destroyed before that folder is removed.
    TempDir content_;
    DevStudio studio_{content_.path()};
    TempDir cache_;
    ResultsTx tx_ = std::make_shared<ResultsChannel>();
};

// Twelve bytes make 24 hex digits. The name depends on the URL text alone, which is how a later
// run finds the file again.
TEST(NewsCacheName, IsTheFirstTwelveDigestBytesInHex) {
    // SHA-256("abc") = ba7816bf8f01cfea414140de5dae2223...
    EXPECT_EQ(news_cache_file_name("abc"), "ba7816bf8f01cfea414140de.png");
    EXPECT_NE(news_cache_file_name("https://zorbel.games/a.png"), news_cache_file_name("https://zorbel.games/b.png"));
}

TEST_F(NewsFeed, KeepsThreeOfFiveEntriesWithDefaultsAndScaledPictures) {
    // Pictures are fitted into 668 x 208 with their proportions kept. For 2000 x 500 the width
    // limits: 668 / 2000 = 0.334, so the height is 167. For 100 x 100 the height limits and the
    // picture grows to 208 x 208.
    serve("/img/wide.png", test::png_bytes(2000, 500));
    serve("/img/square.jpg", test::jpeg_bytes(100, 100));
    serve("/img/fourth.png", test::png_bytes(10, 10));
    // The second entry has members of the wrong type and must still become a card with defaults.
    // The third gives its image as an absolute URL and has an unknown member, which is ignored.
    serve_feed("/launcher/news.json",
               Json::array({
                   {{"title", "Harvest"}, {"date", "2024-05-01"}, {"v", "3.2.1"}, {"url", "/updates/harvest"},
                    {"image", "/img/wide.png"}},
                   {{"title", 42}, {"image", ""}, {"v", nullptr}},
                   {{"title", "Frost"}, {"image", url("/img/square.jpg")}, {"extra", true}},
                   {{"title", "Fourth"}, {"image", "/img/fourth.png"}},
                   {{"title", "Fifth"}},
               }));

    NewsState state;
    auto messages = run(state, "/launcher/news.json");
    // The messages are not applied yet, so the state still counts as loading.
    EXPECT_EQ(news_placeholder_text(state), NEWS_LOADING_TEXT);

    // The list goes first, then the pictures in entry order.
    ASSERT_FALSE(messages.empty());
    const auto* list = std::get_if<msg::NewsLoaded>(&messages.front());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->entries.size(), 3u);
    const auto pictures = pictures_in(messages);
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(pictures[0].index, 0u);
    EXPECT_EQ(pictures[0].url, url("/img/wide.png"));
    EXPECT_EQ(pictures[0].picture.width, 668);
    EXPECT_EQ(pictures[0].picture.height, 167);
    // The index is the entry's place in the feed, not a count of pictures: entry 1 has no image,
    // so the second picture belongs to entry 2.
    EXPECT_EQ(pictures[1].index, 2u);
    EXPECT_EQ(pictures[1].picture.width, 208);
    EXPECT_EQ(pictures[1].picture.height, 208);
    // Entries past the third are cut before pictures are fetched, so they cost no request.
    EXPECT_EQ(hits("/img/fourth.png"), 0u);

    // The cache holds the shrunk pictures as PNG under the digest names.
    const auto cached = decode_picture_file(cache_ / news_cache_file_name(url("/img/wide.png")));
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(cached->width, 668);
    EXPECT_EQ(cached->height, 167);
    EXPECT_EQ(cache_files(), 2u);

    apply(state, std::move(messages));
    EXPECT_EQ(news_placeholder_text(state), "");
    ASSERT_EQ(state.items.size(), 3u);
    const NewsItem& first = state.items[0];
    EXPECT_EQ(first.title, "Harvest");
    EXPECT_EQ(first.date, "2024-05-01");
    EXPECT_EQ(first.version, "3.2.1");
    EXPECT_EQ(first.link, "/updates/harvest");
    ASSERT_NE(first.picture, nullptr);
    EXPECT_EQ(first.picture->width, 668);
    EXPECT_EQ(state.items[1].title, "");  // a number is not a title
    EXPECT_EQ(state.items[1].version, "");
    EXPECT_EQ(state.items[1].link, "/updates/");
    EXPECT_EQ(state.items[1].picture, nullptr);
    EXPECT_EQ(state.items[2].title, "Frost");
    ASSERT_NE(state.items[2].picture, nullptr);
    EXPECT_EQ(state.pictures.size(), 2u);
}

TEST_F(NewsFeed, FeedsOfAnotherShapeShowTheFailureText) {
    struct Case {
        const char* name;
        std::optional<std::string> body;  // none: the feed is missing (404)
        std::size_t items;
    };
    // A list keeps its length even if its entries are not objects; each becomes a card with
    // defaults. JSON that is nested too deeply fails as a whole, even when the depth sits inside
    // one member of one entry.
    const std::vector<Case> cases = {
        {"object", R"({"title":"not a list"})", 0},
        {"string", R"("news")", 0},
        {"not json", "<html>maintenance</html>", 0},
        {"missing", std::nullopt, 0},
        {"empty array", "[]", 0},
        {"entries that are not objects", R"([1, "x", null, {}])", 3},
        {"a member 100,000 deep", "[" + test::with_deep_member(R"("title":"Patch")") + "]", 0},
        {"100,000 deep", test::nested_arrays(100000), 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh path for each case keeps the "missing" case from finding a file served by an
        // earlier one.
        const std::string path = "/launcher/shape" + std::to_string(n++) + ".json";
        if (c.body) serve(path, *c.body);
        NewsState state;
        apply(state, run(state, path));
        // A failed feed also counts as loaded; otherwise the loading text would stay. An empty
        // array shows the same failure text as a broken one.
        EXPECT_TRUE(state.loaded);
        ASSERT_EQ(state.items.size(), c.items);
        for (const NewsItem& item : state.items) EXPECT_EQ(item.link, "/updates/");
        EXPECT_EQ(news_placeholder_text(state), c.items == 0 ? NEWS_FAILED_TEXT : "");
    }
}

TEST_F(NewsFeed, QuickSwitchesShowOnlyTheLastRequest) {
    serve("/img/o.png", test::png_bytes(40, 20));
    serve("/img/d.png", test::png_bytes(20, 40));
    serve_feed("/launcher/news.json", Json::array({{{"title", "Orvak news"}, {"image", "/img/o.png"}}}));
    serve_feed("/launcher/drenn_news.json", Json::array({{{"title", "Drenn news"}, {"image", "/img/d.png"}}}));

    // Orvak, then Drenn, then Orvak again before any answer was applied.
    NewsState state;
    const NewsJob first = begin_news_request(state, "/launcher/news.json");
    const NewsJob second = begin_news_request(state, "/launcher/drenn_news.json");
    const NewsJob third = begin_news_request(state, "/launcher/news.json");
    // Each start raises the generation by one, so the two requests for the same path can still be
    // told apart.
    EXPECT_EQ(third.generation, first.generation + 2);
    std::vector<std::deque<BgResult>> answers;
    // Draining after each job keeps the three answers apart, so they can be applied in another
    // order below.
    for (const NewsJob* job : {&first, &second, &third}) {
        run_news_job(tx_, *job, cache_.path());
        answers.push_back(tx_->drain());
    }

    // The newest answer arrives first; the older ones must change no card.
    apply(state, std::move(answers[2]));
    apply(state, std::move(answers[0]));
    apply(state, std::move(answers[1]));
    ASSERT_EQ(state.items.size(), 1u);
    EXPECT_EQ(state.items[0].title, "Orvak news");
    ASSERT_NE(state.items[0].picture, nullptr);
    // The factor is the smaller of 668 / 40 = 16.7 and 208 / 20 = 10.4, and 40 x 10.4 = 416.
    EXPECT_EQ(state.items[0].picture->width, 416);  // 40 x 20 fitted into 668 x 208
    // The stale picture still fills the map for later lists.
    EXPECT_TRUE(state.pictures.contains(url("/img/d.png")));

    // The counter wraps from its highest value to 0, so a newer request can have the smaller
    // number. Generations can be compared for equality, not for order.
    NewsState wrapping;
    wrapping.generation = UINT32_MAX;
    EXPECT_EQ(begin_news_request(wrapping, "/launcher/news.json").generation, 0u);
}

TEST_F(NewsFeed, RepeatedPictureUrlComesFromTheCache) {
    serve("/img/same.png", test::png_bytes(300, 100));
    // The relative and the absolute form resolve to the same URL, so three cards share one
    // download and one cache file.
    serve_feed("/launcher/news.json", Json::array({
                                          {{"title", "a"}, {"image", "/img/same.png"}},
                                          {{"title", "b"}, {"image", url("/img/same.png")}},
                                          {{"title", "c"}, {"image", "/img/same.png"}},
                                      }));
    NewsState state;
    auto messages = run(state, "/launcher/news.json");
    EXPECT_EQ(pictures_in(messages).size(), 3u);
    EXPECT_EQ(hits("/img/same.png"), 1u);
    apply(state, std::move(messages));

    // Later in the same run the map already has it: no disk, no network, cards get it at once.
    fs::remove(cache_ / news_cache_file_name(url("/img/same.png")));
    messages = run(state, "/launcher/news.json");
    EXPECT_TRUE(pictures_in(messages).empty());
    apply(state, std::move(messages));
    for (const NewsItem& item : state.items) EXPECT_NE(item.picture, nullptr);
    EXPECT_EQ(hits("/img/same.png"), 1u);

    // A later run reads the disk; a cache file that no longer decodes is downloaded again.
    test::write_file(cache_ / news_cache_file_name(url("/img/same.png")), "damaged");
    // A new state has an empty map and has to go to the disk. The damaged file costs one more
    // download, and the third run, with no further request, shows that the file was replaced by a
    // good one.
    NewsState next_run;
    EXPECT_EQ(pictures_in(run(next_run, "/launcher/news.json")).size(), 3u);
    EXPECT_EQ(hits("/img/same.png"), 2u);
    NewsState third_run;
    EXPECT_EQ(pictures_in(run(third_run, "/launcher/news.json")).size(), 3u);
    EXPECT_EQ(hits("/img/same.png"), 2u);
}

TEST_F(NewsFeed, PruningKeepsTheThirtyNewestFiles) {
    const auto now = fs::file_time_type::clock::now();
    // The ages run from 100 hours for old100 down to 71 for old129. The new picture makes 31
    // files, so exactly one has to go, and that is old100.
    for (int i = 0; i < 30; ++i) {
        const auto path = cache_ / ("old" + std::to_string(100 + i) + ".png");
        test::write_file(path, "x");
        // The times are set by hand because files written in quick succession could end up with
        // equal ones.
        fs::last_write_time(path, now - std::chrono::hours(100 - i));
    }
    serve("/img/new.png", test::png_bytes(8, 8));
    serve_feed("/launcher/news.json", Json::array({{{"image", "/img/new.png"}}}));
    NewsState state;
    EXPECT_EQ(pictures_in(run(state, "/launcher/news.json")).size(), 1u);
    EXPECT_EQ(cache_files(), 30u);
    EXPECT_FALSE(fs::exists(cache_ / "old100.png"));
    EXPECT_TRUE(fs::exists(cache_ / "old101.png"));
    EXPECT_TRUE(fs::exists(cache_ / news_cache_file_name(url("/img/new.png"))));

    // Equal times: the path decides.
    TempDir tie;
    // The files are written out of name order, so the order of writing cannot explain the result.
    // With room for two, the smallest path is the one removed.
    for (const char* name : {"b.png", "a.png", "c.png"}) {
        test::write_file(tie / name, "x");
        fs::last_write_time(tie / name, now);
    }
    prune_cache_folder(tie.path(), 2);
    EXPECT_FALSE(fs::exists(tie / "a.png"));
    EXPECT_TRUE(fs::exists(tie / "b.png"));
    EXPECT_TRUE(fs::exists(tie / "c.png"));
    prune_cache_folder(tie / "missing", 2);  // no folder: nothing happens
}

TEST_F(NewsFeed, PicturesThatAreNotPicturesLeaveTheCardEmpty) {
    struct Case {
        const char* name;
        std::optional<std::string> body;  // none: 404
    };
    const std::string png = test::png_bytes(50, 50);
    // Half a PNG still begins with a valid header, so this case fails in the pixel data, while the
    // absurd size is already declared in the header.
    const std::vector<Case> cases = {
        {"html page", "<html><body>Not here</body></html>"},
        {"truncated png", png.substr(0, png.size() / 2)},  // cut inside the pixel data
        {"absurd declared size", test::png_declaring(60000, 60000)},
        {"empty body", ""},
        {"missing", std::nullopt},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "/img/bad" + std::to_string(n) + ".png";
        const std::string feed = "/launcher/bad" + std::to_string(n++) + ".json";
        if (c.body) serve(path, *c.body);
        serve_feed(feed, Json::array({{{"title", "t"}, {"image", path}}}));
        NewsState state;
        const auto messages = run(state, feed);
        EXPECT_TRUE(pictures_in(messages).empty());
        // The picture was really requested, so the card is empty because the answer was unusable,
        // not because the URL was passed over.
        EXPECT_EQ(hits(path), 1u);
        apply(state, messages);
        ASSERT_EQ(state.items.size(), 1u);
        EXPECT_EQ(state.items[0].picture, nullptr);
        EXPECT_TRUE(state.pictures.empty());
    }
    // Nothing is stored for a failed picture, so a later run cannot pick up a bad body from the
    // disk.
    EXPECT_EQ(cache_files(), 0u);
}

TEST_F(NewsFeed, RequestNewsRunsInTheBackgroundAndCachesUnderTheDataFolder) {
    TempDir appdata;
    // The cache folder is derived from this variable, so it has to be set before the request
    // starts.
    test::ScopedEnv env("APPDATA", appdata.path().string());
    EXPECT_EQ(news_cache_dir(), appdata / "ZorbelOrvak" / "cache" / "news");
    serve("/img/bg.png", test::png_bytes(64, 64));
    serve_feed("/launcher/plix_news.json", Json::array({{{"title", "Plix"}, {"image", "/img/bg.png"}}}));

    NewsState state;
    request_news(state, tx_, "/launcher/plix_news.json");
    // The background work reaches the state through the channel alone, so `loaded` stays false
    // until the messages are applied, however fast the worker is.
    EXPECT_FALSE(state.loaded);
    std::deque<BgResult> got;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The list is posted before its picture and may come out in an earlier drain, so messages are
    // gathered until a picture appears. The time limit turns a lost answer into a failed check
    // instead of an endless wait.
    while (pictures_in(got).empty() && std::chrono::steady_clock::now() < give_up) {
        for (auto& m : tx_->drain()) got.push_back(std::move(m));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    apply(state, std::move(got));
    ASSERT_EQ(state.items.size(), 1u);
    EXPECT_EQ(state.items[0].title, "Plix");
    ASSERT_NE(state.items[0].picture, nullptr);
    EXPECT_TRUE(fs::exists(news_cache_dir() / news_cache_file_name(url("/img/bg.png"))));
}

}  // namespace
}  // namespace zorbel
