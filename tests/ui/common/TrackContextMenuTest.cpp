// The right-click menu of a mix track on a real mix: opened by a right click on a row, its
// items and their states read back from the drawn texts, its choices through the callbacks.
#include "ui/common/TrackContextMenu.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/Locale.h"
#include "model/MixModel.h"
#include "support/MixBuilder.h"
#include "support/MixStateDiff.h"
#include "support/SourceTree.h"
#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "support/UndoLabels.h"
#include "ui/common/UiText.h"

namespace qrtn {
namespace {

// An owner as the playlist is one: one row per track; a right click on a row opens the popup
// for that track, whose content is the menu, built afresh every frame.
class TrackMenu : public test::TempHomeTest {
protected:
    // The content below hands `actions` to the menu again at each drawing, so a test can swap or
    // empty a callback after this set-up and the next menu frame uses it.
    void SetUp() override {
        if (!ui.Ready()) GTEST_SKIP() << "no display";
        actions.openBeatGrid = openBeatGrid.Fn();
        actions.reanalyze = reanalyze.Fn();
        actions.replaceTrack = replaceTrack.Fn();
        actions.showInFolder = showInFolder.Fn();
        actions.deleteSelected = deleteSelected.Fn();
        ui.SetContent([this] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(300, 400));
            ImGui::Begin("playlist", nullptr, ImGuiWindowFlags_NoDecoration);
            // Rebuilt every frame, so the click positions follow the tracks now in the model.
            rows.clear();
            // Only noted inside the loop and acted on after it: ImGui derives a popup's ID from
            // the ID stack, so OpenPopup under the row's PushID would not match the BeginPopup
            // below.
            bool open = false;
            for (std::size_t i = 0; model && i < model->GetTrackCount(); ++i) {
                // The index keeps rows with equal display names apart; ImGui would otherwise give
                // them the same ID.
                ImGui::PushID(static_cast<int>(i));
                ImGui::Selectable(model->doc.tracks[i].GetDisplayName().c_str());
                // The item rectangle is that of the last item, so this has to follow the
                // Selectable directly. The point is the row's middle height at x = 100.
                rows.push_back(ImVec2(100, (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2));
                if (ImGui::IsItemHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) {
                    contextTrack = static_cast<int>(i);
                    open = true;
                }
                ImGui::PopID();
            }
            if (open) ImGui::OpenPopup("PlaylistContextMenu");
            if (ImGui::BeginPopup("PlaylistContextMenu")) {
                TrackContextMenu menu(model.get(), contextTrack);
                menu.Render(actions);
                ImGui::EndPopup();
            }
            ImGui::End();
        });
    }

    // Eight overlapping analysed tracks.
    void EightTracks() {
        // A new model per call drops the selection, flags and locks of an earlier case. Tracks
        // start every 200 and last 240, so each overlaps the next by 40: track 5 runs from 1000 to
        // 1240, track 6 starts at 1200.
        model = std::make_unique<MixModel>();
        test::MixBuilder build(*model);
        for (int i = 0; i < 8; ++i) build.Track({.duration = 240, .start = 200.0f * static_cast<float>(i)});
    }

    // The first frame fills `rows` for the current model; without it the click would use old
    // positions, or at() would throw on an empty list. The last frame leaves the opened menu in
    // the recorded texts.
    void OpenOn(int row) {
        ui.Frame();
        ui.RightClick(rows.at(static_cast<std::size_t>(row)));
        ui.Frame();
    }

    // The menu as drawn: items, ">" before a submenu, "--" for a separator, "(off)" after a
    // disabled item.
    std::string Menu() const {
        // Texts and buttons are skipped, and '|' goes only between entries, so a closed or empty
        // menu gives "". A disabled delete entry of a locked track reads "ctx.delete_locked(off)".
        std::string out;
        for (const DrawnText& record : ui.Texts()) {
            if (record.kind == DrawnTextKind::Text || record.kind == DrawnTextKind::Button) continue;
            if (!out.empty()) out += '|';
            if (record.kind == DrawnTextKind::Separator) {
                out += "--";
                continue;
            }
            if (record.kind == DrawnTextKind::Menu) out += '>';
            out += record.text;
            if (!record.enabled) out += "(off)";
        }
        return out;
    }

    test::UiHarness ui;
    std::unique_ptr<MixModel> model;
    AuditionState audition;
    std::vector<ImVec2> rows;
    // Kept after the click, because the open popup is drawn in later frames that have no click to
    // tell them the row.
    int contextTrack = -1;
    TrackContextMenuActions actions;
    test::CallLog<int> openBeatGrid, reanalyze, replaceTrack, showInFolder;
    test::CallLog<> deleteSelected;
};

// The menu of a single analysed track that has no locked transition and no analysis running,
// outside audition mode.
constexpr const char* kFullSingle =
    "ctx.open_beatgrid|>ctx.reanalyze_submenu|ctx.replace_track|--|ctx.show_in_folder|--|ctx.delete";

TEST_F(TrackMenu, ItemsFollowTheSelectionTheTrackAndTheMix) {
    // `setUp` changes a fresh eight-track mix before `row` is right-clicked; `menu` is the
    // expected Menu() text, and a null `screenshot` takes no picture.
    const struct {
        const char* name;
        std::function<void(MixModel&, AuditionState&)> setUp;
        int row;
        const char* menu;
        const char* screenshot;
    } cases[] = {
        {"one track", [](MixModel& m, AuditionState&) { m.SelectTrack(2, false); }, 2, kFullSingle,
         "track_menu_single"},
        {"one other track selected: the clicked one's menu", [](MixModel& m, AuditionState&) { m.SelectTrack(6, false); },
         2, kFullSingle, nullptr},
        {"three selected",
         [](MixModel& m, AuditionState&) {
             m.SelectTrack(1, false);
             m.SelectTrack(2, true);
             m.SelectTrack(3, true);
         },
         2, ">ctx.reanalyze_multi", "track_menu_selection"},
        {"three selected, one analysing",
         [](MixModel& m, AuditionState&) {
             m.SelectTrack(1, false);
             m.SelectTrack(2, true);
             m.SelectTrack(3, true);
             // Track 3 is pending although row 1 is clicked: one pending track anywhere in the
             // selection withholds the re-analyse submenu, and as that is the only entry for a
             // selection, the menu is empty.
             m.doc.tracks[3].analysisPending = true;
         },
         1, "", nullptr},
        {"audition mode: no delete, no separator after show in folder",
         [](MixModel& m, AuditionState& audition) {
             audition.active = true;
             // The model gets a pointer to the fixture's object, which therefore has to live
             // through the frames drawn below.
             m.auditionState = &audition;
             m.SetAuditionMode(true);
         },
         2, "ctx.open_beatgrid|>ctx.reanalyze_submenu|ctx.replace_track|--|ctx.show_in_folder", "track_menu_audition"},
        {"a locked transition",
         [](MixModel& m, AuditionState&) {
             // Track 5 counts as locked through transition 4, so its delete entry is disabled and
             // carries another key.
             m.ToggleTransitionLock(4);
             ASSERT_TRUE(m.HasLockedTransition(5));
         },
         5,
         "ctx.open_beatgrid|>ctx.reanalyze_submenu|ctx.replace_track|--|ctx.show_in_folder|--|ctx.delete_locked(off)",
         nullptr},
        {"no analysis", [](MixModel& m, AuditionState&) { m.doc.tracks[2].analyzed = false; }, 2,
         ">ctx.reanalyze_submenu|ctx.replace_track|--|ctx.show_in_folder|--|ctx.delete", nullptr},
        {"analysing", [](MixModel& m, AuditionState&) { m.doc.tracks[2].analysisPending = true; }, 2,
         "ctx.open_beatgrid|ctx.replace_track|--|ctx.show_in_folder|--|ctx.delete", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EightTracks();
        // This object outlives the model of each round, so the audition case would otherwise leave
        // it active for the next ones.
        audition = AuditionState{};
        c.setUp(*model, audition);
        OpenOn(c.row);
        EXPECT_EQ(Menu(), c.menu);
        // Shows that the click hit the intended row and not a neighbour.
        EXPECT_EQ(contextTrack, c.row);
        if (c.screenshot != nullptr) {
            // In English, for the eye; the assertions above read the keys.
            Locale& locale = Locale::Instance();
            // The locale is shared by the whole process, so the table is copied here and put back
            // after the picture; later cases compare keys again.
            const Locale::Table keys = locale.texts;
            locale.SetProgramFolder(test::SourceDir());
            ASSERT_TRUE(locale.LoadLanguage("en"));
            ui.Frame(2);
            // Of the cases with a screenshot only the three selected tracks have a menu that
            // begins with a submenu, hence the fixed count of 3.
            if (c.menu[0] == '>') {
                const DrawnText* multi = ui.FindText("Re-analyse 3 tracks", DrawnTextKind::Menu);
                ASSERT_NE(multi, nullptr) << "the count formatted into the English text";
                ui.HoverText(multi->text);
            }
            EXPECT_FALSE(ui.Screenshot(c.screenshot).empty());
            locale.texts = keys;
            locale.wideTexts.clear();
        }
        ui.Click(ImVec2(250, 390));  // closes the menu
        model->auditionState = nullptr;
    }
    // Opening, drawing and closing the menu fires no callback in any of the cases.
    EXPECT_EQ(openBeatGrid.Count() + reanalyze.Count() + replaceTrack.Count() + showInFolder.Count() +
                  deleteSelected.Count(),
              0u);
}

TEST_F(TrackMenu, ChoicesFireTheirCallbacksWithTrackOrSelectionCodes) {
    EightTracks();
    // Hovering opens the submenu, clicking chooses, and the extra frame is needed so that Menu()
    // reads texts drawn after the choice.
    const auto choose = [&](int row, const char* submenu, const char* item) {
        OpenOn(row);
        if (submenu != nullptr) {
            ASSERT_TRUE(ui.HoverText(submenu)) << submenu;
        }
        ASSERT_TRUE(ui.ClickText(item)) << item;
        ui.Frame();
        EXPECT_EQ(Menu(), "") << "closed after " << item;
    };
    choose(5, "ctx.reanalyze_submenu", "ctx.reanalyze_key");
    choose(5, "ctx.reanalyze_submenu", "ctx.reanalyze_full");
    choose(0, "ctx.reanalyze_submenu", "ctx.reanalyze_sections");
    // One track's code holds the kind from bit 24 up and the track index below: key is kind 2, so
    // track 5 gives 2 * 16777216 + 5 = 33554437. Full is kind 0, which leaves the plain index 5.
    EXPECT_EQ(reanalyze.calls, (std::vector<std::tuple<int>>{{33554437}, {5}, {3 << 24}}));
    choose(5, nullptr, "ctx.open_beatgrid");
    choose(6, nullptr, "ctx.replace_track");
    choose(7, nullptr, "ctx.show_in_folder");
    EXPECT_EQ(openBeatGrid.calls, (std::vector<std::tuple<int>>{{5}}));
    EXPECT_EQ(replaceTrack.calls, (std::vector<std::tuple<int>>{{6}}));
    EXPECT_EQ(showInFolder.calls, (std::vector<std::tuple<int>>{{7}}));

    reanalyze.calls.clear();
    for (int i = 4; i < 8; ++i) model->SelectTrack(i, true);
    for (const char* item : {"ctx.reanalyze_full", "ctx.reanalyze_bpm", "ctx.reanalyze_key", "ctx.reanalyze_sections"})
        choose(5, "ctx.reanalyze_multi", item);
    // For a selection there is one call per choice, not one per track, with a negative code of -5
    // minus the kind: key, kind 2, gives -7.
    EXPECT_EQ(reanalyze.calls, (std::vector<std::tuple<int>>{{-5}, {-6}, {-7}, {-8}}));
    EXPECT_EQ(deleteSelected.Count(), 0u);
    EXPECT_EQ(model->GetTrackCount(), 8u);
}

TEST_F(TrackMenu, DeleteWithTheCallbackSelectsTheClickedTrackAloneFirst) {
    EightTracks();
    model->SelectTrack(1, false);
    std::set<std::int32_t> selectionAtDelete;
    // The callback takes no argument, so the selection is all that tells the owner what to delete.
    // It is copied at the moment of the call, when it must hold the clicked track 5 and no longer
    // track 1.
    actions.deleteSelected = [&] {
        selectionAtDelete = model->doc.selectedTracks;
        // Logged by hand, as this lambda replaces the log's own function.
        deleteSelected.calls.emplace_back();
    };
    OpenOn(5);
    ASSERT_TRUE(ui.ClickText("ctx.delete"));
    EXPECT_EQ(deleteSelected.Count(), 1u);
    EXPECT_EQ(selectionAtDelete, (std::set<std::int32_t>{5}));
    EXPECT_EQ(model->GetTrackCount(), 8u) << "the owner deletes";
}

TEST_F(TrackMenu, DeleteWithoutTheCallbackRemovesTheTrackAsOneUndoStep) {
    EightTracks();
    actions.deleteSelected = nullptr;
    const test::UndoableMixState before = test::CaptureUndoableState(*model);
    // The ID is kept because indices shift: after the removal, the former track 6 sits at index 5.
    const std::int32_t removedId = model->doc.tracks[5].trackId;
    const std::size_t steps = test::UndoLabels(*model).size();
    std::vector<MixChangeKind> kinds;
    // The model holds just the latest kind, so each notification is recorded as it comes.
    model->changeListeners.push_back([&] { kinds.push_back(model->lastChangeKind); });
    OpenOn(5);
    ASSERT_TRUE(ui.ClickText("ctx.delete"));
    ASSERT_EQ(model->GetTrackCount(), 7u);
    for (const MixTrack& track : model->doc.tracks) EXPECT_NE(track.trackId, removedId);
    EXPECT_EQ(test::UndoLabels(*model).size(), steps + 1);
    EXPECT_EQ(test::UndoLabels(*model).back(), "Remove Track");
    // Only the last two notifications are fixed, the removal and then a general one; earlier ones
    // may occur.
    ASSERT_GE(kinds.size(), 2u);
    EXPECT_EQ(kinds[kinds.size() - 2], MixChangeKind::TrackRemoved);
    EXPECT_EQ(kinds.back(), MixChangeKind::General);
    ui.Frame(2);
    EXPECT_EQ(Menu(), "");
    ASSERT_TRUE(model->Undo());
    // An empty difference means that a single Undo restores all the captured state, not just the
    // track.
    EXPECT_EQ(test::JoinLines(test::DiffUndoableState(before, test::CaptureUndoableState(*model))), "");
}

TEST_F(TrackMenu, AMenuForATrackNoLongerInTheMixDrawsNothing) {
    EightTracks();
    OpenOn(7);
    EXPECT_EQ(Menu(), kFullSingle);
    model->RemoveTrack(7, 1);  // elsewhere, while the menu is open
    // The popup is still open for index 7, but only 0 to 6 are left, so the menu has to check its
    // index at each drawing.
    ui.Frame();
    EXPECT_EQ(Menu(), "");
    EXPECT_FALSE(TrackContextMenu(model.get(), 7).IsValid());
    EXPECT_FALSE(TrackContextMenu(model.get(), -1).IsValid());
    EXPECT_FALSE(TrackContextMenu(nullptr, 0).IsValid());
    ui.Frame();
}

TEST(TrackMenuTexts, EveryKeyHasAnEnglishAndAGermanText) {
    const char* keys[] = {"ctx.open_beatgrid", "ctx.reanalyze_submenu", "ctx.reanalyze_full", "ctx.reanalyze_bpm",
                          "ctx.reanalyze_key", "ctx.reanalyze_sections", "ctx.reanalyze_multi", "ctx.replace_track",
                          "ctx.show_in_folder", "ctx.delete", "ctx.delete_locked", "menu.edit.paste",
                          "menu.edit.copy", "menu.edit.cut", "menu.edit.select_all", "menu.edit.field_clear"};
    for (const char* language : {"en", "de"}) {
        // A separate object, so the shared locale keeps its texts.
        Locale texts;
        ASSERT_TRUE(texts.LoadJsonFile(test::SourceDir() + "/lang/" + language + ".json"));
        for (const char* key : keys) EXPECT_TRUE(texts.texts.contains(key)) << language << ": " << key;
        // The count goes into the one "%d" of the selection's label.
        EXPECT_NE(FormatUiText(texts.Tr("ctx.reanalyze_multi"), {}, {3}).find('3'), std::string::npos) << language;
    }
}

}  // namespace
}  // namespace qrtn
