// The main menu strip: its menus as data for every mode, library tab and DJ format choice, the
// recent list with the projects' tempos, and the strip drawn and clicked in the interface harness
// (pills, logic toggle, saved confirmation, status line and chips).
#include "app/MainMenuBar.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "core/Locale.h"
#include "core/Settings.h"
#include "model/MixModel.h"
#include "support/MixBuilder.h"
#include "support/SourceTree.h"
#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "ui/common/Hotkeys.h"
#include "ui/common/UiScale.h"

namespace qrtn {
namespace {

using Entry = MainMenuBar::Entry;
using EntryKind = MainMenuBar::EntryKind;
using Menu = MainMenuBar::Menu;
using MenuState = MainMenuBar::MenuState;

// Every callback of the record writes its name (and the recent entry its path) into calls.
MainMenuBar::Callbacks RecordingCallbacks(std::vector<std::string>& calls, const bool& automationSelected) {
    // The lambdas hold references to calls and automationSelected, so both must outlive the menu
    // bar that receives the record. Changing the flag later changes the answer without setting the
    // callbacks again.
    MainMenuBar::Callbacks c;
// The argument serves both as the member to assign and, through #name, as the text that is
// recorded. A recorded name therefore cannot drift from the field it stands for.
#define QRTN_RECORD(name) c.name = [&calls] { calls.push_back(#name); }
    QRTN_RECORD(onNew);
    QRTN_RECORD(onOpen);
    // Written out by hand because this callback takes an argument. The path is recorded after a
    // space, so a test sees which recent entry was chosen.
    c.onOpenRecent = [&calls](const std::string& path) { calls.push_back("onOpenRecent " + path); };
    QRTN_RECORD(onSave);
    QRTN_RECORD(onSaveAs);
    QRTN_RECORD(onImportFiles);
    QRTN_RECORD(onImportRekordboxXml);
    QRTN_RECORD(onImportRekordboxTxt);
    QRTN_RECORD(onImportTraktorNml);
    QRTN_RECORD(onImportM3u);
    QRTN_RECORD(onImportSerato);
    QRTN_RECORD(onExportRekordboxXml);
    QRTN_RECORD(onExportTraktorNml);
    QRTN_RECORD(onClearRecent);
    QRTN_RECORD(onExport);
    QRTN_RECORD(onExit);
    QRTN_RECORD(onUndo);
    QRTN_RECORD(onRedo);
    QRTN_RECORD(onSplitAtCursor);
    QRTN_RECORD(onSplitAtPlayhead);
    QRTN_RECORD(onGroup);
    QRTN_RECORD(onUngroup);
    QRTN_RECORD(onCopy);
    QRTN_RECORD(onPaste);
    QRTN_RECORD(onPasteAtMouse);
    QRTN_RECORD(onDuplicate);
    // This one is a question, not an action: it returns the flag and leaves calls untouched.
    c.hasAutomationSelection = [&automationSelected] { return automationSelected; };
    QRTN_RECORD(onDelete);
    QRTN_RECORD(onClearAll);
    QRTN_RECORD(onReanalyzeFull);
    QRTN_RECORD(onReanalyzeBpm);
    QRTN_RECORD(onReanalyzeKey);
    QRTN_RECORD(onReanalyzeSections);
    QRTN_RECORD(onBatchConvertMp3);
    QRTN_RECORD(onAnalyzeSelected);
    QRTN_RECORD(onRemoveFromLibrary);
    QRTN_RECORD(onDeleteFromDisk);
    QRTN_RECORD(onAddChainToMix);
    QRTN_RECORD(onRenameChain);
    QRTN_RECORD(onDeleteChain);
    QRTN_RECORD(onSelectAll);
    QRTN_RECORD(onZoomFit);
    QRTN_RECORD(onToggleLibrary);
    QRTN_RECORD(onToggleAudition);
    QRTN_RECORD(onToggleAuditionPair);
    QRTN_RECORD(onGoToMix);
    QRTN_RECORD(onOpenPresets);
    QRTN_RECORD(onOpenLogsFolder);
    QRTN_RECORD(onOpenSettings);
    QRTN_RECORD(onOpenAudioSettings);
    QRTN_RECORD(onOpenAnalysisSettings);
    QRTN_RECORD(onShopHeadphones);
    QRTN_RECORD(onShopMerch);
    QRTN_RECORD(onHelp);
    QRTN_RECORD(onCheckUpdates);
    QRTN_RECORD(onWhatsNew);
    QRTN_RECORD(onSetupWizard);
    QRTN_RECORD(onAbout);
    QRTN_RECORD(onReportBug);
    QRTN_RECORD(onScanNewFolder);
#undef QRTN_RECORD
    return c;
}

// The separator goes in front of a part once out holds text, so "a" and "b" with "; " give "a; b",
// a single part stays bare and an empty list gives an empty string.
std::string Join(const std::vector<std::string>& parts, const char* separator) {
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : separator) + p;
    return out;
}

// Fixture for tests of the menus as plain data, with no window. Members are built in declaration
// order: calls, the flag and the model exist before bar and are destroyed after it, which the
// references in the callbacks and the pointer to model rely on.
class MenuData : public test::TempHomeTest {
protected:
    MenuData() { bar.SetCallbacks(RecordingCallbacks(calls, automationSelected)); }

    // "key shortcut off ->callback", "--" for a separator, "key off {children}" for a submenu;
    // the callback is the one that runs when the entry is chosen.
    std::string Describe(const Entry& e) {
        // Turns an entry into one line of text, so that a whole menu can be compared as a list of
        // strings. Describing an entry really runs its callback, so calls holds only the last
        // described entry's record afterwards.
        if (e.kind == EntryKind::Separator) return "--";
        std::string text = e.label;
        if (!e.shortcut.empty()) text += " " + e.shortcut;
        if (!e.enabled) text += " off";
        // A submenu returns before the activation step: it has no "->" part of its own, and its
        // children are described recursively inside the braces.
        if (e.kind == EntryKind::Submenu) {
            std::vector<std::string> children;
            for (const Entry& child : e.children) children.push_back(Describe(child));
            return text + " {" + Join(children, "; ") + "}";
        }
        // Without this, names recorded for earlier entries would be joined into this entry's text.
        calls.clear();
        // The entry is activated through a copy that is forced to be enabled, so a disabled entry
        // still shows what it is tied to, as in "menu.file.export_rb_xml off
        // ->onExportRekordboxXml". The " off" was already taken from the original.
        Entry chosen = e;
        chosen.enabled = true;
        bar.Activate(chosen);
        return text + " ->" + Join(calls, ",");
    }
    // The result keeps the menu's order, so comparing it checks positions and separators too. It
    // also depends on bar.mode and bar.libraryTab, which must be set before the call.
    std::vector<std::string> Describe(Menu menu, const MenuState& state) {
        std::vector<std::string> out;
        for (const Entry& e : bar.BuildMenu(menu, state)) out.push_back(Describe(e));
        return out;
    }

    std::vector<std::string> calls;
    bool automationSelected = false;
    MixModel model;
    MainMenuBar bar{&model, nullptr};
};

// Builds the state by hand instead of reading it from a model, so menu rules can be tested one
// flag at a time. In exportTargets, the helpers below test value 1 for the rb entries and value 2
// for the Traktor ones.
MenuState AllSet(int exportTargets) {
    MenuState s;
    s.modelPresent = s.canUndo = s.canRedo = s.itemsSelected = s.tracksSelected = s.automationSelected = true;
    s.clipboardFilled = s.hasTracks = true;
    // The one flag left false, because an active audition disables an entry: batch conversion goes
    // off in the "audition active" case below.
    s.auditionActive = false;
    s.exportTargets = exportTargets;
    return s;
}

// With no recent projects the submenu is disabled, yet it still holds its separator and the clear
// entry, and that entry itself is not marked off.
const char* kEmptyRecent = "menu.file.recent off {--; menu.file.recent.clear ->onClearRecent}";

// Expected File menu in Mix mode. Only the import submenu depends on targets. With targets 2 it
// reads "{menu.file.import_traktor ->onImportTraktorNml; --; menu.file.import_m3u ->onImportM3u}".
std::vector<std::string> MixFileMenu(int targets) {
    std::vector<std::string> dj;
    if (targets & 1) dj.push_back("menu.file.import_rb_txt ->onImportRekordboxTxt");
    if (targets & 2) dj.push_back("menu.file.import_traktor ->onImportTraktorNml");
    // Added whatever the targets are, so with targets 0 the submenu starts with a separator and
    // the M3U import follows it.
    dj.push_back("--");
    dj.push_back("menu.file.import_m3u ->onImportM3u");
    return {"menu.file.new Ctrl+N ->onNew",
            "menu.file.open Ctrl+O ->onOpen",
            kEmptyRecent,
            "--",
            "menu.file.save Ctrl+S ->onSave",
            "menu.file.saveas Ctrl+Shift+S ->onSaveAs",
            "--",
            "menu.file.import Ctrl+I ->onImportFiles",
            "menu.file.import_dj {" + Join(dj, "; ") + "}",
            "--",
            "menu.file.export Ctrl+E ->onExport",
            "menu.file.exit Alt+F4 ->onExit"};
}

// Expected File menu in Library mode. Tab 1 has the list import and export entries, tab 3 the
// folder scan, and tabs 0 and 2 nothing but Exit. The caller must map an unknown tab to 0 first.
std::vector<std::string> LibraryFileMenu(int tab, int targets) {
    std::vector<std::string> out;
    if (tab == 1) {
        std::vector<std::string> dj;
        // Here the value 1 brings two imports, XML and text, where the Mix menu has just the text
        // one, and the text import carries another label key for the same callback.
        if (targets & 1) {
            dj.push_back("menu.file.import_rb_xml ->onImportRekordboxXml");
            dj.push_back("menu.file.import_rb_txt_lib ->onImportRekordboxTxt");
        }
        if (targets & 2) dj.push_back("menu.file.import_tk_nml_lib ->onImportTraktorNml");
        dj.push_back("--");
        dj.push_back("menu.file.import_m3u ->onImportM3u");
        // No separator or fixed entry is added here, so targets 0 gives an empty submenu, written
        // "menu.file.export_dj {}". The XML export is expected to be off even when every state
        // flag that enables something is set.
        std::vector<std::string> exports;
        if (targets & 1) exports.push_back("menu.file.export_rb_xml off ->onExportRekordboxXml");
        if (targets & 2) exports.push_back("menu.file.export_tk_nml ->onExportTraktorNml");
        out = {"menu.file.open Ctrl+O ->onOpen", kEmptyRecent, "--", "lib.ctx.import_dj {" + Join(dj, "; ") + "}",
               "menu.file.export_dj {" + Join(exports, "; ") + "}", "--"};
    } else if (tab == 3) {
        out = {"library.scan_folder ->onScanNewFolder", "--"};
    }
    out.push_back("menu.file.exit Alt+F4 ->onExit");
    return out;
}

// Shared by the Mix Edit menu and library tab 3. It must stay above kMixEditMenu: both are built
// at program start in the order they are declared, and that list copies this string.
const std::string kReanalyze =
    "menu.edit.reanalyze_all {menu.edit.reanalyze_full ->onReanalyzeFull; menu.edit.reanalyze_bpm ->onReanalyzeBpm; "
    "menu.edit.reanalyze_key ->onReanalyzeKey; menu.edit.reanalyze_sections ->onReanalyzeSections}";

// Expected Edit menu in Library mode. Tabs 0 and 3 share the default branch and differ in the
// reanalyze submenu alone, while tabs 1 and 2 have short lists of their own.
std::vector<std::string> LibraryEditMenu(int tab) {
    switch (tab) {
        case 1:
            return {"menu.edit.select_all Ctrl+A ->onSelectAll"};
        case 2:
            return {"lib.ctx.add_to_mix ->onAddChainToMix", "--", "lib.ctx.rename ->onRenameChain",
                    "lib.ctx.delete_chain ->onDeleteChain"};
        default: {
            std::vector<std::string> out = {"menu.edit.select_all Ctrl+A ->onSelectAll", "--",
                                            "lib.ctx.analyze_selected ->onAnalyzeSelected"};
            // Inserted between the analyze entry and the separator that opens the removal entries,
            // since the order is compared as well.
            if (tab == 3) out.push_back(kReanalyze);
            for (const char* e : {"--", "lib.ctx.remove_from_library ->onRemoveFromLibrary",
                                  "lib.ctx.delete_from_disk ->onDeleteFromDisk"})
                out.push_back(e);
            return out;
        }
    }
}

// One list serves all tabs and targets, so comparing against it also proves that the Mix Edit menu
// ignores both.
const std::vector<std::string> kMixEditMenu = {
    "menu.edit.undo Ctrl+Z ->onUndo",
    "menu.edit.redo Ctrl+Shift+Z ->onRedo",
    "--",
    "menu.edit.split_cursor S ->onSplitAtCursor",
    "menu.edit.split_playhead Shift+S ->onSplitAtPlayhead",
    "--",
    "menu.edit.group G ->onGroup",
    "menu.edit.ungroup Shift+G ->onUngroup",
    "--",
    "menu.edit.copy Ctrl+C ->onCopy",
    "menu.edit.paste Ctrl+V ->onPaste",
    "menu.edit.paste_mouse Ctrl+Shift+V ->onPasteAtMouse",
    "menu.edit.duplicate Ctrl+D ->onDuplicate",
    "--",
    "menu.edit.delete Del ->onDelete",
    "menu.edit.clear_all ->onClearAll",
    "--",
    kReanalyze,
    "menu.edit.batch_convert_mp3 ->onBatchConvertMp3",
};

// Mode 0 and 2 are Mix mode, 1 Library mode; tab 7 stands for any tab outside 0..3.
TEST_F(MenuData, EveryModeTabAndDjFormatChoiceGivesTheTablesEntries) {
    // Three modes, five tabs and four target sets give 60 combinations. The trace names the
    // current one, because the failing lines are the same for all of them.
    for (const int mode : {0, 1, 2}) {
        for (const int tab : {0, 1, 2, 3, 7}) {
            for (const int targets : {0, 1, 2, 3}) {
                SCOPED_TRACE("mode " + std::to_string(mode) + ", tab " + std::to_string(tab) + ", targets " +
                             std::to_string(targets));
                bar.mode = mode;
                bar.libraryTab = tab;
                const MenuState state = AllSet(targets);
                const bool library = mode == 1;
                // The expected lists know tabs 0 to 3, so tab 7 is compared with tab 0. The bar
                // itself still gets the 7 and has to fall back on its own.
                const int shownTab = tab > 3 ? 0 : tab;
                EXPECT_EQ(Describe(Menu::File, state), library ? LibraryFileMenu(shownTab, targets) : MixFileMenu(targets));
                EXPECT_EQ(Describe(Menu::Edit, state), library ? LibraryEditMenu(shownTab) : kMixEditMenu);
                // Both modes run onToggleLibrary on the L key and only the label differs: it names
                // the mode that the key leads to. Neither View menu depends on the tab or the
                // targets.
                const std::vector<std::string> libraryView = {"menu.view.mix_mode L ->onToggleLibrary",
                                                              "menu.view.audition A ->onToggleAudition"};
                const std::vector<std::string> mixView = {"menu.view.zoom_fit Ctrl+0 ->onZoomFit", "--",
                                                          "menu.view.library L ->onToggleLibrary",
                                                          "menu.view.audition A ->onToggleAudition", "--",
                                                          "menu.view.presets ->onOpenPresets"};
                EXPECT_EQ(Describe(Menu::View, state), library ? libraryView : mixView);
                // Options, Help and Shop have one expected list each, so they must come out the
                // same in every mode, tab and target set.
                EXPECT_EQ(Describe(Menu::Options, state),
                          (std::vector<std::string>{"menu.options.logs ->onOpenLogsFolder",
                                                    "menu.options.settings ->onOpenSettings"}));
                EXPECT_EQ(Describe(Menu::Help, state),
                          (std::vector<std::string>{"menu.help.guide F1 ->onHelp", "--",
                                                    "menu.help.update ->onCheckUpdates",
                                                    "menu.help.whatsnew ->onWhatsNew",
                                                    "menu.help.wizard ->onSetupWizard", "--",
                                                    "menu.help.about ->onAbout"}));
                EXPECT_EQ(Describe(Menu::Shop, state),
                          (std::vector<std::string>{"menu.shop.headphones ->onShopHeadphones",
                                                    "menu.shop.merch ->onShopMerch"}));
            }
        }
    }
}

TEST_F(MenuData, ShortcutTextsDescribeTheDefaultsNotAUsersRebinding) {
    // The bindings belong to the hotkeys namespace and not to the fixture, so they are reset both
    // before and after the test. The checks between are EXPECT, which carry on after a failure and
    // so still reach the second reset.
    hotkeys::ResetDefaults();
    // Moves Undo to the U key, so a menu that read the current binding would no longer show
    // Ctrl+Z.
    hotkeys::SetPrimaryBinding(hotkeys::Action::Undo, hotkeys::Binding{true, false, true, hotkeys::KeyFromName("U")});
    const std::vector<Entry> edit = bar.BuildMenu(Menu::Edit, AllSet(7));
    EXPECT_EQ(edit[0].label, "menu.edit.undo");
    EXPECT_EQ(edit[0].shortcut, "Ctrl+Z");
    hotkeys::ResetDefaults();
}

// Which entries of the Mix menus are enabled, by the state that enables them.
TEST_F(MenuData, MixEntriesAreEnabledByTheModelsState) {
    // Each case starts from AllSet(7), applies its change and lists what must be disabled as a
    // result. A case therefore shows the effect of that change alone.
    struct Case {
        const char* name;
        std::function<void(MenuState&)> change;
        std::vector<std::string> offInEdit;  // the Edit entries that are disabled
        bool fileNeedsModelOff;              // Save, Save as, Import and Export disabled
    };
    // These five need selected items, and neither tracks nor automation nodes replace them. Copy
    // and Delete are kept out because they accept one other kind of selection each: Copy works
    // with automation nodes and Delete with tracks, as the two "only" cases show.
    const std::vector<std::string> itemEntries = {"menu.edit.split_cursor", "menu.edit.split_playhead",
                                                  "menu.edit.group", "menu.edit.ungroup", "menu.edit.duplicate"};
    // Takes the first list by value, so appending to it leaves itemEntries unchanged for the next
    // case.
    const auto plus = [](std::vector<std::string> a, std::initializer_list<const char*> b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The last case replaces the whole state with a default one. Its 5 item entries and 9 listed
    // ones make up all 14 entries of the Mix Edit menu that are not separators.
    const std::vector<Case> cases = {
        {"everything set", [](MenuState&) {}, {}, false},
        {"no undo, no redo", [](MenuState& s) { s.canUndo = s.canRedo = false; },
         {"menu.edit.undo", "menu.edit.redo"}, false},
        {"only automation nodes selected", [](MenuState& s) { s.itemsSelected = s.tracksSelected = false; },
         plus(itemEntries, {"menu.edit.delete"}), false},
        {"only tracks selected", [](MenuState& s) { s.itemsSelected = s.automationSelected = false; },
         plus(itemEntries, {"menu.edit.copy"}), false},
        {"empty clipboards", [](MenuState& s) { s.clipboardFilled = false; },
         {"menu.edit.paste", "menu.edit.paste_mouse"}, false},
        {"audition active", [](MenuState& s) { s.auditionActive = true; }, {"menu.edit.batch_convert_mp3"}, false},
        {"no tracks", [](MenuState& s) { s.hasTracks = false; }, {"menu.edit.batch_convert_mp3"}, false},
        {"no model",
         [](MenuState& s) { s = MenuState{}; },
         plus(itemEntries, {"menu.edit.undo", "menu.edit.redo", "menu.edit.copy", "menu.edit.paste",
                            "menu.edit.paste_mouse", "menu.edit.delete", "menu.edit.clear_all",
                            "menu.edit.reanalyze_all", "menu.edit.batch_convert_mp3"}),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuState state = AllSet(7);
        c.change(state);
        std::vector<std::string> off;
        for (const Entry& e : bar.BuildMenu(Menu::Edit, state))
            if (e.kind != EntryKind::Separator && !e.enabled) off.push_back(e.label);
        std::vector<std::string> expected = c.offInEdit;
        // The expected list is put together in another order than the menu, so both are sorted
        // before they are compared. The File list further down needs no sorting because needModel
        // is already in menu order.
        std::sort(off.begin(), off.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(off, expected);
        // The recent submenu is left out of this list because it is disabled by the empty recent
        // list in every case, whatever the model's state.
        std::vector<std::string> fileOff;
        for (const Entry& e : bar.BuildMenu(Menu::File, state))
            if (e.kind != EntryKind::Separator && !e.enabled && e.label != "menu.file.recent") fileOff.push_back(e.label);
        const std::vector<std::string> needModel = {"menu.file.save", "menu.file.saveas", "menu.file.import",
                                                    "menu.file.export"};
        EXPECT_EQ(fileOff, c.fileNeedsModelOff ? needModel : std::vector<std::string>{});
        // The View entries depend on the model's presence alone, so they must stay enabled in the
        // cases that clear other flags.
        for (const Entry& e : bar.BuildMenu(Menu::View, state)) {
            if (e.kind != EntryKind::Separator) {
                EXPECT_EQ(e.enabled, !c.fileNeedsModelOff) << e.label;
            }
        }
    }
}

TEST_F(MenuData, StateIsReadFromTheModelTheSettingsAndTheAutomationCallback) {
    // This first read happens before the setting is changed, so the second read below would expose
    // a value that had been kept from here.
    MenuState s = bar.ReadMenuState();
    EXPECT_TRUE(s.modelPresent);
    EXPECT_FALSE(s.canUndo || s.canRedo || s.itemsSelected || s.tracksSelected || s.clipboardFilled || s.hasTracks ||
                 s.automationSelected || s.auditionActive);
    // Nothing has been written to the settings yet, so this is the default, with the bits for both
    // DJ formats set.
    EXPECT_EQ(s.exportTargets, 7);

    // Two clips on the track: a single clip is the whole track, which cannot be copied.
    test::MixBuilder(model).MasterBpm(174).Track(
        {.bpm = 174, .duration = 200, .items = {{.start = 0, .length = 100}, {.start = 100, .length = 100, .offset = 100}}});
    // The order matters: the copy works on the selection, so selecting comes first. The forced
    // save then gives the model a step that can be undone.
    model.SelectItem(model.doc.items.front().id);
    model.CopySelectedItemsToClipboard();
    model.ForceSaveState("Test step");
    automationSelected = true;
    Settings::SetExportTargets(2);
    s = bar.ReadMenuState();
    EXPECT_TRUE(s.canUndo);
    EXPECT_TRUE(s.itemsSelected);
    EXPECT_TRUE(s.clipboardFilled);
    EXPECT_TRUE(s.hasTracks);
    EXPECT_TRUE(s.automationSelected);
    EXPECT_EQ(s.exportTargets, 2) << "the setting is read again once it changed";

    // A bar may be built without a model; reading its state must report that rather than fail.
    MainMenuBar withoutModel(nullptr, nullptr);
    EXPECT_FALSE(withoutModel.ReadMenuState().modelPresent);
}

TEST_F(MenuData, RecentSubmenuNumbersItsEntriesAndPassesTheirPaths) {
    // The paths below do not exist, so the reader is replaced. A tempo of 0 leaves the label
    // without a number in brackets.
    bar.tempoReader = [](const std::string&) { return 0.0f; };
    // The third path ends in a slash and has no file name, so its label falls back to the whole
    // path: "3. /p/".
    bar.SetRecentProjects({"/p/one.qrtx", "/p/sub/two.qrtx", "/p/"});
    MenuState state = AllSet(7);
    const std::vector<Entry> file = bar.BuildMenu(Menu::File, state);
    ASSERT_EQ(file[2].label, "menu.file.recent");
    EXPECT_EQ(Describe(file[2]), "menu.file.recent {1. one.qrtx ->onOpenRecent /p/one.qrtx; 2. two.qrtx ->onOpenRecent "
                                 "/p/sub/two.qrtx; 3. /p/ ->onOpenRecent /p/; --; menu.file.recent.clear "
                                 "->onClearRecent}");
    bar.mode = 1;
    bar.libraryTab = 1;
    // The Playlists tab has no New entry, so the recent submenu moves from index 2 to index 1. Its
    // 5 children are three projects, the separator and the clear entry.
    EXPECT_EQ(bar.BuildMenu(Menu::File, state)[1].children.size(), 5u) << "the Playlists tab has the same list";
}

// Labels of recent entries from real project files, and a file read once until the list changes.
TEST_F(MenuData, RecentLabelsShowTheRoundedTempoOfReadableProjects) {
    struct Case {
        const char* value;  // written as mixSettings.masterBPM; nullptr: no file
        const char* label;
    };
    // The tempo is rounded before it is shown: 173.5 gives 174 and 173.4 gives 173. Zero, negative
    // and too large values, text in place of a number and a missing file all leave the plain file
    // name, with no error text.
    const std::vector<Case> cases = {
        {"174.0", "1. mix.qrtx (174)"}, {"173.5", "1. mix.qrtx (174)"}, {"173.4", "1. mix.qrtx (173)"},
        {"0", "1. mix.qrtx"},           {"-120", "1. mix.qrtx"},        {"1000", "1. mix.qrtx"},
        {"999.4", "1. mix.qrtx (999)"}, {"\"fast\"", "1. mix.qrtx"},    {nullptr, "1. mix.qrtx"},
    };
    const std::string path = home.Root() + "/mix.qrtx";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "no file");
        // The cases share one path, so the file of the case before has to go, or the case without
        // a file would find it.
        std::remove(path.c_str());
        if (c.value != nullptr) {
            // The value is pasted in as it stands, which lets a case supply a JSON string with its
            // own quotes. The file uses CRLF line ends, and another member follows the tempo.
            test::WriteFileBytes(path, std::string("{\r\n  \"mixSettings\": {\r\n    \"masterBPM\": ") + c.value +
                                           ",\r\n    \"x\": 1\r\n  }\r\n}\r\n");
        }
        // A new bar for each case, because a bar keeps the tempo it has read for a path and would
        // repeat the first case's label.
        MainMenuBar fresh(&model, nullptr);
        EXPECT_EQ(fresh.RecentEntryLabel(1, path), c.label);
    }

    // Tempos that no file can carry, through the reader the menu uses.
    int reads = 0;
    float next = 0.0f;
    bar.tempoReader = [&](const std::string&) {
        ++reads;
        return next;
    };
    // JSON has no notation for these three values, so they are handed over by the reader. The
    // label must leave them out like a tempo of 0.
    for (const float odd : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()}) {
        next = odd;
        // The count of reads gives each pass a new name: 0.qrtx, 1.qrtx, 2.qrtx. The list thus
        // changes every time and the tempo kept from the pass before is not used.
        const std::string name = std::to_string(reads) + ".qrtx";
        bar.SetRecentProjects({"/a/" + name});
        EXPECT_EQ(bar.RecentEntryLabel(2, bar.recentProjects()[0]), "2. " + name);
    }

    reads = 0;
    next = 128.0f;
    bar.SetRecentProjects({"/a/x.qrtx", "/a/y.qrtx"});
    // Asks for every label once, as drawing the submenu would. The texts are dropped because just
    // the number of reads matters here.
    const auto drawList = [&] {
        for (std::size_t i = 0; i < bar.recentProjects().size(); ++i)
            bar.RecentEntryLabel(static_cast<int>(i) + 1, bar.recentProjects()[i]);
    };
    drawList();
    drawList();
    EXPECT_EQ(reads, 2) << "each file once";
    // The reader now answers differently, so a label that still shows 128 proves the kept value
    // was used, and one that shows 140 proves a new read.
    next = 140.0f;
    bar.SetRecentProjects({"/a/x.qrtx", "/a/y.qrtx"});
    drawList();
    EXPECT_EQ(reads, 2) << "the same list keeps the tempos";
    EXPECT_EQ(bar.RecentEntryLabel(1, "/a/x.qrtx"), "1. x.qrtx (128)");
    // The same two paths in another order count as a changed list. Two more reads bring the total
    // from 2 to 4, and x.qrtx now shows 140.
    bar.SetRecentProjects({"/a/y.qrtx", "/a/x.qrtx"});
    drawList();
    EXPECT_EQ(reads, 4) << "a moved entry changes the list: every tempo is read again";
    EXPECT_EQ(bar.RecentEntryLabel(2, "/a/x.qrtx"), "2. x.qrtx (140)");
}

TEST(SavedBlink, TriangleWaveFadingOverOnePointEightSeconds) {
    struct Case {
        double d;
        float alpha;  // negative: nothing shown
    };
    // The wave rises for 0.3 s and falls for 0.3 s, multiplied by a fade of 1 - d / 1.8. At 0.9 s
    // it is on a crest, so alpha is 1 - 0.5 = 0.5; at 0.6 s it is 0 but still counts as showing.
    // From 1.8 s on, before 0 and for NaN the result is negative.
    const Case cases[] = {{0.0, 0.0f},      {0.15, 0.5f * (1.0f - 0.15f / 1.8f)}, {0.3, 1.0f - 0.3f / 1.8f},
                          {0.6, 0.0f},      {0.9, 1.0f - 0.9f / 1.8f},           {1.79, 0.0333333f * (0.01f / 1.8f)},
                          {1.8, -1.0f},     {5.0, -1.0f},                        {-0.01, -1.0f},
                          {std::nan(""), -1.0f}};
    for (const Case& c : cases) EXPECT_NEAR(MainMenuBar::SavedBlinkAlpha(c.d), c.alpha, 1e-4) << c.d;
}

// ---- The strip in the interface harness ----

struct ProbedRect {
    // The corners of a control as the bar reported them while drawing, in the same coordinates
    // that the harness takes for mouse positions and pixels.
    ImVec2 min;
    ImVec2 max;
    ImVec2 Centre() const { return ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f); }
};

// The program's window size, where the whole strip fits.
test::UiHarnessOptions ProgramWindow() {
    test::UiHarnessOptions options;
    options.width = 1600;
    options.height = 900;
    return options;
}

// Fixture that draws the real strip and finds its controls by name. The bar reports each control
// to itemProbe, drawn keeps the rectangles of the latest frame, and the tests click or sample
// pixels there, so they hold no fixed control positions. ui is declared first and thus outlives
// the model and the bar.
class MenuStrip : public test::TempHomeTest {
protected:
    void SetUp() override {
        if (!ui.Ready()) GTEST_SKIP() << "no display";
        // The language is loaded before the first frame, so that the strip is laid out with real
        // texts. The frame at the end of the setup fills drawn, and a test can click at once.
        Locale::Instance().SetProgramFolder(test::SourceDir());
        ASSERT_TRUE(Locale::Instance().LoadLanguage("en"));
        bar.SetCallbacks(RecordingCallbacks(calls, automationSelected));
        bar.itemProbe = [this](std::string_view name, ImVec2 min, ImVec2 max) {
            drawn[std::string(name)] = ProbedRect{min, max};
        };
        ui.SetContent([this] {
            // Emptied on every frame, so a name missing from drawn means that the control was not
            // drawn in the latest one. The checks for hidden chips and for the faded confirmation
            // depend on this.
            drawn.clear();
            height = bar.Render();
        });
        ui.Frame();
    }
    // The locale instance is shared by the whole process, so it is left in English for the tests
    // that follow.
    void TearDown() override { Locale::Instance().LoadLanguage("en"); }
    // Clicks the control drawn under the name in the last frame, then lets one frame pass.
    void ClickOn(const std::string& name) {
        // A fatal check in a helper leaves only the helper, and the test goes on after it. It
        // still keeps at() from throwing for a control that was not drawn. The extra frame after
        // the click lets a menu that has just opened report its entries before the next lookup.
        ASSERT_TRUE(drawn.count(name)) << name << " was not drawn";
        ui.Click(drawn.at(name).Centre());
        ui.Frame();
    }
    void HoverOn(const std::string& name) {
        // Moves without a click and runs three frames, which gives a submenu time to open and
        // report its entries.
        ASSERT_TRUE(drawn.count(name)) << name << " was not drawn";
        ui.MoveMouse(drawn.at(name).Centre());
        ui.Frame(3);
    }
    std::string SettingsBytes() { return test::ReadFileBytes(Settings::GetSettingsPath()); }
    // Tells a rewrite with equal content from no write at all, which the bytes alone cannot show.
    // Gives 0 when the settings file does not exist.
    ino_t SettingsInode() {
        struct stat st {};
        return ::stat(Settings::GetSettingsPath().c_str(), &st) == 0 ? st.st_ino : 0;
    }

    test::UiHarness ui{ProgramWindow()};
    std::vector<std::string> calls;
    bool automationSelected = false;
    MixModel model;
    MainMenuBar bar{&model, nullptr};
    std::map<std::string, ProbedRect> drawn;
    float height = 0.0f;
};

TEST_F(MenuStrip, RecentEntryChosenThroughTheMenusGetsItsPathAndDisabledEntriesRunNothing) {
    // The projects do not exist on disk, so the tempo comes from this reader.
    bar.tempoReader = [](const std::string&) { return 174.0f; };
    bar.SetRecentProjects({"/projects/first.qrtx", "/projects/second set.qrtx", "/projects/third.qrtx"});
    EXPECT_GT(height, 0.0f);
    ClickOn("menu.file");
    HoverOn("menu.file.recent");
    ui.Screenshot("menu-file-recent");
    // The probe names count from 1 like the labels, so this is the second path of the list. Its
    // space must reach the callback unchanged.
    ClickOn("recent.2");
    EXPECT_EQ(calls, std::vector<std::string>{"onOpenRecent /projects/second set.qrtx"});

    // An empty model can undo nothing: the entry is drawn disabled and a click does nothing.
    calls.clear();
    ClickOn("menu.edit");
    // The click on the disabled entry must leave the menu open, since Clear all is clicked in it
    // right afterwards. Had Undo run, calls would hold two names.
    ClickOn("menu.edit.undo");
    ClickOn("menu.edit.clear_all");
    EXPECT_EQ(calls, std::vector<std::string>{"onClearAll"});
}

TEST_F(MenuStrip, PillsChipsAndTheBugLinkRunTheirCallbacks) {
    bar.SetStatusChips("Drum & Bass (165-185)", "[Null] no output device");
    // The chips exist in drawn only after a frame with their texts has been drawn.
    ui.Frame();
    // The callbacks are recorded in the order of the clicks, so the list below also pairs each
    // control with its own callback.
    for (const char* name : {"pill.mix", "pill.library", "status.found_a_bug", "genreChip", "deviceChip"}) ClickOn(name);
    EXPECT_EQ(calls, (std::vector<std::string>{"onGoToMix", "onToggleLibrary", "onReportBug", "onOpenAnalysisSettings",
                                               "onOpenAudioSettings"}));
    // Without the analysis page the genre chip opens the settings at their first page.
    MainMenuBar::Callbacks c = RecordingCallbacks(calls, automationSelected);
    // Just this callback is emptied; the rest of the record still writes into the same calls,
    // which is cleared before the click.
    c.onOpenAnalysisSettings = nullptr;
    bar.SetCallbacks(std::move(c));
    calls.clear();
    ClickOn("genreChip");
    EXPECT_EQ(calls, std::vector<std::string>{"onOpenSettings"});
    // Empty callbacks are legal: nothing runs.
    bar.SetCallbacks({});
    for (const char* name : {"pill.mix", "menu.shop"}) ClickOn(name);
    ClickOn("menu.shop.merch");
}

TEST_F(MenuStrip, ActivePillsAreFilledWithTheirColours) {
    struct Case {
        int mode;
        const char* active;
        std::array<std::uint8_t, 3> fill;
        const char* inactive;
    };
    const Case cases[] = {{0, "pill.mix", {59, 130, 246}, "pill.library"},
                          {1, "pill.library", {239, 68, 68}, "pill.mix"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.active);
        bar.mode = c.mode;
        // The mouse is parked below the strip, so that no hover colour mixes into the sampled
        // pixels.
        ui.MoveMouse(ImVec2(5, 600));
        ui.Frame(2);
        ui.Screenshot(std::string("strip-") + c.active);
        const ProbedRect pill = drawn.at(c.active);
        // Samples 3 pixels in from the left edge at half height, to hit the pill's fill and not
        // the label in its middle.
        const auto pixel = ui.Pixel(static_cast<int>(pill.min.x) + 3, static_cast<int>(pill.Centre().y));
        EXPECT_EQ((std::array<std::uint8_t, 3>{pixel[0], pixel[1], pixel[2]}), c.fill);
        const ProbedRect other = drawn.at(c.inactive);
        const auto dim = ui.Pixel(static_cast<int>(other.min.x) + 3, static_cast<int>(other.Centre().y));
        // Grey means that red and blue lie close together. The active fills are far from that: 246
        // - 59 = 187 for Mix and 239 - 68 = 171 for Library.
        EXPECT_LT(std::abs(int(dim[0]) - int(dim[2])), 30) << "an inactive pill is a faint grey";
        // The pills are centred in the strip.
        const float left = drawn.at("pill.mix").min.x;
        const float right = drawn.at("pill.library").max.x;
        EXPECT_NEAR((left + right) / 2, ImGui::GetIO().DisplaySize.x / 2, 1.0f);
    }
}

TEST_F(MenuStrip, LogicToggleWritesOnlyAChangeDecidedByTheBoundary) {
    // Starts from a known side, and the frame after it lets the strip take over the setting before
    // the toggle is measured.
    Settings::SetUseClassicLogic(false);
    ui.Frame();
    const ProbedRect toggle = drawn.at("logicToggle");
    const ImGuiStyle& style = ImGui::GetStyle();
    // Rebuilds the dividing line from the strip's layout: the DD text, its padding on both sides
    // and 8 scaled units. It has to change together with the toggle's drawing code. A click left
    // of it picks DD, and one on it or to its right picks Classic.
    const float boundary =
        toggle.min.x + ImGui::CalcTextSize(Locale::Instance().Tr("topbar.logic.dd")).x + style.FramePadding.x * 2 + ScaleUi(8);
    const float y = toggle.Centre().y;
    const auto clickAt = [&](float x) {
        ui.Click(ImVec2(x, y));
        ui.Frame();
    };

    // Bytes and inode are taken together before a click on the side that is already active. If
    // both are unchanged afterwards, the file was not written, not even with the same content.
    std::string before = SettingsBytes();
    ino_t inode = SettingsInode();
    clickAt(toggle.min.x + 2);
    EXPECT_EQ(SettingsBytes(), before) << "DD is already active";
    EXPECT_EQ(SettingsInode(), inode) << "a write replaces the file";

    clickAt(boundary);
    EXPECT_EQ(Settings::GetString("Workspace", "UseClassicLogic"), "1") << "the boundary itself is Classic";
    ui.Screenshot("strip-logic-classic");
    // The click on the boundary did write the file, so a new baseline is needed before the next
    // check for no write.
    before = SettingsBytes();
    inode = SettingsInode();
    clickAt(toggle.max.x - 2);
    EXPECT_EQ(SettingsBytes(), before) << "Classic is already active";
    EXPECT_EQ(SettingsInode(), inode);

    // One pixel left of the click that chose Classic, so the two clicks pin the dividing line to
    // within a pixel.
    clickAt(boundary - 1);
    EXPECT_EQ(Settings::GetString("Workspace", "UseClassicLogic"), "0");
    EXPECT_TRUE(calls.empty()) << "the toggle notifies nobody";

    // A change made elsewhere is drawn once the settings say it changed.
    Settings::SetUseClassicLogic(true);
    ui.MoveMouse(ImVec2(5, 600));
    ui.Frame();
    // The right end belongs to the Classic half, so its fill colour shows that this half is now
    // drawn as active.
    const auto pixel = ui.Pixel(static_cast<int>(toggle.max.x) - 3, static_cast<int>(y));
    EXPECT_EQ((std::array<std::uint8_t, 3>{pixel[0], pixel[1], pixel[2]}), (std::array<std::uint8_t, 3>{100, 116, 139}));
}

TEST_F(MenuStrip, SavedConfirmationBlinksForOnePointEightSecondsAndRestartsOnASecondSave) {
    ui.Frame();
    EXPECT_FALSE(drawn.count("status.project_saved"));
    bar.NoteProjectSaved();
    const double first = bar.lastSaveTime();
    // The harness advances 60 frames per second, so 18 frames are 0.3 s. The blink's alpha there
    // is 1 - 0.3 / 1.8, about 0.83, which makes the text well visible in the screenshot.
    ui.Frame(18);  // 0.3 s: the wave's first crest
    ASSERT_TRUE(drawn.count("status.project_saved"));
    ui.Screenshot("strip-saved");
    ui.Frame(42);  // 1.0 s
    bar.NoteProjectSaved();
    EXPECT_GT(bar.lastSaveTime(), first);
    // Counted from the first save alone, 2.0 s would be past the 1.8 s limit and the text gone. It
    // is still drawn only if the time of the second save replaced the first.
    ui.Frame(60);  // 2.0 s after the first save, 1.0 s after the second
    EXPECT_TRUE(drawn.count("status.project_saved")) << "the second save restarted the blink";
    // 110 frames after the second save are about 1.83 s, just past the end of the blink. The save
    // time then goes back to -1, the value for no confirmation running.
    ui.Frame(50);
    EXPECT_FALSE(drawn.count("status.project_saved"));
    EXPECT_EQ(bar.lastSaveTime(), -1.0);
}

TEST_F(MenuStrip, StatusLineEndsAtTheRightEdgeAndEmptyChipsAreHidden) {
    bar.SetStatusChips("House (118-135)", "[ALSA] Built-in Audio Analog Stereo");
    ui.Frame();
    ui.Screenshot("strip-chips");
    const ImGuiStyle& style = ImGui::GetStyle();
    const float width = ImGui::GetIO().DisplaySize.x;
    ASSERT_TRUE(drawn.count("deviceChip"));
    const float end = drawn.at("deviceChip").max.x;
    EXPECT_LE(end, width);
    // The end may stay short of the window edge by spacing and padding, plus 2 pixels for
    // rounding. The bounds come from the style, so they follow a change of its values.
    EXPECT_GE(end, width - 2 * (style.ItemSpacing.x + style.FramePadding.x) - style.WindowPadding.x - 2);
    // Each control must end before the next one starts. From left to right they are the logic
    // toggle, the bug link, the genre chip and the device chip.
    EXPECT_LT(drawn.at("genreChip").max.x, drawn.at("deviceChip").min.x);
    EXPECT_LT(drawn.at("status.found_a_bug").max.x, drawn.at("genreChip").min.x);
    EXPECT_LT(drawn.at("logicToggle").max.x, drawn.at("status.found_a_bug").min.x);

    // Once both chips are gone, the bug link becomes the last item and must move to the right
    // edge, within the same tolerance as the device chip before.
    bar.SetStatusChips("", "");
    ui.Frame();
    EXPECT_FALSE(drawn.count("genreChip"));
    EXPECT_FALSE(drawn.count("deviceChip"));
    EXPECT_GE(drawn.at("status.found_a_bug").max.x, width - 2 * (style.ItemSpacing.x + style.FramePadding.x) -
                                                         style.WindowPadding.x - 2);
}

// Every text the strip draws is a key of both language files, so no key shows as itself.
TEST(MenuTexts, EveryDrawnKeyIsInBothLanguageFiles) {
    // These keys are listed by hand because they are not menu entries. The keys of the entries are
    // added below from the menus themselves, so a new entry is covered without a change here.
    std::vector<std::string> keys = {"menu.file",          "menu.edit",           "menu.view",
                                     "menu.options",       "menu.help",           "menu.shop",
                                     "mode.pill.mix",      "mode.pill.library",   "topbar.logic.dd",
                                     "topbar.logic.classic", "topbar.logic.tooltip", "status.project_saved",
                                     "status.found_a_bug", "status.no_device"};
    MixModel model;
    MainMenuBar bar(&model, nullptr);
    bar.tempoReader = [](const std::string&) { return 0.0f; };
    bar.SetRecentProjects({"/p/a.qrtx"});
    // A std::function, because the lambda calls itself for the children and a lambda held by auto
    // could not name itself.
    const std::function<void(const std::vector<Entry>&)> collect = [&](const std::vector<Entry>& entries) {
        for (const Entry& e : entries) {
            // Labels that are not keys are left out through the translated flag: a recent entry
            // shows a number and a file name, which no language file holds.
            if (e.kind != EntryKind::Separator && e.translated) keys.push_back(e.label);
            collect(e.children);
        }
    };
    // Mode 2 is not needed, since the menus are the same as in mode 0. Targets 3 brings in the
    // entries of both DJ formats. Keys shared by several menus are collected more than once, which
    // merely repeats a lookup.
    for (const int mode : {0, 1}) {
        for (const int tab : {0, 1, 2, 3}) {
            bar.mode = mode;
            bar.libraryTab = tab;
            for (const Menu menu : MainMenuBar::kMenus) collect(bar.BuildMenu(menu, AllSet(3)));
        }
    }
    for (const char* language : {"en", "de"}) {
        // A new local object for each language, not the shared instance, so that one file's texts
        // cannot hide a gap in the other.
        Locale locale;
        ASSERT_TRUE(locale.LoadJsonFile(test::SourceDir() + "/lang/" + language + ".json")) << language;
        for (const std::string& key : keys) {
            EXPECT_TRUE(locale.texts.count(key)) << language << " lacks " << key;
        }
    }
}

}  // namespace
}  // namespace qrtn
