#pragma once
// Certificates made at test time with the openssl tool: a test authority, a server certificate
// for 127.0.0.1 that it signed, and one it signed for another host name.
#include <filesystem>

#include "support/dev_studio.hpp"

namespace zorbel::test {

struct TestPki {
    bool ok = false;
    std::filesystem::path ca;  // the authority's certificate, a bundle of one
    StudioTls loopback;        // valid for https://127.0.0.1
    StudioTls other_host;      // valid only for "studio.example"
};

TestPki make_test_pki(const std::filesystem::path& dir);

}  // namespace zorbel::test
