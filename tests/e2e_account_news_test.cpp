// The real launcher binary on an X display (Xvfb in the test run) with a logged-in account and a
// patch-notes feed whose cards have pictures, against the dev studio serving a small site folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <stb_image_write.h>

#include "core/base/settings.hpp"
#include "core/news/picture_codec.hpp"
#include "desktop/ports.hpp"
#include "support/dev_studio.hpp"
#include "support/eventually.hpp"
#include "support/launcher_process.hpp"
#include "support/test_files.hpp"

namespace zorbel::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A running launcher holds this port, so the tests wait for it to be free before the first start
// and after each exit.
constexpr std::uint16_t CONTROL_PORT = 47732;
// These edges are pixels in a 1100 by 640 screenshot, the size that
// expect_three_cards_with_pictures insists on. If the card layout moves, they must move with it,
// or the checks look at the wrong part of the window.
constexpr int CARD_PICTURE_TOP = 323;
constexpr int CARD_PICTURE_BOTTOM = 419;
constexpr std::array<int, 3> CARD_LEFT = {32, 382, 732};
// What a card without a picture is filled with.
constexpr std::array<int, 3> PLACEHOLDER_FILL = {20, 18, 15};

// One feed entry's picture: where the site serves it, what the feed names it, and its pixels.
struct FeedPicture {
    std::string path;       // on the site
    std::string feed_name;  // as written in the feed ("{{SITE}}" is the studio's own origin)
    int width, height;
    bool jpeg;
};

// Five entries: the launcher shows (and fetches the pictures of) only the first three.
const std::vector<FeedPicture> FEED_PICTURES = {
    {"/launcher/pics/card1.png", "/launcher/pics/card1.png", 640, 240, false},
    {"/launcher/pics/card2.jpg", "/launcher/pics/card2.jpg", 300, 300, true},
    {"/launcher/pics/card3.png", "{{SITE}}/launcher/pics/card3.png", 1336, 208, false},
    {"/launcher/pics/card4.png", "/launcher/pics/card4.png", 400, 200, false},
    {"/launcher/pics/card5.jpg", "/launcher/pics/card5.jpg", 400, 200, true},
};

// Diagonal bands over a two-way gradient: never flat, never near the placeholder colour.
Picture patterned_picture(int w, int h, int seed) {
    Picture p;
    p.width = w;
    p.height = h;
    // Four bytes for each pixel. The cast comes first so that the whole product is computed in
    // size_t, not int.
    p.rgba.resize(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint8_t* px = &p.rgba[(static_cast<std::size_t>(y) * w + x) * 4];
            // Red runs from 60 to 249 and so fits a byte. The placeholder's red is 20, so this
            // channel alone keeps each source pixel far outside the tolerance of 3 used later.
            px[0] = static_cast<std::uint8_t>(60 + 190 * x / w);
            px[1] = static_cast<std::uint8_t>(50 + 40 * seed + 100 * y / h);
            // Blue flips between 230 and 110 every 12 pixels along the diagonal, which leaves
            // plenty of distinct colours even after the picture is scaled down.
            px[2] = ((x + y) / 12) % 2 ? 230 : 110;
            px[3] = 255;
        }
    }
    return p;
}

// The image writer may call this several times for one picture, so it appends. The context pointer
// must be the std::string that collects the file.
void collect_bytes(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// Returns an empty string when encoding fails, which write_site checks before it writes the file.
std::string encoded(const FeedPicture& pic, int seed) {
    const Picture p = patterned_picture(pic.width, pic.height, seed);
    std::string out;
    if (pic.jpeg) {
        // The writer takes the four-channel pixels as they are and ignores alpha, since JPEG has
        // none.
        stbi_write_jpg_to_func(collect_bytes, &out, p.width, p.height, 4, p.rgba.data(), 92);
    } else if (const auto png = encode_png(p)) {
        out.assign(png->begin(), png->end());
    }
    return out;
}

// The site folder: the main game's manifest (version 1.0.0, installed by the test beforehand) and a
// news feed of five entries with real PNG and JPEG pictures.
void write_site(const fs::path& root) {
    // The zip that the manifest names is not written to the site: SetUp marks 1.0.0 as installed,
    // so the launcher has no reason to fetch it.
    write_file(root / "launcher/latest.json",
               json{{"game", "1.0.0"},
                    {"url", "{{SITE}}/launcher/orvak.zip"},
                    {"sha256", std::string(64, '0')},
                    {"size", 1000},
                    {"launcher", "3.7.1"}}
                   .dump());
    json feed = json::array();
    const std::array<const char*, 5> dates = {"2024-04-28", "2024-04-11", "2024-03-19", "2024-02-02", "2023-12-14"};
    // The list may hold five entries at most: dates has five, and 4 - i is unsigned, so a sixth
    // entry would read past the array and wrap the version number.
    for (std::size_t i = 0; i < FEED_PICTURES.size(); ++i) {
        const FeedPicture& pic = FEED_PICTURES[i];
        const std::string bytes = encoded(pic, static_cast<int>(i));
        // A failed ASSERT returns from this function only, so the feed file is then missing while
        // the caller carries on.
        ASSERT_FALSE(bytes.empty()) << pic.path;
        // The leading slash has to go, because joining a folder with an absolute path would
        // discard the folder.
        write_file(root / pic.path.substr(1), bytes);
        feed.push_back({{"title", "Update number " + std::to_string(i + 1) + ": fixes and a new map"},
                        {"date", dates[i]},
                        {"v", "Version 1." + std::to_string(4 - i) + ".0"},
                        {"url", "/news/" + std::to_string(i + 1)},
                        {"image", pic.feed_name}});
    }
    write_file(root / "launcher/news.json", feed.dump(2));
}

// Sorted because the pictures may be fetched in any order. Duplicates stay in, so a picture
// fetched twice makes the comparison fail.
std::vector<std::string> picture_requests(DevStudio& studio) {
    std::vector<std::string> paths;
    for (const json& r : studio.requests())
        if (r.value("path", "").starts_with("/launcher/pics/")) paths.push_back(r.value("path", ""));
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Uses the site path, not the name in the feed: the third entry is written there as a full
// address, yet its request arrives under the same path. The table is already in sorted order,
// which picture_requests relies on for the comparison.
std::vector<std::string> first_three_picture_paths() {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < 3; ++i) paths.push_back(FEED_PICTURES[i].path);
    return paths;
}

// How a card's picture box looks in the screenshot, inset a little so the rounded corners and the
// card outline stay out.
struct BoxLook {
    double placeholder_share = 1.0;
    std::size_t colours = 0;
};

// The screenshot must be large enough for the fixed coordinates, as no index is checked here. The
// caller makes sure of that first.
BoxLook look_at_picture_box(const Picture& shot, int card_left) {
    BoxLook look;
    std::set<std::uint32_t> colours;
    std::size_t placeholder = 0, total = 0;
    // Rows 329 to 416 and 318 columns, which makes 27984 pixels for each card.
    for (int y = CARD_PICTURE_TOP + 6; y < CARD_PICTURE_BOTTOM - 2; ++y) {
        for (int x = card_left + 8; x < card_left + 326; ++x) {
            const std::uint8_t* px = &shot.rgba[(static_cast<std::size_t>(y) * shot.width + x) * 4];
            bool like_placeholder = true;
            // All three channels must lie within 3 of the fill, so a picture that shares just one
            // channel with it is not counted.
            for (int c = 0; c < 3; ++c) like_placeholder &= std::abs(px[c] - PLACEHOLDER_FILL[c]) <= 3;
            placeholder += like_placeholder;
            ++total;
            colours.insert(px[0] | px[1] << 8 | px[2] << 16);
        }
    }
    look.placeholder_share = static_cast<double>(placeholder) / static_cast<double>(total);
    look.colours = colours.size();
    return look;
}

void expect_three_cards_with_pictures(const fs::path& png) {
    const std::optional<Picture> shot = decode_picture_file(png);
    ASSERT_TRUE(shot) << png;
    ASSERT_EQ(shot->width, 1100);
    ASSERT_EQ(shot->height, 640);
    for (int left : CARD_LEFT) {
        const BoxLook look = look_at_picture_box(*shot, left);
        // Two percent of the box is about 560 pixels. The second check is needed because a box
        // filled evenly with some other colour would pass the first.
        EXPECT_LT(look.placeholder_share, 0.02) << "card at x=" << left << " shows the no-picture placeholder";
        EXPECT_GE(look.colours, 24u) << "card at x=" << left << " has a flat picture box";
    }
}

struct SignedUp {
    std::string name, id, token;
};

SignedUp sign_up(const DevStudio& studio, const std::string& name) {
    httplib::Client api(studio.api());
    const auto res = api.Post("/v1/signup", json{{"name", name}, {"password", "a long password"}}.dump(),
                              "application/json");
    // A failed or refused sign-up gives empty fields, so each test checks the id or token before
    // it goes on.
    if (!res || res->status != 200) return {};
    const json body = json::parse(res->body, nullptr, false);
    return {name, body.value("id", ""), body.value("token", "")};
}

// Keeps the permission bits along with set-id and sticky. A file that cannot be read this way
// gives 0, which cannot pass for the 0600 that the tests expect.
unsigned file_mode(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class E2eAccountNews : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        site_ = new TempDir();
        write_site(site_->path());
    }
    static void TearDownTestSuite() {
        delete site_;
        site_ = nullptr;
    }

    void SetUp() override {
        // A skip in SetUp also keeps the test body from running.
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (the test script runs under xvfb-run)";
        ASSERT_TRUE(eventually([] { return !port_in_use(CONTROL_PORT); })) << "another launcher holds the port";
        // The main game is already installed at the manifest's version, so nothing downloads.
        const fs::path game = appdata() / "ZorbelOrvak/game";
        write_file(game / "version.txt", "1.0.0");
        write_file(game / "ZorbelOrvak.exe", "not run by these tests");
    }

    fs::path appdata() const { return dir.path() / "appdata"; }
    fs::path account_cfg() const { return appdata() / "Godot/app_userdata/Zorbel Orvak/account.cfg"; }
    fs::path launcher_cfg() const { return appdata() / "ZorbelOrvak/launcher.cfg"; }
    fs::path news_cache() const { return appdata() / "ZorbelOrvak/cache/news"; }

    // Runs the launcher to its screenshot; every folder it may write lies inside the test's folder.
    LauncherExit run_to_shot(const fs::path& shot) {
        const fs::path root = dir.path();
        // The child process gets these values in place of the user's own, so a test run does not
        // touch a real account, settings or cache.
        const EnvChanges env = {{"APPDATA", appdata().string()},
                                {"HOME", (root / "home").string()},
                                {"XDG_CONFIG_HOME", (root / "home/.config").string()},
                                {"XDG_DATA_HOME", (root / "home/.local/share").string()}};
        const LauncherExit run = run_launcher({"--site=" + studio.site(), "--api=" + studio.api(),
                                               "--no-self-update", "--shot=" + shot.string()},
                                              env);
        // The next start needs the control port back.
        eventually([] { return !port_in_use(CONTROL_PORT); });
        return run;
    }

    // PLAY at the very end of the output means that the launcher took the game as installed and up
    // to date. If the process did not end by itself, the other checks are left out, since its
    // output may be incomplete.
    static void expect_shot_line(const LauncherExit& run, const fs::path& shot) {
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(run.out.starts_with("shot saved: " + shot.string() + " | status: ")) << run.out << run.err;
        EXPECT_TRUE(run.out.ends_with(" | button: PLAY\n")) << run.out;
    }

    std::string bearer(const SignedUp& who) const { return "Bearer " + who.id + "." + who.token; }

    static TempDir* site_;
    TempDir dir;
    // Declared after dir because its second argument lies inside that folder, and members are
    // destroyed in reverse, so the studio stops before the folder is removed. site_ is set by
    // then, since the suite's setup runs before any fixture object is built.
    DevStudio studio{site_->path(), dir / "studio"};
};

TempDir* E2eAccountNews::site_ = nullptr;

TEST_F(E2eAccountNews, LoggedInWindowShowsNameAndThreePictureCards) {
    const SignedUp player = sign_up(studio, "Kestrel_7");
    ASSERT_FALSE(player.token.empty());
    IniFile account = IniFile::load(account_cfg());
    account.set_str("account", "id", player.id);
    account.set_str("account", "token", player.token);
    fs::create_directories(account_cfg().parent_path());
    account.save();
    // Taken after the save and before the launcher starts, so the comparison at the end shows any
    // byte that the launcher changes.
    const std::string account_before = read_file(account_cfg());
    ASSERT_FALSE(account_before.empty());
    const unsigned mode_before = file_mode(account_cfg());
    // Drops the sign-up call, so that the counts below cover the launcher's own requests only.
    studio.clear_requests();

    const fs::path shot = dir / "shots/logged in.png";
    fs::create_directories(shot.parent_path());
    const LauncherExit run = run_to_shot(shot);
    expect_shot_line(run, shot);
    expect_three_cards_with_pictures(shot);

    const std::vector<json> me = studio.requests_for("/v1/me");
    ASSERT_EQ(me.size(), 1u);
    EXPECT_EQ(me[0]["headers"].value("authorization", ""), bearer(player));
    EXPECT_GE(studio.requests_for("/launcher/news.json").size(), 1u);
    // The feed has five entries, but exactly the first three pictures may be asked for, once each.
    EXPECT_EQ(picture_requests(studio), first_three_picture_paths());
    // Polled, because this request may reach the studio's log later than the others.
    ASSERT_TRUE(eventually([&] { return !studio.requests_for("/v1/here").empty(); }));
    const json here = studio.requests_for("/v1/here").front();
    EXPECT_EQ(here["headers"].value("authorization", ""), bearer(player));
    // Parsing without exceptions turns a malformed body into a value that equals nothing, so the
    // test fails instead of throwing.
    EXPECT_EQ(json::parse(here.value("body", ""), nullptr, false), json({{"app", "launcher"}}));

    // The name the server gave is remembered for this account; the shared account file is untouched.
    const IniFile settings = IniFile::load(launcher_cfg());
    EXPECT_EQ(settings.get_str("account", "name", ""), player.name);
    EXPECT_EQ(settings.get_str("account", "name_id", ""), player.id);
    EXPECT_EQ(read_file(account_cfg()), account_before);
    EXPECT_EQ(file_mode(account_cfg()), mode_before);
    // Equal modes alone would also pass for a file that others can read both before and after, so
    // the value itself is checked too.
    EXPECT_EQ(mode_before, 0600u);
}

TEST_F(E2eAccountNews, SecondRunShowsCardPicturesFromTheDiskCache) {
    const fs::path first_shot = dir / "first.png";
    expect_shot_line(run_to_shot(first_shot), first_shot);
    ASSERT_EQ(picture_requests(studio), first_three_picture_paths());

    // One shrunk PNG per picture address, named by the address's digest.
    std::set<std::string> expected_files, cached_files;
    for (std::size_t i = 0; i < 3; ++i) {
        const FeedPicture& pic = FEED_PICTURES[i];
        const std::string url = studio.site() + pic.path;
        // The digest covers the full address with its origin, cut to 24 hex digits. The ending is
        // .png for the JPEG source as well. Both runs use the same studio, so the names stay valid
        // for the second one.
        const std::string name = reference_sha256_hex(url).substr(0, 24) + ".png";
        expected_files.insert(name);
        const std::optional<Picture> cached = decode_picture_file(news_cache() / name);
        ASSERT_TRUE(cached) << url;
        // The three checks together say that the picture fits a box of 668 by 208 and touches it
        // on at least one side. The 1336-pixel-wide card, for example, has to shrink to 668 or
        // less.
        EXPECT_LE(cached->width, 668) << url;
        EXPECT_LE(cached->height, 208) << url;
        EXPECT_TRUE(cached->width == 668 || cached->height == 208) << url << " not scaled to the card size";
    }
    for (const auto& entry : fs::directory_iterator(news_cache())) cached_files.insert(entry.path().filename());
    // Comparing the whole folder also catches leftover temporary files and pictures of the fourth
    // and fifth entries. Sets are used because a folder is listed in no fixed order.
    EXPECT_EQ(cached_files, expected_files);

    studio.clear_requests();
    const fs::path second_shot = dir / "second.png";
    expect_shot_line(run_to_shot(second_shot), second_shot);
    EXPECT_GE(studio.requests_for("/launcher/news.json").size(), 1u);
    // The feed is asked for again but no picture is, so what the second screenshot shows must come
    // from the cache folder.
    EXPECT_EQ(picture_requests(studio), std::vector<std::string>{});
    expect_three_cards_with_pictures(second_shot);
}

TEST_F(E2eAccountNews, RefusedTokenLogsOutAndKeepsTheGamesOtherSettings) {
    const SignedUp player = sign_up(studio, "Stale_Token");
    ASSERT_FALSE(player.id.empty());
    // Written the way the game writes it, readable by others; the game keeps its own keys here too.
    write_file(account_cfg(), "[account]\n\nid=\"" + player.id +
                                  "\"\ntoken=\"not-a-token-the-studio-issued\"\n\n[game]\n\nlast_server=\"eu-1\"\n");
    // Starts out wider than 0600, so the mode check at the end passes only if the launcher narrows
    // it when it empties the keys.
    fs::permissions(account_cfg(), fs::perms(0644));
    studio.clear_requests();

    const fs::path shot = dir / "logged out.png";
    expect_shot_line(run_to_shot(shot), shot);

    const std::vector<json> me = studio.requests_for("/v1/me");
    ASSERT_EQ(me.size(), 1u);
    EXPECT_EQ(me[0]["headers"].value("authorization", ""), "Bearer " + player.id + ".not-a-token-the-studio-issued");

    const IniFile account = IniFile::load(account_cfg());
    // Fatal, because at() below throws when the section is missing.
    ASSERT_TRUE(account.sections.count("account"));
    EXPECT_TRUE(account.sections.at("account").count("id")) << "the keys stay, emptied";
    EXPECT_TRUE(account.sections.at("account").count("token")) << "the keys stay, emptied";
    EXPECT_EQ(account.get_str("account", "id", "<none>"), "");
    EXPECT_EQ(account.get_str("account", "token", "<none>"), "");
    EXPECT_EQ(account.get_str("game", "last_server", ""), "eu-1");
    EXPECT_EQ(file_mode(account_cfg()), 0600u);
    EXPECT_EQ(IniFile::load(launcher_cfg()).get_str("account", "name", ""), "");
    // News and pictures don't depend on the account, so they must appear after the logout too.
    expect_three_cards_with_pictures(shot);
}

}  // namespace
}  // namespace zorbel::test
