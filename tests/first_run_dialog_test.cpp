// The first-run install dialog on a real LauncherApp: real studio server, real packages, the
// dialog clicked through a headless UI.
#include <gtest/gtest.h>

#include "core/chat/chat_app.hpp"
#include "core/delivery/install_root.hpp"
#include "support/app_harness.hpp"
#include "support/ui_driver.hpp"
#include "ui/first_run_dialog.hpp"
#include "ui/main_window.hpp"
#include "ui/overlays.hpp"
#include "ui/short_path.hpp"

using namespace zorbel;
using namespace zorbel::ui;
using zorbel::test::AppHarness;
using zorbel::test::UiDriver;
namespace fs = std::filesystem;

namespace {

// Click points inside the headless window. They match where the dialog draws these controls, so
// moving a control in the dialog means changing its point here.
const ImVec2 INSTALL_BUTTON{550, 472};
const ImVec2 CHANGE_BUTTON{760, 225};
const ImVec2 DEFAULT_FOLDER_LINK{300, 257};
// One height per option row. A click at x 400 on each of them turns off the chat, the desktop
// shortcut and the start menu shortcut.
constexpr float OPTION_ROW_Y[3] = {292, 328, 364};

// Loads the config file from disk instead of asking the app's settings, so a test sees what was
// really saved. A missing key reads as false.
bool saved_install_asked() {
    return IniFile::load(launcher_cfg_path()).get_bool("launcher", "install_asked", false);
}

// A launcher that has never asked the games-folder question, with the dialog on screen.
struct FirstRun {
    // Declared first, so it is built before the UI and destroyed after it; the scene below draws
    // from its app.
    AppHarness h{test::LauncherKeys{}};
    UiDriver ui;
    UiContext ctx{false};
    // Start folders handed to the picker, one entry per request. No real picker opens: a test
    // gives the answer itself through pick().
    std::vector<std::string> picker_starts;

    // Both lambdas capture this, so a FirstRun has to stay where it was built; a copy would still
    // draw and record into the first object.
    FirstRun() {
        ctx.pick_folder = [this](const std::string& start) { picker_starts.push_back(start); };
        ui.scene = [this] { draw_overlays(*h.app, ctx); };
    }
    LauncherApp& app() { return *h.app; }

    // Publishes the main game and lets its manifest arrive the way a start-up check brings it.
    void load_game_manifest() {
        // Publishing alone changes nothing in the app: the check fetches the manifest and the
        // steps deliver it. A failed ASSERT ends this helper, not the test that called it.
        h.publish_game("orvak", "1.0");
        app().check_selected();
        ASSERT_TRUE(h.step_until([&] { return !app().state.current_manifest.is_null(); }));
    }
    void load_chat_manifest() {
        // The leading slash suits the URL. For the file path substr(1) drops it, because joining
        // an absolute path would replace the content folder instead of extending it.
        const std::string package = "/packages/zorbelchat-4.0.zip";
        test::write_zip(h.content.path() / package.substr(1), {{CHAT_EXE_NAME, "chat", 0, 0100755}});
        // The zip has to exist by now, as its hash is computed here. The size is a declared 12 *
        // 1048576 bytes, not the small zip's own, and shows up as "12 MB" in the option's label.
        h.publish("/launcher/chat.json",
                  nlohmann::json{{"version", "4.0"},
                                 {"url", h.studio.site() + package},
                                 {"sha256", sha256_file_hex(h.content.path() / package.substr(1))},
                                 {"size", 12 * 1048576}}
                      .dump());
        check_chat_manifest(app().results);
        ASSERT_TRUE(h.step_until([&] { return app().chat.chat_manifest.has_value(); }));
    }
    // Plays the desktop picker's answer: the message goes through the results channel and one step
    // lets the app handle it, so a test can check the outcome right after.
    void pick(const fs::path& folder) {
        app().results->post(msg::FolderPicked{folder});
        h.step();
    }
    void click(ImVec2 at) { ui.click(at.x, at.y); }
};

}  // namespace

TEST(FirstRunDialog, OpensInsteadOfInstallingWhileTheQuestionIsPending) {
    FirstRun f;
    f.load_game_manifest();
    // The fresh manifest would start an installation on its own: the question comes first.
    EXPECT_TRUE(f.app().state.install_dialog_open);
    EXPECT_FALSE(f.app().state.busy);

    // Hiding the dialog by hand does not answer the question, so the big button has to bring it
    // back instead of starting an install.
    f.app().state.install_dialog_open = false;
    f.app().press_big_button();  // INSTALL
    EXPECT_TRUE(f.app().state.install_dialog_open);
    EXPECT_FALSE(f.app().state.busy);
    EXPECT_FALSE(f.app().state.game_progress.has_value());
}

TEST(FirstRunDialog, InstallWithTheDefaultsInstallsGameAndChat) {
    FirstRun f;
    // Both manifests are in before the click: the game's opens the dialog, the chat's gives its
    // option a size and a package to fetch.
    f.load_chat_manifest();
    f.load_game_manifest();
    EXPECT_EQ(chat_option_label(f.app()), "Install ZorbelChat (12 MB): the chat of the Zorbel games");
    f.ui.frame();

    f.click(INSTALL_BUTTON);
    EXPECT_FALSE(f.app().state.install_dialog_open);
    EXPECT_TRUE(saved_install_asked());
    // Checked before any further step: the click itself has to start both jobs.
    EXPECT_TRUE(f.app().state.busy);
    EXPECT_TRUE(f.app().chat.chat_installing);

    // Game and chat finish independently, so the wait needs both flags clear, in whichever order
    // that happens.
    ASSERT_TRUE(f.h.step_until([&] { return !f.app().state.busy && !f.app().chat.chat_installing; }));
    EXPECT_EQ(f.app().state.installed_version, "1.0");
    EXPECT_TRUE(fs::exists(game_install_dir("orvak") / "version.txt"));
    EXPECT_EQ(f.app().chat.chat_version, "4.0");
    // The default folder is not written as a path; a missing key and an empty value both pass
    // here.
    EXPECT_EQ(f.app().settings.get_str("launcher", "install_dir", ""), "");
}

TEST(FirstRunDialog, UntickedOptionsInstallOnlyTheGame) {
    FirstRun f;
    f.load_chat_manifest();
    f.load_game_manifest();
    f.ui.frame();
    // The options start ticked, so a single click on each turns it off.
    for (float y : OPTION_ROW_Y) f.ui.click(400, y);
    EXPECT_FALSE(f.app().install_chat);
    EXPECT_FALSE(f.app().install_desktop_shortcut);
    EXPECT_FALSE(f.app().install_start_menu_shortcut);

    f.click(INSTALL_BUTTON);
    EXPECT_TRUE(saved_install_asked());
    EXPECT_FALSE(f.app().chat.chat_installing);
    ASSERT_TRUE(f.h.step_until([&] { return !f.app().state.busy; }));
    EXPECT_EQ(f.app().state.installed_version, "1.0");
    EXPECT_EQ(f.app().chat.chat_version, "");
    // The studio's request log shows that the chat package was never fetched, which an empty
    // version alone would not prove.
    EXPECT_TRUE(f.h.studio.requests_for("/packages/zorbelchat-4.0.zip").empty());
}

TEST(FirstRunDialog, WithoutAManifestInstallIsGreyAndNothingCloses) {
    FirstRun f;
    // Opened by hand, so there is no manifest and the label carries no size. The grey button,
    // Escape and a click outside must then all leave the dialog open and the question unanswered.
    f.app().state.install_dialog_open = true;
    EXPECT_EQ(first_run_install_label(f.app()), "Install");
    f.ui.frame();
    f.click(INSTALL_BUTTON);
    f.ui.key(ImGuiKey_Escape);
    f.ui.click(40, 40);  // outside the dialog
    EXPECT_TRUE(f.app().state.install_dialog_open);
    EXPECT_FALSE(saved_install_asked());
    EXPECT_FALSE(f.app().state.busy);
}

TEST(FirstRunDialog, InstallLabelNamesThePackageSize) {
    struct Case {
        nlohmann::json manifest;
        const char* label;
    };
    // 52428800 / 1048576 = 50, hence "Install (50 MB)". A size that is missing, zero or not a
    // number gives the plain label.
    const std::vector<Case> cases = {
        {{{"game", "1.0"}, {"url", "x"}}, "Install"},
        {{{"game", "1.0"}, {"url", "x"}, {"size", 0}}, "Install"},
        {{{"game", "1.0"}, {"url", "x"}, {"size", "52428800"}}, "Install"},  // a text is no size
        {{{"game", "1.0"}, {"url", "x"}, {"size", 52428800}}, "Install (50 MB)"},
    };
    FirstRun f;
    for (const Case& c : cases) {
        f.app().state.current_manifest = c.manifest;
        EXPECT_EQ(first_run_install_label(f.app()), c.label) << c.manifest.dump();
    }
}

TEST(FirstRunDialog, ChangeOpensThePickerAndPickedFoldersAreChecked) {
    FirstRun f;
    f.app().state.install_dialog_open = true;
    f.ui.frame();
    const std::string default_text = first_run_folder_text(f.app());

    f.click(CHANGE_BUTTON);
    ASSERT_EQ(f.picker_starts.size(), 1u);
    // With no folder picked yet the picker starts in the home folder, or gets an empty start when
    // HOME is not set.
    EXPECT_EQ(f.picker_starts[0], std::getenv("HOME") ? std::getenv("HOME") : "");
    EXPECT_EQ(f.app().state.status, "Pick a folder in the window that opened.");

    // Refused: the reason shows under the path box and the previous choice stays.
    f.pick("games");
    EXPECT_EQ(f.app().install_folder_error, "Pick a full folder path.");
    EXPECT_EQ(first_run_folder_text(f.app()), default_text);
    f.pick(launcher_data_dir() / "inside");
    EXPECT_EQ(f.app().install_folder_error, "That folder is inside the launcher's own folder. Pick another one.");
    EXPECT_FALSE(f.app().chosen_install_parent.has_value());

    const fs::path parent = f.h.scratch / "Games";
    f.pick(parent);
    EXPECT_EQ(f.app().install_folder_error, "");
    ASSERT_TRUE(f.app().chosen_install_parent.has_value());
    EXPECT_EQ(*f.app().chosen_install_parent, parent);
    // The player picks the parent; the games go into "ZorbelGames" inside it, and that full path
    // is the one shown.
    EXPECT_EQ(first_run_folder_text(f.app()), short_path(parent / "ZorbelGames"));
    EXPECT_TRUE(f.app().state.install_dialog_open);
    f.ui.frame();
    f.click(CHANGE_BUTTON);
    ASSERT_EQ(f.picker_starts.size(), 2u);
    EXPECT_EQ(f.picker_starts[1], parent.string()) << "the picker opens at the folder picked so far";

    f.ui.frame();
    // The link drops the pick, so the text returns to what was recorded before the first click.
    f.click(DEFAULT_FOLDER_LINK);
    EXPECT_FALSE(f.app().chosen_install_parent.has_value());
    EXPECT_EQ(first_run_folder_text(f.app()), default_text);
}

TEST(FirstRunDialog, InstallIntoAChosenFolder) {
    FirstRun f;
    f.load_game_manifest();
    const fs::path parent = f.h.scratch / "Games";
    f.pick(parent);
    // Without the chat there is one job to wait for, so busy alone tells when the install is done.
    f.app().install_chat = false;
    f.ui.frame();

    f.click(INSTALL_BUTTON);
    EXPECT_FALSE(f.app().state.install_dialog_open);
    // The setting keeps the picked parent without "ZorbelGames", and it is on disk before the
    // install has finished.
    EXPECT_EQ(IniFile::load(launcher_cfg_path()).get_str("launcher", "install_dir", ""), parent.string());
    ASSERT_TRUE(f.h.step_until([&] { return !f.app().state.busy; }));
    EXPECT_EQ(f.app().state.installed_version, "1.0");
    EXPECT_TRUE(fs::exists(parent / "ZorbelGames" / game_by_id("orvak").folder / "version.txt"));
}

TEST(FirstRunDialog, AFolderRefusedAtInstallKeepsTheDialogOpen) {
    FirstRun f;
    f.load_game_manifest();
    const fs::path parent = f.h.scratch / "Games";
    f.pick(parent);
    ASSERT_TRUE(f.app().chosen_install_parent.has_value());
    // The folder went bad after it was picked: "ZorbelGames" is now a file.
    fs::remove_all(parent / "ZorbelGames");
    // The temporary stream closes at the end of this statement, so the file is in place before the
    // click.
    std::ofstream(parent / "ZorbelGames") << "not a folder";
    f.ui.frame();

    // The click checks the folder again, though it passed when it was picked. The refusal saves
    // neither the answer nor the folder, so the question stays open.
    f.click(INSTALL_BUTTON);
    EXPECT_TRUE(f.app().state.install_dialog_open);
    EXPECT_EQ(f.app().state.status, "Can't create a folder there (no permission?).");
    EXPECT_FALSE(saved_install_asked());
    EXPECT_FALSE(f.app().state.busy);
    EXPECT_EQ(f.app().settings.get_str("launcher", "install_dir", ""), "");
}

TEST(FirstRunDialog, TheAccountDialogHidesItUntilItCloses) {
    FirstRun f;
    f.load_game_manifest();
    // The manifest has already opened the install dialog; the account page now lies over it and
    // takes the Escape first.
    f.app().open_account_page(AccountPageKind::LogIn);
    f.ui.frame();
    f.ui.key(ImGuiKey_Escape);  // closes the account dialog only
    EXPECT_EQ(f.app().account_page(), AccountPageKind::None);
    EXPECT_TRUE(f.app().state.install_dialog_open);
    f.ui.frame();
    // The same button point works again, which shows that the install dialog is back on screen and
    // takes clicks.
    f.click(INSTALL_BUTTON);
    EXPECT_FALSE(f.app().state.install_dialog_open);
}
