// The start screen driven frame by frame through the interface library's input, with a real
// settings file in a fresh home and callbacks that record what they receive.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <string>
#include <vector>

#include "core/Settings.h"
#include "model/GenreProfiles.h"
#include "platform/MessageBeep.h"
#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "ui/dialogs/ImGuiMessageBox.h"
#include "ui/dialogs/StartScreen.h"

namespace qrtn {
namespace {

// Which callbacks exist and what the action callbacks answer.
enum class CallbackAnswer { Missing, Yes, No };

// Ties one StartScreen to a UI harness and turns its callbacks into data that a test can read. A
// test usually stores settings, calls Show, sends input through ui, then checks created, actions
// and dismissed. These records only grow unless a test clears them, so a test that repeats a step
// must count from the earlier total or clear first.
class StartRig {
public:
    StartRig() {
        ImGuiMessageBox::ResetForTests();
        // The content callback captures this and runs on later frames, so the rig must stay at one
        // address for as long as ui draws.
        ui.SetContent([this] {
            ImGuiMessageBox::Render(false);
            screen.Render();
        });
        Install(CallbackAnswer::Yes);
    }
    // The message box is reached through static calls and outlives a rig, so it is reset at both
    // ends to keep one test's notice out of the next.
    ~StartRig() { ImGuiMessageBox::ResetForTests(); }

    // Replaces the whole callback set. Missing leaves only the four action callbacks empty;
    // onCreate and onDismiss are installed for every answer.
    void Install(CallbackAnswer answer) {
        StartScreen::Callbacks c;
        c.onCreate = [this](float bpm, const std::string& profile) { created.emplace_back(bpm, profile); };
        c.onDismiss = [this] { ++dismissed; };
        if (answer != CallbackAnswer::Missing) {
            // Captured by value below, because the lambdas run long after this local is gone.
            const bool yes = answer == CallbackAnswer::Yes;
            c.onOpenProject = [this, yes] {
                actions.push_back("project");
                return yes;
            };
            c.onOpenFiles = [this, yes] {
                actions.push_back("files");
                return yes;
            };
            c.onImportDjPlaylist = [this, yes] {
                actions.push_back("playlist");
                return yes;
            };
            c.onOpenRecent = [this, yes](const std::string& path) {
                // Records the path itself instead of a fixed tag, so a test can tell which recent
                // row was opened.
                actions.push_back(path);
                return yes;
            };
        }
        screen.SetCallbacks(std::move(c));
    }
    // Shown and through its first frame (the tempo field then has the keyboard focus).
    void Show() {
        // Settings have to be stored before this call: the tests read the tempo and profile back
        // after it and expect the values just written.
        screen.Reset();
        ui.Frame(2);
    }
    // Selects the field's text and types over it.
    void TypeTempo(const std::string& text) {
        // The keys go to whatever has the keyboard focus. Straight after Show that is the tempo
        // field; once another item was clicked, the field must be clicked again first.
        ui.PressKey(GLFW_KEY_A, true);
        ui.Type(text);
        ui.Frame(2);
    }
    bool TooltipShown() const {
        // ImGui keeps windows of earlier frames in this list, so the flag alone would still match
        // a tooltip that has gone. Active limits the match to windows in current use.
        for (ImGuiWindow* w : GImGui->Windows)
            if ((w->Flags & ImGuiWindowFlags_Tooltip) != 0 && w->Active) return true;
        return false;
    }

    // Declared first, so the temporary home exists before the harness and the screen are built and
    // is destroyed after them.
    test::TempHome home;
    test::UiHarness ui;
    StartScreen screen;
    std::vector<std::pair<float, std::string>> created;
    std::vector<std::string> actions;
    int dismissed = 0;
};

// A macro because GTEST_SKIP returns from the enclosing function; inside a helper it would leave
// only the helper and the test would run on.
#define REQUIRE_DISPLAY(rig) \
    if (!(rig).ui.Ready()) GTEST_SKIP() << "no display"

// Tempos are passed as text so that rows can store values such as "nan" or "400". The remember
// flag is separate from the last tempo, which allows a stored last tempo that must be ignored.
void StoreTempoSettings(const char* defaultBpm, bool remember, const char* lastBpm, const char* profile) {
    Settings::SetString("General", "DefaultMasterBPM", defaultBpm);
    Settings::SetRememberMasterBPM(remember);
    Settings::SetString("General", "LastSessionBPM", lastBpm);
    Settings::SetGenreProfile(profile);
}

TEST(StartScreenUi, InitialTempoAndProfileComeFromTheSettings) {
    StartRig rig;
    REQUIRE_DISPLAY(rig);
    // bpm is the tempo the screen starts with and defaultShown is what DefaultBpm() reports; they
    // part only where a remembered 128 overrides a default of 174. Out of range defaults end at
    // the limits, 20 giving 30 and 400 giving 300, while non-finite text gives 174. A null
    // expectedProfile skips the exact profile check.
    struct Row {
        const char* defaultBpm;
        bool remember;
        const char* lastBpm;
        const char* profile;
        float bpm;
        float defaultShown;
        const char* expectedProfile;
    } rows[] = {
        {"20", false, "0", "dnb", 30.0f, 30.0f, nullptr},
        {"400", false, "0", "dnb", 300.0f, 300.0f, nullptr},
        {"nan", false, "0", "dnb", 174.0f, 174.0f, "dnb"},
        {"inf", true, "nan", "dnb", 174.0f, 174.0f, "dnb"},
        // The remembered tempo wins, and the saved profile gives way to one that holds it.
        {"174", true, "128", "dnb", 128.0f, 174.0f, "house"},
        // A remembered tempo that is forgotten: the default.
        {"140", false, "128", "house", 140.0f, 140.0f, nullptr},
        {"174", false, "0", "no-such-profile", 174.0f, 174.0f, "dnb"},
    };
    // One rig serves all rows. Each row writes all four settings, so nothing carries over from the
    // row before.
    for (const Row& row : rows) {
        StoreTempoSettings(row.defaultBpm, row.remember, row.lastBpm, row.profile);
        rig.Show();
        EXPECT_FLOAT_EQ(rig.screen.Bpm(), row.bpm) << row.defaultBpm << " " << row.lastBpm;
        EXPECT_FLOAT_EQ(rig.screen.DefaultBpm(), row.defaultShown) << row.defaultBpm;
        if (row.expectedProfile != nullptr) EXPECT_EQ(rig.screen.ProfileId(), row.expectedProfile) << row.defaultBpm;
        GenreProfile profile = FindGenreProfile(rig.screen.ProfileId());
        if (!profile.InBpmRange(row.bpm)) {
            // Only a tempo no profile holds may leave the profile outside its window.
            for (const GenreProfile& p : GetGenreProfiles()) EXPECT_FALSE(p.InBpmRange(row.bpm)) << row.defaultBpm;
        }
    }
    rig.ui.Screenshot("start_screen_initial");
}

TEST(StartScreenUi, TypedTempoOffersTheProfilesThatHoldItAndCreateRefusesWithoutOne) {
    StartRig rig;
    REQUIRE_DISPLAY(rig);
    StoreTempoSettings("174", false, "0", "dnb");
    rig.Show();
    rig.TypeTempo("118");
    EXPECT_FLOAT_EQ(rig.screen.Bpm(), 118.0f);
    // The comparison is ordered, and the profile picked below is the first entry of this list.
    EXPECT_EQ(rig.screen.OfferedProfiles(), (std::vector<std::string>{"house", "hiphop"}));
    EXPECT_EQ(rig.screen.ProfileId(), "house");  // the first profile that holds the tempo
    rig.ui.Screenshot("start_screen_two_profiles");

    rig.TypeTempo("186");
    EXPECT_TRUE(rig.screen.OfferedProfiles().empty());
    EXPECT_NE(rig.ui.FindText("start.profile_no_match"), nullptr);
    rig.ui.Screenshot("start_screen_no_profile");
    // The beep counter is cumulative, so its value is taken before the click and one more is
    // expected afterwards.
    const std::uint64_t beeps = platform::MessageBeepCount();
    ASSERT_TRUE(rig.ui.ClickText("start.btn.create"));
    rig.ui.Frame();
    EXPECT_EQ(platform::MessageBeepCount(), beeps + 1);
    EXPECT_TRUE(rig.created.empty());
    EXPECT_TRUE(rig.screen.IsVisible());
    // The refusal discards the typed 186 and the tempo is back at the stored default.
    EXPECT_FLOAT_EQ(rig.screen.Bpm(), 174.0f);
    EXPECT_GE(rig.screen.Flash().startTime, 0.0);
    rig.ui.Screenshot("start_screen_refused");

    // A valid tempo again: Create hands it on with its profile and hides the screen.
    const DrawnText* field = rig.ui.FindText("start.master_bpm");
    ASSERT_NE(field, nullptr);
    // Aims below the label, where the input sits: a label from (100, 200) to (180, 216) gives a
    // click at (120, 228). This returns the focus that the click on Create took away.
    rig.ui.Click(ImVec2(field->min.x + 20.0f, field->max.y + 12.0f));
    rig.TypeTempo("128");
    ASSERT_TRUE(rig.ui.ClickText("start.btn.create"));
    ASSERT_EQ(rig.created.size(), 1u);
    EXPECT_FLOAT_EQ(rig.created[0].first, 128.0f);
    EXPECT_EQ(rig.created[0].second, "house");
    EXPECT_FALSE(rig.screen.IsVisible());
}

TEST(StartScreenUi, EnterInTheTempoFieldCreatesAndKeypadEnterToo) {
    // Each key gets a new rig, because a successful create hides the screen and the check expects
    // exactly one record.
    for (const int key : {GLFW_KEY_ENTER, GLFW_KEY_KP_ENTER}) {
        StartRig rig;
        REQUIRE_DISPLAY(rig);
        StoreTempoSettings("174", false, "0", "dnb");
        rig.Show();
        // The same steps as TypeTempo but with a single frame before Enter. The tempo moves from
        // 174 to 140, so the profile must have changed from "dnb" to "house" by the time Create
        // runs.
        rig.ui.PressKey(GLFW_KEY_A, true);
        rig.ui.Type("140");
        rig.ui.Frame();
        rig.ui.PressKey(key);
        rig.ui.Frame();
        ASSERT_EQ(rig.created.size(), 1u) << key;
        EXPECT_FLOAT_EQ(rig.created[0].first, 140.0f);
        EXPECT_EQ(rig.created[0].second, "house");
        EXPECT_FALSE(rig.screen.IsVisible());
    }
}

TEST(StartScreenUi, ActionsHideTheScreenOnlyOnSuccessOrWithoutCallback) {
    StartRig rig;
    REQUIRE_DISPLAY(rig);
    // Set once for all rounds: the row is still clicked after every later Show, so the list has to
    // survive Reset.
    rig.screen.SetRecentProjects({{"/home/dj/Sets/Friday.qrtx", 174.0f}});
    const char* targets[] = {"start.btn.open_project", "start.btn.open_files", "start.btn.import_dj",
                             "1. Friday.qrtx (174.0)"};
    for (const CallbackAnswer answer : {CallbackAnswer::Yes, CallbackAnswer::No, CallbackAnswer::Missing}) {
        for (const char* target : targets) {
            rig.Install(answer);
            rig.actions.clear();
            rig.Show();
            ASSERT_TRUE(rig.ui.ClickText(target)) << target;
            rig.ui.Frame();
            // Only a callback that answers false keeps the screen up; true and no callback both
            // hide it, which is why each round calls Show again.
            EXPECT_EQ(rig.screen.IsVisible(), answer == CallbackAnswer::No)
                << target << " " << static_cast<int>(answer);
            EXPECT_EQ(rig.actions.size(), answer == CallbackAnswer::Missing ? 0u : 1u) << target;
        }
    }
    // The loop ended with the action callbacks missing, so they are installed again, and the
    // record is cleared to compare it whole.
    rig.Install(CallbackAnswer::Yes);
    rig.actions.clear();
    rig.Show();
    ASSERT_TRUE(rig.ui.ClickText("1. Friday.qrtx (174.0)"));
    EXPECT_EQ(rig.actions, (std::vector<std::string>{"/home/dj/Sets/Friday.qrtx"}));
    EXPECT_TRUE(rig.created.empty());
    // Hiding the screen through an action does not count as a dismissal.
    EXPECT_EQ(rig.dismissed, 0);
}

TEST(StartScreenUi, RecentRowsShowNameAndTempoAndTheFullPathOnlyWhenItDiffers) {
    StartRig rig;
    REQUIRE_DISPLAY(rig);
    // Covers the label forms: 128.04 is shown with one decimal as 128.0, a tempo of 0 adds no
    // brackets, and "/" has no name after its separator, so it is shown whole.
    rig.screen.SetRecentProjects(
        {{"/home/dj/Sets/Friday.qrtx", 128.04f}, {"/home/dj/Old set.qrtx", 0.0f}, {"/", 0.0f}});
    rig.Show();
    EXPECT_NE(rig.ui.FindText("1. Friday.qrtx (128.0)"), nullptr);
    EXPECT_NE(rig.ui.FindText("2. Old set.qrtx"), nullptr);
    EXPECT_NE(rig.ui.FindText("3. /"), nullptr);
    rig.ui.Screenshot("start_screen_recent");
    ASSERT_TRUE(rig.ui.HoverText("1. Friday.qrtx (128.0)"));
    EXPECT_TRUE(rig.TooltipShown());
    // This label already holds the full path, so hovering it must bring no tooltip, and the one
    // from the first row must be gone.
    ASSERT_TRUE(rig.ui.HoverText("3. /"));
    EXPECT_FALSE(rig.TooltipShown());

    // Both slash kinds separate names. A path that ends in one is shown whole, and an empty path
    // stays empty.
    struct Name {
        const char* path;
        const char* shown;
    } names[] = {
        {"/home/dj/a.qrtx", "a.qrtx"}, {"C:\\Sets\\b.qrtx", "b.qrtx"}, {"C:\\", "C:\\"},
        {"/home/dj/", "/home/dj/"},    {"plain.qrtx", "plain.qrtx"},   {"", ""},
    };
    for (const Name& n : names) EXPECT_EQ(StartScreen::DisplayName(n.path), n.shown) << n.path;
    // A negative tempo is left out just like 0, and the number given is printed as it is.
    EXPECT_EQ(StartScreen::RecentLabel(7, {"/x/Long.qrtx", -5.0f}), "7. Long.qrtx");
    // Sets only an upper bound of 511 bytes for a 2000-character name, not where the text is cut.
    EXPECT_LE(StartScreen::RecentLabel(1, {"/x/" + std::string(2000, 'n'), 120.0f}).size(), 511u);
}

TEST(StartScreenUi, EscapeAndTheCloseButtonDismiss) {
    StartRig rig;
    REQUIRE_DISPLAY(rig);
    rig.Show();
    rig.ui.PressKey(GLFW_KEY_ESCAPE);
    EXPECT_EQ(rig.dismissed, 1);
    EXPECT_FALSE(rig.screen.IsVisible());

    rig.Show();
    ASSERT_TRUE(rig.ui.ClickText("X"));
    EXPECT_EQ(rig.dismissed, 2);
    EXPECT_FALSE(rig.screen.IsVisible());
    EXPECT_TRUE(rig.created.empty());

    // Escape that closes a notice over the card leaves the card.
    rig.Show();
    ImGuiMessageBox::Instance().Enqueue("The project could not be read.", "Open", kMessageBoxIconError, "");
    rig.ui.Frame(3);
    // Proves there is a box for Escape to close; without one the key would go to the card and
    // dismiss it.
    ASSERT_TRUE(ImGuiMessageBox::BoxOpen());
    rig.ui.PressKey(GLFW_KEY_ESCAPE);
    rig.ui.Frame(3);
    EXPECT_FALSE(ImGuiMessageBox::BoxOpen());
    EXPECT_TRUE(rig.screen.IsVisible());
    // Still 2 from the two dismissals above, so the Escape that closed the box did not reach the
    // card as well.
    EXPECT_EQ(rig.dismissed, 2);

    // Without a dismiss callback the screen still goes.
    rig.screen.SetCallbacks({});
    rig.Show();
    rig.ui.PressKey(GLFW_KEY_ESCAPE);
    EXPECT_FALSE(rig.screen.IsVisible());
}

TEST(StartScreenUi, RecentListArrivingLaterKeepsTheTypedTempoAndProfile) {
    StartRig rig;
    REQUIRE_DISPLAY(rig);
    StoreTempoSettings("174", false, "0", "dnb");
    rig.screen.SetRecentProjects({{"/sets/a.qrtx", 0.0f}});
    rig.Show();
    rig.TypeTempo("118");
    // Two offered profiles show that 118 was taken in before the list changes.
    ASSERT_TRUE(rig.screen.OfferedProfiles().size() == 2u);
    rig.ui.PressKey(GLFW_KEY_TAB);  // leaves the field
    // Replaces the list without a Reset, which would load 174 from the settings again. The first
    // row gains a tempo of 172, and that must not displace the typed 118.
    rig.screen.SetRecentProjects({{"/sets/a.qrtx", 172.0f}, {"/sets/b.qrtx", 0.0f}});
    rig.ui.Frame(2);
    EXPECT_FLOAT_EQ(rig.screen.Bpm(), 118.0f);
    EXPECT_EQ(rig.screen.ProfileId(), "house");
    EXPECT_NE(rig.ui.FindText("1. a.qrtx (172.0)"), nullptr);
    EXPECT_NE(rig.ui.FindText("2. b.qrtx"), nullptr);
}

}  // namespace
}  // namespace qrtn
