// Clip gestures driven by mouse events through the interface harness: what they end in compared
// with the model's edits called directly in the same order (the model's equality and the project
// writer's bytes), their undo step, Escape, the click rules and the drag arithmetic.
//
// The mixes run at 120 BPM (a bar of exactly 2 s) and the view at 16 px/s, so that screen
// positions, mouse times and bar moves are exact in single precision and the direct edits can
// be given the very numbers the gesture produced.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "audio/engine/AppPlaybackCoordinator.h"
#include "audio/engine/AudioEngine.h"
#include "audio/engine/EngineTestAccess.h"
#include "core/Locale.h"
#include "core/Settings.h"
#include "model/MixModel.h"
#include "model/SelectionController.h"
#include "model/TrainQueries.h"
#include "model/UndoSnapshot.h"
#include "project/ProjectWriter.h"
#include "support/EnglishTexts.h"
#include "support/HostWindow.h"
#include "support/MixBuilder.h"
#include "support/MixCutGesture.h"
#include "support/MixEditHarness.h"
#include "support/SourceTree.h"
#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "support/UndoLabels.h"
#include "ui/workspace/ImGuiWorkspace.h"

namespace qrtn {
namespace {

constexpr float kClipBpm = 120.0f;
constexpr float kClipBar = 2.0f;
constexpr float kClipZoom = 16.0f;

std::string Bytes(const MixModel& m) { return ProjectIO::SerializeProject(m, "", std::time_t{0}); }

// Equal project texts, or where they first differ.
::testing::AssertionResult SameBytes(const std::string& a, const std::string& b) {
    if (a == b) return ::testing::AssertionSuccess();
    std::size_t k = 0;
    while (k < a.size() && k < b.size() && a[k] == b[k]) ++k;
    const std::size_t from = k > 300 ? k - 300 : 0;
    return ::testing::AssertionFailure() << "first difference at byte " << k << ":\n"
                                         << a.substr(from, 400) << "\n----\n"
                                         << b.substr(from, 400);
}

// Five analysed tracks of 240 s, 200 s apart (100 bars), decks 0..3 by index.
void Train(MixModel& m, const std::function<void(test::MixBuilder&, int)>& custom = {}) {
    test::MixBuilder b(m);
    b.MasterBpm(kClipBpm);
    for (int i = 0; i < 5; ++i) {
        if (custom) {
            custom(b, i);
        } else {
            b.Track({.bpm = kClipBpm, .start = 200.0f * static_cast<float>(i)});
        }
    }
    (void)std::as_const(m).GetTransitions();
}

// The press of a clip gesture as the workspace takes it, for the direct side.
struct DirectDrag {
    MixModel& m;
    std::vector<std::int32_t> seeded;
    std::vector<float> starts, cutIns, cutOuts;
    JunctionsAtPress junctionsAtPress;

    DirectDrag(MixModel& model, const std::set<std::int32_t>& tracks) : m(model) {
        m.BeginDrag();
        for (const std::int32_t k : tracks) {
            const MixTrack* t = m.GetTrack(k);
            if (t == nullptr) continue;
            const bool unset = !IsFiniteTime(t->cutInTrackTime) && !IsFiniteTime(t->cutOutTrackTime);
            m.SeedMixCutsIfMissing(k);
            t = m.GetTrack(k);
            if (unset && (IsFiniteTime(t->cutInTrackTime) || IsFiniteTime(t->cutOutTrackTime))) seeded.push_back(k);
        }
        for (const MixTrack& t : m.doc.tracks) {
            starts.push_back(t.startTime);
            cutIns.push_back(t.cutInTrackTime);
            cutOuts.push_back(t.cutOutTrackTime);
        }
        junctionsAtPress = PhotographJunctions(m);
        m.BuildAutomationDragCache();
        m.gesture.isInteractiveDrag = true;
    }
    // The cut-keeping calls of a move frame.
    void Keep(const std::set<std::int32_t>& edited) {
        for (const std::int32_t k : edited) m.MarkBodyUserEdited(k);
        m.CompensateMixCuts(starts, cutIns, cutOuts);
        m.RetimeAutomationToCuts(cutIns, cutOuts);
        m.FunnelEditedBodies(starts, cutIns, cutOuts);
    }
    // The release after its snap: refit (double-drop logic, not a single free piece), clean-up,
    // one undo step.
    void Release(const std::set<std::int32_t>& edited, bool refit) {
        Settle(edited, refit);
        m.MaterializeTransientChunks();
        m.RepinFirstTrackToZero();
        const bool changed = m.DragHasChanges();
        m.FinishInteractiveChange();
        if (changed) {
            m.GetTransitions();  // the modifiers the moved windows assume, stored within the step
            m.EndDrag();
            m.NotifyChange(MixChangeKind::General, -1);
        } else {
            m.CancelDrag();
        }
        m.ResetDragState();
    }
    // The release up to the transient chunks: cut keeping, refit, clean-up of the press.
    void Settle(const std::set<std::int32_t>& edited, bool refit) {
        for (const std::int32_t k : edited) m.MarkBodyUserEdited(k);
        m.CompensateMixCuts(starts, cutIns, cutOuts);
        RecoincidePhotographedJunctions(m, junctionsAtPress);
        m.FunnelEditedBodies(starts, cutIns, cutOuts);
        m.RetimeAutomationToCuts(cutIns, cutOuts);
        m.ClearAutomationDragState();
        if (refit) {
            for (std::size_t k = 0; k < m.GetTrackCount(); ++k) {
                if (std::fabs(m.doc.tracks[k].startTime - starts[k]) <= 5e-4f) continue;
                if (k > 0 && !m.doc.tracks[k - 1].bodyUserEdited) {
                    m.RefitDoubleDropAt(static_cast<std::int32_t>(k), cutOuts[k - 1]);
                }
                break;
            }
        }
        RecoincidePhotographedJunctions(m, junctionsAtPress);
        m.ResetItemDragState();
        m.EndAllDrags();
        m.EndAutomationEdit();
        for (const std::int32_t k : seeded) {
            MixTrack* t = m.GetTrack(k);
            if (t != nullptr && !t->bodyUserEdited) t->cutInTrackTime = t->cutOutTrackTime = kUnsetTime;
        }
    }
};

// Whether reading the transitions stores nothing more: the gesture before left no modifier for
// the next edit to store without a step of its own.
bool ReadingTheTransitionsStoresNothing(MixModel& m) {
    const UndoSnapshot after = m.CreateSnapshot();
    m.GetTransitions();
    return after.EqualsModel(m);
}

// A track of the train (240 s from start) in two pieces: the first firstLength long, the second
// from second to the track's end.
void TrackInTwo(test::MixBuilder& b, float start, float firstLength, float second) {
    b.Track({.bpm = kClipBpm,
             .start = start,
             .items = {{.start = start, .length = firstLength},
                       {.start = second, .length = start + 240 - second, .offset = second - start}}});
}

// The train with track 3 in two pieces of its source at speed 1: 600–700 s and second–840 s.
void TrackThreeInTwo(test::MixBuilder& b, int i, float second) {
    if (i == 3) {
        TrackInTwo(b, 600, 100, second);
    } else {
        b.Track({.bpm = kClipBpm, .start = 200.0f * static_cast<float>(i)});
    }
}

// Track 3 split in two pieces (600–700 s and 720–840 s).
void SplitTrackThree(test::MixBuilder& b, int i) { TrackThreeInTwo(b, i, 720); }

// Track 3 in two touching pieces at 700.
void SeamTrackThree(test::MixBuilder& b, int i) { TrackThreeInTwo(b, i, 700); }

// The direct edits of a drag of track 4's right edge to 1036.75 s through 1038.375 s.
void TrimRightEdgeDirectly(MixModel& m, bool snapToBeat) {
    const std::int32_t id = m.GetFirstItemOfTrack(4)->id;
    m.BeginItemTrim(4, 240.0f, 0, true, false);
    DirectDrag d(m, {3, 4});
    for (const float to : {1038.375f, 1036.75f}) {
        m.TrimItemRight(id, to, snapToBeat);
        const TrackItem* item = m.FindItemById(id);
        m.ApplyInLaneEdit(4, item->offsetInTrack + item->length);
        m.ApplyMixCutTrim(4, false, std::numeric_limits<float>::quiet_NaN());
        m.ApplyTransitionNodeEdit(4, false);
    }
    d.Release({4}, true);
}

class ClipGestures : public test::TempHomeTest {
public:
    void SetUp() override {
        test::TempHomeTest::SetUp();
        if (!ui.Ready()) GTEST_SKIP() << "no display";
        english = std::make_unique<test::EnglishTexts>();
        Settings::SetUseClassicLogic(false);
        ui.SetContent([this] {
            test::BeginHostWindow("ClipArea", ImVec2(1600, 600));
            if (ws) ws->Render();
            ImGui::End();
        });
    }
    void TearDown() override {
        Settings::SetUseClassicLogic(false);
        Locale::Instance().wideTexts.clear();
    }
    // A fresh mix under a fresh workspace, with the view at zoom from scroll.
    MixModel& Fresh(const std::function<void(test::MixBuilder&, int)>& custom = {}, float zoom = kClipZoom,
                    float scroll = 0.0f) {
        ws.reset();
        model = std::make_unique<MixModel>();
        model->SetClock(&ui.Clock());
        Train(*model, custom);
        ws = std::make_unique<ImGuiWorkspace>(model.get(), nullptr);
        ws->onItemDoubleClick = itemDoubles.Fn();
        ui.Frame();
        ws->zoomH = zoom;
        ws->scrollX = scroll;
        ui.Frame(20);  // no click of an earlier gesture can pair with the next one
        return *model;
    }
    float X(float t) const { return ws->TimeToScreenX(t); }
    // Inside the deck's row above its content band: no mix-cut line reaches there.
    float RowY(int deck) const { return ws->Layout().deckTop[deck] + ws->Layout().deckHeight[deck] - 8.0f; }

    std::unique_ptr<test::EnglishTexts> english;
    test::UiHarness ui;
    std::unique_ptr<MixModel> model;
    std::unique_ptr<ImGuiWorkspace> ws;
    test::CallLog<int> itemDoubles;
};

// Each row: a mix, a gesture through the harness and the model edits that stand for it.
TEST_F(ClipGestures, GesturesEqualTheirDirectEditsAndUndoAsOneStep) {
    struct Row {
        const char* name;
        std::function<void(test::MixBuilder&, int)> mix;
        float scroll;
        bool classic;
        std::function<void(ClipGestures&)> gesture;
        std::function<void(MixModel&)> direct;
        const char* label;
        std::function<void(MixModel&)> prepare = {};  // on both models before the gesture
    };
    // Track 3 in two pieces, [600, 700) and [703.5, 840) of its source at speed 1: a gap under a bar.
    const auto splitThree = [](test::MixBuilder& b, int i) {
        if (i == 3) {
            b.Track({.bpm = kClipBpm,
                     .start = 600,
                     .items = {{.start = 600, .length = 100}, {.start = 703.5f, .length = 136.5f, .offset = 103.5f}}});
        } else {
            b.Track({.bpm = kClipBpm, .start = 200.0f * static_cast<float>(i)});
        }
    };
    const auto itemAt = [](MixModel& m, int track, int k) {
        return m.GetItemsOfTrack(track)[static_cast<std::size_t>(k)]->id;
    };
    const std::vector<Row> rows = {
        {"track body right by 3 bars, tail along",
         {},
         390.0f,
         false,
         [](ClipGestures& f) { f.ui.Drag(ImVec2(f.X(420), f.RowY(2)), ImVec2(f.X(426), f.RowY(2)), 4); },
         [](MixModel& m) {
             m.SelectTrack(2, false);
             DirectDrag d(m, {1, 2});
             for (int k = 0; k < 4; ++k) {
                 test::MoveSingleClipTrain(m, 2, 1.5f);
                 d.Keep({2});
             }
             d.Release({2}, true);
         },
         "Drag"},
        {"free piece closes its gap magnetically", splitThree, 590.0f, false,
         [](ClipGestures& f) { f.ui.Drag(ImVec2(f.X(650), f.RowY(3)), ImVec2(f.X(652), f.RowY(3)), 1); },
         [itemAt](MixModel& m) {
             const std::int32_t a = itemAt(m, 3, 0);
             m.SelectItem(a);
             DirectDrag d(m, {2, 3});
             m.MoveItem(a, 602.0f, {});
             m.RecalcTrackStart(3);
             d.Keep({3});
             // Release: on the grid at 602, then 1.5 s from the right piece: it closes the gap.
             for (const std::int32_t k : {3}) m.MarkBodyUserEdited(k);
             m.MoveItem(a, 703.5f - 100.0f, {});
             m.RecalcTrackStart(3);
             d.Release({3}, false);
         },
         "Drag"},
        {"Alt eat of a free piece into its neighbour, the eaten track's transitions kept",
         [](test::MixBuilder& b, int i) {
             if (i == 3) {
                 TrackInTwo(b, 600, 20, 640);
             } else {
                 b.Track({.bpm = kClipBpm, .start = 200.0f * static_cast<float>(i)});
             }
         },
         590.0f, false,
         [](ClipGestures& f) {
             f.ui.SetModifiers(false, false, true);
             f.ui.Drag(ImVec2(f.X(610), f.RowY(3)), ImVec2(f.X(670), f.RowY(3)), 2);
             f.ui.SetModifiers(false, false, false);
         },
         [itemAt](MixModel& m) {
             const std::int32_t a = itemAt(m, 3, 0);
             m.SelectItem(a);
             std::vector<MixTransition> windows;
             for (const MixTransition& t : std::as_const(m).GetTransitions()) {
                 if (t.fromIndex == 3 || t.toIndex == 3) windows.push_back(t);
             }
             DirectDrag d(m, {2, 3});
             for (const float to : {630.0f, 660.0f}) {
                 if (std::fabs(m.SubItemEat(a, to).delta) > 1e-4f) m.RecalcTrackStart(3);
                 d.Keep({3});
             }
             d.Settle({3}, false);
             // The piece now lies inside its neighbour, whose head becomes a clip of its own.
             ASSERT_EQ(m.MaterializeTransientChunks(), 1);
             // The eat finish: every transition of the eaten track keeps its window.
             m.InvalidateTransitions();
             const std::vector<MixTransition> now = std::as_const(m).GetTransitions();
             int written = 0;
             for (const MixTransition& w : windows) {
                 bool kept = false;
                 for (const MixTransition& t : now) {
                     kept = kept || (t.fromIndex == w.fromIndex && t.toIndex == w.toIndex &&
                                     std::fabs(t.startTime - w.startTime) <= 0.05f &&
                                     std::fabs(t.endTime - w.endTime) <= 0.05f);
                 }
                 if (kept) continue;
                 const TrackPairKey key{m.GetTrack(w.fromIndex)->trackId, m.GetTrack(w.toIndex)->trackId};
                 const auto existing = m.doc.transitionModifiers.find(key);
                 TransitionModifier mod =
                     existing != m.doc.transitionModifiers.end() ? existing->second : TransitionModifier{};
                 mod.startTimeOffset = w.startTime - m.GetTrack(w.toIndex)->startTime;
                 mod.endTimeOffset = w.endTime - m.GetTrackScaledEnd(w.fromIndex);
                 mod.userEdited = true;
                 m.SetTransitionModifier(key, mod);
                 ++written;
             }
             EXPECT_GT(written, 0) << "the eat moved a transition window of its track";
             if (written > 0) m.InvalidateTransitions();
             test::ReleaseItemGesture(m, {a});
         },
         "Drag"},
        {"edge trim, snapped to the track's beats",
         {},
         1000.0f,
         false,
         [](ClipGestures& f) { f.ui.Drag(ImVec2(f.X(1040), f.RowY(0)), ImVec2(f.X(1036.75f), f.RowY(0)), 2); },
         [](MixModel& m) { TrimRightEdgeDirectly(m, true); },
         "Drag"},
        {"edge trim free with Shift",
         {},
         1000.0f,
         false,
         [](ClipGestures& f) {
             f.ui.SetModifiers(false, true, false);
             f.ui.Drag(ImVec2(f.X(1040), f.RowY(0)), ImVec2(f.X(1036.75f), f.RowY(0)), 2);
             f.ui.SetModifiers(false, false, false);
         },
         [](MixModel& m) { TrimRightEdgeDirectly(m, false); },
         "Drag"},
        {"junction of two pieces, free with Shift", SeamTrackThree, 650.0f, false,
         [](ClipGestures& f) {
             f.ui.SetModifiers(false, true, false);
             f.ui.Drag(ImVec2(f.X(700), f.RowY(3)), ImVec2(f.X(703.25f), f.RowY(3)), 2);
             f.ui.SetModifiers(false, false, false);
         },
         [itemAt](MixModel& m) {
             const std::int32_t l = itemAt(m, 3, 0);
             const std::int32_t r = itemAt(m, 3, 1);
             DirectDrag d(m, {2, 3});
             for (const float to : {701.625f, 703.25f}) {
                 m.TrimItemRight(l, to, false);
                 m.TrimItemLeft(r, to, false);
             }
             d.Release({3}, true);
         },
         "Drag"},
        {"single clip with edited neighbours: cuts, automation and bodies follow",
         [](test::MixBuilder& b, int i) {
             b.Track({.bpm = kClipBpm,
                      .start = 200.0f * static_cast<float>(i),
                      .volume = {{4, 0.0f}, {12, 0.5f}, {200, 0.5f}, {236, 0.0f}},
                      .lowEQ = {{8, 0.2f}, {16, 0.5f}, {224, 0.5f}, {232, 0.1f}}});
         },
         390.0f,
         false,
         [](ClipGestures& f) { f.ui.Drag(ImVec2(f.X(420), f.RowY(2)), ImVec2(f.X(426), f.RowY(2)), 3); },
         [](MixModel& m) {
             m.SelectTrack(2, false);
             DirectDrag d(m, {1, 2});
             for (int k = 0; k < 3; ++k) {
                 test::MoveSingleClipTrain(m, 2, 2.0f);
                 d.Keep({2});
             }
             d.Release({2}, true);
         },
         "Drag",
         [](MixModel& m) {
             for (const std::int32_t k : {1, 3}) {
                 m.SeedMixCutsIfMissing(k);
                 m.MarkBodyUserEdited(k);
             }
             m.ClearUndoHistory();
         }},
        {"locked chain moves as one",
         {},
         390.0f,
         false,
         [](ClipGestures& f) { f.ui.Drag(ImVec2(f.X(420), f.RowY(2)), ImVec2(f.X(426), f.RowY(2)), 4); },
         [](MixModel& m) {
             m.ClearSelection();
             for (const std::int32_t k : {2, 3}) m.SelectTrack(k, true);
             if (ActiveSelection(m).items.count(m.GetFirstItemOfTrack(2)->id) == 0) {
                 m.ToggleItemSelection(m.GetFirstItemOfTrack(2)->id);
             }
             std::set<std::int32_t> seeds{1, 2};
             std::set<std::int32_t> edited{2};
             for (const std::int32_t id : ActiveSelection(m).items) {
                 const std::int32_t t = m.FindItemById(id)->trackIndex;
                 seeds.insert(t - 1);
                 seeds.insert(t);
                 edited.insert(t);
             }
             DirectDrag d(m, seeds);
             for (int k = 0; k < 4; ++k) {
                 m.MoveLockedChainAndTail(2, 1.5f, {}, false);
                 d.Keep(edited);
             }
             d.Release(edited, true);
         },
         "Drag",
         [](MixModel& m) {
             m.ToggleTransitionLock(2);
             m.ClearUndoHistory();
         }},
        {"group of two pieces", splitThree, 590.0f, false,
         [](ClipGestures& f) { f.ui.Drag(ImVec2(f.X(650), f.RowY(3)), ImVec2(f.X(654), f.RowY(3)), 2); },
         [itemAt](MixModel& m) {
             const std::set<std::int32_t> group{itemAt(m, 3, 0), itemAt(m, 3, 1)};
             m.ClearSelection();
             for (const std::int32_t id : group) m.ToggleItemSelection(id);
             DirectDrag d(m, {2, 3});
             for (int k = 0; k < 2; ++k) {
                 const float applied = m.MoveItemsBy(group, 2.0f);
                 m.MoveLockedChainAndTail(3, applied, group, false);
                 m.RecalcTrackStartsForItems(group);
                 d.Keep({3});
             }
             d.Release({3}, true);
         },
         "Drag",
         [](MixModel& m) {
             for (TrackItem& item : m.doc.items) {
                 if (item.trackIndex == 3) item.groupId = 0;
             }
             m.doc.nextGroupId = 1;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MixModel direct;
        direct.SetClock(&ui.Clock());
        Train(direct, row.mix);
        Settings::SetUseClassicLogic(row.classic);
        MixModel& m = Fresh(row.mix, kClipZoom, row.scroll);
        if (row.prepare) {
            row.prepare(direct);
            row.prepare(m);
            ui.Frame(2);
        }
        const std::string before = Bytes(m);
        ASSERT_TRUE(SameBytes(before, Bytes(direct)));
        row.gesture(*this);
        row.direct(direct);
        EXPECT_FALSE(ws->IsInteractionActive());
        EXPECT_TRUE(direct.CreateSnapshot().EqualsModel(m));
        const std::string after = Bytes(m);
        EXPECT_TRUE(SameBytes(after, Bytes(direct)));
        EXPECT_FALSE(after == before) << "the gesture changed the mix";
        EXPECT_EQ(test::UndoLabels(m), std::vector<std::string>{row.label});
        ASSERT_TRUE(m.Undo());
        EXPECT_TRUE(SameBytes(Bytes(m), before));
        ASSERT_TRUE(m.Redo());
        EXPECT_TRUE(SameBytes(Bytes(m), after));
    }
}

// The three kinds of mix-cut drag against the model's driver of the same drag, at the same bar.
TEST_F(ClipGestures, MixCutDragsEqualTheModelsDriver) {
    struct Row {
        const char* name;
        int track;
        bool isIn;
        bool classic;
        float bars;  // how far the line is pulled
    };
    for (const Row& row : {Row{"train end", 0, true, false, 3.0f}, Row{"double-drop logic", 2, true, false, -4.0f},
                           Row{"classic logic", 2, true, true, 2.0f}}) {
        SCOPED_TRACE(row.name);
        MixModel direct;
        direct.SetClock(&ui.Clock());
        Train(direct);
        for (const std::int32_t k : {1, 2}) {
            direct.SeedMixCutsIfMissing(k);
        }
        auto g = test::MixCutGesture::Grab(direct, row.track, row.isIn, row.classic);
        ASSERT_TRUE(g.has_value());
        const float line = g->LineTime();
        const float to = test::MixCutGesture::HandleTime(direct, line + row.bars * kClipBar);
        g->Move(std::max(0.0f, to));
        g->Release();

        Settings::SetUseClassicLogic(row.classic);
        MixModel& m = Fresh({}, kClipZoom, std::max(0.0f, line - 40.0f));
        for (const std::int32_t k : {1, 2}) m.SeedMixCutsIfMissing(k);
        ui.Frame();
        const std::string before = Bytes(m);
        const float y = ws->Layout().contentTop[model->GetTrack(row.track)->deckIndex] + 4.0f;
        ui.Drag(ImVec2(X(line), y), ImVec2(X(line + row.bars * kClipBar), y), 3);
        EXPECT_FALSE(ws->IsInteractionActive());
        EXPECT_TRUE(direct.CreateSnapshot().EqualsModel(m));
        const std::string after = Bytes(m);
        EXPECT_TRUE(SameBytes(after, Bytes(direct)));
        EXPECT_FALSE(after == before);
        EXPECT_EQ(test::UndoLabels(m), std::vector<std::string>{"Drag Mix Cut"});
        ASSERT_TRUE(m.Undo());
        EXPECT_TRUE(SameBytes(Bytes(m), before));
        ASSERT_TRUE(m.Redo());
        EXPECT_TRUE(SameBytes(Bytes(m), after));
    }
}

// The modifiers the moved windows assume are stored within the drag's step: an edit that reads
// the list next must find nothing left to store.
TEST_F(ClipGestures, AMixCutDragLeavesNoModifierForTheNextEditToStore) {
    for (const bool classic : {false, true}) {
        for (const float bars : {-4.0f, 2.0f}) {
            SCOPED_TRACE(testing::Message() << "classic " << classic << " bars " << bars);
            Settings::SetUseClassicLogic(classic);
            MixModel& m = Fresh({}, kClipZoom, 390.0f);
            for (const std::int32_t k : {1, 2}) m.SeedMixCutsIfMissing(k);
            ui.Frame();
            const MixCutHitLine* line = nullptr;
            for (const MixCutHitLine& l : ws->mixCutHitLines) {
                if (l.trackIndex == 2 && l.isCutIn) line = &l;
            }
            ASSERT_NE(line, nullptr);
            const ImVec2 at(line->x, line->yTop + 4);
            ui.Drag(at, ImVec2(at.x + bars * kClipBar * kClipZoom, at.y), 3);
            ui.Frame(2);
            ASSERT_EQ(test::UndoLabels(m), std::vector<std::string>{"Drag Mix Cut"});
            EXPECT_TRUE(ReadingTheTransitionsStoresNothing(m));
        }
    }
}

// The same for clip drags: moves of a body and a trim of the last track's edge.
TEST_F(ClipGestures, AClipDragLeavesNoModifierForTheNextEditToStore) {
    struct Row {
        const char* name;
        float scroll;
        int deck;
        float from, to;
    };
    const Row rows[] = {{"body right by 3 bars", 390.0f, 2, 420.0f, 426.0f},
                        {"body left by 2 bars", 390.0f, 2, 420.0f, 416.0f},
                        {"right edge in by 4 bars", 1000.0f, 0, 1040.0f, 1032.0f}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MixModel& m = Fresh({}, kClipZoom, row.scroll);
        ui.Drag(ImVec2(X(row.from), RowY(row.deck)), ImVec2(X(row.to), RowY(row.deck)), 3);
        ui.Frame(2);
        ASSERT_EQ(test::UndoLabels(m), std::vector<std::string>{"Drag"});
        EXPECT_TRUE(ReadingTheTransitionsStoresNothing(m));
    }
}

// A junction dragged past where one piece must stop (its shortest length on the left, the right
// piece's shortest length on the right): the pieces still meet at one point, neither passes the
// other, and their outer edges stay.
TEST_F(ClipGestures, AJunctionDraggedPastAPiecesLimitKeepsThePiecesTogether) {
    for (const float to : {560.0f, 880.0f}) {
        SCOPED_TRACE(testing::Message() << "to " << to);
        MixModel& m = Fresh(SeamTrackThree, 4.0f, 520.0f);
        const std::int32_t leftId = m.GetItemsOfTrack(3)[0]->id;
        const std::int32_t rightId = m.GetItemsOfTrack(3)[1]->id;
        ui.SetModifiers(false, true, false);
        ui.Drag(ImVec2(X(700), RowY(3)), ImVec2(X(to), RowY(3)), 4);
        ui.SetModifiers(false, false, false);
        ui.Frame(2);
        ASSERT_EQ(test::UndoLabels(m), std::vector<std::string>{"Drag"});
        const TrackItem* left = m.FindItemById(leftId);
        const TrackItem* right = m.FindItemById(rightId);
        ASSERT_NE(left, nullptr);
        ASSERT_NE(right, nullptr);
        EXPECT_NEAR(left->startTime + left->length, right->startTime, 1e-3f);
        EXPECT_NEAR(left->startTime, 600.0f, 1e-3f);
        EXPECT_NEAR(right->startTime + right->length, 840.0f, 1e-3f);
        EXPECT_NEAR(m.GetTrack(3)->startTime, 600.0f, 1e-3f);
    }
}

TEST_F(ClipGestures, EscapeDuringADragPutsTheMixBackWithoutAnUndoEntry) {
    MixModel& m = Fresh({}, kClipZoom, 390.0f);
    const std::string before = Bytes(m);
    ui.MoveMouse(ImVec2(X(420), RowY(2)));
    ui.Frame();
    ui.PressMouse();
    ui.Frame();
    ui.MoveMouse(ImVec2(X(431), RowY(2)));
    ui.Frame(2);
    ASSERT_FALSE(Bytes(m) == before) << "the drag is live";
    ASSERT_TRUE(ws->IsInteractionActive());
    ui.KeyDown(GLFW_KEY_ESCAPE);
    ui.Frame();
    EXPECT_TRUE(ws->escapeConsumed);
    ui.KeyUp(GLFW_KEY_ESCAPE);
    ui.ReleaseMouse();
    ui.Frame(2);
    EXPECT_TRUE(SameBytes(Bytes(m), before));
    EXPECT_FALSE(m.CanUndo());
    EXPECT_FALSE(ws->IsInteractionActive());
}

TEST_F(ClipGestures, ClicksWithoutMovementEditNothing) {
    MixModel& m = Fresh({}, kClipZoom, 390.0f);
    const std::string before = Bytes(m);
    const std::uint64_t revision = m.revision;
    // Pressed, moved 3 px (under the 4 px of a live drag) and released.
    ui.Drag(ImVec2(X(420), RowY(2)), ImVec2(X(420) + 3.0f, RowY(2)), 2);
    EXPECT_TRUE(m.IsTrackSelected(2));
    EXPECT_EQ(m.revision, revision);
    EXPECT_FALSE(m.CanUndo());
    EXPECT_TRUE(SameBytes(Bytes(m), before));
    // A double-click opens the track and leaves nothing armed.
    ui.Frame(20);
    ui.DoubleClick(ImVec2(X(420), RowY(2)));
    ASSERT_EQ(itemDoubles.Count(), 1u);
    EXPECT_EQ(std::get<0>(itemDoubles.calls[0]), 2);
    EXPECT_FALSE(ws->IsInteractionActive());
    EXPECT_FALSE(m.CanUndo());
}

TEST_F(ClipGestures, ModifiersAndLogicDecideWhatAPressArms) {
    struct Case {
        const char* name;
        bool classic, ctrl, shift, alt;
        int track;
        float at;  // mix time pressed
        bool armed, eat;
    };
    const Case cases[] = {
        {"plain, double-drop logic, whole track", false, false, false, false, 2, 620, true, false},
        {"classic logic, whole track", true, false, false, false, 2, 620, false, false},
        {"classic logic, free piece", true, false, false, false, 3, 650, true, false},
        {"Ctrl toggles the track", false, true, false, false, 3, 650, false, false},
        {"Shift after an anchor selects a range", false, false, true, false, 3, 650, false, false},
        {"Alt on a free piece eats", false, false, false, true, 3, 650, true, true},
        {"Alt on a whole track does not", false, false, false, true, 2, 620, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings::SetUseClassicLogic(c.classic);
        MixModel& m = Fresh(SplitTrackThree, kClipZoom, 590.0f);
        ws->rangeAnchorTrack = 1;
        ui.SetModifiers(c.ctrl, c.shift, c.alt);
        ui.MoveMouse(ImVec2(X(c.at), RowY(c.track)));
        ui.Frame();
        ui.PressMouse();
        ui.Frame();
        EXPECT_EQ(ws->dragMode == ItemDragMode::Move, c.armed);
        EXPECT_EQ(ws->eatMode, c.eat);
        ui.ReleaseMouse();
        ui.Frame();
        ui.SetModifiers(false, false, false);
        EXPECT_FALSE(m.CanUndo());
        if (c.shift) {
            EXPECT_TRUE(m.IsTrackSelected(1));
            EXPECT_TRUE(m.IsTrackSelected(2));
        }
        if (c.ctrl) EXPECT_TRUE(m.IsTrackSelected(3));
    }
}

TEST_F(ClipGestures, GrabRadiusFollowsZoomAndTheJunctionsMiddleThird) {
    struct Case {
        float zoom;
        float offset;  // px right of track 3's start
        ItemDragMode expected;
    };
    // 10 px/s: a radius of 4 px; 50 px/s and more: 18 px.
    // The end edge of the last track, which no transition shares; the mouse lies on whole pixels,
    // and an edge at exactly the radius is missed.
    for (const Case& c :
         {Case{10, 3, ItemDragMode::TrimRight}, Case{10, 4, ItemDragMode::Move}, Case{50, 17, ItemDragMode::TrimRight},
          Case{50, 18, ItemDragMode::Move}, Case{200, 17, ItemDragMode::TrimRight}}) {
        SCOPED_TRACE(c.zoom);
        SCOPED_TRACE(c.offset);
        Fresh({}, c.zoom, 1040.0f - 1000.0f / c.zoom);
        ui.MoveMouse(ImVec2(X(1040) - c.offset, RowY(0)));
        ui.Frame();
        ui.PressMouse();
        ui.Frame();
        EXPECT_EQ(ws->dragMode, c.expected);
        ui.ReleaseMouse();
        ui.Frame();
    }
    // Two touching pieces at 50 px/s: a radius of 18 px, the junction's within 6 px of the seam.
    const auto seam = [](test::MixBuilder& b, int i) {
        if (i == 3) {
            b.Track({.bpm = kClipBpm,
                     .start = 600,
                     .items = {{.start = 600, .length = 100}, {.start = 700, .length = 140, .offset = 100}}});
        } else {
            b.Track({.bpm = kClipBpm, .start = 200.0f * static_cast<float>(i)});
        }
    };
    for (const Case& c : {Case{50, -10, ItemDragMode::TrimRight}, Case{50, -5, ItemDragMode::Junction},
                          Case{50, 5, ItemDragMode::Junction}, Case{50, 10, ItemDragMode::TrimLeft}}) {
        SCOPED_TRACE(c.offset);
        MixModel& m = Fresh(seam, c.zoom, 690.0f);
        ui.MoveMouse(ImVec2(X(700) + c.offset, RowY(3)));
        ui.Frame();
        ui.PressMouse();
        ui.Frame();
        EXPECT_EQ(ws->dragMode, c.expected);
        // An inner edge opens no trim context in the model.
        EXPECT_FALSE(m.gesture.trimFollowActive);
        ui.ReleaseMouse();
        ui.Frame();
    }
}

// ------------------------------------------------------------------------------ arithmetic

TEST_F(ClipGestures, TrainMovesStopAtThePreviousPlacedTrack) {
    // Right: one bar of transition left with track 1's body (ends 440), and with its clip when
    // that is trimmed to end at 430.
    for (const float clipEnd : {440.0f, 430.0f}) {
        SCOPED_TRACE(clipEnd);
        MixModel& m = Fresh(
            [clipEnd](test::MixBuilder& b, int i) {
                if (i == 1) {
                    b.Track({.bpm = kClipBpm, .start = 200, .items = {{.start = 200, .length = clipEnd - 200}}});
                } else {
                    b.Track({.bpm = kClipBpm, .start = 200.0f * static_cast<float>(i)});
                }
            },
            kClipZoom, 380.0f);
        m.doc.transitionModifiers.clear();
        ui.Drag(ImVec2(X(420), RowY(2)), ImVec2(X(470), RowY(2)), 5);
        EXPECT_LE(m.doc.tracks[2].startTime, clipEnd - kClipBar + 1e-3f);
        EXPECT_GT(m.doc.tracks[2].startTime, 400.0f);
    }
    // Left: never before track 1's visible start.
    MixModel& m = Fresh({}, 4.0f, 150.0f);
    ui.Drag(ImVec2(X(500), RowY(2)), ImVec2(X(100), RowY(2)), 5);
    EXPECT_GE(m.doc.tracks[2].startTime, m.GetTrackVisibleStart(1) - 1e-3f);
}

TEST_F(ClipGestures, AWaitingTrackDoesNotBoundTheDrag) {
    // Track 2 waits for its analysis between track 1 and track 3; its clip lies far right.
    MixModel& m = Fresh(
        [](test::MixBuilder& b, int i) {
            if (i == 2) {
                b.Track({.bpm = 0, .start = 900, .items = {{.start = 900, .length = 10}}});
            } else {
                b.Track({.bpm = kClipBpm,
                         .start = i < 2 ? 200.0f * static_cast<float>(i) : 200.0f * static_cast<float>(i - 1)});
            }
        },
        kClipZoom, 390.0f);
    ASSERT_FALSE(m.doc.tracks[2].IsPlaced());
    const float before = m.doc.tracks[3].startTime;
    ui.Drag(ImVec2(X(420), RowY(3)), ImVec2(X(414), RowY(3)), 3);
    // Left by 3 bars, past the waiting clip's start is no limit; the previous placed track is.
    EXPECT_NEAR(m.doc.tracks[3].startTime, before - 6.0f, 1e-3f);
}

TEST_F(ClipGestures, AGroupStopsAtThePreviousPlacedTrackToo) {
    // Track 2 waits for its analysis, its clip far right; track 3 is a group of two pieces from
    // 400, and track 1's clip may end short of its body (440).
    const auto mix = [](float clipEnd) {
        return [clipEnd](test::MixBuilder& b, int i) {
            if (i == 1) {
                b.Track({.bpm = kClipBpm, .start = 200, .items = {{.start = 200, .length = clipEnd - 200}}});
            } else if (i == 2) {
                b.Track({.bpm = 0, .start = 900, .items = {{.start = 900, .length = 10}}});
            } else if (i == 3) {
                b.Track({.bpm = kClipBpm,
                         .start = 400,
                         .items = {{.start = 400, .length = 100, .groupId = 0},
                                   {.start = 510, .length = 130, .offset = 110, .groupId = 0}}});
            } else {
                b.Track({.bpm = kClipBpm, .start = i == 0 ? 0.0f : 600.0f});
            }
        };
    };
    const auto firstPiece = [](MixModel& m) { return m.GetItemsOfTrack(3)[0]->startTime; };
    // Left by 3 bars: the waiting clip at 900 is no stop.
    MixModel& left = Fresh(mix(440), kClipZoom, 390.0f);
    left.doc.nextGroupId = 1;
    ASSERT_FALSE(left.doc.tracks[2].IsPlaced());
    ui.Drag(ImVec2(X(420), RowY(3)), ImVec2(X(414), RowY(3)), 3);
    ASSERT_EQ(ActiveSelection(left).items.size(), 2u);
    EXPECT_NEAR(firstPiece(left), 394.0f, 1e-3f);
    // Right: one bar of transition stays with track 1's body, and with its clip trimmed short.
    for (const float clipEnd : {440.0f, 430.0f}) {
        SCOPED_TRACE(clipEnd);
        MixModel& m = Fresh(mix(clipEnd), kClipZoom, 390.0f);
        m.doc.nextGroupId = 1;
        m.doc.transitionModifiers.clear();
        ui.Drag(ImVec2(X(420), RowY(3)), ImVec2(X(470), RowY(3)), 5);
        EXPECT_LE(firstPiece(m), clipEnd - kClipBar + 1e-3f);
        EXPECT_GT(firstPiece(m), 410.0f);
    }
}

// A last placed track followed by one still waiting for its place: the release of its rightmost
// piece, alone or in a group, snaps to the master bar as it would with nothing after it.
TEST_F(ClipGestures, AWaitingTrackAfterTheTrainDoesNotStopTheReleaseSnap) {
    const auto mix = [](bool grouped) {
        return [grouped](test::MixBuilder& b, int i) {
            const std::int32_t group = grouped ? 0 : -1;
            if (i == 3) {
                b.Track({.bpm = kClipBpm,
                         .start = 600,
                         .items = {{.start = 600, .length = 100, .groupId = group},
                                   {.start = 720, .length = 120, .offset = 120, .groupId = group}}});
            } else if (i == 4) {
                b.Track({.bpm = 0, .start = -1, .noItems = true});
            } else {
                b.Track({.bpm = kClipBpm, .start = 200.0f * static_cast<float>(i)});
            }
        };
    };
    for (const bool grouped : {false, true}) {
        SCOPED_TRACE(grouped ? "group" : "rightmost piece");
        MixModel& m = Fresh(mix(grouped), kClipZoom, 700.0f);
        m.doc.nextGroupId = 1;
        m.doc.tracks[4].isPositioned = false;
        ui.Frame();
        // Left by 2.35 bars: back to 2 at the release.
        ui.Drag(ImVec2(X(760), RowY(3)), ImVec2(X(755.3f), RowY(3)), 3);
        ui.Frame(2);
        ASSERT_EQ(test::UndoLabels(m), std::vector<std::string>{"Drag"});
        ASSERT_EQ(ActiveSelection(m).items.size(), grouped ? 2u : 1u);
        EXPECT_NEAR(m.GetItemsOfTrack(3)[1]->startTime, 716.0f, 1e-3f);
        EXPECT_NEAR(m.GetItemsOfTrack(3)[0]->startTime, grouped ? 596.0f : 600.0f, 1e-3f);
    }
}

// A selection of the pinned first track and a track in a locked transition: the frames move the
// locked chain alone, and the release lands it on whole bars as it would for its clip alone.
TEST_F(ClipGestures, ALockedChainMovedWithTheFirstTrackSelectedLandsOnTheBars) {
    MixModel& m = Fresh({}, kClipZoom, 190.0f);
    m.ToggleTransitionLock(1);
    m.ClearUndoHistory();
    m.ClearSelection();
    for (const std::int32_t k : {0, 1}) m.SelectTrack(k, true);
    ui.Frame();
    ASSERT_EQ(ActiveSelection(m).items.size(), 2u);
    // Right by 1.65 bars: 2 at the release.
    ui.Drag(ImVec2(X(220), RowY(1)), ImVec2(X(223.3f), RowY(1)), 3);
    ui.Frame(2);
    ASSERT_EQ(test::UndoLabels(m), std::vector<std::string>{"Drag"});
    EXPECT_NEAR(m.doc.tracks[0].startTime, 0.0f, 1e-3f);
    EXPECT_NEAR(m.doc.tracks[1].startTime, 204.0f, 1e-3f);
    EXPECT_NEAR(m.doc.tracks[2].startTime, 404.0f, 1e-3f);
}

// Track 4 starts one bar before track 3's end, so the transition between them leaves the tail
// no room; track 3's rightmost piece (from 625 s) dragged right 3.15 s a frame, twice, then
// snapped back to 631: the transition's end follows the piece, and the tail moves with the piece
// all the way onto the same bars.
TEST_F(ClipGestures, TheTailFollowsARightmostPiecePastTheTransitionsWindow) {
    MixModel& m = Fresh(
        [](test::MixBuilder& b, int i) {
            if (i == 3) {
                TrackInTwo(b, 600, 20, 625);
            } else {
                b.Track({.bpm = kClipBpm, .start = i == 4 ? 838.0f : 200.0f * static_cast<float>(i)});
            }
        },
        kClipZoom, 690.0f);
    ui.Drag(ImVec2(X(700), RowY(3)), ImVec2(X(706.3f), RowY(3)), 2);
    ui.Frame(2);
    ASSERT_EQ(test::UndoLabels(m), std::vector<std::string>{"Drag"});
    ASSERT_EQ(ActiveSelection(m).items.size(), 1u);
    EXPECT_NEAR(m.GetItemsOfTrack(3)[1]->startTime, 631.0f, 1e-3f);
    EXPECT_NEAR(m.doc.tracks[4].startTime, 844.0f, 1e-3f);
}

// A rightmost piece lying over the left one (from 651.5 s, the left one ends at 700) leaps past
// it at the first frame, 24.25 bars: the release snap picks the bar it can reach (701.5, not
// 699.5 behind the left piece), so the tail that came along lands on whole bars.
TEST_F(ClipGestures, ARightmostPieceStoppedByItsNeighbourTakesTheTailOntoTheBars) {
    MixModel& m = Fresh([](test::MixBuilder& b, int i) { TrackThreeInTwo(b, i, 651.5f); }, kClipZoom, 690.0f);
    ui.Drag(ImVec2(X(705), RowY(3)), ImVec2(X(705.5f), RowY(3)), 1);
    ui.Frame(2);
    ASSERT_EQ(test::UndoLabels(m), std::vector<std::string>{"Drag"});
    EXPECT_NEAR(m.GetItemsOfTrack(3)[1]->startTime, 701.5f, 1e-3f);
    EXPECT_NEAR(m.doc.tracks[4].startTime, 850.0f, 1e-3f);
}

// A group of the split first track's rightmost piece and track 1's clip, dragged right 1.3
// bars and snapped back to one: the tail behind comes along, and the first track's left piece,
// left out of the group, stays at 0 with the master bars it carries (its start's window bounds
// no snap of the group).
TEST_F(ClipGestures, AGroupLeavesTheUnselectedPiecesOfItsEdgeTrack) {
    MixModel& m = Fresh(
        [](test::MixBuilder& b, int i) {
            if (i == 0) {
                TrackInTwo(b, 0, 100, 110);
            } else {
                b.Track({.bpm = kClipBpm, .start = 200.0f * static_cast<float>(i)});
            }
        },
        kClipZoom, 190.0f);
    m.SelectItem(m.GetItemsOfTrack(0)[1]->id);
    m.ToggleItemSelection(m.GetFirstItemOfTrack(1)->id);
    m.ClearUndoHistory();
    ui.Frame();
    ui.Drag(ImVec2(X(250), RowY(1)), ImVec2(X(252.6f), RowY(1)), 2);
    ui.Frame(2);
    ASSERT_EQ(test::UndoLabels(m), std::vector<std::string>{"Drag"});
    ASSERT_EQ(ActiveSelection(m).items.size(), 2u);
    EXPECT_EQ(m.GetItemsOfTrack(0)[0]->startTime, 0.0f);
    EXPECT_EQ(m.doc.tracks[0].startTime, 0.0f);
    EXPECT_NEAR(m.GetItemsOfTrack(0)[1]->startTime, 112.0f, 1e-3f);
    EXPECT_NEAR(m.doc.tracks[1].startTime, 202.0f, 1e-3f);
    EXPECT_NEAR(m.doc.tracks[4].startTime, 802.0f, 1e-3f);
}

TEST_F(ClipGestures, ReleaseSnapsToTheMasterBarAndUnanalysedTracksByWholeBars) {
    struct Case {
        float move;      // bars the mouse moves
        float expected;  // bars the track lands from its press
    };
    for (const Case& c : {Case{2.4f, 2.0f}, Case{2.5f, 3.0f}, Case{-1.4f, -1.0f}}) {
        SCOPED_TRACE(c.move);
        MixModel& m = Fresh({}, kClipZoom, 390.0f);
        Settings::SetUseClassicLogic(false);
        // A body-edited left neighbour keeps the double-drop refit out of the arithmetic.
        m.MarkBodyUserEdited(1);
        ui.Drag(ImVec2(X(420), RowY(2)), ImVec2(X(420 + c.move * kClipBar), RowY(2)), 3);
        EXPECT_NEAR(m.doc.tracks[2].startTime, 400.0f + c.expected * kClipBar, 1e-3f);
        EXPECT_NEAR(m.doc.tracks[3].startTime, 600.0f + c.expected * kClipBar, 1e-3f) << "the tail follows";
    }
}

TEST_F(ClipGestures, MagneticCloseTable) {
    // Piece A [600, 700) of track 3 dragged by 1 bar; piece B's start decides.
    struct Case {
        float bStart;
        float expectedA;
    };
    for (const Case& c : {Case{703.5f, 603.5f}, Case{702.0f, 602.0f}, Case{705.0f, 602.0f}}) {
        SCOPED_TRACE(c.bStart);
        MixModel& m = Fresh(
            [&c](test::MixBuilder& b, int i) {
                if (i == 3) {
                    b.Track({.bpm = kClipBpm,
                             .start = 600,
                             .items = {{.start = 600, .length = 100},
                                       {.start = c.bStart, .length = 840 - c.bStart, .offset = c.bStart - 600}}});
                } else {
                    b.Track({.bpm = kClipBpm, .start = 200.0f * static_cast<float>(i)});
                }
            },
            kClipZoom, 590.0f);
        const std::int32_t a = m.GetItemsOfTrack(3)[0]->id;
        ui.Drag(ImVec2(X(650), RowY(3)), ImVec2(X(652), RowY(3)), 1);
        EXPECT_NEAR(m.FindItemById(a)->startTime, c.expectedA, 1e-3f);
    }
}

TEST_F(ClipGestures, AGroupWithAGapBetweenItsTracksDoesNotMove) {
    MixModel& m = Fresh({}, 4.0f, 350.0f);
    m.SelectTrack(2, false);
    m.SelectTrack(4, true);
    ASSERT_EQ(ActiveSelection(m).items.size(), 2u);
    ASSERT_TRUE(IsSelectionNonContiguous(m));
    const std::string before = Bytes(m);
    ui.Drag(ImVec2(X(500), RowY(2)), ImVec2(X(520), RowY(2)), 4);
    EXPECT_TRUE(SameBytes(Bytes(m), before));
    EXPECT_FALSE(m.CanUndo());
    // The drag went live: the selection does not collapse to the pressed clip as after a click.
    EXPECT_EQ(ActiveSelection(m).items.size(), 2u);
}

TEST_F(ClipGestures, CutsSeededOnlyForTheDragAreUnsetAgain) {
    // A free piece of track 3 moved: the cuts of tracks 2 and 3 are seeded at the press; track 3's
    // body is edited by the move and keeps them, track 2 only lent them.
    MixModel& m = Fresh(SplitTrackThree, kClipZoom, 590.0f);
    ASSERT_FALSE(IsFiniteTime(m.doc.tracks[2].cutOutTrackTime));
    ui.Drag(ImVec2(X(650), RowY(3)), ImVec2(X(654), RowY(3)), 2);
    ASSERT_TRUE(m.CanUndo());
    EXPECT_FALSE(m.doc.tracks[2].bodyUserEdited);
    EXPECT_FALSE(IsFiniteTime(m.doc.tracks[2].cutInTrackTime));
    EXPECT_FALSE(IsFiniteTime(m.doc.tracks[2].cutOutTrackTime));
    EXPECT_TRUE(m.doc.tracks[3].bodyUserEdited);
    EXPECT_TRUE(IsFiniteTime(m.doc.tracks[3].cutInTrackTime));
}

TEST_F(ClipGestures, InteractionIsActiveExactlyWhileAGestureRuns) {
    struct Case {
        const char* name;
        std::function<ImVec2(ClipGestures&)> where;
        std::function<void(MixModel&)> prepare;
        bool active;
        float scroll = 590.0f;
    };
    const auto transitionHeader = [](ClipGestures& f) {
        const MixTransition& t = std::as_const(*f.model).GetTransitions()[2];
        return ImVec2(f.X((t.startTime + t.endTime) / 2), f.ws->Layout().deckTop[2] + 9);
    };
    const Case cases[] = {
        {"clip body", [](ClipGestures& f) { return ImVec2(f.X(650), f.RowY(3)); }, {}, true},
        {"clip edge", [](ClipGestures& f) { return ImVec2(f.X(720) + 1, f.RowY(3)); }, {}, true, 690.0f},
        {"mix-cut line",
         [](ClipGestures& f) {
             for (const MixCutHitLine& l : f.ws->mixCutHitLines) {
                 if (l.trackIndex == 3 && l.isCutIn) return ImVec2(l.x, l.yTop + 4);
             }
             return ImVec2(-1, -1);
         },
         [](MixModel& m) {
             m.SeedMixCutsIfMissing(2);
             m.SeedMixCutsIfMissing(3);
         },
         true},
        {"transition header", transitionHeader, {}, true},
        {"locked transition header", transitionHeader, [](MixModel& m) { m.ToggleTransitionLock(2); }, false},
        {"empty lane", [](ClipGestures& f) { return ImVec2(f.X(705), f.RowY(3)); }, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixModel& m = Fresh(SplitTrackThree, kClipZoom, c.scroll);
        if (c.prepare) c.prepare(m);
        ui.Frame(2);
        EXPECT_FALSE(ws->IsInteractionActive());
        const ImVec2 at = c.where(*this);
        ASSERT_GE(at.x, 0.0f);
        ui.MoveMouse(at);
        ui.Frame();
        ui.PressMouse();
        ui.Frame(2);
        EXPECT_EQ(ws->IsInteractionActive(), c.active);
        ui.ReleaseMouse();
        ui.Frame();
        EXPECT_FALSE(ws->IsInteractionActive());
        // Reset from outside (a project being opened) while armed and while running: no gesture
        // leaves the model's drag checkpoint open for the next one to measure against.
        for (const float move : {0.0f, 48.0f}) {
            SCOPED_TRACE(move);
            ui.Frame(20);
            ui.MoveMouse(at);
            ui.Frame();
            ui.PressMouse();
            ui.Frame();
            ui.MoveMouse(ImVec2(at.x + move, at.y));
            ui.Frame(2);
            ws->ResetInteractionState();
            EXPECT_FALSE(ws->IsInteractionActive());
            EXPECT_FALSE(m.undoManager->DragActive());
            EXPECT_FALSE(m.gesture.isInteractiveDrag);
            ui.ReleaseMouse();
            ui.Frame();
            EXPECT_FALSE(m.undoManager->DragActive());
        }
    }
}

TEST_F(ClipGestures, AnEatDragKeepsTheTransitionsOfItsTrack) {
    MixModel& m = Fresh(SplitTrackThree, 4.0f, 560.0f);
    const auto windows = [&m] {
        std::vector<MixTransition> out;
        for (const MixTransition& t : std::as_const(m).GetTransitions()) {
            if (t.fromIndex == 3 || t.toIndex == 3) out.push_back(t);
        }
        return out;
    };
    const std::vector<MixTransition> before = windows();
    ASSERT_EQ(before.size(), 2u);
    const std::int32_t a = m.GetItemsOfTrack(3)[0]->id;
    ui.SetModifiers(false, false, true);
    ui.MoveMouse(ImVec2(X(650), RowY(3)));
    ui.Frame();
    ui.PressMouse();
    ui.Frame();
    ASSERT_TRUE(ws->eatMode);
    // Into the middle of the right piece, which is cut in two around it.
    ui.MoveMouse(ImVec2(X(650 + 130), RowY(3)));
    ui.Frame(3);
    ui.Screenshot("workspace_clip_eat_drag");
    ui.ReleaseMouse();
    ui.Frame();
    ui.SetModifiers(false, false, false);
    EXPECT_NEAR(m.FindItemById(a)->startTime, 730.0f, 1e-3f);
    EXPECT_EQ(m.GetItemCountOnTrack(3), 3);
    const std::vector<MixTransition> after = windows();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t k = 0; k < after.size(); ++k) {
        EXPECT_NEAR(after[k].startTime, before[k].startTime, 0.05f);
        EXPECT_NEAR(after[k].endTime, before[k].endTime, 0.05f);
    }
    EXPECT_EQ(test::UndoLabels(m), std::vector<std::string>{"Drag"});
}

TEST_F(ClipGestures, AnEatDragOfTheEdgePieceTakesTheTailAlong) {
    // Alt on the right piece of track 3 (the one coupled to track 4), pulled 5 bars left into the
    // left piece: the tail follows the change of the track's visible end.
    MixModel& m = Fresh(
        [](test::MixBuilder& b, int i) {
            if (i == 3) {
                b.Track({.bpm = kClipBpm, .start = 600, .items = {{.start = 600, .length = 100},
                                                                  {.start = 720, .length = 120, .offset = 120}}});
            } else {
                b.Track({.bpm = kClipBpm, .start = 200.0f * static_cast<float>(i)});
            }
        },
        4.0f, 560.0f);
    const float endBefore = m.GetTrackVisibleEnd(3);
    const float tailBefore = m.doc.tracks[4].startTime;
    ui.SetModifiers(false, false, true);
    ui.Drag(ImVec2(X(780), RowY(3)), ImVec2(X(770), RowY(3)), 2);
    ui.SetModifiers(false, false, false);
    const float moved = m.GetTrackVisibleEnd(3) - endBefore;
    EXPECT_NEAR(moved, -10.0f, 1e-3f);
    EXPECT_NEAR(m.doc.tracks[4].startTime - tailBefore, moved, 1e-3f);
    EXPECT_EQ(test::UndoLabels(m), std::vector<std::string>{"Drag"});
}

// Drags that once left the mix with a new broken invariant: a track of a locked pair whose two
// tracks have a waiting track between them (the pair's overlap), and a piece of the first track,
// which carries the master grid (the other tracks' grid phase).
TEST_F(ClipGestures, DragsLeaveNoNewInvariantViolation) {
    struct Case {
        const char* name;
        std::function<void(test::MixBuilder&, int)> mix;
        std::function<void(MixModel&)> setup;
        float scroll;
        int deck;
        float from;
        float to;
        std::function<void(MixModel&, const std::vector<float>&)> check;
        float zoom = kClipZoom;
    };
    const std::vector<Case> cases = {
        {"locked pair across a waiting track",
         [](test::MixBuilder& b, int i) {
             if (i == 2) {
                 b.Track({.bpm = 0, .start = 900, .items = {{.start = 900, .length = 10}}});
             } else {
                 b.Track({.bpm = kClipBpm, .start = 200.0f * static_cast<float>(i < 2 ? i : i - 1)});
             }
         },
         [](MixModel& m) {
             TransitionModifier mod;
             mod.isLocked = true;
             mod.lockedOverlap = 400.0f - 440.0f;
             m.SetTransitionModifier({m.doc.tracks[1].trackId, m.doc.tracks[3].trackId}, mod);
             m.InvalidateTransitions();
         },
         390.0f, 3, 420.0f, 414.0f,
         [](MixModel& m, const std::vector<float>& starts) {
             EXPECT_NE(m.doc.tracks[3].startTime, starts[3]);
             EXPECT_NEAR(m.doc.tracks[1].startTime - starts[1], m.doc.tracks[3].startTime - starts[3], 1e-3f)
                 << "the pair moves as one";
         }},
        {"piece of the first track",
         [](test::MixBuilder& b, int i) {
             if (i == 0) {
                 b.Track({.bpm = kClipBpm, .start = 0, .items = {{.start = 0, .length = 100},
                                                                 {.start = 110, .length = 130, .offset = 110}}});
             } else {
                 b.Track({.bpm = kClipBpm, .start = 200.0f * static_cast<float>(i)});
             }
         },
         [](MixModel&) {}, 0.0f, 0, 50.0f, 51.2f,
         [](MixModel& m, const std::vector<float>&) {
             EXPECT_NEAR(m.GetItemsOfTrack(0)[0]->startTime, kClipBar, 1e-3f) << "0.6 bar rounds to the next bar";
         }},
        // The group's clips move first: the tail behind them is bounded by where they were, not
        // by where they went, and keeps its place on the master grid behind the track.
        {"grouped split track dragged left by more than half its distance to the previous start in a frame",
         [](test::MixBuilder& b, int i) {
             if (i == 1) {
                 b.Track({.bpm = kClipBpm,
                          .start = 200,
                          .items = {{.start = 200, .length = 100, .groupId = 0},
                                    {.start = 310, .length = 130, .offset = 110, .groupId = 0}}});
             } else {
                 b.Track({.bpm = kClipBpm, .start = 200.0f * static_cast<float>(i)});
             }
         },
         [](MixModel& m) { m.doc.nextGroupId = 1; }, 0.0f, 1, 250.0f, 90.0f,
         [](MixModel& m, const std::vector<float>& starts) {
             EXPECT_LT(m.doc.tracks[1].startTime - starts[1], -150.0f);
             EXPECT_NEAR(m.doc.tracks[2].startTime - starts[2], m.doc.tracks[1].startTime - starts[1], 1e-3f)
                 << "the tail moves with the group";
         },
         4.0f},
        // The stored out-cut counts from the track's start, which the first piece holds; the last
        // piece carries the junction and the tail along.
        {"last piece of a body-edited split track",
         [](test::MixBuilder& b, int i) {
             if (i == 1) {
                 b.Track({.bpm = kClipBpm,
                          .start = 200,
                          .items = {{.start = 200, .length = 100}, {.start = 310, .length = 130, .offset = 110}}});
             } else if (i == 2) {
                 b.Track({.bpm = kClipBpm, .start = 400, .sections = test::DropSections({40, 160}, 8)});
             } else {
                 b.Track({.bpm = kClipBpm, .start = 200.0f * static_cast<float>(i)});
             }
         },
         [](MixModel& m) {
             MixTrack& t = m.doc.tracks[1];
             t.bodyUserEdited = true;
             t.cutInTrackTime = 16.0f;
             t.cutOutTrackTime = (440.0f - 200.0f) / kClipBar;  // on track 2's first drop
             m.InvalidateTransitions();
             ASSERT_TRUE(m.FindDoubleDrop(1, 2, true).found);
             ASSERT_TRUE(m.ValidateJunctions().empty());
         },
         330.0f, 1, 380.0f, 376.0f,
         [](MixModel& m, const std::vector<float>& starts) {
             EXPECT_NEAR(m.doc.tracks[2].startTime - starts[2], -2.0f * kClipBar, 1e-3f);
             EXPECT_TRUE(m.ValidateJunctions().empty()) << "the out-cut follows the junction";
         }},
        // The first piece dragged clear of the previous track breaks the train; the edit guard's
        // heal moves the track back, and the in-cut the release kept on the previous track's
        // line stays there.
        {"first piece of a body-edited split track dragged clear of the previous track",
         [](test::MixBuilder& b, int i) {
             if (i == 0) {
                 b.Track({.bpm = kClipBpm, .start = 0, .sections = test::DropSections({60, 220}, 8)});
             } else if (i == 1) {
                 b.Track({.bpm = kClipBpm,
                          .start = 200,
                          .sections = test::DropSections({20, 150}, 8),
                          .items = {{.start = 200, .length = 30}, {.start = 300, .length = 140, .offset = 100}}});
             } else {
                 b.Track({.bpm = kClipBpm, .start = 200.0f * static_cast<float>(i)});
             }
         },
         [](MixModel& m) {
             MixTrack& t = m.doc.tracks[1];
             t.bodyUserEdited = true;
             t.cutInTrackTime = (220.0f - 200.0f) / kClipBar;  // on track 0's second drop
             t.cutOutTrackTime = 100.0f;
             m.InvalidateTransitions();
             ASSERT_TRUE(m.FindDoubleDrop(0, 1, true).found);
             ASSERT_TRUE(m.ValidateJunctions().empty());
         },
         150.0f, 1, 215.0f, 275.0f,
         [](MixModel& m, const std::vector<float>&) {
             EXPECT_EQ(m.editsRepairedByGuard, 1u);
             EXPECT_TRUE(m.ValidateJunctions().empty()) << "the in-cut stays on its junction";
         },
         8.0f},
        // The dragged track's in-cut, photographed on its own computed drop, cannot take the line
        // of the previous track's drop, which now lies well before its audio: the previous track
        // takes the dragged track's line and its body becomes edited.
        // A track waiting for its analysis between them leaves the refit no partner.
        {"track dragged clear of the previous track's drop",
         [](test::MixBuilder& b, int i) {
             if (i == 0) {
                 b.Track({.bpm = kClipBpm, .start = 0, .sections = test::DropSections({60, 180}, 8)});
             } else if (i == 1) {
                 b.Track({.bpm = 0, .start = 900, .items = {{.start = 900, .length = 10}}});
             } else {
                 b.Track({.bpm = kClipBpm, .start = 200.0f * static_cast<float>(i - 1)});
             }
         },
         [](MixModel& m) { ASSERT_FALSE(m.doc.tracks[1].IsPlaced()); }, 280.0f, 2, 300.0f, 336.0f,
         [](MixModel& m, const std::vector<float>& starts) {
             EXPECT_NEAR(m.doc.tracks[2].startTime - starts[2], 36.0f, 1e-3f);
             EXPECT_TRUE(m.doc.tracks[0].bodyUserEdited);
             EXPECT_TRUE(m.ValidateJunctions().empty()) << "the junction's cuts meet";
         }},
        // The release's refit gives the left partner the dragged track's line and marks its body
        // as edited; its in-cut, photographed at the press on its own computed drop, takes the
        // line of the track before it.
        {"track whose left partner the refit marks as edited",
         [](test::MixBuilder& b, int i) {
             if (i == 0) {
                 b.Track({.bpm = kClipBpm, .start = 0, .sections = test::DropSections({60, 220}, 8)});
             } else if (i == 2) {
                 b.Track({.bpm = kClipBpm, .start = 400, .sections = test::DropSections({40, 160}, 8)});
             } else {
                 b.Track({.bpm = kClipBpm, .start = 200.0f * static_cast<float>(i)});
             }
         },
         [](MixModel& m) { ASSERT_FALSE(m.doc.tracks[1].bodyUserEdited); }, 380.0f, 2, 420.0f, 426.0f,
         [](MixModel& m, const std::vector<float>&) {
             EXPECT_TRUE(m.doc.tracks[1].bodyUserEdited);
             EXPECT_TRUE(m.ValidateJunctions().empty()) << "track 1's cuts meet both neighbours";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixModel& m = Fresh(c.mix, c.zoom, c.scroll);
        c.setup(m);
        ui.Frame();
        const std::set<test::ViolationKey> before = test::edit_harness_detail::BlockingViolations(m);
        std::vector<float> starts;
        for (const MixTrack& t : m.doc.tracks) starts.push_back(t.startTime);
        ui.Drag(ImVec2(X(c.from), RowY(c.deck)), ImVec2(X(c.to), RowY(c.deck)), 3);
        ASSERT_EQ(test::UndoLabels(m), std::vector<std::string>{"Drag"});
        for (const test::ViolationKey& v : test::edit_harness_detail::BlockingViolations(m)) {
            EXPECT_EQ(before.count(v), 1u) << "new violation of kind " << std::get<0>(v);
        }
        c.check(m, starts);
    }
}

TEST_F(ClipGestures, ScreenshotOfATrackDrag) {
    Fresh({}, kClipZoom, 390.0f);
    ui.MoveMouse(ImVec2(X(420), RowY(2)));
    ui.Frame();
    ui.PressMouse();
    ui.Frame();
    ui.MoveMouse(ImVec2(X(427), RowY(2)));
    ui.Frame(3);
    EXPECT_FALSE(ui.Screenshot("workspace_clip_drag").empty());
    ui.ReleaseMouse();
    ui.Frame();
}

// The engine's state as the coordinator left it after a gesture, against a fresh build of the
// final model: the same clips, track places, envelopes and durations.
::testing::AssertionResult SameRuntime(const AudioRuntimeState& a, const AudioRuntimeState& b) {
    if (a.items.size() != b.items.size() || a.tracks.size() != b.tracks.size()) {
        return ::testing::AssertionFailure() << "sizes differ";
    }
    for (std::size_t k = 0; k < a.items.size(); ++k) {
        const RuntimeItem& x = a.items[k];
        const RuntimeItem& y = b.items[k];
        if (x.itemId != y.itemId || x.trackId != y.trackId || x.startTime != y.startTime || x.length != y.length ||
            x.offsetInTrack != y.offsetInTrack || x.muted != y.muted) {
            return ::testing::AssertionFailure() << "item " << x.itemId << " differs";
        }
    }
    for (std::size_t k = 0; k < a.tracks.size(); ++k) {
        const TrackRuntime& x = a.tracks[k];
        const TrackRuntime& y = b.tracks[k];
        if (x.trackId != y.trackId || x.startTime != y.startTime || x.deckIndex != y.deckIndex ||
            x.gainDb != y.gainDb) {
            return ::testing::AssertionFailure() << "track " << x.trackId << " differs";
        }
        const auto& p = x.volumeEnvelope.points();
        const auto& q = y.volumeEnvelope.points();
        if (p.size() != q.size()) return ::testing::AssertionFailure() << "track " << x.trackId << " volume differs";
        for (std::size_t i = 0; i < p.size(); ++i) {
            if (p[i].time != q[i].time || p[i].value != q[i].value) {
                return ::testing::AssertionFailure() << "track " << x.trackId << " volume point " << i << " differs";
            }
        }
    }
    if (a.totalDuration != b.totalDuration) return ::testing::AssertionFailure() << "durations differ";
    return ::testing::AssertionSuccess();
}

TEST_F(ClipGestures, TheEngineEndsWhereAFreshBuildOfTheMixWould) {
    struct Case {
        const char* name;
        float scroll;
        std::function<void(ClipGestures&)> gesture;
    };
    const Case cases[] = {
        {"track drag", 390.0f,
         [](ClipGestures& f) { f.ui.Drag(ImVec2(f.X(420), f.RowY(2)), ImVec2(f.X(427), f.RowY(2)), 4); }},
        {"edge trim", 1000.0f,
         [](ClipGestures& f) { f.ui.Drag(ImVec2(f.X(1040), f.RowY(0)), ImVec2(f.X(1030), f.RowY(0)), 3); }},
        {"transition header", 390.0f,
         [](ClipGestures& f) {
             const MixTransition& t = std::as_const(*f.model).GetTransitions()[1];
             const ImVec2 at(f.X(t.startTime) + 40, f.ws->Layout().deckTop[1] + 9);
             f.ui.Drag(at, ImVec2(at.x + 64, at.y), 3);
         }},
        {"mix-cut line", 390.0f,
         [](ClipGestures& f) {
             for (const MixCutHitLine& l : f.ws->mixCutHitLines) {
                 if (l.trackIndex == 2 && l.isCutIn) {
                     f.ui.Drag(ImVec2(l.x, l.yTop + 4), ImVec2(l.x - 64, l.yTop + 4), 3);
                     return;
                 }
             }
             ADD_FAILURE() << "no cut-in line of track 2";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixModel& m = Fresh({}, kClipZoom, c.scroll);
        for (const std::int32_t k : {1, 2}) m.SeedMixCutsIfMissing(k);
        auto channels = std::make_unique<AudioChannels>();
        auto engine = std::make_unique<AudioEngine>();
        engine->AttachChannels(channels.get());
        AppPlaybackCoordinator coord(&m, engine.get(), channels.get());
        m.changeListeners.push_back([&coord, &m] { coord.OnModelChanged(m); });
        AudioEngineTestAccess::SetInitialized(*engine, true);
        const auto apply = [&] {
            while (engine->DrainCommands() > 0) {
            }
            coord.PumpEvents();
        };
        coord.FullAudioRebuild(m, kRebuildStartupInit);
        apply();
        ui.Frame(2);
        const std::string before = Bytes(m);
        c.gesture(*this);
        apply();
        ASSERT_FALSE(Bytes(m) == before) << "the gesture changed the mix";
        EXPECT_TRUE(SameRuntime(engine->runtimeState(), coord.BuildRuntimeState(m, true)));
        m.changeListeners.clear();
    }
}

TEST_F(ClipGestures, TheFirstTrackStaysPinnedAndUnanalysedTracksMoveByWholeBars) {
    MixModel& m = Fresh({}, kClipZoom, 0.0f);
    ui.Drag(ImVec2(X(40), RowY(0)), ImVec2(X(45), RowY(0)), 3);
    EXPECT_FLOAT_EQ(m.doc.tracks[0].startTime, 0.0f);
    EXPECT_FLOAT_EQ(m.GetFirstItemOfTrack(0)->startTime, 0.0f);
    // The last track without an analysed tempo, its clip 0.3 s off the bar grid: moved 2.4 bars
    // it lands 2 bars from where it was pressed, not on the grid.
    MixModel& u = Fresh(
        [](test::MixBuilder& b, int i) {
            if (i == 4) {
                b.Track({.bpm = 0, .start = 800.3f, .items = {{.start = 800.3f, .length = 200}}});
            } else {
                b.Track({.bpm = kClipBpm, .start = 200.0f * static_cast<float>(i)});
            }
        },
        kClipZoom, 790.0f);
    const std::int32_t id = u.GetFirstItemOfTrack(4)->id;
    ui.Drag(ImVec2(X(830), RowY(0)), ImVec2(X(830) + 2.4f * kClipBar * kClipZoom, RowY(0)), 3);
    EXPECT_NEAR(u.FindItemById(id)->startTime, 800.3f + 2 * kClipBar, 1e-3f);
}

TEST_F(ClipGestures, TheReleasePrunesSelectedNodesLeftOutsideTheClips) {
    MixModel& m = Fresh(
        [](test::MixBuilder& b, int i) {
            b.Track({.bpm = kClipBpm, .start = 200.0f * static_cast<float>(i), .volume = {{100, 0.5f}, {235, 0.4f}}});
        },
        kClipZoom, 1000.0f);
    ws->selectedNodes.insert({4, 0, 0, 100, 0.5f});
    ws->selectedNodes.insert({4, 0, 1, 235, 0.4f});
    ws->selectedNodes.insert({4, 0, 7, 0, 0.5f});  // no such node: it stays
    // The end of track 4 trimmed from 1040 to 1030: the node at 1035 falls outside its clip.
    ui.SetModifiers(false, true, false);
    ui.Drag(ImVec2(X(1040), RowY(0)), ImVec2(X(1030), RowY(0)), 3);
    ui.SetModifiers(false, false, false);
    ASSERT_NEAR(m.GetFirstItemOfTrack(4)->startTime + m.GetFirstItemOfTrack(4)->length, 1030.0f, 1e-3f);
    EXPECT_EQ(ws->selectedNodes.size(), 2u);
    EXPECT_EQ(ws->selectedNodes.count({4, 0, 1, 0, 0}), 0u);
}

TEST(DragArithmetic, SnapDeltaToBarsWithin) {
    struct Case {
        float a, lo, hi, expected;
    };
    for (const Case& c :
         {Case{5.0f, 0.0f, 3.0f, 3.0f},                                   // down by whole bars: 5 → 3
          Case{4.5f, 0.0f, 3.0f, 2.5f},                                   // 4.5 - 2
          Case{-3.0f, -1.0f, 4.0f, -1.0f},                                // up by 2 bars to -1
          Case{-2.5f, -1.0f, 4.0f, -0.5f}, Case{1.0f, 2.0f, 1.0f, 2.0f},  // an inverted window is its low end
          Case{1.0f, 0.0f, 0.5f, 0.5f}}) {                                // no whole bar fits: clamped
        EXPECT_FLOAT_EQ(SnapDeltaToBarsWithin(c.a, c.lo, c.hi, 2.0f), c.expected)
            << c.a << " in " << c.lo << ".." << c.hi;
    }
}

}  // namespace
}  // namespace qrtn
