// The dev studio server that the other tests stand on: if it lies, they pass for the wrong reasons.
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/dev_studio.hpp"
#include "support/eventually.hpp"
#include "support/test_files.hpp"

// Drives a local HTTP server, two fake programs and a demo content script from the outside and
// compares what comes back. The site tests write files into a temporary folder, start a DevStudio
// on it and read its answers through get(), or through a bare socket where the exact header bytes
// matter. The API tests hand the session from signup() to bearer() to act as that player. The
// program tests spawn real executables, wait for a log line or a port before going on, and reap
// the child before checking that its port is free. The demo test lets the script finish first,
// then serves its output and follows the links in it.
extern char** environ;

namespace zorbel::test {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// Opens a new client for each call, so no connection carries over between requests. URL encoding
// is off so that a path such as "/%2e%2e/secret.txt" reaches the server exactly as written. The
// result converts to false when no answer arrived at all, while a 404 or 500 converts to true, so
// callers assert it before reading the status.
httplib::Result get(const std::string& origin, const std::string& path, httplib::Headers headers = {}) {
    httplib::Client cli(origin);
    cli.set_url_encode(false);
    cli.set_read_timeout(30);
    return cli.Get(path.c_str(), headers);
}

// Takes any JSON value, not just an object, so a test can send an array or a bare string and see
// it refused.
httplib::Result post(const std::string& origin, const std::string& path, const json& body, httplib::Headers headers = {}) {
    httplib::Client cli(origin);
    cli.set_read_timeout(30);
    return cli.Post(path.c_str(), headers, body.dump(), "application/json");
}

// The last argument turns parse exceptions off: a body that is not JSON gives a discarded value,
// and the test then fails on its own check instead of throwing. The result must hold an answer.
json body_of(const httplib::Result& r) { return json::parse(r->body, nullptr, false); }

// Joins the session's two halves with a dot: id "7" and token "ab" give "Bearer 7.ab". A missing
// key becomes an empty half rather than an error.
httplib::Headers bearer(const json& session) {
    return {{"Authorization", "Bearer " + session.value("id", "") + "." + session.value("token", "")}};
}

// Prepares the files but starts no server: each test adds its own files first and then builds a
// DevStudio on the content folder.
class StudioSite : public ::testing::Test {
protected:
    TempDir root;
    // Built from root, so it must stay declared after it.
    fs::path content = root / "content";
    void SetUp() override {
        write_file(content / "launcher" / "latest.json", R"({"game":"1.0.0","url":"/p.zip"})");
        write_file(content / "drenn" / "index.html", "<html>drenn</html>");
        // Lies beside the served folder, not in it, so that a path climbing out has something to
        // find.
        write_file(root / "secret.txt", "top secret");
    }
};

TEST_F(StudioSite, ServesFilesWithLengthAndEtagAndAnswers304ToAMatchingEtag) {
    DevStudio studio(content);
    auto first = get(studio.site(), "/launcher/latest.json");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->body, R"({"game":"1.0.0","url":"/p.zip"})");
    EXPECT_EQ(first->get_header_value("Content-Length"), std::to_string(first->body.size()));
    const std::string etag = first->get_header_value("ETag");
    ASSERT_FALSE(etag.empty());
    EXPECT_EQ(etag.front(), '"') << "a strong validator is quoted, without W/";

    // The tag matches alone or as one entry of a list. The weak form, with W/ in front of the same
    // quoted text, is expected to miss and bring the whole file.
    struct Case {
        std::string if_none_match;
        int status;
    } cases[] = {{etag, 304}, {"\"other\", " + etag, 304}, {"\"other\"", 200}, {"W/" + etag, 200}};
    for (const auto& c : cases) {
        auto r = get(studio.site(), "/launcher/latest.json", {{"If-None-Match", c.if_none_match}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << c.if_none_match;
        if (c.status == 304) {
            EXPECT_TRUE(r->body.empty());
        }
    }

    // Files change and appear while the server runs.
    write_file(content / "launcher" / "latest.json", R"({"game":"1.0.1","url":"/p.zip"})");
    write_file(content / "launcher" / "new.json", "[]");
    // The new text is exactly as long as the old one, 1.0.1 in place of 1.0.0, so an ETag made
    // from the size alone would still match here and wrongly give a 304.
    auto changed = get(studio.site(), "/launcher/latest.json", {{"If-None-Match", etag}});
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->status, 200);
    EXPECT_NE(changed->get_header_value("ETag"), etag);
    auto added = get(studio.site(), "/launcher/new.json");
    ASSERT_TRUE(added);
    EXPECT_EQ(added->status, 200);
}

TEST_F(StudioSite, FoldersServeTheirIndexAndMissingFilesAre404) {
    DevStudio studio(content);
    // The client does not follow redirects unless told to, so a 200 for "/drenn" means the index
    // came straight back without a detour to "/drenn/".
    for (std::string path : {"/drenn", "/drenn/"}) {
        auto r = get(studio.site(), path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << path;
        EXPECT_EQ(r->body, "<html>drenn</html>");
    }
    // A name that doesn't exist, a folder without an index.html, and a path that goes on below a
    // plain file.
    for (std::string path : {"/nope.json", "/launcher", "/launcher/latest.json/x"}) {
        auto r = get(studio.site(), path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 404) << path;
    }
}

TEST_F(StudioSite, SitePlaceholderBecomesTheServersOwnOrigin) {
    write_file(content / "launcher" / "chat.json", R"({"url":"{{SITE}}/p/chat.zip","page":"{{SITE}}/"})");
    write_file(content / "raw.bin", "{{SITE}}");
    DevStudio studio(content);
    auto r = get(studio.site(), "/launcher/chat.json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, R"({"url":")" + studio.site() + R"(/p/chat.zip","page":")" + studio.site() + R"(/"})");
    // The length has to be that of the expanded text: the origin is longer than the placeholder,
    // so the size of the file on disk would cut the body short.
    EXPECT_EQ(r->get_header_value("Content-Length"), std::to_string(r->body.size()));
    // The tag of an expanded answer must come out the same on the next request, or clients would
    // fetch the file again each time.
    auto again = get(studio.site(), "/launcher/chat.json", {{"If-None-Match", r->get_header_value("ETag")}});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 304);
    auto raw = get(studio.site(), "/raw.bin");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->body, "{{SITE}}") << "only small .json and .html files are templated";
}

TEST_F(StudioSite, PathsLeavingTheContentFolderAreRefused) {
    // This path has no dots in it and looks harmless as text; only following the link shows that
    // it ends outside the content folder.
    fs::create_symlink(root / "secret.txt", content / "link.txt");
    DevStudio studio(content);
    // Covers plain dots, dots encoded in both letter cases, encoded slashes, an encoded backslash,
    // the link, and a zero byte ahead of the climb. Any status but 200 will do, as long as the
    // secret text is not in the body.
    for (std::string path : {"/../secret.txt", "/%2e%2e/secret.txt", "/%2E%2E/secret.txt", "/drenn/..%2f..%2fsecret.txt",
                             "/drenn/../../secret.txt", "/..%5csecret.txt", "/link.txt", "/%00/../secret.txt"}) {
        auto r = get(studio.site(), path);
        ASSERT_TRUE(r) << path;
        EXPECT_NE(r->status, 200) << path;
        EXPECT_EQ(r->body.find("top secret"), std::string::npos) << path;
    }
}

TEST_F(StudioSite, LargeFilesArriveIntact) {
    // 3 MiB and 17 bytes, 3145745 in all, so the last piece does not fill a buffer of any usual
    // power-of-two size and a lost tail would show.
    const std::string blob = random_bytes(3 * 1024 * 1024 + 17, 7);
    write_file(content / "pkg" / "game.zip", blob);
    DevStudio studio(content);
    auto r = get(studio.site(), "/pkg/game.zip");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Length"), std::to_string(blob.size()));
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print megabytes of random bytes on a
    // mismatch.
    EXPECT_TRUE(r->body == blob);
}

TEST_F(StudioSite, KnobsBendAnswersThenWearOff) {
    const std::string blob = random_bytes(700 * 1024, 3);
    write_file(content / "pkg" / "game.zip", blob);
    DevStudio studio(content);

    // With times at 2 the first two requests get the 500 and the third gets the file again, with
    // no reset in between.
    studio.knob({{"path", "/pkg/game.zip"}, {"status", 500}, {"times", 2}});
    for (int i = 0; i < 2; ++i) {
        auto r = get(studio.site(), "/pkg/game.zip");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 500);
    }
    auto worn_off = get(studio.site(), "/pkg/game.zip");
    ASSERT_TRUE(worn_off);
    EXPECT_EQ(worn_off->status, 200);

    studio.knob({{"path", "/pkg/game.zip"}, {"no_length", true}});
    auto chunked = get(studio.site(), "/pkg/game.zip");
    ASSERT_TRUE(chunked);
    EXPECT_FALSE(chunked->has_header("Content-Length"));
    EXPECT_TRUE(chunked->body == blob);

    studio.knob({{"path", "/pkg/game.zip"}, {"wrong_digest", true}});
    auto damaged = get(studio.site(), "/pkg/game.zip");
    ASSERT_TRUE(damaged);
    EXPECT_EQ(damaged->status, 200);
    // The size stays right and the bytes differ, so a client can notice this damage only by
    // checking the digest.
    EXPECT_EQ(damaged->body.size(), blob.size());
    EXPECT_FALSE(damaged->body == blob);

    // Cuts a 716800-byte file after 300000 bytes, in two ways. With a length announced the client
    // can count that bytes are missing; without one it has only the way the stream ends to go by.
    for (bool no_length : {false, true}) {
        studio.knob({{"path", "/pkg/game.zip"}, {"drop_after", 300000}, {"no_length", no_length}});
        std::size_t received = 0;
        httplib::Client cli(studio.site());
        // Counts the bytes as they arrive, since a failed result has no response to measure
        // afterwards. Returning true keeps the transfer going, so the failure cannot come from
        // this side.
        auto dropped = cli.Get("/pkg/game.zip", [&](const char*, std::size_t n) {
            received += n;
            return true;
        });
        EXPECT_FALSE(dropped) << "the transfer must fail, not end cleanly (no_length " << no_length << ")";
        EXPECT_EQ(received, 300000u);
    }

    // The star stands for the rest of the path, so the rule reaches latest.json without naming it.
    // Status and body are replaced together.
    studio.knob({{"path", "/launcher/*"}, {"body", "<html>oops</html>"}, {"status", 429}});
    auto replaced = get(studio.site(), "/launcher/latest.json");
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->status, 429);
    EXPECT_EQ(replaced->body, "<html>oops</html>");

    studio.reset_knobs();
    auto normal = get(studio.site(), "/launcher/latest.json");
    ASSERT_TRUE(normal);
    EXPECT_EQ(normal->status, 200);
}

// Resumed downloads stand on these answers: a 206 only for the file the client holds a piece of.
TEST_F(StudioSite, RangesOfTheSameFileAre206AndEverythingElseIsTheWholeFile) {
    const std::string blob = random_bytes(300'000, 4);
    write_file(content / "pkg" / "game.zip", blob);
    DevStudio studio(content);
    const std::string etag = get(studio.site(), "/pkg/game.zip")->get_header_value("ETag");
    ASSERT_FALSE(etag.empty());
    const std::string size = std::to_string(blob.size());
    // An empty if_range sends no If-Range header at all, and an empty content_range expects none
    // back, because the client returns an empty string for a header that is absent.
    struct Case {
        std::string range, if_range;
        bool ignore_range;
        int status;
        std::string content_range;
        std::string body;
    };
    // Offsets count from 0 and both ends are included: "bytes=10-19" is 10 bytes, and the last
    // byte of the 300000 is 299999. An end past the file is cut back to it, so "299999-999999"
    // gives one byte. A start at 300000 has nothing left and gets a 416. Another tag, a weak tag
    // or a date in If-Range brings the whole file, as do several ranges at once and a range
    // counted from the end.
    const std::vector<Case> cases = {
        {"bytes=1000-", "", false, 206, "bytes 1000-299999/" + size, blob.substr(1000)},
        {"bytes=1000-", etag, false, 206, "bytes 1000-299999/" + size, blob.substr(1000)},
        {"bytes=10-19", etag, false, 206, "bytes 10-19/" + size, blob.substr(10, 10)},
        {"bytes=299999-999999", "", false, 206, "bytes 299999-299999/" + size, blob.substr(299999)},
        {"bytes=1000-", "\"other\"", false, 200, "", blob},
        {"bytes=1000-", "W/" + etag, false, 200, "", blob},
        {"bytes=1000-", "Tue, 15 Nov 1994 08:12:31 GMT", false, 200, "", blob},
        {"bytes=0-1,5-6", "", false, 200, "", blob},
        {"bytes=-500", "", false, 200, "", blob},
        {"bytes=1000-", etag, true, 200, "", blob},
        {"bytes=300000-", etag, false, 416, "bytes */" + size, ""},
    };
    for (const auto& c : cases) {
        const std::string label = c.range + " if-range " + c.if_range + (c.ignore_range ? " ignored" : "");
        // Both resets keep the cases apart: an ignore_range knob must not reach the next case, and
        // the log has to hold just this request for the count below.
        studio.reset_knobs();
        if (c.ignore_range) studio.knob({{"path", "/pkg/game.zip"}, {"ignore_range", true}});
        studio.clear_requests();
        httplib::Headers headers = {{"Range", c.range}};
        if (!c.if_range.empty()) headers.emplace("If-Range", c.if_range);
        auto r = get(studio.site(), "/pkg/game.zip", headers);
        ASSERT_TRUE(r) << label;
        EXPECT_EQ(r->status, c.status) << label;
        EXPECT_EQ(r->get_header_value("Content-Range"), c.content_range) << label;
        EXPECT_EQ(r->get_header_value("ETag"), etag) << label;
        EXPECT_TRUE(r->body == c.body) << label << ": " << r->body.size() << " bytes";
        auto log = studio.requests_for("/pkg/game.zip");
        ASSERT_EQ(log.size(), 1u) << label;
        // The log has to agree with what the client received, since tests may judge a download by
        // the log alone. For a range, body_bytes is the size of the piece: 10 for "bytes=10-19".
        EXPECT_EQ(log[0]["status"], c.status) << label;
        EXPECT_EQ(log[0]["body_bytes"], c.body.size()) << label;
    }

    // A knob's header replaces the route's own, so a client can be shown a changed validator.
    studio.knob({{"path", "/pkg/game.zip"}, {"headers", {{"ETag", "\"changed\""}}}});
    auto bent = get(studio.site(), "/pkg/game.zip", {{"Range", "bytes=5-"}});
    ASSERT_TRUE(bent);
    // A count of one shows that the knob's tag took the place of the file's own and was not sent
    // beside it.
    EXPECT_EQ(bent->get_header_value_count("ETag"), 1u);
    EXPECT_EQ(bent->get_header_value("ETag"), "\"changed\"");
}

// The raw answer, read until the server closes, for what an HTTP client library would tidy away.
std::string raw_get(const std::string& origin, const std::string& path) {
    int port = std::stoi(origin.substr(origin.rfind(':') + 1));
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        // "Connection: close" makes the server hang up after its answer. The read loop below ends
        // on that, and would otherwise sit waiting on a connection kept open.
        std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        // A failed connect or a short write leaves the answer empty, which the caller notices
        // because it finds no end of headers.
        if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            char buf[65536];
            // One read may bring any part of the answer, so the pieces are appended until read
            // gives 0 at the close or a negative value on an error.
            for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return answer;
}

TEST_F(StudioSite, AKnobsOwnContentLengthIsTheOnlyOneSent) {
    write_file(content / "k.bin", std::string(1024, 'k'));
    DevStudio studio(content);
    // None of these is a plain decimal number, so they show whether the value is sent as given
    // rather than parsed and rewritten.
    for (std::string value : {"+1024", "1x24", "-1"}) {
        studio.knob({{"path", "/k.bin"}, {"headers", {{"Content-Length", value}}}});
        std::string answer = raw_get(studio.site(), "/k.bin");
        auto end = answer.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos) << value;
        std::string head = answer.substr(0, end);
        EXPECT_NE(head.find("Content-Length: " + value + "\r\n") , std::string::npos) << head;
        // The file's real length must not be sent as well. The search can't hit the knob's own
        // "+1024", because the plus sign stands between the space and the digits.
        EXPECT_EQ(head.find("Content-Length: 1024"), std::string::npos) << head;
        EXPECT_EQ(answer.substr(end + 4), std::string(1024, 'k')) << value;
    }
}

TEST_F(StudioSite, BadKnobsAreRefused) {
    DevStudio studio(content);
    // In turn: no path, a status given as text, a negative count, a status above three digits, and
    // a rule that isn't an object. They are posted straight to the knob address so that the status
    // code can be read.
    for (json rule : {json{{"status", 500}}, json{{"path", "/x"}, {"status", "500"}}, json{{"path", "/x"}, {"times", -1}},
                      json{{"path", "/x"}, {"status", 1000}}, json::array({1})}) {
        auto r = post(studio.site(), "/__dev/knob", rule);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << rule.dump();
    }
}

TEST_F(StudioSite, LogsRequestsOfBothOriginsButNotDevCalls) {
    DevStudio studio(content);
    // Set before the two requests on purpose: the log must still hold exactly two entries, so this
    // call has left none.
    studio.knob({{"path", "/nothing"}, {"status", 500}});
    ASSERT_TRUE(get(studio.site(), "/launcher/latest.json?x=1&t=99", {{"User-Agent", "ZorbelLauncher/3.7.1"}}));
    ASSERT_TRUE(post(studio.api(), "/v1/here", {{"app", "launcher"}}, {{"Authorization", "Bearer a.b"}}));
    auto log = studio.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["origin"], "site");
    EXPECT_EQ(log[0]["method"], "GET");
    EXPECT_EQ(log[0]["path"], "/launcher/latest.json");
    EXPECT_EQ(log[0]["query"], "x=1&t=99");
    EXPECT_EQ(log[0]["params"]["t"], "99");
    // Header names are logged in lower case, whatever case the client sent.
    EXPECT_EQ(log[0]["headers"]["user-agent"], "ZorbelLauncher/3.7.1");
    EXPECT_EQ(log[1]["origin"], "api");
    EXPECT_EQ(log[1]["headers"]["authorization"], "Bearer a.b");
    // The body is logged as text, so it is parsed before comparing and the spacing doesn't matter.
    EXPECT_EQ(json::parse(log[1]["body"].get<std::string>()), json({{"app", "launcher"}}));

    studio.clear_requests();
    EXPECT_TRUE(studio.requests().empty());
}

TEST(StudioHarness, StopLeavesNothingListening) {
    TempDir dir;
    DevStudio studio(dir.path());
    // Taken before the stop, so the request below goes to the address that was in use.
    const std::string site = studio.site();
    studio.stop();
    // False means that no answer came. Any HTTP answer, even an error status, would count as true
    // and fail this line.
    EXPECT_FALSE(get(site, "/"));
}

// Keeps the account data apart from the served content, in a folder that outlives a single
// DevStudio, so a test can start a second server on the same accounts.
class StudioApi : public ::testing::Test {
protected:
    TempDir content, data;

    // Creates an account and returns its session in the form bearer() takes. It uses EXPECT
    // because the ASSERT macros return without a value and so can't be used in a function that
    // returns one.
    static json signup(DevStudio& s, const std::string& name, const std::string& password = "correct horse") {
        auto r = post(s.api(), "/v1/signup", {{"name", name}, {"password", password}});
        EXPECT_TRUE(r);
        EXPECT_EQ(r->status, 200) << r->body;
        return body_of(r);
    }
};

TEST_F(StudioApi, AccountsSurviveARestartAndAreStoredWithoutSecrets) {
    // Declared outside the block so that it outlives the first server, which is gone at the
    // closing brace. The file is read after that, and the second server has only the folder to
    // learn from.
    json session;
    {
        DevStudio studio(content.path(), data.path());
        session = signup(studio, "Orvak_Fan");
        for (const char* key : {"id", "token", "name", "recovery"}) {
            ASSERT_TRUE(session.contains(key) && session[key].is_string()) << key;
            EXPECT_FALSE(session[key].get<std::string>().empty()) << key;
        }
        EXPECT_EQ(session["name"], "Orvak_Fan");
    }
    std::ifstream in(data / "accounts.json");
    std::string stored((std::istreambuf_iterator<char>(in)), {});
    // An unreadable file would contain no secrets either, and the search below would pass for
    // nothing.
    ASSERT_FALSE(stored.empty());
    for (const std::string& secret : std::vector<std::string>{"correct horse", session["token"].get<std::string>(), session["recovery"].get<std::string>()})
        EXPECT_EQ(stored.find(secret), std::string::npos) << secret;

    DevStudio again(content.path(), data.path());
    auto me = get(again.api(), "/v1/me", bearer(session));
    ASSERT_TRUE(me);
    EXPECT_EQ(me->status, 200);
    EXPECT_EQ(body_of(me)["name"], "Orvak_Fan");
    // Logs in with the name in lower case. The account is found all the same, while /v1/me above
    // still gives the name as it was typed at signup.
    auto login = post(again.api(), "/v1/login", {{"name", "orvak_fan"}, {"password", "correct horse"}});
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 200);
    EXPECT_EQ(body_of(login)["id"], session["id"]);
}

TEST_F(StudioApi, RefusalsCarryAnErrorText) {
    DevStudio studio(content.path(), data.path());
    signup(studio, "taken_name");
    // A name that differs from a taken one only in letter case is a conflict, 409. Input that
    // can't be accepted, such as a two-letter name, a five-letter password or a number for a name,
    // is 400. A wrong password and an unknown name share 401, so the status does not tell which
    // names exist.
    struct Case {
        std::string path;
        json body;
        int status;
    } cases[] = {
        {"/v1/signup", {{"name", "TAKEN_NAME"}, {"password", "long enough"}}, 409},
        {"/v1/signup", {{"name", "ab"}, {"password", "long enough"}}, 400},
        {"/v1/signup", {{"name", "bad name!"}, {"password", "long enough"}}, 400},
        {"/v1/signup", {{"name", "fresh_name"}, {"password", "short"}}, 400},
        {"/v1/signup", {{"name", 5}, {"password", "long enough"}}, 400},
        {"/v1/login", {{"name", "taken_name"}, {"password", "wrong password"}}, 401},
        {"/v1/login", {{"name", "nobody_here"}, {"password", "whatever1"}}, 401},
        {"/v1/login", "not an object", 400},
    };
    for (const auto& c : cases) {
        auto r = post(studio.api(), c.path, c.body);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << c.path << " " << c.body.dump();
        auto body = body_of(r);
        EXPECT_TRUE(body.contains("error") && body["error"].is_string() && !body["error"].get<std::string>().empty())
            << r->body;
    }
}

TEST_F(StudioApi, RepeatedFailedLoginsAreRateLimited) {
    DevStudio studio(content.path(), data.path());
    signup(studio, "target");
    // Five misses, "guess 0" to "guess 4", are each answered as a plain wrong password. The sixth
    // attempt is the one that has to wait.
    for (int i = 0; i < 5; ++i) {
        auto r = post(studio.api(), "/v1/login", {{"name", "target"}, {"password", "guess " + std::to_string(i)}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 401);
    }
    // Even the right password waits now: the limit must not leak which guess was right.
    auto limited = post(studio.api(), "/v1/login", {{"name", "TARGET"}, {"password", "correct horse"}});
    ASSERT_TRUE(limited);
    // The misses were made as "target" and this attempt as "TARGET", so the 429 also shows that
    // another spelling of the name does not get a fresh count.
    EXPECT_EQ(limited->status, 429);
    // Other names are not affected.
    signup(studio, "bystander");
    // Comes from the same machine as the misses, so the limit has to go by account name and not by
    // address.
    auto other = post(studio.api(), "/v1/login", {{"name", "bystander"}, {"password", "correct horse"}});
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 200);
}

TEST_F(StudioApi, SessionsEndWithLogoutBanAndBadTokens) {
    DevStudio studio(content.path(), data.path());
    json a = signup(studio, "player_a");
    json b = signup(studio, "player_b");

    // Both halves are real, but they belong to different players: the id of one with the token of
    // the other. A server that only looked for a known token would let it through.
    json forged = a;
    forged["token"] = b["token"];
    for (const auto& headers : {httplib::Headers{}, httplib::Headers{{"Authorization", "Bearer nonsense"}}, bearer(forged)}) {
        auto r = get(studio.api(), "/v1/me", headers);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 401);
    }

    // Only the session is ended here; the same header that is accepted for this call is worth
    // nothing in the next one.
    ASSERT_TRUE(post(studio.api(), "/v1/logout", json::object(), bearer(a)));
    auto after_logout = get(studio.api(), "/v1/me", bearer(a));
    ASSERT_TRUE(after_logout);
    EXPECT_EQ(after_logout->status, 401);

    // A ban has two effects: the session already open stops working at once, and a login with the
    // right password gets 403 with the reason instead of a new session.
    studio.ban("player_b", "cheating");
    auto after_ban = get(studio.api(), "/v1/me", bearer(b));
    ASSERT_TRUE(after_ban);
    EXPECT_EQ(after_ban->status, 401);
    auto login = post(studio.api(), "/v1/login", {{"name", "player_b"}, {"password", "correct horse"}});
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 403);
    EXPECT_EQ(body_of(login), json({{"error", "banned"}, {"reason", "cheating"}}));

    // With false as the last argument the call lifts the ban, and the old password works again.
    studio.ban("player_b", "", false);
    auto unbanned = post(studio.api(), "/v1/login", {{"name", "player_b"}, {"password", "correct horse"}});
    ASSERT_TRUE(unbanned);
    EXPECT_EQ(unbanned->status, 200);
}

TEST_F(StudioApi, OnlineCountsFollowHereReports) {
    DevStudio studio(content.path(), data.path());
    json a = signup(studio, "counted");
    // Reads the current count for one game. An id missing from the answer throws on the conversion
    // instead of passing as zero.
    auto count = [&](const std::string& id) {
        auto r = get(studio.api(), "/v1/online?t=1");
        EXPECT_TRUE(r && r->status == 200);
        return body_of(r)["games"][id].get<std::uint64_t>();
    };
    // Later counts are compared with this one, so the test does not depend on the server starting
    // from zero.
    const auto before = count("plix");
    ASSERT_TRUE(post(studio.api(), "/v1/here", {{"app", "plix"}}, bearer(a)));
    // The second report from the same player must not add to the count: if it was 4 before, it is
    // 5 after both reports, and 4 again once the player leaves.
    ASSERT_TRUE(post(studio.api(), "/v1/here", {{"app", "plix"}}, bearer(a)));
    EXPECT_EQ(count("plix"), before + 1);
    ASSERT_TRUE(post(studio.api(), "/v1/here", {{"app", "plix"}, {"leaving", true}}, bearer(a)));
    EXPECT_EQ(count("plix"), before);
    auto anonymous = post(studio.api(), "/v1/here", {{"app", "launcher"}});
    ASSERT_TRUE(anonymous);
    EXPECT_EQ(anonymous->status, 401);
}

TEST_F(StudioApi, DamagedAccountsFileIsSetAsideNotFatal) {
    // JSON cut off in the middle, as a write that never finished would leave it.
    write_file(data / "accounts.json", "{\"accounts\": [trunc");
    DevStudio studio(content.path(), data.path());
    // Shows that the server came up and takes new accounts; the damaged file must still be there
    // under its .bad name.
    signup(studio, "after_damage");
    EXPECT_TRUE(fs::exists(data / "accounts.json.bad"));
}

// ---- the fake game and the fake chat program ----

bool port_taken(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A connection the program closed just before it exited lingers in TIME_WAIT; only a
    // listening program counts as holding the port.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Trying to bind is the probe: if it fails for any reason, the port counts as taken. The
    // socket is closed straight away, so that the probe doesn't hold the port itself.
    bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0;
    ::close(fd);
    return taken;
}

// Starts a program in the given folder and returns its pid, or -1 if it could not be started. The
// caller has to end it with wait_exit(), which also reaps it.
pid_t spawn_in(const fs::path& exe, const std::vector<std::string>& args, const fs::path& cwd,
               const std::vector<std::string>& extra_env) {
    std::vector<std::string> all = {exe.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of the vector above, so that vector must not change
    // until the spawn is done. The same holds for the environment further down.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The test's own variables go ahead of the inherited ones, because getenv normally returns the
    // first match and a variable already set outside must not win.
    std::vector<std::string> env_text = extra_env;
    for (char** e = environ; *e; ++e) env_text.push_back(*e);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Changes the folder in the child only; the test process stays where it is.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error code directly, so zero is success and errno plays no part.
    return rc == 0 ? pid : -1;
}

// The exit status, or -1 when the process did not end normally in time.
int wait_exit(pid_t pid, int limit_seconds = 20) {
    int status = 0;
    // With WNOHANG waitpid returns 0 while the child runs and its pid once it has ended, so this
    // can poll against the limit. The successful call also reaps the child.
    bool ended = eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(limit_seconds));
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        // The kill above is followed by a blocking wait, so a program that hangs is neither left
        // running nor left as a zombie.
        return -1;
    }
    // Death by a signal also gives -1. A test that sends SIGTERM and expects 0 therefore checks
    // that the program caught the signal and exited by itself.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A game folder as the launcher would install it: the executable under its catalogue name.
fs::path install_fake_game(const fs::path& dir, const std::string& id, const std::string& exe_name) {
    fs::create_directories(dir);
    fs::copy_file(ZORBEL_FAKE_GAME_EXE, dir / exe_name, fs::copy_options::overwrite_existing);
    // Lies beside the executable and tells the fake game who it is; the version given here is the
    // one the test looks for in the log.
    write_file(dir / "fake_game.json", json({{"game", id}, {"name", "Zorbel " + id}, {"version", "1.2.0"}}).dump());
    return dir / exe_name;
}

TEST(FakeGame, HoldsItsPortLogsItsStartAndEndsCleanlyOnSigterm) {
    TempDir dir;
    // One game with a port and one without, so the port checks are skipped for the second.
    struct Case {
        std::string id;
        std::optional<int> port;
    } cases[] = {{"plix", 47735}, {"drenn", std::nullopt}};
    for (const auto& c : cases) {
        fs::path folder = dir / c.id;
        fs::path exe = install_fake_game(folder, c.id, "Zorbel" + c.id + ".exe");
        fs::path log = dir / (c.id + ".log");
        pid_t pid = spawn_in(exe, {"--launcher=3.7.1"}, folder,
                             {"ZORBEL_FAKE_GAME_HEADLESS=1", "ZORBEL_FAKE_GAME_LOG=" + log.string()});
        ASSERT_GT(pid, 0);
        // Waits for the end of the line and not just for the file, because half a line would not
        // parse as JSON below.
        ASSERT_TRUE(eventually([&] { return read_file(log).find('\n') != std::string::npos; })) << c.id;
        if (c.port) {
            EXPECT_TRUE(eventually([&] { return port_taken(*c.port); })) << c.id;
        }
        auto line = json::parse(read_file(log), nullptr, false);
        EXPECT_EQ(line["argv"], json::array({exe.string(), "--launcher=3.7.1"}));
        // The temporary folder may be reached through a symlink, while a process sees its folder
        // with links resolved, so the expected path is resolved too.
        EXPECT_EQ(fs::path(line["cwd"].get<std::string>()), fs::canonical(folder));
        EXPECT_EQ(line["pid"], pid);
        EXPECT_EQ(line["game"], c.id);
        EXPECT_EQ(line["version"], "1.2.0");

        ::kill(pid, SIGTERM);
        EXPECT_EQ(wait_exit(pid), 0) << c.id;
        if (c.port) {
            // Asked only after the process has been reaped, since before that it could still be
            // holding the port.
            EXPECT_FALSE(port_taken(*c.port)) << c.id;
        }
    }
}

TEST(FakeGame, EndsByItselfAfterItsLifetime) {
    TempDir dir;
    fs::path exe = install_fake_game(dir.path(), "movarr", "ZorbelMovarr.exe");
    // A lifetime of 0 makes the game end without a signal. No log is asked for here; the exit
    // status is all that counts.
    pid_t pid = spawn_in(exe, {"--launcher=3.7.1"}, dir.path(),
                         {"ZORBEL_FAKE_GAME_HEADLESS=1", "ZORBEL_FAKE_GAME_LIFETIME_MS=0"});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wait_exit(pid), 0);
}

TEST(FakeChat, AnswersShowAndRefusesASecondCopy) {
    TempDir dir;
    fs::path log = dir / "chat.log";
    std::vector<std::string> env = {"ZORBEL_FAKE_CHAT_HEADLESS=1", "ZORBEL_FAKE_CHAT_LOG=" + log.string()};
    pid_t pid = spawn_in(ZORBEL_FAKE_CHAT_EXE, {}, dir.path(), env);
    ASSERT_GT(pid, 0);
    // The program can take messages once it holds its port, so nothing is sent before then.
    ASSERT_TRUE(eventually([] { return port_taken(47740); }));

    // Uses one connection for each message, and closing it marks the end, as "show" has no line
    // break. True means that the bytes were handed over, not that the program has acted on them.
    auto send = [](const std::string& text) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(47740);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                  ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
        return ok;
    };
    ASSERT_TRUE(send("show"));
    ASSERT_TRUE(send("hello"));
    ASSERT_TRUE(send("show\n"));
    // Three messages leave two lines: "hello" is ignored, and "show" counts with or without its
    // line break. The whole log is compared, so an extra line would fail as well.
    EXPECT_TRUE(eventually([&] { return read_file(log) == "show\nshow\n"; })) << read_file(log);

    // Started while the first copy is still running, with the same settings; it has to give up
    // with status 1.
    pid_t second = spawn_in(ZORBEL_FAKE_CHAT_EXE, {}, dir.path(), env);
    ASSERT_GT(second, 0);
    EXPECT_EQ(wait_exit(second), 1);

    ::kill(pid, SIGTERM);
    EXPECT_EQ(wait_exit(pid), 0);
    EXPECT_FALSE(port_taken(47740));
}

// ---- the demo content ----

// Every package the demo's manifests name must arrive whole and match its digest and size.
void expect_package(const std::string& origin, const json& m, const std::string& what) {
    // A failed ASSERT here leaves only this function, so the caller goes on to the next package.
    ASSERT_TRUE(m.contains("url") && m["url"].is_string()) << what;
    const std::string url = m["url"];
    // The address must be a full one on this server. The slash matters: without it an origin
    // ending in port 80 would also match one ending in 8080.
    ASSERT_EQ(url.rfind(origin + "/", 0), 0u) << what << ": " << url;
    // Cutting off the origin keeps the leading slash, so what is left is a path that get() can
    // use.
    auto pkg = get(origin, url.substr(origin.size()));
    ASSERT_TRUE(pkg) << what;
    EXPECT_EQ(pkg->status, 200) << what;
    // A missing digest falls back to an empty string and a missing size to 0, and neither can
    // match a real package, so leaving the field out fails too.
    EXPECT_EQ(reference_sha256_hex(pkg->body), m.value("sha256", "")) << what;
    EXPECT_EQ(pkg->body.size(), m.value("size", 0u)) << what;
    EXPECT_EQ(pkg->body.rfind("PK\x03\x04", 0), 0u) << what << " is not a ZIP";
}

TEST(DemoContent, ManifestsNewsAndPagesHoldTogether) {
    TempDir dir;
    fs::path out = dir / "site";
    pid_t pid = spawn_in(fs::path(ZORBEL_SOURCE_DIR) / "tools/demo/make_demo_content.sh",
                         {out.string(), ZORBEL_FAKE_GAME_EXE, ZORBEL_FAKE_CHAT_EXE}, dir.path(), {});
    ASSERT_GT(pid, 0);
    // Nothing is served until the script has ended with status 0. It gets 300 seconds in place of
    // the usual 20.
    ASSERT_EQ(wait_exit(pid, 300), 0);
    DevStudio studio(out);

    // Ties each game to its addresses and program name. The first one breaks the pattern: its
    // files carry no game name and its page is the root.
    struct Game {
        std::string id, manifest, news, exe, page;
    } games[] = {
        {"orvak", "/launcher/latest.json", "/launcher/news.json", "ZorbelOrvak.exe", "/"},
        {"drenn", "/launcher/drenn.json", "/launcher/drenn_news.json", "ZorbelDrenn.exe", "/drenn/"},
        {"sulvo", "/launcher/sulvo.json", "/launcher/sulvo_news.json", "ZorbelSulvo.exe", "/sulvo/"},
        {"kettram", "/launcher/kettram.json", "/launcher/kettram_news.json", "ZorbelKettram.exe", "/kettram/"},
        {"plix", "/launcher/plix.json", "/launcher/plix_news.json", "ZorbelPlix.exe", "/plix/"},
        {"movarr", "/launcher/movarr.json", "/launcher/movarr_news.json", "ZorbelMovarr.exe", "/movarr/"},
    };
    for (const auto& g : games) {
        auto m = get(studio.site(), g.manifest);
        ASSERT_TRUE(m && m->status == 200) << g.id;
        auto manifest = body_of(m);
        ASSERT_TRUE(manifest.is_object()) << g.id;
        EXPECT_TRUE(manifest.contains("game") && manifest["game"].is_string()) << g.id;
        expect_package(studio.site(), manifest, g.id);
        // The second package is optional, but if it is named it has to meet the same checks, the
        // ZIP signature included.
        if (manifest.contains("zst")) expect_package(studio.site(), manifest["zst"], g.id + " zst");
        // The manifest may leave the program name out, which passes; a name it does give has to be
        // the expected one.
        EXPECT_EQ(manifest.value("exe", g.exe), g.exe);

        auto n = get(studio.site(), g.news);
        ASSERT_TRUE(n && n->status == 200) << g.id;
        auto news = body_of(n);
        ASSERT_TRUE(news.is_array()) << g.id;
        EXPECT_GE(news.size(), 3u) << g.id;
        EXPECT_LE(news.size(), 5u) << g.id;
        for (const auto& entry : news) {
            EXPECT_TRUE(entry["title"].is_string() && entry["date"].is_string() && entry["v"].is_string());
            if (!entry.contains("image")) continue;
            std::string image = entry["image"];
            if (image.rfind("http", 0) == 0) image = image.substr(studio.site().size());
            auto pic = get(studio.site(), image);
            ASSERT_TRUE(pic) << image;
            EXPECT_EQ(pic->status, 200) << image;
        }

        auto page = get(studio.site(), g.page);
        ASSERT_TRUE(page && page->status == 200) << g.id;
        // Finds the page's main picture by its priority mark, steps back to the start of that img
        // tag, then forward to the first src in it.
        auto mark = page->body.find("fetchpriority=\"high\"");
        ASSERT_NE(mark, std::string::npos) << g.id;
        auto tag = page->body.rfind("<img", mark);
        auto src = page->body.find(" src=\"", tag);
        // This also catches a tag without any src: a failed search gives npos, the largest value
        // there is, which can't be less than the mark.
        ASSERT_LT(src, mark) << g.id << ": the picture's source must come before its priority mark";
        // The 6 skips the space, "src=" and the opening quote. With src at 40 and the closing
        // quote at 58, the address starts at 46 and is 12 characters long.
        std::string ref = page->body.substr(src + 6, page->body.find('"', src + 6) - src - 6);
        auto pic = get(studio.site(), ref);
        ASSERT_TRUE(pic) << ref;
        EXPECT_EQ(pic->status, 200) << ref;
        EXPECT_FALSE(pic->get_header_value("ETag").empty()) << ref;
    }

    auto main_manifest = body_of(get(studio.site(), "/launcher/latest.json"));
    // A missing field gives an empty string and fails here as well.
    EXPECT_EQ(main_manifest.value("launcher", ""), "3.7.1") << "the demo must not offer a launcher update";
    auto chat = body_of(get(studio.site(), "/launcher/chat.json"));
    EXPECT_TRUE(chat.contains("version") && chat["version"].is_string());
    // The chat program's manifest has the same url, digest and size fields as a game's, so the
    // same helper serves for it.
    expect_package(studio.site(), chat, "chat");
}

}  // namespace
}  // namespace zorbel::test
