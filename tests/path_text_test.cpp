// Paths made from UTF-8 text, and back: the launcher's folders keep working under a user name
// outside ASCII, on every system (on Windows the names reach the system as UTF-16).
#include <gtest/gtest.h>

#include <fstream>

#include "core/base/settings.hpp"
#include "core/base/utf8_text.hpp"
#include "support/dev_studio.hpp"
#include "support/scoped_env.hpp"

namespace zorbel {
namespace {

namespace fs = std::filesystem;

const std::string ZOE = "Zo\xC3\xAB \xC3\xBC \xE6\x9D\xB1\xE4\xBA\xAC";  // "Zoë ü 東京"

TEST(PathText, Utf8TextAndPathsConvertBothWays) {
    struct Case {
        std::string text;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"plain.txt", u"plain.txt"},
        {ZOE, u"Zo\u00EB \u00FC \u6771\u4EAC"},
        {"\xF0\x9F\x98\x80.png", u"\U0001F600.png"},  // beyond the basic plane: a surrogate pair
    };
    for (const Case& c : cases) {
        const fs::path p = path_from_utf8(c.text);
        EXPECT_EQ(p.u16string(), c.utf16) << c.text;
        EXPECT_EQ(path_to_utf8(p), c.text);
    }
}

TEST(PathText, DataRootUnderANonAsciiNameKeepsTheSettings) {
    test::TempDir dir;
    const std::string root = path_to_utf8(dir.path()) + "/" + ZOE;
    test::ScopedEnv appdata("APPDATA", root);
    EXPECT_EQ(launcher_data_dir(), path_from_utf8(root) / "ZorbelOrvak");

    IniFile saved = IniFile::load(launcher_cfg_path());
    saved.set_str("launcher", "install_dir", root + "/Games");
    saved.save();

    // The folder exists under its real name, and the settings read back the same text.
    EXPECT_TRUE(fs::is_regular_file(dir.path() / fs::path(u"Zo\u00EB \u00FC \u6771\u4EAC") / "ZorbelOrvak" / "launcher.cfg"));
    EXPECT_EQ(IniFile::load(launcher_cfg_path()).get_str("launcher", "install_dir", ""), root + "/Games");
}

}  // namespace
}  // namespace zorbel
