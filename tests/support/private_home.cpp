// Every test of this binary, and every launcher it starts, sees a home folder of its own: the
// launcher writes desktop entries, autostart entries and caches under HOME and the XDG folders,
// and no test may touch the real ones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "support/dev_studio.hpp"

namespace zorbel::test {
namespace {

class PrivateHome : public ::testing::Environment {
public:
    void SetUp() override {
        home_ = std::make_unique<TempDir>();
        const std::filesystem::path home = home_->path();
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    }
    void TearDown() override { home_.reset(); }

private:
    std::unique_ptr<TempDir> home_;
};

[[maybe_unused]] ::testing::Environment* const private_home =
    ::testing::AddGlobalTestEnvironment(new PrivateHome);

}  // namespace
}  // namespace zorbel::test
