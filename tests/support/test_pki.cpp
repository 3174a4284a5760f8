/*
 * Builds a short-lived certificate authority and two server certificates by running openssl
 * through the shell. The authority must come first, because make_server signs with the ca.pem and
 * ca.key it leaves in the folder. The steps are chained with &&, so the first failure skips the
 * rest and leaves ok false.
 */
#include "support/test_pki.hpp"

#include <cstdlib>
#include <string>

namespace zorbel::test {
namespace fs = std::filesystem;

namespace {

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// A P-256 key and a certificate for `subject_alt_name`, signed by the authority in `dir`.
bool make_server(const fs::path& dir, const std::string& name, const std::string& subject_alt_name, StudioTls& out) {
    // Filled in before openssl runs, so the paths are set even when it then fails: ok tells
    // whether the files can be used.
    out = {dir / (name + ".pem"), dir / (name + ".key")};
    const fs::path request = dir / (name + ".csr");
    // The request carries the host name as an extension, and "-copy_extensions copy" brings it
    // into the signed certificate.
    return run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + quoted(out.key) +
               " -out " + quoted(request) + " -subj /CN=zorbel-test -addext subjectAltName=" + subject_alt_name) &&
           run("openssl x509 -req -in " + quoted(request) + " -CA " + quoted(dir / "ca.pem") + " -CAkey " +
               quoted(dir / "ca.key") + " -CAcreateserial -days 2 -copy_extensions copy -out " + quoted(out.cert));
}

}  // namespace

TestPki make_test_pki(const fs::path& dir) {
    TestPki pki;
    fs::create_directories(dir);
    pki.ca = dir / "ca.pem";
    pki.ok = run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
                 quoted(dir / "ca.key") + " -out " + quoted(pki.ca) +
                 " -days 2 -subj '/CN=Zorbel Test Authority' -addext basicConstraints=critical,CA:TRUE"
                 " -addext keyUsage=critical,keyCertSign,cRLSign") &&
             make_server(dir, "loopback", "IP:127.0.0.1", pki.loopback) &&
             make_server(dir, "other_host", "DNS:studio.example", pki.other_host);
    return pki;
}

}  // namespace zorbel::test
