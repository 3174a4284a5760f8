/*
 * Follows a game's background picture from its web page to the screen. scan_banner_page takes the
 * picture's address out of a page's HTML; refresh_backgrounds fetches page and picture, writes the
 * picture and a note with its address and ETag to a cache folder and posts BannerLoaded;
 * Backgrounds then shows the cached picture or the built-in one. The network tests run against a
 * local DevStudio through origin overrides that are set before a test and cleared after it, and
 * they read the results from a message channel. A failed step leaves the cached files as they
 * were.
 */
#include <gtest/gtest.h>

#include "core/base/assets.hpp"
#include "core/base/catalogue.hpp"
#include "core/base/http.hpp"
#include "core/base/settings.hpp"
#include "core/news/backgrounds.hpp"
#include "picture_fixtures.hpp"
#include "support/dev_studio.hpp"

namespace zorbel {
namespace {

namespace fs = std::filesystem;
using test::DevStudio;
using test::TempDir;

std::optional<std::string> scan(const std::string& html, const std::string& page = "https://zorbel.games/en/home") {
    return scan_banner_page(std::span(reinterpret_cast<const std::uint8_t*>(html.data()), html.size()), page);
}

// The rules the table fixes: the mark is the exact text fetchpriority="high" and the first one
// counts; the picture is the src of the img tag opened before it, and that src must come before
// the mark. A relative address is joined to the page's origin, so img/a.png on a page at /en/home
// becomes /img/a.png on the same host, not /en/img/a.png.
TEST(BannerPageScan, FindsTheMarkedPicture) {
    struct Case {
        const char* name;
        std::string html;
        std::string page;
        std::optional<std::string> want;
    };
    const std::string page = "https://zorbel.games/en/home";
    // No result means there is no usable address: a line break in the source or a space in an
    // absolute one gives none, as does the scheme httpx. A file: source is joined to the origin
    // like a relative path, so it does not name a local file. The lone byte E9 is not valid UTF-8
    // and comes back as EF BF BD, the replacement character U+FFFD.
    const std::vector<Case> cases = {
        {"source before priority", R"(<img class="hero" src="/img/hero.jpg" fetchpriority="high">)", page,
         "https://zorbel.games/img/hero.jpg"},
        {"priority before source", R"(<img fetchpriority="high" src="/img/hero.jpg">)", page, std::nullopt},
        {"relative gets a slash, page path unused", R"(<img src="img/a.png" fetchpriority="high">)", page,
         "https://zorbel.games/img/a.png"},
        {"absolute kept", R"(<img src="https://cdn.zorbel.games/a.png" fetchpriority="high">)", page,
         "https://cdn.zorbel.games/a.png"},
        {"page without a path", R"(<img src="a.png" fetchpriority="high">)", "http://127.0.0.1:8080",
         "http://127.0.0.1:8080/a.png"},
        {"last img before the mark",
         R"(<img src="/logo.png"><p>x</p><img alt="k" src="/key.png" decoding="async" fetchpriority="high">)", page,
         "https://zorbel.games/key.png"},
        {"first mark counts",
         R"(<img src="/one.png" fetchpriority="high"><img src="/two.png" fetchpriority="high">)", page,
         "https://zorbel.games/one.png"},
        {"no mark", R"(<img src="/a.png" fetchpriority="low">)", page, std::nullopt},
        {"single-quoted mark", R"(<img src="/a.png" fetchpriority='high'>)", page, std::nullopt},
        {"mark without img", R"(<link rel="preload" href="/a.png" fetchpriority="high">)", page, std::nullopt},
        {"mark at the very start", R"(fetchpriority="high"<img src="/a.png">)", page, std::nullopt},
        {"source without closing quote", R"(<img src="/a.png fetchpriority="high">)", page, std::nullopt},
        {"single-quoted source", R"(<img src='/a.png' fetchpriority="high">)", page, std::nullopt},
        {"data-src is not the source", R"(<img data-src="/a.png" src="/b.png" fetchpriority="high">)", page,
         "https://zorbel.games/b.png"},
        {"empty source", R"(<img src="" fetchpriority="high">)", page, std::nullopt},
        {"other scheme", R"(<img src="httpx://evil/a.png" fetchpriority="high">)", page, std::nullopt},
        {"file scheme stays on the origin", R"(<img src="file:///etc/passwd" fetchpriority="high">)", page,
         "https://zorbel.games/file:///etc/passwd"},
        {"line break in source", "<img src=\"/a.png\r\nX-Evil: 1\" fetchpriority=\"high\">", page, std::nullopt},
        {"space in absolute source", R"(<img src="http://a b/c.png" fetchpriority="high">)", page, std::nullopt},
        {"page ends right after the mark", R"(<img src="/a.png" fetchpriority="high")", page,
         "https://zorbel.games/a.png"},
        {"multi-byte text after the mark", "<img src=\"/a.png\" fetchpriority=\"high\"\xC3\xA9\xE2\x82\xAC", page,
         "https://zorbel.games/a.png"},
        {"invalid bytes replaced", "<img src=\"/caf\xE9.png\" fetchpriority=\"high\">", page,
         "https://zorbel.games/caf\xEF\xBF\xBD.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scan(c.html, c.page), c.want);
    }
}

TEST(BannerPageScan, HostilePagesStayBounded) {
    const std::string mark = R"(fetchpriority="high")";
    struct Case {
        const char* name;
        std::string html;
        std::optional<std::string> want;
    };
    // The NUL case gives its length, 19, because a string built from the literal alone would end
    // after "<img". The huge source must come back whole: its 3 MiB are no reason to cut or refuse
    // it.
    const std::vector<Case> cases = {
        {"many img openings", std::string(1 << 20, '<') + std::string(200000, 'i') + R"(<img src="/z.png" )" + mark,
         "https://zorbel.games/z.png"},
        {"repeated openings, no source", [&mark] {
             std::string s;
             for (int i = 0; i < 200000; ++i) s += "<img ";
             return s + mark;
         }(),
         std::nullopt},
        {"huge source value", "<img src=\"/" + std::string(3 << 20, 'a') + "\" " + mark,
         "https://zorbel.games/" + std::string(3 << 20, 'a')},
        {"nul bytes", std::string("<img\0 src=\"/n.png\" ", 19) + mark, "https://zorbel.games/n.png"},
        {"only quotes", std::string(1 << 20, '"') + mark, std::nullopt},
        {"truncated mark", R"(<img src="/a.png" fetchpriority="hig)", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scan(c.html), c.want);
    }
}

// Runs the real refresh against the local studio. Tests put files into the studio's content
// folder, call refresh, and look at three things: the messages posted, the files in the cache
// folder, and the requests the studio recorded.
class BannerRefresh : public ::testing::Test {
protected:
    void SetUp() override { set_origin_overrides(studio_.site(), studio_.api()); }
    // The overrides outlive the fixture, so they are cleared here; otherwise a later test in the
    // process would ask a studio that has gone.
    void TearDown() override { set_origin_overrides(std::nullopt, std::nullopt); }

    void serve(const std::string& path, const std::string& bytes) {
        // substr drops the leading slash, since appending an absolute path with / would replace
        // the content folder rather than extend it. The path must therefore start with a slash:
        // /bg/p.png is written to bg/p.png inside the folder.
        test::write_file(studio_.content_dir() / path.substr(1), bytes);
    }
    void serve_page(const std::string& id, const std::string& img_src) {
        serve(page_path(id) + "index.html",
              "<html><body><nav><img src=\"/logo.png\"></nav><img class=\"bg\" src=\"" + img_src +
                  "\" alt=\"\" fetchpriority=\"high\"></body></html>");
    }
    static std::string page_path(const std::string& id) { return id == "orvak" ? "/" : "/" + id + "/"; }
    std::string page(const std::string& id) const { return studio_.site() + page_path(id); }

    std::vector<msg::BannerLoaded> refresh(const std::vector<BannerSource>& sources) {
        refresh_backgrounds(tx_, sources, cache_.path());
        std::vector<msg::BannerLoaded> out;
        for (auto& m : tx_->drain()) {
            if (auto* b = std::get_if<msg::BannerLoaded>(&m)) out.push_back(std::move(*b));
        }
        return out;
    }

    // The picture requests the studio saw, with their "if-none-match" (empty when none was sent).
    std::vector<std::string> picture_conditions(const std::string& path) {
        std::vector<std::string> out;
        for (const auto& r : studio_.requests()) {
            if (r.value("path", "") != path) continue;
            const auto headers = r.value("headers", Json::object());
            // A request without the header is recorded as an empty string, so a list holding one
            // "" means one unconditional download, while an empty list means the picture was not
            // asked for.
            out.push_back(headers.value("if-none-match", ""));
        }
        return out;
    }

    // Declared before studio_, whose constructor takes its path; members are built in this order
    // and destroyed in reverse, so the folder outlasts the server.
    TempDir content_;
    DevStudio studio_{content_.path()};
    TempDir cache_;
    ResultsTx tx_ = std::make_shared<ResultsChannel>();
};

TEST_F(BannerRefresh, DownloadsOnceThenAsksWithTheEtag) {
    serve_page("orvak", "/bg/orvak.png");
    serve("/bg/orvak.png", test::png_bytes(4000, 1000));
    const std::vector<BannerSource> sources = {{"orvak", page("orvak")}};
    const std::string picture_url = studio_.site() + "/bg/orvak.png";

    auto loaded = refresh(sources);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].game_id, "orvak");
    EXPECT_TRUE(loaded[0].cached);
    EXPECT_TRUE(loaded[0].picture.empty()) << "a cached picture is read back from the cache";
    const auto cached = decode_picture_file(cache_ / "orvak.png");
    ASSERT_TRUE(cached.has_value());
    // Stored at a width of 1280 with the proportions kept: 4000 by 1000 gives 1000 * 1280 / 4000 =
    // 320.
    EXPECT_EQ(cached->width, 1280);
    EXPECT_EQ(cached->height, 320);
    const std::string note = test::read_file(cache_ / "orvak.txt");
    ASSERT_TRUE(note.starts_with(picture_url + "\n"));
    // The note is the address, a line feed, the ETag and a line feed. The ETag starts one past the
    // address, and its length is the note's less the address and the two line feeds.
    const std::string etag = note.substr(picture_url.size() + 1, note.size() - picture_url.size() - 2);
    EXPECT_FALSE(etag.empty());
    EXPECT_EQ(note.back(), '\n');

    // Unchanged: one conditional request answered 304, nothing posted, the cache untouched.
    const std::string png_before = test::read_file(cache_ / "orvak.png");
    studio_.clear_requests();
    EXPECT_TRUE(refresh(sources).empty());
    EXPECT_EQ(picture_conditions("/bg/orvak.png"), std::vector<std::string>{etag});
    EXPECT_EQ(test::read_file(cache_ / "orvak.png"), png_before);
    EXPECT_EQ(test::read_file(cache_ / "orvak.txt"), note);

    // Without the picture file the note alone does not make the request conditional.
    fs::remove(cache_ / "orvak.png");
    studio_.clear_requests();
    EXPECT_EQ(refresh(sources).size(), 1u);
    EXPECT_EQ(picture_conditions("/bg/orvak.png"), std::vector<std::string>{""});

    // A new picture at the same address has a new ETag: downloaded and posted again.
    serve("/bg/orvak.png", test::png_bytes(640, 360));
    loaded = refresh(sources);
    ASSERT_EQ(loaded.size(), 1u);
    // Small pictures are scaled up to the same width: 640 by 360 doubles to 1280 by 720.
    EXPECT_EQ(decode_picture_file(cache_ / "orvak.png")->height, 720);

    // The page points elsewhere: an unconditional request for the new address.
    serve_page("orvak", "bg/other.jpg");
    serve("/bg/other.jpg", test::jpeg_bytes(300, 200));
    studio_.clear_requests();
    EXPECT_EQ(refresh(sources).size(), 1u);
    EXPECT_EQ(picture_conditions("/bg/other.jpg"), std::vector<std::string>{""});
    EXPECT_TRUE(test::read_file(cache_ / "orvak.txt").starts_with(studio_.site() + "/bg/other.jpg\n"));
}

// Each case puts an old picture and note in the cache, makes one step of the refresh fail, and
// expects no message and both files unchanged byte for byte.
TEST_F(BannerRefresh, FailuresKeepTheCachedPicture) {
    struct Case {
        const char* name;
        std::optional<std::string> page;     // none: no page (404)
        std::optional<std::string> picture;  // none: no picture (404)
    };
    const std::string mark_page = R"(<img src="/bg/p.png" fetchpriority="high">)";
    // In the oversized page the mark stands at the start and 4 MiB of spaces follow, so it is the
    // size that is refused and not a missing mark. The truncated picture keeps 60 bytes, more than
    // the 33 of a PNG's signature and header chunk, so its dimensions can still be read and the
    // cut falls in what follows.
    const std::vector<Case> cases = {
        {"no page", std::nullopt, test::png_bytes(10, 10)},
        {"page over 4 MiB", mark_page + std::string(4 * 1024 * 1024, ' '), test::png_bytes(10, 10)},
        {"page without the mark", R"(<img src="/bg/p.png">)", test::png_bytes(10, 10)},
        {"no picture", mark_page, std::nullopt},
        {"picture is html", mark_page, "<html>moved</html>"},
        {"picture declares an absurd size", mark_page, test::png_declaring(30000, 30000)},
        {"truncated picture", mark_page, test::png_bytes(64, 64).substr(0, 60)},
    };
    const std::vector<BannerSource> sources = {{"drenn", page("drenn")}};
    const std::string old_png = test::png_bytes(3, 3);
    const std::string old_note = "https://old.example/bg.png\n\"old\"\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(studio_.content_dir() / "pages");
        // Removes the picture of the case before, which the "no picture" case would otherwise be
        // served.
        fs::remove_all(studio_.content_dir() / "bg");
        if (c.page) serve(page_path("drenn") + "index.html", *c.page);
        if (c.picture) serve("/bg/p.png", *c.picture);
        test::write_file(cache_ / "drenn.png", old_png);
        test::write_file(cache_ / "drenn.txt", old_note);
        EXPECT_TRUE(refresh(sources).empty());
        EXPECT_EQ(test::read_file(cache_ / "drenn.png"), old_png);
        EXPECT_EQ(test::read_file(cache_ / "drenn.txt"), old_note);
    }
}

TEST_F(BannerRefresh, WalksEveryGameAndSkipsTheFailedOnes) {
    TempDir appdata;
    // Set before the cache folder is asked for: background_cache_dir and the Backgrounds built
    // without a path further down both work under this APPDATA.
    test::ScopedEnv env("APPDATA", appdata.path().string());
    const auto sources = studio_banner_sources(studio_.site());
    ASSERT_EQ(sources.size(), GAMES.size());
    // Only the second and fifth games publish a page; the others keep their pictures.
    serve_page(GAMES[1].id, "/bg/b.png");
    serve_page(GAMES[4].id, "/bg/e.jpg");
    serve("/bg/b.png", test::png_bytes(20, 10));
    serve("/bg/e.jpg", test::jpeg_bytes(10, 20));
    refresh_backgrounds(tx_, sources, background_cache_dir());
    std::vector<std::string> ids;
    for (auto& m : tx_->drain()) {
        if (auto* b = std::get_if<msg::BannerLoaded>(&m)) ids.push_back(b->game_id);
    }
    // The messages come in catalogue order, and a game whose page is missing does not stop the
    // walk: the fifth is reached after the third and fourth fail.
    EXPECT_EQ(ids, (std::vector<std::string>{GAMES[1].id, GAMES[4].id}));
    EXPECT_TRUE(fs::exists(appdata / "ZorbelOrvak" / "cache" / "bg" / (std::string(GAMES[4].id) + ".png")));

    // The next start shows the cached pictures for those two and the built-in ones for the rest.
    Backgrounds next_start;
    const ShownPicture cached = next_start.show(GAMES[1].id);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->width, 1280);
    EXPECT_EQ(cached->height, 640);
    for (const GameInfo& game : GAMES) {
        SCOPED_TRACE(game.id);
        const ShownPicture picture = next_start.show(game.id);
        ASSERT_TRUE(picture);
        EXPECT_FALSE(picture->empty());
    }
}

TEST(BackgroundLoad, CacheFirstThenBuiltIn) {
    TempDir cache;
    test::write_file(cache / "orvak.png", test::png_bytes(12, 7));
    test::write_file(cache / "plix.png", "not a picture any more");
    test::write_file(cache / "unknown.png", test::png_bytes(5, 5));
    Backgrounds backgrounds(cache.path());

    const ShownPicture orvak = backgrounds.show("orvak");
    ASSERT_TRUE(orvak);
    EXPECT_EQ(orvak->width, 12);
    // A damaged cache file falls back to the picture compiled into the program.
    const auto built_in = decode_picture(asset("bg_plix.jpg"));
    ASSERT_TRUE(built_in.has_value()) << "the built-in plix background must decode";
    const ShownPicture plix = backgrounds.show("plix");
    ASSERT_TRUE(plix);
    EXPECT_EQ(plix->width, built_in->width);
    EXPECT_EQ(plix->rgba, built_in->rgba);
    // A cached file without a built-in still shows; an id that is a path is never read.
    EXPECT_TRUE(backgrounds.show("unknown"));
    // This id would lead to a file outside the cache folder, and the result is empty rather than a
    // fallback picture.
    EXPECT_FALSE(backgrounds.show("../orvak"));

    // The false says the cache does not hold this picture, so the message carries it, and it takes
    // the place of the 12 wide one already shown.
    backgrounds.apply(msg::BannerLoaded{"orvak", test::solid_picture(2, 2), false});
    EXPECT_EQ(backgrounds.show("orvak")->width, 2);
}

// Only the game on screen has its picture decoded; a fresh picture of another game waits in the
// cache, unless the cache could not keep it.
TEST(BackgroundLoad, OnlyTheShownGamesPictureIsHeld) {
    TempDir cache;
    test::write_file(cache / "drenn.png", test::png_bytes(9, 4));
    Backgrounds backgrounds(cache.path());
    // Compared in the order held() gives. Further down drenn is listed before plix although plix
    // came first, so the order is by id and not by arrival.
    auto held = [&] {
        std::vector<std::string> ids;
        for (const auto& [id, picture] : backgrounds.held()) ids.push_back(id);
        return ids;
    };
    EXPECT_TRUE(held().empty()) << "nothing is decoded before a game is shown";
    ASSERT_TRUE(backgrounds.show("orvak"));
    EXPECT_EQ(held(), std::vector<std::string>{"orvak"});

    backgrounds.apply(msg::BannerLoaded{"drenn", Picture{}, true});
    EXPECT_EQ(held(), std::vector<std::string>{"orvak"}) << "the cached picture is read when drenn is shown";
    // plix has no file in this cache, so dropping the picture would lose it; it is held although
    // orvak is the game on screen.
    backgrounds.apply(msg::BannerLoaded{"plix", test::solid_picture(4, 4), false});
    EXPECT_EQ(held(), (std::vector<std::string>{"orvak", "plix"})) << "a picture the cache lacks stays";
    // The shown game's new picture, cached: the next show reads the new file.
    test::write_file(cache / "orvak.png", test::png_bytes(5, 2));
    backgrounds.apply(msg::BannerLoaded{"orvak", Picture{}, true});
    EXPECT_EQ(backgrounds.show("orvak")->width, 5);

    EXPECT_EQ(backgrounds.show("drenn")->width, 9);
    EXPECT_EQ(held(), (std::vector<std::string>{"drenn", "plix"}));
    // The width 4 is that of the picture in the message; had it been dropped when drenn was shown,
    // the built-in plix would appear here.
    EXPECT_EQ(backgrounds.show("plix")->width, 4);
    EXPECT_EQ(held(), std::vector<std::string>{"plix"});
}

}  // namespace
}  // namespace zorbel
