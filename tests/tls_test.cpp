// HTTPS against the dev studio with certificates made at test time: a chain the launcher trusts
// works; an unknown authority, a wrong host name and a redirect down to plain http are refused.
#include <gtest/gtest.h>

#include <regex>

#include "core/base/http.hpp"
#include "core/delivery/download.hpp"
#include "support/e2e_launcher.hpp"
#include "support/scoped_env.hpp"
#include "support/test_files.hpp"
#include "support/test_pki.hpp"

namespace zorbel::test {
namespace {

// Sends the same four kinds of request to local studios that differ only in certificate and trust,
// and expects the four to succeed or fail together. `SetUp` makes the certificates and the served
// files, a test starts a `DevStudio` with one of the certificates, and `CURL_CA_BUNDLE` decides
// whether their authority is trusted. That variable has to be set before `request_everything`
// runs, which boils the answers down to four flags. The last test repeats the trust check with the
// launcher as a process of its own, which gets the variable through its environment.
class Tls : public ::testing::Test {
protected:
    void SetUp() override {
        pki = make_test_pki(dir / "pki");
        ASSERT_TRUE(pki.ok) << "openssl could not make the test certificates";
        write_file(content / "doc.json", R"({"game":"1.2.3"})");
        // 1000 bytes stay well below the 4096 limit that `request_everything` passes to
        // `fetch_bytes`, so a failed fetch cannot be blamed on the size.
        write_file(content / "bytes.bin", std::string(1000, 'x'));
        // Both variables are cleared so that a setting of the machine cannot decide the outcome;
        // each test starts without trust in the test authority.
        env.set("CURL_CA_BUNDLE", std::nullopt);
        env.set("SSL_CERT_FILE", std::nullopt);
    }
    void trust_test_authority() { env.set("CURL_CA_BUNDLE", pki.ca.string()); }

    // What each kind of request the launcher makes got from `studio`.
    struct Outcomes {
        bool json = false, bytes = false, api = false, download = false;
    };
    // A refused request does not stop the ones after it, so one call shows how all four paths
    // behave.
    Outcomes request_everything(const DevStudio& studio) {
        Outcomes o;
        o.json = fetch_json(studio.site() + "/doc.json").has_value();
        o.bytes = fetch_bytes(studio.site() + "/bytes.bin", 4096).has_value();
        // Only a 200 counts, so a redirect that is handed back unfollowed as a 302 gives false.
        o.api = api_call("online", "GET", "/v1/online", std::nullopt, {}, studio.api()).status == 200;
        o.download = download_to_file(studio.site() + "/bytes.bin", dir / "dl/bytes.bin", {}).result.ok();
        return o;
    }

    TempDir dir;
    TempDir content;
    TestPki pki;
    ScopedEnv env;
};

TEST_F(Tls, AChainFromATrustedAuthorityServesEveryKindOfRequest) {
    DevStudio studio(content.path(), {}, pki.loopback);
    // `rfind` from position 0 matches only a prefix. Without this check a studio serving plain
    // http would pass the test with no TLS involved.
    ASSERT_EQ(studio.site().rfind("https://", 0), 0u) << studio.site();
    trust_test_authority();
    const Outcomes o = request_everything(studio);
    EXPECT_TRUE(o.json);
    EXPECT_TRUE(o.bytes);
    EXPECT_TRUE(o.api);
    EXPECT_TRUE(o.download);
}

TEST_F(Tls, UntrustedServersAreRefusedForEveryKindOfRequest) {
    struct Case {
        const char* name;
        StudioTls studio_certs;
        bool trust;
    };
    // Each case breaks one condition and keeps the other: the first has the right host but no
    // trust, the second has trust but the wrong host.
    const std::vector<Case> cases = {
        {"an authority the system does not know", pki.loopback, false},
        {"a certificate for another host name", pki.other_host, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DevStudio studio(content.path(), {}, c.studio_certs);
        // Set in both cases, since they share one fixture and the earlier value would otherwise
        // carry over.
        env.set("CURL_CA_BUNDLE", c.trust ? std::optional<std::string>(pki.ca.string()) : std::nullopt);
        const Outcomes o = request_everything(studio);
        EXPECT_FALSE(o.json);
        EXPECT_FALSE(o.bytes);
        EXPECT_FALSE(o.api);
        EXPECT_FALSE(o.download);
        EXPECT_TRUE(studio.requests().empty()) << "a request got through the handshake";
    }
}

TEST_F(Tls, ARedirectFromHttpsToHttpIsNeverFollowed) {
    DevStudio secure(content.path(), {}, pki.loopback);
    DevStudio plain(content.path());
    trust_test_authority();
    // Points the three paths at the same paths on `target`. The API has its own origin, so
    // `/v1/online` goes to `target.api()` and the two files to `target.site()`.
    const auto redirect_all_to = [&](const DevStudio& target) {
        secure.reset_knobs();
        for (const char* path : {"/doc.json", "/bytes.bin", "/v1/online"}) {
            const std::string origin = std::string(path).starts_with("/v1/") ? target.api() : target.site();
            secure.knob({{"path", path}, {"status", 302}, {"body", ""}, {"headers", {{"Location", origin + path}}}});
        }
    };

    redirect_all_to(plain);
    const Outcomes down = request_everything(secure);
    EXPECT_FALSE(down.json);
    EXPECT_FALSE(down.bytes);
    EXPECT_FALSE(down.api);
    EXPECT_FALSE(down.download);
    // Failure alone could also come after the plain request was sent; an empty list shows that it
    // never arrived.
    EXPECT_TRUE(plain.requests().empty());

    // Redirects that stay on https are still followed.
    DevStudio other_secure(content.path(), {}, pki.loopback);
    // The counterpart to the refusals above: with only the target's scheme changed the requests
    // succeed, so it was the step down to http that stopped them, not redirects as such.
    redirect_all_to(other_secure);
    const Outcomes across = request_everything(secure);
    EXPECT_TRUE(across.json);
    EXPECT_TRUE(across.bytes);
    EXPECT_TRUE(across.api);
    EXPECT_TRUE(across.download);
}

// The real launcher against an HTTPS studio serving the demo content.
class E2eTls : public E2eLauncher {};

TEST_F(E2eTls, TheLauncherInstallsOverHttpsOnlyFromATrustedServer) {
    const TestPki certs = make_test_pki(dir / "pki");
    ASSERT_TRUE(certs.ok);
    DevStudio studio(demo_->path(), dir / "studio", certs.loopback);
    // `regex_match` needs the whole output to be this one line. Group 1 is the status text, group
    // 2 the button label.
    static const std::regex shot_line("^shot saved: .* \\| status: (.*) \\| button: (.*)\n$");
    struct Case {
        const char* name;
        bool trust;
        const char* button;
    };
    for (const Case& c : {Case{"untrusted", false, "RETRY"}, Case{"trusted", true, "PLAY"}}) {
        SCOPED_TRACE(c.name);
        const fs::path root = dir / c.name;
        EnvChanges changes = env(root);
        changes["CURL_CA_BUNDLE"] = c.trust ? std::optional<std::string>(certs.ca.string()) : std::nullopt;
        changes["SSL_CERT_FILE"] = std::nullopt;
        const LauncherExit run = run_launcher(args(studio, {"--shot=" + (root / "shot.png").string()}), changes);
        ASSERT_TRUE(run.ended);
        // The launcher ends with 0 in both cases, so only the printed status and button tell a
        // refusal from an install.
        EXPECT_EQ(run.status, 0) << run.err;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(run.out, m, shot_line)) << run.out;
        EXPECT_EQ(m[2], c.button) << m[1];
        if (!c.trust) {
            EXPECT_EQ(m[1], "Can't reach zorbel.games. Check your internet, then click RETRY.");
        }
        // The next launcher starts only once the control port is free again, so the two runs do
        // not meet on it.
        ASSERT_TRUE(eventually([] { return !port_in_use(CONTROL_PORT); }));
    }
}

}  // namespace
}  // namespace zorbel::test
