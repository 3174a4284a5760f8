// Prints the SHA-256 of each file named on the command line, as the installer computes it.
#include <cstdio>

#include "core/delivery/download.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
        return 2;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string hex = zorbel::sha256_file_hex(argv[i]);
        if (hex.empty()) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            status = 1;
            continue;
        }
        std::printf("%s  %s\n", hex.c_str(), argv[i]);
    }
    return status;
}
