// The hotkey map: chords as stored text, storage in a real settings file, and dispatch driven
// through the interface library's input in the test harness.
#include "ui/common/Hotkeys.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "core/Locale.h"
#include "core/Settings.h"
#include "support/LogCapture.h"
#include "support/SourceTree.h"
#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "ui/common/Keys.h"

namespace qrtn {
namespace {

using hotkeys::Action;
using hotkeys::Binding;
using ::testing::ElementsAre;

// Turns a raw number into an action, so the tests can also pass ids that have no name, such as 31,
// or that lie outside the table, such as -1 and 43.
Action Id(int n) { return static_cast<Action>(n); }

// Each text is parsed, and an accepted one is formatted back to pin down its canonical form.
// Modifiers may be stored in another order but come back as Ctrl, Alt, Shift, and the symbol forms
// of the number pad keys come back as names, so "Num-" returns as "NumSub". Case and spacing must
// match exactly, and a chord needs exactly one key that is not a modifier.
TEST(HotkeyChords, StoredTextsParseAndFormatBack) {
    struct Case {
        const char* stored;
        bool accepted;
        const char* writtenBack;  // when accepted
    };
    const Case cases[] = {
        {"Ctrl+Shift+Z", true, "Ctrl+Shift+Z"},
        {"Shift+Ctrl+Z", true, "Ctrl+Shift+Z"},
        {"Alt+Shift+Ctrl+F5", true, "Ctrl+Alt+Shift+F5"},
        {"Num-", true, "NumSub"},
        {"Num*", true, "NumMul"},
        {"Num/", true, "NumDiv"},
        {"Num=", true, "NumEq"},
        {"Num.", true, "NumDot"},
        {"Ctrl+\\", true, "Ctrl+\\"},
        {"Del", true, "Del"},
        {"F24", true, "F24"},
        {"Menu", true, "Menu"},
        {"ctrl+Z", false, ""},
        {"Ctrl+z", false, ""},
        {"Ctrl+", false, ""},
        {"+Z", false, ""},
        {"Ctrl++Z", false, ""},
        {"Ctrl+Ctrl+Z", false, ""},
        {"Z+X", false, ""},
        {"Ctrl", false, ""},
        {"Ctrl+Shift", false, ""},
        {"Num+", false, ""},
        {"Ctrl+ Z", false, ""},
        {" Z", false, ""},
        {"", false, ""},
        {"AppBack", false, ""},
        {"Ctrl+AppForward", false, ""},
        {"<unbound>", false, ""},
    };
    for (const Case& c : cases) {
        // With every field set beforehand, a parser that cleared the binding before rejecting a
        // text would be noticed. It also makes accepted texts prove that absent modifiers are
        // cleared: "Del" has to come back without the three flags set here.
        Binding b{true, true, true, GLFW_KEY_F9};  // untouched on failure
        const bool ok = hotkeys::ParseBinding(c.stored, b);
        EXPECT_EQ(ok, c.accepted) << c.stored;
        if (ok) {
            EXPECT_EQ(hotkeys::FormatBinding(b), c.writtenBack) << c.stored;
        } else {
            EXPECT_EQ(b, (Binding{true, true, true, GLFW_KEY_F9})) << c.stored;
        }
    }
    // An unbound chord formats as empty text, yet empty text is refused by the parser above. This
    // is why storage needs a marker of its own, "<unbound>".
    EXPECT_EQ(hotkeys::FormatBinding(Binding{}), "");
    // A key that has no name shows as "?" while its modifiers are kept.
    EXPECT_EQ(hotkeys::FormatBinding(Binding{true, false, false, GLFW_KEY_WORLD_1}), "Ctrl+?");
    // 0 is the answer for a name that is not accepted as a key, which matches the refusal of
    // "AppBack" in the table above.
    EXPECT_EQ(hotkeys::KeyFromName("AppBack"), 0);
    EXPECT_EQ(hotkeys::KeyFromName("Space"), GLFW_KEY_SPACE);
}

// Walks the ids at both ends of the table and around its gap. Ids 31 and 32 have no name or label
// but still report category 6 and scope 8, whereas 0, 43 and -1 lie outside and give blanks and
// zeros in every column. Code that wants to know whether an id is usable must therefore look at
// the name, not at the category or scope.
TEST(HotkeyChords, TableColumnsAtTheEdgesOfTheIds) {
    struct Case {
        int id;
        const char* name;
        int category;
        int scope;
        const char* label;
    };
    const Case cases[] = {
        {0, "", 0, 0, ""},
        {1, "PlayPause", 0, 1, "settings.keys.action.play_pause"},
        {30, "AuditionLockChain", 6, 8, "settings.keys.action.audition_lock_chain"},
        {31, "", 6, 8, ""},
        {32, "", 6, 8, ""},
        {33, "WorkspaceLockAtCursor", 7, 2, "settings.keys.action.workspace_lock_at_cursor"},
        {38, "DeleteNearestCue", 8, 4, "settings.keys.action.bg_delete_nearest_cue"},
        {42, "CycleModes", 6, 1, "settings.keys.action.cycle_modes"},
        {43, "", 0, 0, ""},
        {-1, "", 0, 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hotkeys::ActionName(Id(c.id)), c.name) << c.id;
        EXPECT_EQ(hotkeys::ActionCategory(Id(c.id)), c.category) << c.id;
        EXPECT_EQ(hotkeys::ActionScope(Id(c.id)), c.scope) << c.id;
        EXPECT_EQ(hotkeys::ActionLabelKey(Id(c.id)), c.label) << c.id;
        // An id without a name must not carry a default chord, since nothing could show or store
        // it by name.
        EXPECT_FALSE(hotkeys::GetDefaultBinding(Id(c.id)).Bound() && c.name[0] == '\0') << c.id;
    }
    EXPECT_EQ(hotkeys::CategoryLabelKey(8), "settings.keys.cat.beatgrid");
    EXPECT_EQ(hotkeys::CategoryLabelKey(9), "");
    EXPECT_EQ(hotkeys::CategoryLabelKey(-1), "");
    // Scopes are bits. 6 is 2 and 4 together and gets the workspace label, not the beatgrid label
    // that 4 has alone; 0 falls back to the global label.
    EXPECT_EQ(hotkeys::ScopeLabelKey(4), "settings.keys.ctx.beatgrid");
    EXPECT_EQ(hotkeys::ScopeLabelKey(6), "settings.keys.ctx.workspace");
    EXPECT_EQ(hotkeys::ScopeLabelKey(0), "settings.keys.ctx.global");
    // Setters ignore what has no name; getters give unbound.
    hotkeys::SetPrimaryBinding(Id(31), Binding{false, false, false, GLFW_KEY_X});
    hotkeys::SetSecondaryBinding(Id(43), Binding{false, false, false, GLFW_KEY_X});
    EXPECT_FALSE(hotkeys::GetPrimaryBinding(Id(31)).Bound());
    EXPECT_FALSE(hotkeys::GetSecondaryBinding(Id(43)).Bound());
    EXPECT_EQ(hotkeys::FormatBinding(hotkeys::GetDefaultSecondaryBinding(Action::Redo)), "Ctrl+Y");
    EXPECT_FALSE(hotkeys::GetDefaultSecondaryBinding(Action::Undo).Bound());
    EXPECT_EQ(hotkeys::ReferenceRows().size(), 48u);
}

TEST(HotkeyChords, EveryLabelKeyHasItsTextInTheShippedLanguages) {
    std::vector<std::string> keys;
    for (int c = 0; c < 9; ++c) keys.emplace_back(hotkeys::CategoryLabelKey(c));
    // One label for each single scope bit; combined masks have no text of their own to check.
    for (const int scope : {1, 2, 4, 8}) keys.emplace_back(hotkeys::ScopeLabelKey(scope));
    for (int a = 1; a <= 42; ++a)
        if (!hotkeys::ActionName(Id(a)).empty()) keys.push_back(hotkeys::ActionLabelKey(Id(a)));
    for (const hotkeys::GestureRow& row : hotkeys::ReferenceRows()) {
        keys.emplace_back(row.comboKey);
        keys.emplace_back(row.descKey);
    }
    // Guards against the loops above collecting too little and the test passing on a short list: 9
    // categories, 4 scopes, 40 named actions (ids 1 to 42 without 31 and 32) and two texts for
    // each of the 48 reference rows, 149 keys in all.
    EXPECT_EQ(keys.size(), 9u + 4u + 40u + 96u);
    for (const char* language : {"en", "de"}) {
        Locale texts;
        // Stops the test here when a file does not load, as each lookup below would otherwise fail
        // and bury the real cause.
        ASSERT_TRUE(texts.LoadJsonFile(test::SourceDir() + "/lang/" + language + ".json"));
        for (const std::string& key : keys) EXPECT_TRUE(texts.texts.contains(key)) << language << ": " << key;
    }
}

// ---- Storage ----

// Counts the times settings.ini is replaced (each write renames a new file over it).
class RewriteCounter {
public:
    // The folder is watched, not the file: a rename puts a new inode under the name, and a watch
    // on the old file would not follow it. Only replacements made after construction are counted,
    // so create the counter after the test file has been prepared.
    explicit RewriteCounter(const std::string& folder) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO);
    }
    // Closing the inotify descriptor also removes its watch.
    ~RewriteCounter() { close(fd_); }
    // Reads whatever events are waiting and returns the total since construction, not since the
    // last call. A second check that still expects 1 therefore means that nothing was rewritten in
    // between.
    int Count() {
        // The bytes are read in place as event headers, so the buffer needs their alignment.
        alignas(inotify_event) char buffer[8192];
        // One read can return several events. The descriptor is non-blocking, so once the queue is
        // empty read returns -1 and ends the loop instead of hanging the test.
        for (ssize_t n; (n = read(fd_, buffer, sizeof(buffer))) > 0;) {
            for (char* p = buffer; p < buffer + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                // The length covers the name and its null padding, and is 0 for an event without a
                // name; the string stops at the first null.
                if (e->len > 0 && std::string(e->name) == "settings.ini") ++count_;
                // Events vary in size. For "settings.ini" the 13 bytes with the null are padded to
                // 16, so the next event starts 32 bytes on: 16 for the header and 16 for the name.
                p += sizeof(inotify_event) + e->len;
            }
        }
        return count_;
    }

private:
    int fd_ = -1;
    int count_ = 0;
};

// The hotkey map sits behind free functions and outlives a single test, so it is put back to its
// defaults on both sides of each one. Without that, a chord set in one test would leak into the
// next.
class HotkeyStorageTest : public test::TempHomeTest {
protected:
    void SetUp() override { hotkeys::ResetDefaults(); }
    void TearDown() override { hotkeys::ResetDefaults(); }
    std::string Path() const { return home.AppDataFolder() + "/settings.ini"; }
    // The first access of a run converts the file to UTF-16: done here, before any counting.
    void WriteSettings(const std::string& text) {
        test::WriteFileBytes(Path(), text);
        Settings::GetSettingsPath();
    }
    // Asks the settings, not the map in memory, so it shows what was really saved. A key that is
    // absent reads as empty text.
    static std::string Stored(const char* key) { return Settings::GetString("Hotkeys", key); }
    static std::string Primary(Action a) { return hotkeys::FormatBinding(hotkeys::GetPrimaryBinding(a)); }
};

TEST_F(HotkeyStorageTest, WithoutTheSectionTheDefaultsLoadAndOnlyTheSchemaIsWritten) {
    WriteSettings("[General]\r\nExportTargets=1\r\n");
    // Changed on purpose before loading: Ctrl+Z can only come back if Load starts from the
    // defaults and not from what the map held.
    hotkeys::SetPrimaryBinding(Action::Undo, Binding{false, false, false, GLFW_KEY_U});
    hotkeys::Load();
    EXPECT_EQ(Primary(Action::Undo), "Ctrl+Z");
    EXPECT_EQ(Primary(Action::CycleModes), "Tab");
    EXPECT_EQ(hotkeys::FormatBinding(hotkeys::GetSecondaryBinding(Action::Redo)), "Ctrl+Y");
    EXPECT_EQ(Stored("SchemaVer"), "2");
    EXPECT_EQ(Stored("PlayPause"), "") << "no full save";
    EXPECT_EQ(Settings::GetString("General", "ExportTargets"), "1");
}

// Runs the same two chords through Load with and without SchemaVer. Without it, Tab on Audition
// and Shift+Tab on AuditionPair are replaced by A and P and the whole map is saved with version 2.
// That stored version is what stops the replacement from happening again on later loads.
TEST_F(HotkeyStorageTest, TabAndShiftTabOfAnOldFileGoBackToTheirDefaultsOnlyWithoutSchema) {
    WriteSettings("[Hotkeys]\r\nAudition=Tab\r\nAuditionPair=Shift+Tab\r\n");
    hotkeys::Load();
    EXPECT_EQ(Primary(Action::Audition), "A");
    EXPECT_EQ(Primary(Action::AuditionPair), "P");
    EXPECT_EQ(Stored("SchemaVer"), "2");
    EXPECT_EQ(Stored("Audition"), "A") << "the whole map is saved";
    EXPECT_EQ(Stored("PlayPause"), "Space");

    // Now the version is present, so the same chords are kept and Load has no reason to write.
    WriteSettings("[Hotkeys]\r\nSchemaVer=2\r\nAudition=Tab\r\nAuditionPair=Shift+Tab\r\n");
    hotkeys::Load();
    EXPECT_EQ(Primary(Action::Audition), "Tab");
    EXPECT_EQ(Primary(Action::AuditionPair), "Shift+Tab");
    EXPECT_EQ(Stored("PlayPause"), "") << "nothing saved";
}

// Each bad value fails alone: its action keeps the default and reading goes on with the next key.
// A name ending in 2 holds the second chord, as in Redo2. SchemaVer is given so that the handling
// of old files plays no part here.
TEST_F(HotkeyStorageTest, BadValuesKeepTheirDefaultsAndTheRestIsRead) {
    WriteSettings(
        "[Hotkeys]\r\nSchemaVer=2\r\n"
        "Undo=ctrl+Z\r\nRedo=Ctrl+\r\nCopy=+Z\r\nPaste=Ctrl+Ctrl+Z\r\nDuplicate=Z+X\r\nSelectAll=Ctrl\r\n"
        "Save=Num+\r\nOpen=Ctrl+ Z\r\nNew=AppBack\r\nExport=\xFF\xFE garbage\r\n"
        "Help=Num-\r\nStop=Ctrl+Alt+Shift+End\r\nRedo2=<unbound>\r\nUndo2=F8\r\nPlayPause=<unbound>\r\n");
    hotkeys::Load();
    // An empty chord stands for unbound: PlayPause has Space by default, so the stored "<unbound>"
    // must win over it. Help shows that an accepted symbol form is held as the key itself and
    // comes back as "NumSub".
    const std::map<Action, std::string> expected = {
        {Action::Undo, "Ctrl+Z"},      {Action::Redo, "Ctrl+Shift+Z"}, {Action::Copy, "Ctrl+C"},
        {Action::Paste, "Ctrl+V"},     {Action::Duplicate, "Ctrl+D"},  {Action::SelectAll, "Ctrl+A"},
        {Action::Save, "Ctrl+S"},      {Action::Open, "Ctrl+O"},       {Action::New, "Ctrl+N"},
        {Action::Export, "Ctrl+E"},    {Action::Help, "NumSub"},       {Action::Stop, "Ctrl+Alt+Shift+End"},
        {Action::PlayPause, ""},
    };
    for (const auto& [action, chord] : expected) EXPECT_EQ(Primary(action), chord) << hotkeys::ActionName(action);
    EXPECT_FALSE(hotkeys::GetSecondaryBinding(Action::Redo).Bound()) << "<unbound> beats the default Ctrl+Y";
    EXPECT_EQ(hotkeys::FormatBinding(hotkeys::GetSecondaryBinding(Action::Undo)), "F8");
}

// An unbound second chord is written only if leaving it out would change the next load. Redo has
// the default Ctrl+Y, and Copy2 already stands in the file, so both need "<unbound>"; Undo has
// neither and gets no key. First chords are written even when unbound, as ZoomIn shows.
TEST_F(HotkeyStorageTest, SaveWritesEveryChordInOneRewriteAndUnboundSecondsOnlyWhereNeeded) {
    WriteSettings("[Hotkeys]\r\nSchemaVer=2\r\nCopy2=Ctrl+Insert\r\n");
    hotkeys::Load();
    hotkeys::SetSecondaryBinding(Action::Redo, Binding{});
    hotkeys::SetSecondaryBinding(Action::Copy, Binding{});
    hotkeys::SetPrimaryBinding(Action::Stop, Binding{false, false, false, GLFW_KEY_END});
    hotkeys::SetSecondaryBinding(Action::Stop, Binding{true, false, false, GLFW_KEY_KP_SUBTRACT});
    // Created after Load, so that only the rewrites done by Save are counted.
    RewriteCounter rewrites(home.AppDataFolder());
    hotkeys::Save();
    EXPECT_EQ(rewrites.Count(), 1);
    EXPECT_EQ(Stored("Redo2"), "<unbound>");
    EXPECT_EQ(Stored("Copy2"), "<unbound>") << "a stored second chord is overwritten";
    EXPECT_EQ(Stored("Undo2"), "") << "never stored, no default: left out";
    EXPECT_EQ(Stored("ZoomIn"), "<unbound>");
    EXPECT_EQ(Stored("Stop"), "End");
    EXPECT_EQ(Stored("Stop2"), "Ctrl+NumSub");
    EXPECT_EQ(Stored("Redo"), "Ctrl+Shift+Z");
    EXPECT_EQ(Stored("Reserved31"), "");

    // What was saved loads back as it was.
    hotkeys::ResetDefaults();
    // The reset has just brought Ctrl+Y back for Redo and dropped the chords of Stop, so the
    // values expected below can only come from the file.
    hotkeys::Load();
    EXPECT_FALSE(hotkeys::GetSecondaryBinding(Action::Redo).Bound());
    EXPECT_EQ(Primary(Action::Stop), "End");
    EXPECT_FALSE(hotkeys::GetPrimaryBinding(Action::ZoomIn).Bound());
    // Saving what the file already holds does not rewrite it.
    hotkeys::Save();
    EXPECT_EQ(rewrites.Count(), 1);
}

TEST_F(HotkeyStorageTest, TheSettingsBatchWritesManySectionsInOrderOnce) {
    WriteSettings("[B]\r\nkeep=1\r\nold=x\r\n");
    RewriteCounter rewrites(home.AppDataFolder());
    // Each entry is section, key and value, with an optional flag that lets the write happen only
    // where the key already exists. With the flag set, "absent" is left out while "keep" changes
    // from 1 to 2.
    const Settings::SettingsWrite writes[] = {
        {"A", "one", "1"},
        {"B", "old", "y"},
        {"B", "absent", "z", true},  // only over an existing value: skipped
        {"B", "keep", "2", true},
        {"C", "text", "\xC3\xA4\xE2\x82\xAC"},
    };
    EXPECT_TRUE(Settings::SetStrings(writes));
    // Five entries over three sections, two of them new, still cost a single replacement of the
    // file.
    EXPECT_EQ(rewrites.Count(), 1);
    EXPECT_EQ(Settings::GetString("A", "one"), "1");
    EXPECT_EQ(Settings::GetString("B", "old"), "y");
    EXPECT_EQ(Settings::GetString("B", "absent"), "");
    EXPECT_EQ(Settings::GetString("B", "keep"), "2");
    // The file is held as UTF-16, so this shows that text beyond ASCII survives the way there and
    // back.
    EXPECT_EQ(Settings::GetString("C", "text"), "\xC3\xA4\xE2\x82\xAC");
    // A refused name writes nothing at all.
    const Settings::SettingsWrite refused[] = {{"A", "one", "9"}, {"A", "bad\nkey", "1"}};
    // The first entry is valid by itself but must not be written either, so names have to be
    // checked before the file is touched: "one" stays 1, not 9.
    EXPECT_FALSE(Settings::SetStrings(refused));
    EXPECT_EQ(Settings::GetString("A", "one"), "1");
    EXPECT_EQ(rewrites.Count(), 1);
}

// ---- Dispatch ----

// What ran, in order, by settings name.
class HotkeyDispatchTest : public test::TempHomeTest {
protected:
    // Gives every id a handler that records its name and runs Dispatch inside the harness's
    // frames. After a skip GoogleTest leaves out the test body but still calls TearDown, which
    // therefore must not depend on the rest of this method.
    void SetUp() override {
        if (!ui.Ready()) GTEST_SKIP() << "no display";
        hotkeys::ResetDefaults();
        for (int a = 1; a <= 42; ++a) {
            const std::string name(hotkeys::ActionName(Id(a)));
            hotkeys::SetHandler(Id(a), [this, name] { ran.push_back(name); });
        }
        // The mask is read in each frame through the captured fixture, so a test can switch scopes
        // between two key presses without setting the content again.
        ui.SetContent([this] { hotkeys::Dispatch(mask); });
    }
    void TearDown() override {
        // The handlers hold a pointer to this fixture and would outlive it, so they have to be
        // dropped here. The map and the keyboard layout are shared by the tests in the same way
        // and are put back too.
        for (int a = 1; a <= 42; ++a) hotkeys::SetHandler(Id(a), {});
        hotkeys::ResetDefaults();
        keys::SetKeyboardLayout({});
    }
    // Returns only what this one press ran, because the list is cleared first. The flags go ctrl,
    // shift, alt, which is not the Ctrl, Alt, Shift order of the stored texts.
    std::vector<std::string> Press(int key, bool ctrl = false, bool shift = false, bool alt = false) {
        ran.clear();
        ui.PressKey(key, ctrl, shift, alt);
        return ran;
    }
    test::UiHarness ui;
    test::LogCapture log{0};
    std::vector<std::string> ran;
    int mask = hotkeys::kScopeGlobal | hotkeys::kScopeWorkspace;
};

TEST_F(HotkeyDispatchTest, ModifiersMustMatchExactlyAndAHeldKeyDoesNotRepeat) {
    // A looser match would also run Undo here, whose Ctrl+Z is contained in Ctrl+Shift+Z.
    EXPECT_THAT(Press(GLFW_KEY_Z, true, true), ElementsAre("Redo"));
    EXPECT_THAT(Press(GLFW_KEY_Z, true), ElementsAre("Undo"));
    EXPECT_THAT(Press(GLFW_KEY_Y, true), ElementsAre("Redo")) << "the second chord";
    EXPECT_THAT(Press(GLFW_KEY_SPACE, true), ElementsAre());
    EXPECT_THAT(Press(GLFW_KEY_SPACE), ElementsAre("PlayPause"));
    EXPECT_THAT(Press(GLFW_KEY_F1, false, false, true), ElementsAre());
    ran.clear();
    ui.KeyDown(GLFW_KEY_SPACE);
    // Holding the key over many frames gives a repeat every chance to happen; one entry in the
    // list shows that only the initial press counts.
    ui.Frame(90);
    ui.KeyUp(GLFW_KEY_SPACE);
    ui.Frame();
    EXPECT_THAT(ran, ElementsAre("PlayPause"));
    // A rebinding takes effect in the next frame.
    hotkeys::SetPrimaryBinding(Action::Stop, Binding{false, false, false, GLFW_KEY_KP_SUBTRACT});
    EXPECT_THAT(Press(GLFW_KEY_KP_SUBTRACT), ElementsAre("Stop"));
}

// With a matching scope in the mask, a context action claims its chord and the global action on it
// does not run. Delete thus runs DeleteNearestCue in the beat grid but the global Delete in the
// workspace, and Ctrl+L changes its meaning with the scope. A context action whose scope is not in
// the mask neither runs nor claims anything.
TEST_F(HotkeyDispatchTest, ContextActionsTakeTheirChordFromTheGlobalOnes) {
    mask = hotkeys::kScopeGlobal | hotkeys::kScopeBeatGrid;
    EXPECT_THAT(Press(GLFW_KEY_DELETE), ElementsAre("DeleteNearestCue"));
    EXPECT_THAT(Press(GLFW_KEY_LEFT, true), ElementsAre("BeatGridPanLeft"));
    mask = hotkeys::kScopeGlobal | hotkeys::kScopeWorkspace;
    EXPECT_THAT(Press(GLFW_KEY_DELETE), ElementsAre("Delete"));
    EXPECT_THAT(Press(GLFW_KEY_L, true), ElementsAre("WorkspaceLockAtCursor"));
    EXPECT_THAT(Press(GLFW_KEY_LEFT, true), ElementsAre());
    mask = hotkeys::kScopeGlobal | hotkeys::kScopeAudition;
    EXPECT_THAT(Press(GLFW_KEY_L, true), ElementsAre("AuditionLockChain"));
    // Without the global bit only context actions run; mask 0 counts as global.
    mask = hotkeys::kScopeAudition;
    EXPECT_THAT(Press(GLFW_KEY_SPACE), ElementsAre());
    mask = 0;
    EXPECT_THAT(Press(GLFW_KEY_SPACE), ElementsAre("PlayPause"));
    // An empty handler still uses up its chord.
    mask = hotkeys::kScopeGlobal | hotkeys::kScopeBeatGrid;
    // The chord is claimed by the binding and scope, not by the handler: the global Delete stays
    // silent even though DeleteNearestCue has nothing to run.
    hotkeys::SetHandler(Action::DeleteNearestCue, {});
    EXPECT_THAT(Press(GLFW_KEY_DELETE), ElementsAre());
}

// Unlike a context action, a global one does not use up its chord, so all global actions bound to
// it run. M has two of them by default. Adding Space as a second chord for Help makes it run after
// PlayPause, which has id 1.
TEST_F(HotkeyDispatchTest, GlobalActionsOnOneChordBothRunInIdOrder) {
    EXPECT_THAT(Press(GLFW_KEY_M), ElementsAre("InsertAutoMid", "GoToMix"));
    hotkeys::SetSecondaryBinding(Action::Help, Binding{false, false, false, GLFW_KEY_SPACE});
    EXPECT_THAT(Press(GLFW_KEY_SPACE), ElementsAre("PlayPause", "Help"));
}

TEST_F(HotkeyDispatchTest, ATextFieldWithTheKeyboardRunsNothingAndLogsEachModeKeyOnce) {
    char text[64] = "";
    ImVec2 field;
    ui.SetContent([&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 200));
        ImGui::Begin("Field", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::InputText("##text", text, sizeof(text));
        // This reads the rectangle of the last item, so it must directly follow the text field.
        field = ImGui::GetItemRectMin();
        ImGui::End();
        hotkeys::Dispatch(mask);
    });
    // One frame has to be drawn first, as the field's position is only known after that and the
    // click below aims at it.
    ui.Frame();
    ui.Click(ImVec2(field.x + 20, field.y + 5));
    ran.clear();
    for (const int key : {GLFW_KEY_M, GLFW_KEY_A, GLFW_KEY_P, GLFW_KEY_L, GLFW_KEY_TAB}) {
        ui.PressKey(key);
        ui.Click(ImVec2(field.x + 20, field.y + 5));  // Tab moves the focus away
    }
    ui.PressKey(GLFW_KEY_SPACE);
    // Neither Space nor M with Ctrl counts as a mode key, so they add no line and the count below
    // stays at the five plain keys of the loop.
    ui.PressKey(GLFW_KEY_M, true);
    EXPECT_THAT(ran, ElementsAre());
    EXPECT_EQ(test::CountOf(log.Text(),
                            "Hotkeys: mode key suppressed \xE2\x80\x94 WantTextInput (a text field has keyboard focus)"),
              5);
}

TEST_F(HotkeyDispatchTest, TheStubLineIsWrittenOnceForTheWholeProcess) {
    // The flag behind the line belongs to the process, so an earlier test could already have used
    // it up.
    hotkeys::detail::ResetStubLineForTest();
    hotkeys::RegisterStubHotkey(Action::ZoomIn, "ZoomIn");
    hotkeys::RegisterStubHotkey(Action::ZoomOut, "ZoomOut");
    hotkeys::SetPrimaryBinding(Action::ZoomIn, Binding{false, false, false, GLFW_KEY_KP_ADD});
    hotkeys::SetPrimaryBinding(Action::ZoomOut, Binding{false, false, false, GLFW_KEY_KP_SUBTRACT});
    // ZoomOut is pressed first although ZoomIn was registered first, so the line must name the
    // action that was pressed. The two later presses, one of another stub and one of the same,
    // must add nothing.
    Press(GLFW_KEY_KP_SUBTRACT);
    Press(GLFW_KEY_KP_ADD);
    Press(GLFW_KEY_KP_SUBTRACT);
    const std::string text = log.Text();
    // Counts the common start of the line, so a line for either stub would be noticed; the next
    // check settles which one was written.
    EXPECT_EQ(test::CountOf(text, "Hotkey '"), 1);
    EXPECT_EQ(test::CountOf(text, "Hotkey 'ZoomOut' pressed \xE2\x80\x94 controller not ported yet."), 1);
}

// A letter chord belongs to the key that prints the letter, not to the position it has on a US
// keyboard. Audition is bound to A, and with this layout the key at GLFW_KEY_Q prints "a", so that
// key runs it and the one at GLFW_KEY_A does not.
TEST_F(HotkeyDispatchTest, LetterKeysFollowWhatTheLayoutPrints) {
    // Part of a French layout: A and Q, Z and W swapped, M right of L, comma on the US M.
    keys::SetKeyboardLayout([](int key) -> std::string {
        switch (key) {
            case GLFW_KEY_Q: return "a";
            case GLFW_KEY_A: return "q";
            case GLFW_KEY_W: return "z";
            case GLFW_KEY_Z: return "w";
            case GLFW_KEY_SEMICOLON: return "m";
            case GLFW_KEY_M: return ",";
            case GLFW_KEY_1: return "&";
            default:
                // The letters not listed print themselves; GLFW's letter codes equal the ASCII
                // capitals, so tolower gives the printed text.
                if (key >= GLFW_KEY_A && key <= GLFW_KEY_Z) return std::string(1, static_cast<char>(std::tolower(key)));
                // Keys with no text, such as Space, are matched by their own position, as the last
                // check shows.
                return {};
        }
    });
    EXPECT_THAT(Press(GLFW_KEY_Q), ElementsAre("Audition"));
    EXPECT_THAT(Press(GLFW_KEY_A), ElementsAre()) << "prints q";
    EXPECT_THAT(Press(GLFW_KEY_W, true), ElementsAre("Undo"));
    EXPECT_THAT(Press(GLFW_KEY_SEMICOLON), ElementsAre("InsertAutoMid", "GoToMix"));
    // This position now prints a comma, so the M chord has moved away from it to the semicolon
    // position.
    EXPECT_THAT(Press(GLFW_KEY_M), ElementsAre());
    hotkeys::SetPrimaryBinding(Action::ZoomFit, Binding{false, false, false, GLFW_KEY_1});
    EXPECT_THAT(Press(GLFW_KEY_1), ElementsAre("ZoomFit")) << "no key prints 1: its own position";
    EXPECT_THAT(Press(GLFW_KEY_SPACE), ElementsAre("PlayPause"));
}

}  // namespace
}  // namespace qrtn
