// Every test of this binary sees a profile of its own: the launcher keeps its data under APPDATA
// and the user's folders, and no test may touch the real ones (nor those of the Wine prefix).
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
        for (const char* name : {"HOME", "USERPROFILE"}) ::setenv(name, home.string().c_str(), 1);
        ::setenv("APPDATA", (home / "AppData" / "Roaming").string().c_str(), 1);
        ::setenv("LOCALAPPDATA", (home / "AppData" / "Local").string().c_str(), 1);
    }
    void TearDown() override { home_.reset(); }

private:
    std::unique_ptr<TempDir> home_;
};

[[maybe_unused]] ::testing::Environment* const private_home =
    ::testing::AddGlobalTestEnvironment(new PrivateHome);

}  // namespace
}  // namespace zorbel::test
