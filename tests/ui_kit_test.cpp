// The launcher's controls, driven through a headless ImGui context with real clicks and keys.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "core/base/utf8_text.hpp"
#include "support/ui_driver.hpp"
#include "ui/fonts.hpp"
#include "ui/hit_layer.hpp"
#include "ui/kit.hpp"
#include "ui/palette.hpp"
#include "ui/short_path.hpp"

using namespace zorbel::ui;
using zorbel::test::UiDriver;

namespace {

// Checks path shortening, colour conversion, pointer ownership and the launcher's drawn controls.
// The plain functions are run through tables of inputs and expected results. For the controls a
// test gives `UiDriver` a `scene` that draws them and notes their results in captured locals; the
// driver's clicks, keys and frames then run that scene, and the test reads the locals. Counters
// add up over frames while plain assignments keep the last frame's state, and the order of calls
// inside a scene decides what lies on top.
std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Counts the bytes that do not have the form 10xxxxxx, which in UTF-8 are the ones that start a
// character. "é" is C3 A9 and counts once. The result is a character count only for valid UTF-8.
std::size_t utf8_chars(std::string_view s) {
    std::size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

}  // namespace

// ---- short_path -----------------------------------------------------------------------------

TEST(ShortPath, Table) {
    // With the "~" in front the shown path has 61 characters, so its last 24 start at index 61 -
    // 24 = 37, as the table's expected value computes.
    const std::string long_rest = "/" + repeat("abcdefghij", 6).substr(0, 59);  // 60 characters after "~"
    struct Case {
        const char* what;
        std::string path;
        std::optional<std::string> home;
        std::string expected;
    };
    // Up to 44 characters stay whole; a longer path keeps its first 18 and last 24 around an
    // ellipsis. For 20 a's and 25 b's, 45 in all, that leaves 18 a's, "…" and 24 b's. The length
    // is taken after home has become "~", and home matches only up to a separator, so
    // "/home/playerone" is not inside "/home/player".
    const std::vector<Case> cases = {
        {"home becomes ~", "/home/player/Games", "/home/player", "~/Games"},
        {"windows home keeps its separator", "C:\\Users\\player\\Games", "C:\\Users\\player", "~\\Games"},
        {"home itself", "/home/player", "/home/player", "~"},
        {"home with a trailing slash", "/home/player/Games", "/home/player/", "~/Games"},
        {"a longer sibling folder is not home", "/home/playerone/Games", "/home/player", "/home/playerone/Games"},
        {"outside home stays whole", "/opt/games", "/home/player", "/opt/games"},
        {"a path shorter than home stays whole", "/home", "/home/player", "/home"},
        {"the empty path", "", "/home/player", ""},
        {"no home: only the length rule", "/home/player/Games", std::nullopt, "/home/player/Games"},
        {"44 characters are shown whole", "/" + repeat("x", 43), std::nullopt, "/" + repeat("x", 43)},
        {"45 characters are cut", repeat("a", 20) + repeat("b", 25), std::nullopt,
         repeat("a", 18) + "\u2026" + repeat("b", 24)},
        {"60 characters after ~ give 18 + … + 24", "/home/p" + long_rest, "/home/p",
         ("~" + long_rest).substr(0, 18) + "\u2026" + ("~" + long_rest).substr(61 - 24)},
        {"characters, not bytes", "/" + repeat("é", 50), std::nullopt,
         "/" + repeat("é", 17) + "\u2026" + repeat("é", 24)},
        {"invalid bytes are replaced", std::string("/tmp/\xff"), std::nullopt, "/tmp/\uFFFD"},
    };
    for (const Case& c : cases) {
        const std::string shown = short_path(c.path, c.home);
        EXPECT_EQ(shown, c.expected) << c.what;
        // Counted in characters because the bytes may exceed 44: the row of 50 "é" comes out at 43
        // characters but 86 bytes.
        EXPECT_LE(utf8_chars(shown), 44u) << c.what;
    }
    // A cut path has 18 + 1 + 24 = 43 characters, one fewer than the longest path that is shown
    // whole.
    EXPECT_EQ(utf8_chars(short_path("/home/p" + long_rest, std::string("/home/p"))), 43u);
}

TEST(ShortPath, HomeComesFromHomeThenUserprofile) {
    const char* old_home = std::getenv("HOME");
    // Copied before the loop, because `setenv` and `unsetenv` can invalidate the text that
    // `getenv` pointed to. At the end `old_home` is only compared with null, to tell an unset HOME
    // from an empty one.
    const std::string saved = old_home ? old_home : "";
    struct Case {
        const char* home;
        const char* profile;
        std::optional<std::string> expected;
    };
    // An empty HOME counts as unset and falls through to USERPROFILE; with neither there is no
    // home folder at all.
    const std::vector<Case> cases = {
        {"/home/a", "C:\\Users\\b", "/home/a"},
        {nullptr, "C:\\Users\\b", "C:\\Users\\b"},
        {"", "C:\\Users\\b", "C:\\Users\\b"},
        {nullptr, nullptr, std::nullopt},
    };
    // Each row sets or removes both variables, so nothing is left over from the row before.
    for (const Case& c : cases) {
        c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        c.profile ? setenv("USERPROFILE", c.profile, 1) : unsetenv("USERPROFILE");
        EXPECT_EQ(home_folder_from_env(), c.expected);
    }
    unsetenv("USERPROFILE");
    old_home ? setenv("HOME", saved.c_str(), 1) : unsetenv("HOME");
}

// ---- colours --------------------------------------------------------------------------------

TEST(Palette, PremultipliedColoursBecomeStraightAlpha) {
    struct Case {
        Rgba premultiplied;
        ImVec4 straight;
    };
    // Straight colour is the premultiplied channel divided by alpha: 40 / 40 gives 1.0 at alpha 40
    // / 255. The row with alpha 0 must give zeros, not the result of a division by zero.
    const std::vector<Case> cases = {
        {{255, 209, 102, 255}, {1.0f, 209 / 255.0f, 102 / 255.0f, 1.0f}},
        {{40, 40, 40, 40}, {1.0f, 1.0f, 1.0f, 40 / 255.0f}},       // faint white outline
        {{0, 0, 0, 178}, {0.0f, 0.0f, 0.0f, 178 / 255.0f}},        // backdrop
        {{0, 0, 0, 0}, {0.0f, 0.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        const ImVec4 v = to_imgui_vec4(c.premultiplied);
        // 0.002 is about half of one 8-bit step (1 / 255 is roughly 0.0039), so a channel that is
        // off by a whole step fails.
        EXPECT_NEAR(v.x, c.straight.x, 0.002f);
        EXPECT_NEAR(v.y, c.straight.y, 0.002f);
        EXPECT_NEAR(v.z, c.straight.z, 0.002f);
        EXPECT_NEAR(v.w, c.straight.w, 0.002f);
    }
    // A gamma-aware tint is brighter than its alpha; it keeps its hue instead of turning white.
    const ImVec4 tint = to_imgui_vec4(from_unmultiplied(255, 209, 102, 40));
    // The strict order red, green, blue of 255, 209, 102 has to survive. If each channel were
    // merely clipped at 1.0, two of them could end up equal and the hue would be lost.
    EXPECT_GT(tint.x, tint.y);
    EXPECT_GT(tint.y, tint.z);
    EXPECT_LE(tint.x, 1.0f);
    // The two ends of the alpha range are exact: full alpha keeps the bytes as they are, and zero
    // alpha gives the empty colour whatever the channels were.
    EXPECT_EQ(from_unmultiplied(10, 20, 30, 255), (Rgba{10, 20, 30, 255}));
    EXPECT_EQ(from_unmultiplied(10, 20, 30, 0), (Rgba{}));
}

// ---- hit layer ------------------------------------------------------------------------------

TEST(HitLayer, TopmostRegistrationOfThePreviousFrameOwnsThePointer) {
    HitLayer layer;
    // The two squares share the area from 50 to 100 on both axes, which is where the order of
    // registration matters.
    const HitLayer::Rect below{{0, 0}, {100, 100}}, above{{50, 50}, {150, 150}};
    struct Case {
        ImVec2 pointer;
        bool below_owns, above_owns;
    };
    const std::vector<Case> cases = {
        {{75, 75}, false, true},   // overlap: the later one
        {{25, 25}, true, false},   // only the lower one
        {{125, 125}, false, true},
        {{200, 200}, false, false},
    };
    for (const Case& c : cases) {
        // Ownership lags one frame behind. This first round only registers the rectangles, and its
        // `add` results are ignored; the second `begin_frame` picks the owner, and the same ids
        // must be added again to learn who it is. The upper rectangle only senses hovering, yet it
        // still takes the pointer from the clickable one below.
        layer.begin_frame(c.pointer);
        layer.add(1, below, HitLayer::Sense::Click);
        layer.add(2, above, HitLayer::Sense::Hover);
        layer.begin_frame(c.pointer);  // decided from the frame just registered
        EXPECT_EQ(layer.add(1, below, HitLayer::Sense::Click), c.below_owns);
        EXPECT_EQ(layer.add(2, above, HitLayer::Sense::Hover), c.above_owns);
    }
    // Without a pointer nobody owns it, although both rectangles were registered just before.
    // Owner 0 means none, so it cannot serve as the id of a control.
    layer.begin_frame(std::nullopt);
    EXPECT_EQ(layer.owner(), 0u);
}

// ---- buttons --------------------------------------------------------------------------------

TEST(LauncherButton, ClicksAndPointingHandOnlyWhenEnabled) {
    struct Case {
        bool primary, enabled;
    };
    // A new driver for each case, so that no focus or pointer state carries over from the previous
    // one.
    for (const Case c : {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
        UiDriver ui;
        int clicks = 0;
        bool hovered = false;
        ui.scene = [&] {
            // A box is left, top, right, bottom rather than a size: this one is 200 wide and 46
            // high, and the click at (200, 120) falls inside it.
            const Interaction r = launcher_button({100, 100, 300, 146}, "PLAY", 18, c.primary, c.enabled);
            clicks += r.clicked;
            hovered = r.hovered;
        };
        ui.click(200, 120);
        EXPECT_EQ(clicks, c.enabled ? 1 : 0) << c.primary << c.enabled;
        // A disabled button still reports the pointer, which is what lets it carry a hover text;
        // only the click and the hand cursor are withheld.
        EXPECT_TRUE(hovered);
        EXPECT_EQ(ui.cursor() == ImGuiMouseCursor_Hand, c.enabled);
        // Tab gives the keyboard to the scene's only button and Enter presses it. The counter
        // already holds the mouse click, so the total is 2; a disabled button stays at 0.
        ui.key(ImGuiKey_Tab);
        ui.key(ImGuiKey_Enter);
        EXPECT_EQ(clicks, c.enabled ? 2 : 0) << "keyboard activation";
    }
}

// Each half of a click is tried without the other. `pressed` shows the last frame's state, while
// `clicks` adds up over all frames, so a click reported in a frame in between would still be
// caught.
TEST(LauncherButton, ClickNeedsPressAndReleaseOnTheButton) {
    UiDriver ui;
    int clicks = 0;
    bool pressed = false;
    ui.scene = [&] {
        const Interaction r = launcher_button({100, 100, 300, 146}, "Go", 18, true, true);
        clicks += r.clicked;
        pressed = r.pressed;
    };
    ui.move_to(200, 120);
    ui.press();
    EXPECT_TRUE(pressed);
    ui.move_to(400, 400);  // dragged off before letting go
    ui.release();
    EXPECT_EQ(clicks, 0);
    ui.move_to(50, 50);  // pressed elsewhere, released on the button
    ui.press();
    ui.move_to(200, 120);
    ui.release();
    EXPECT_EQ(clicks, 0);
}

// Only a primary button gets the larger corner, and only when tall: 66 gives 14, while 60 still
// gives 10. The 66 high secondary button shows that height alone is not enough.
TEST(LauncherButton, CornerRadiusFollowsKindAndHeight) {
    EXPECT_EQ(button_radius(true, 66), 14);
    EXPECT_EQ(button_radius(true, 46), 10);
    EXPECT_EQ(button_radius(true, 60), 10);
    EXPECT_EQ(button_radius(false, 66), 10);
}

TEST(HitOrder, ControlRegisteredLaterWinsThePointer) {
    struct Case {
        const char* what;
        ImVec2 at;
        bool modal, upper_enabled;
        int lower_clicks, upper_clicks;
    };
    // The buttons overlap from x = 200 to 300, so x = 250 hits both and x = 120 only the lower
    // one. The modal row clicks at 120, where the upper button is not either, and therefore
    // expects no click at all.
    const std::vector<Case> cases = {
        {"overlap goes to the later button", {250, 120}, false, true, 0, 1},
        {"lower button alone", {120, 120}, false, true, 1, 0},
        {"a disabled button on top still covers", {250, 120}, false, false, 0, 0},
        {"a modal backdrop blocks what is beneath", {120, 120}, true, true, 0, 0},
    };
    for (const Case& c : cases) {
        UiDriver ui;
        int lower = 0, upper = 0;
        ui.scene = [&] {
            lower += launcher_button({100, 100, 300, 146}, "Lower", 18, true, true).clicked;
            // Has to stand between the two buttons: it covers what was drawn before it and leaves
            // what comes after it usable.
            if (c.modal) modal_backdrop();
            upper += launcher_button({200, 100, 400, 146}, "Upper", 18, false, c.upper_enabled).clicked;
        };
        ui.click(c.at.x, c.at.y);
        EXPECT_EQ(lower, c.lower_clicks) << c.what;
        EXPECT_EQ(upper, c.upper_clicks) << c.what;
    }
}

// The row reaches from x = 534 to 1062 and from y = 81 to 111. Both clicks at y = 95 lie inside
// it, near opposite ends, and y = 120 is 9 below its edge.
TEST(CheckboxRow, TheWholeRowToggles) {
    UiDriver ui;
    bool ticked = false;
    ui.scene = [&] {
        // The row only reports the click; the scene flips the value, and the new state is drawn
        // from the next frame on.
        if (checkbox_row({534, 81, 1062, 111}, SETTINGS_CHECKBOX, "Start with Windows", ticked).clicked) {
            ticked = !ticked;
        }
    };
    ui.click(1000, 95);  // far right of the row, nowhere near the box
    EXPECT_TRUE(ticked);
    ui.click(545, 95);
    EXPECT_FALSE(ticked);
    ui.click(545, 120);  // below the row
    EXPECT_FALSE(ticked);
}

TEST(HoverText, ShownWhileHovered) {
    UiDriver ui;
    // The button is disabled here, so this also shows that a control which cannot be clicked can
    // still explain itself.
    ui.scene = [&] { hover_text(launcher_button({10, 10, 110, 50}, "?", 16, false, false), "Not now"); };
    ui.frame();
    ui.move_to(50, 30);
    EXPECT_EQ(ui.tooltip(), "Not now");
    ui.move_to(500, 500);
    EXPECT_EQ(ui.tooltip(), "");
}

// ---- text ---------------------------------------------------------------------------------

TEST(TextField, CharacterLimits) {
    struct Case {
        const char* what;
        bool masked;
        std::string typed;
        std::string expected;
    };
    // The mask also selects the limit: 16 characters for a plain field, 64 for a masked one.
    // Twenty "é" are 40 bytes and leave 16 characters in 32 bytes, so a limit counted in bytes
    // would fail that row.
    const std::vector<Case> cases = {
        {"name takes 16", false, "abcdefghijklmnopq", "abcdefghijklmnop"},
        {"password takes 64", true, repeat("x", 70), repeat("x", 64)},
        {"characters, not bytes", false, repeat("é", 20), repeat("é", 16)},
    };
    for (const Case& c : cases) {
        UiDriver ui;
        std::string buffer;
        ui.scene = [&] {
            // The field moves `y` down past itself, so it is declared inside the scene and every
            // frame starts at 200 again.
            float y = 200;
            text_field(342, 416, y, buffer, "Name", c.masked);
        };
        ui.click(500, 220);
        ui.type(c.typed);
        ui.frame();
        EXPECT_EQ(buffer, c.expected) << c.what;
        ui.type("z");  // one more at the limit is ignored
        EXPECT_EQ(buffer, c.expected) << c.what;
    }
}

TEST(TextField, PasteKeepsWhatFits) {
    UiDriver ui;
    std::string buffer;
    ui.scene = [&] {
        float y = 200;
        text_field(342, 416, y, buffer, "Name", false);
    };
    ui.click(500, 220);
    ui.type("abc");
    ImGui::SetClipboardText("0123456789012345678");
    ui.key(ImGuiKey_V, /*ctrl=*/true);
    // The 3 typed characters leave room for 13 of the 19 pasted ones. The paste is shortened to
    // fit, not refused.
    EXPECT_EQ(buffer, "abc0123456789012");
}

TEST(TextField, MovesTheCursorAndReportsEnter) {
    UiDriver ui;
    std::string name, password;
    FieldResult pw{};
    float after = 0;
    bool entered = false;
    ui.scene = [&] {
        float y = 200;
        text_field(342, 416, y, name, "Name", false);
        pw = text_field(342, 416, y, password, "Password", true);
        // Gathered with `|=` so that a later frame without Enter cannot wipe out the report; `pw`
        // itself holds only the last frame's result.
        entered |= pw.enter;
        after = y;
    };
    ui.frame();
    // Each field takes 52, its height of 44 and a gap of 8, so two of them lead from 200 to 304.
    EXPECT_EQ(after, 304);
    ui.click(500, 272);  // second field: 200 + 52 .. + 44
    EXPECT_TRUE(pw.has_focus);
    ui.type("secret12");
    ui.key(ImGuiKey_Enter);
    EXPECT_TRUE(entered);
    EXPECT_EQ(password, "secret12");
    EXPECT_EQ(name, "");
    // The masked field draws its characters with a dot glyph, never the typed letters.
    ui.click(500, 272);
    ui.frame();
    ImGuiContext& g = *ui.context();
    // ImGui draws a password field with this internal font, which has no glyphs of its own, so
    // each character comes out as the fallback glyph. The field was clicked again first so that it
    // is drawn while being edited.
    ASSERT_NE(g.InputTextPasswordFont.FallbackGlyph, nullptr);
    EXPECT_EQ(g.InputTextPasswordFont.FallbackGlyph, ui.fonts().masked->FindGlyphNoFallback('*'));
}

// The backdrop is called after the field and so lies over it. Focus is gathered over all frames,
// which also catches a field that takes it for a moment and then loses it.
TEST(TextField, CoveredFieldTakesNoFocus) {
    UiDriver ui;
    std::string buffer;
    bool focused = false;
    ui.scene = [&] {
        float y = 200;
        focused |= text_field(342, 416, y, buffer, "Name", false).has_focus;
        modal_backdrop();
    };
    ui.click(500, 220);
    ui.type("abc");
    EXPECT_FALSE(focused);
    EXPECT_EQ(buffer, "");
}

// ---- keyboard ----------------------------------------------------------------------------

// A window button behind a modal dialog with two buttons: Tab and Shift+Tab walk the dialog's
// buttons round and round and never reach the one behind, also when it had the keyboard before
// the dialog opened.
TEST(Keyboard, TabStaysInsideTheTopmostDialog) {
    UiDriver ui;
    bool dialog = false;
    std::vector<std::string> clicked;
    ui.scene = [&] {
        if (launcher_button({20, 20, 200, 66}, "Behind", 18, true, true).clicked) clicked.push_back("behind");
        // Until the dialog opens the scene ends here, so the window's button is the only stop for
        // Tab.
        if (!dialog) return;
        modal_backdrop();
        if (launcher_button({300, 300, 500, 346}, "Cancel", 18, false, true).clicked) clicked.push_back("cancel");
        if (launcher_button({520, 300, 720, 346}, "OK", 18, true, true).clicked) clicked.push_back("ok");
    };
    ui.frame();
    ui.key(ImGuiKey_Tab);  // the window's button has the keyboard...
    dialog = true;         // ...when a dialog opens over it
    ui.frame();
    ui.key(ImGuiKey_Enter);
    // `front()` on an empty vector is not reached: the message is evaluated only when the check
    // fails, and then there is an element.
    EXPECT_TRUE(clicked.empty()) << clicked.front();

    // Tab goes to Cancel, to OK and round to Cancel again; Shift+Tab then wraps back to OK and on
    // to Cancel. The button behind would show up as "behind" if either wrap left the dialog.
    const std::vector<std::pair<bool, std::string>> steps = {
        {false, "cancel"}, {false, "ok"}, {false, "cancel"}, {true, "ok"}, {true, "cancel"}};
    for (const auto& [shift, expected] : steps) {
        clicked.clear();
        ui.key(ImGuiKey_Tab, false, shift);
        ui.key(ImGuiKey_Enter);
        EXPECT_EQ(clicked, std::vector<std::string>{expected}) << (shift ? "Shift+Tab" : "Tab");
    }
}

// Name, password, button: Tab carries the typing from field to field and on to the button, Shift+Tab
// comes back, and the password never lands in the name field.
TEST(Keyboard, TabMovesBetweenTextFieldsAndButtons) {
    UiDriver ui;
    std::string name, password;
    int submitted = 0;
    ui.scene = [&] {
        float y = 200;
        text_field(342, 416, y, name, "Name", false);
        text_field(342, 416, y, password, "Password", true);
        // The two fields have moved `y` from 200 to 304, so the button stands directly below them
        // at 304 to 350.
        submitted += launcher_button({342, y, 758, y + 46}, "Log in", 18, true, true).clicked;
    };
    ui.click(500, 220);
    ui.type("player_1");
    ui.key(ImGuiKey_Tab);
    ui.frame();  // the field asked for takes the keys
    ui.type("secret12");
    EXPECT_EQ(name, "player_1");
    EXPECT_EQ(password, "secret12");

    // Back with Shift+Tab: as in every desktop form, the field's text comes selected, so typing
    // replaces it.
    ui.key(ImGuiKey_Tab, false, true);
    ui.frame();
    ui.type("x");
    EXPECT_EQ(name, "x");
    EXPECT_EQ(password, "secret12");

    // From the name field the first Tab leads to the password field and the second to the button.
    // The typed "y" then has no field to go to.
    ui.key(ImGuiKey_Tab);
    ui.frame();
    ui.key(ImGuiKey_Tab);  // on to the button
    ui.frame();
    ui.type("y");
    EXPECT_EQ(password, "secret12") << "the field kept the keys after Tab left it";
    ui.key(ImGuiKey_Enter);
    EXPECT_EQ(submitted, 1);
}

// Escape goes to the topmost open layer only; a panel's arrows walk its rows.
TEST(Keyboard, EscapeAndArrowsBelongToTheTopmostLayer) {
    UiDriver ui;
    bool dialog = true;
    int panel_escapes = 0, dialog_escapes = 0;
    std::vector<int> rows_clicked;
    ui.scene = [&] {
        begin_layer("##panel", true);
        // The answer belongs to the layer begun last, so the panel must ask before the backdrop
        // opens the dialog's layer, and the dialog after it.
        panel_escapes += escape_pressed();
        for (int i = 0; i < 3; ++i) {
            // Rows are 36 high and start every 40, at 100, 140 and 180, which leaves a gap of 4
            // between them.
            const float y = 100 + 40 * static_cast<float>(i);
            if (interact({20, y, 300, y + 36}, Sense::Click).clicked) rows_clicked.push_back(i);
        }
        if (!dialog) return;
        modal_backdrop();
        dialog_escapes += escape_pressed();
    };
    ui.frame();
    ui.key(ImGuiKey_Escape);
    // Exactly 1 also shows that a single key press is not reported again in a following frame.
    EXPECT_EQ(dialog_escapes, 1);
    EXPECT_EQ(panel_escapes, 0);
    dialog = false;
    ui.frame();
    ui.key(ImGuiKey_Escape);
    EXPECT_EQ(panel_escapes, 1);

    // The first Down enters the list at row 0, the second moves to row 1 and Up returns to row 0,
    // which Enter then clicks.
    for (ImGuiKey k : {ImGuiKey_DownArrow, ImGuiKey_DownArrow, ImGuiKey_UpArrow}) ui.key(k);
    ui.key(ImGuiKey_Enter);
    EXPECT_EQ(rows_clicked, std::vector<int>{0});
}

// The control with the keyboard carries an accent ring just outside its rectangle.
TEST(Keyboard, TheFocusedControlIsMarked) {
    UiDriver ui;
    const Box button{300, 300, 500, 346};
    ui.scene = [&] { launcher_button(button, "OK", 18, false, true); };
    // Searches the vertices of the last drawn frame for one in the accent colour more than a pixel
    // left of the button or below it. The margin keeps the button's own edge from counting as the
    // ring.
    const auto ring_drawn = [&] {
        const ImU32 accent = to_imgui(palette::ACCENT);
        const ImDrawData* data = ImGui::GetDrawData();
        for (int l = 0; l < data->CmdListsCount; ++l)
            for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
                if (v.col == accent && (v.pos.x < button.x0 - 1 || v.pos.y > button.y1 + 1)) return true;
        return false;
    };
    ui.frame();
    EXPECT_FALSE(ring_drawn());
    ui.key(ImGuiKey_Tab);
    EXPECT_TRUE(ring_drawn());
    // The point lies outside the button, so nothing is clicked and only the focus changes.
    ui.click(700, 600);  // a click elsewhere takes the keyboard away
    EXPECT_FALSE(ring_drawn());
}

TEST(TextBlock, EmptyTextLeavesTheCursor) {
    UiDriver ui;
    float after_empty = 0, after_line = 0;
    ui.scene = [&] {
        float y = 100;
        text_block(342, y, 416, "", palette::SOFT_TEXT, 14);
        after_empty = y;
        text_block(342, y, 416, "Log in once here and the game starts logged in.", palette::SOFT_TEXT, 14);
        after_line = y;
    };
    ui.frame();
    EXPECT_EQ(after_empty, 100);
    // One line of size 14 and a gap of 10 end at about 124. This holds only because the empty text
    // before it added neither a line nor a gap.
    EXPECT_NEAR(after_line, 100 + 14 + 10, 1.0f);
}

TEST(Fonts, EverySizeAndSymbolIsBaked) {
    UiDriver ui;
    const Fonts& f = ui.fonts();
    // `regular` runs parallel to `TEXT_SIZES`, so a size and its font must share the same index,
    // and `at` has to find exactly that font.
    for (std::size_t i = 0; i < TEXT_SIZES.size(); ++i) {
        ASSERT_NE(f.regular[i], nullptr);
        EXPECT_EQ(f.at(TEXT_SIZES[i]), f.regular[i]);
        // `FindGlyphNoFallback` returns null for a missing character, whereas `FindGlyph` would
        // hand out the fallback and hide the gap.
        EXPECT_NE(f.regular[i]->FindGlyphNoFallback(PERSON_GLYPH), nullptr) << TEXT_SIZES[i];
        EXPECT_NE(f.regular[i]->FindGlyphNoFallback(0x00B7), nullptr) << TEXT_SIZES[i];  // ·
        // Lookup tables end at the texts' ranges: nothing is baked at U+E464 or U+FFFD any more.
        EXPECT_LE(f.regular[i]->IndexLookup.Size, 0x27C0) << TEXT_SIZES[i];
        // The plain `FindGlyph` is used on purpose: U+FFFD has no glyph of its own, so a result
        // here shows that the font has a fallback to draw.
        EXPECT_NE(f.regular[i]->FindGlyph(0xFFFD), nullptr) << TEXT_SIZES[i];
        if (f.has_sniglet && f.has_symbols) {
            for (ImWchar c : {0x2026, 0x2192, 0x2699, 0x2714, 0x00E9}) {  // … → ⚙ ✔ é
                EXPECT_NE(f.regular[i]->FindGlyphNoFallback(c), nullptr) << std::hex << c;
            }
        }
    }
    // The four bytes of U+1F464 become the two bytes of U+0081, and the rest of the text is left
    // alone.
    EXPECT_EQ(display_text("\xF0\x9F\x91\xA4 Mira"), "\xC2\x81 Mira");
}

// The long name alternates one-byte "W" and two-byte "é", so a cut at an arbitrary byte could
// split a character. Width is measured at the same size, 17, that the text was cut for.
TEST(Ellipsized, LongTextsAreCutAtACharacterToFit) {
    UiDriver ui;
    const std::string name = "\U0001F464 " + repeat("W\u00e9", 32);
    std::string cut, short_name, nothing_fits;
    float cut_width = 0;
    ui.scene = [&] {
        cut = ellipsized(name, 17, 260);
        cut_width = text_size(cut, 17).x;
        short_name = ellipsized("\U0001F464 Mira", 17, 260);
        nothing_fits = ellipsized("abc", 17, 1);
    };
    ui.frame();
    EXPECT_LE(cut_width, 260);
    EXPECT_GT(cut_width, 200);  // it fills the room rather than cutting short
    ASSERT_TRUE(cut.ends_with("\u2026"));
    // The ellipsis is 3 bytes in UTF-8; what is left without it must be an unchanged start of the
    // name. The assertion before it makes sure those 3 bytes are there, since the subtraction
    // would wrap around on a shorter string.
    EXPECT_TRUE(name.starts_with(cut.substr(0, cut.size() - 3)));
    EXPECT_TRUE(zorbel::is_valid_utf8(cut));  // whole characters only
    EXPECT_EQ(short_name, "\U0001F464 Mira");                      // what fits stays whole
    // Even with no room for a single letter the result is the ellipsis, not an empty text.
    EXPECT_EQ(nothing_fits, "\u2026");
}
