// One package installation, for bench_install.sh to time and measure:
//   install_package_main URL SHA256 INSTALL_DIR APPDATA_DIR
#include <cstdio>
#include <cstdlib>

#include "core/delivery/install.hpp"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s URL SHA256 INSTALL_DIR APPDATA_DIR\n", argv[0]);
        return 2;
    }
    ::setenv("APPDATA", argv[4], 1);
    zorbel::PackageRequest req{argv[3], "download.zip", argv[1], argv[2], "1.0", "game.bin"};
    zorbel::OpResult r = zorbel::install_package(req, [](std::uint64_t, std::uint64_t) {});
    if (!r.ok()) {
        std::fprintf(stderr, "install failed: %s\n", r.error->c_str());
        return 1;
    }
    return 0;
}
