#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace studio {

struct StudioOptions {
    std::filesystem::path content_dir;
    std::optional<std::filesystem::path> data_dir;  // none: accounts live in memory only
    std::string host = "127.0.0.1";
    int site_port = 0;  // 0: any free port
    int api_port = 0;
    int pbkdf2_iterations = 100000;
    // Both set: both origins speak HTTPS with this certificate chain and key (PEM files).
    std::filesystem::path tls_cert;
    std::filesystem::path tls_key;
};

// Both origins of the dev studio. run() binds them, prints the ready line and serves until killed.
int run_studio(const StudioOptions& options);

}  // namespace studio
