// The mix edits of the panels, the menu and the keys in the interface harness, against a real
// model, a drawn workspace and a real coordinator and engine on the silent output: what paste
// takes after each kind of copy, duplicate across decks, deck mute and solo, undo with the
// automation-node selection, reset, rollback and the double drop; then the keys and the menu
// entries reaching their edits.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/MainMenuBar.h"
#include "app/MixEditCallbacks.h"
#include "app/MixEditWiring.h"
#include "app/ShellHotkeys.h"
#include "audio/engine/AppPlaybackCoordinator.h"
#include "audio/engine/AudioChannels.h"
#include "audio/engine/AudioEngine.h"
#include "library/DbTrack.h"
#include "library/DeleteTrackFlow.h"
#include "model/MixModel.h"
#include "support/EnglishTexts.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/ScriptedMessageBox.h"
#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "support/UndoLabels.h"
#include "ui/beatgrid/BeatGridEditor.h"
#include "ui/common/Hotkeys.h"
#include "ui/library/ImGuiLibraryPanel.h"
#include "ui/workspace/ImGuiWorkspace.h"

namespace qrtn {
namespace {

// Sums all four lanes over all tracks, so a node added to any lane shows up as a difference
// between two calls. The paste test relies on that and need not know which lane received the node.
std::size_t MixNodeCount(const MixModel& mix) {
    std::size_t n = 0;
    for (const MixTrack& t : mix.doc.tracks) {
        const TrackAutomation& a = t.automation;
        n += a.volume.nodes.size() + a.lowEQ.nodes.size() + a.midEQ.nodes.size() + a.highEQ.nodes.size();
    }
    return n;
}

// Looks up a clip by its track and its start, with a tolerance of 0.001 for rounded times, and
// gives null when there is none. The result points into the mix's own items, so the callers read
// it at once and look it up again after an edit.
const TrackItem* ClipStartingAt(const MixModel& mix, std::int32_t track, float start) {
    for (const TrackItem& item : mix.doc.items)
        if (item.trackIndex == track && std::fabs(item.startTime - start) < 1e-3f) return &item;
    return nullptr;
}

// The objects that hold pointers into others are declared after them, so they are destroyed first:
// the edits go before the workspace, the coordinator, the engine and the model they work on. A new
// member that the edits point at belongs above them.
class MixEditCommands : public test::TempHomeTest {
protected:
    void SetUp() override {
        // The skip leaves the rest of the setup undone, but TearDown still runs, so TearDown may
        // not touch the members that are created below.
        if (!ui.Ready()) GTEST_SKIP() << "no display";
        english = std::make_unique<test::EnglishTexts>();
        // Tracks 0 and 1 (decks 0 and 1) hold two clips each, track 2 one.
        test::MixBuilder(mix)
            .MasterBpm(174.0f)
            .Track({.start = 0,
                    .items = {{.start = 0, .length = 50}, {.start = 60, .length = 180, .offset = 60}},
                    .volume = {{10, 0.5f}, {30, 0.6f}, {120, 0.7f}}})
            .Track({.start = 200, .items = {{.start = 200, .length = 50}, {.start = 260, .length = 180, .offset = 60}}})
            .Track({.start = 400});
        // Empties the history after the mix is built, so the tests can compare the undo labels
        // with exact lists and can undo back to this starting mix.
        mix.ClearUndoHistory();
        engine.AttachChannels(channels.get());
        ASSERT_TRUE(engine.InitializeSilent(44100, 512));
        coordinator = std::make_unique<AppPlaybackCoordinator>(&mix, &engine, channels.get());
        // This rebuild comes before the edits of each test, so the tests read rebuildCount() first
        // and compare the difference, not the absolute number.
        ASSERT_TRUE(coordinator->FullAudioRebuild(mix, kRebuildStartupInit));
        ws = std::make_unique<ImGuiWorkspace>(&mix, &engine);
        library = std::make_unique<ImGuiLibraryPanel>(&mix);
        deps.mix = &mix;
        deps.engine = &engine;
        deps.coordinator = coordinator.get();
        deps.flow = &flow;
        deps.workspace = ws.get();
        deps.editor = &shownEditor;
        deps.library = library.get();
        deps.box = &box;
        // Reads the member at each call, so a test can switch the busy state after the edits have
        // been created.
        deps.renderInPlaceBusy = [this] { return renderBusy; };
        deps.frameNumber = [this] { return ui.FrameCount(); };
        // Created once the fields of deps are filled in. The paste test builds further instances
        // from the same deps to get a fresh clipboard kind.
        edits = std::make_unique<MixEditCallbacks>(deps);
        // Counts the model's notifications, which lets a test show that an edit without effect
        // stays silent.
        mix.changeListeners.push_back([this] { ++changes; });
        ui.SetContent([this] {
            // The window is pinned to a fixed place and size, so the screen positions that Hover
            // computes from the workspace's layout land on the drawn decks.
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1200, 600));
            ImGui::Begin("WorkspaceArea", nullptr, ImGuiWindowFlags_NoDecoration);
            ws->Render();
            ImGui::End();
            // The keys run after the workspace has been drawn in the same frame, and only when a
            // test asks for them. Tests that call the edits directly leave them off.
            if (keys) RunHotkeys(gates);
        });
        // The first frame gives the workspace a layout. Zoom and scroll are set after it and the
        // second frame draws with them, so each test starts from the same mapping of time to
        // pixels.
        ui.Frame();
        ws->zoomH = 2.0f;
        ws->scrollX = 0.0f;
        ui.Frame();
    }
    // Also runs after a skipped setup. It therefore uses only the hotkey functions and the engine,
    // which is a plain member and exists in either case.
    void TearDown() override {
        // The handlers are registered outside the fixture and would outlive the objects they refer
        // to. Each action from 1 to 42 gets an empty handler, so a key in the next test can't
        // reach a destroyed mix.
        for (int a = 1; a <= 42; ++a) hotkeys::SetHandler(static_cast<hotkeys::Action>(a), {});
        hotkeys::ResetDefaults();
        engine.Shutdown();
    }
    // The vertical middle of the deck as last laid out, so at least one frame must have been drawn
    // before.
    float LaneY(int deck) const { return ws->Layout().deckTop[deck] + ws->Layout().deckHeight[deck] / 2.0f; }
    // The mouse over a deck at a mix time, for the next frame on.
    void Hover(int deck, float time) {
        // The x comes from the zoom and scroll of this moment. After either changes, the resting
        // mouse stands over another time, and the test has to hover again.
        ui.MoveMouse(ImVec2(ws->TimeToScreenX(time), LaneY(deck)));
        ui.Frame();
    }
    // Takes pairs of track index and clip start. Each pair must name an existing clip, because the
    // lookup's result is dereferenced without a check. The ids go to the model in one call, so
    // clips of several tracks end up selected together.
    void SelectItems(std::initializer_list<std::pair<int, float>> at) {
        std::set<std::int32_t> ids;
        for (const auto& [track, start] : at) ids.insert(ClipStartingAt(mix, track, start)->id);
        mix.SetItemSelection(ids);
    }
    // Replaces the node selection with this single node. The arguments are indices; lane 0 is the
    // volume lane, as the tests that check the volume nodes afterwards rely on.
    void SelectNode(int track, int lane, int node) {
        ws->selectedNodes = {ws->MakeAutomationNodeRef(track, lane, node)};
    }

    test::UiHarness ui;
    std::unique_ptr<test::EnglishTexts> english;
    test::LogCapture log{0};
    MixModel mix;
    std::unique_ptr<AudioChannels> channels = std::make_unique<AudioChannels>();
    AudioEngine engine;
    std::unique_ptr<AppPlaybackCoordinator> coordinator;
    std::unique_ptr<ImGuiWorkspace> ws;
    std::unique_ptr<ImGuiLibraryPanel> library;
    BeatGridEditor shownEditor{&mix, &engine};
    // Stands before the delete flow, which is constructed from it.
    test::ScriptedMessageBox box;
    DeleteTrackFlow flow{box};
    MixEditDeps deps;
    std::unique_ptr<MixEditCallbacks> edits;
    // What deps.renderInPlaceBusy answers; the rollback test sets it to get the notice.
    bool renderBusy = false;
    int changes = 0;
    bool keys = false;
    // Handed to RunHotkeys in each frame with keys on, so a change here takes effect with the next
    // key press.
    HotkeyGates gates;
};

// Paste follows two rules. After a copy through the edits it takes that kind only, even when its
// clipboard has been emptied since. Without such a copy it takes clips if there are any, and
// otherwise nodes.
TEST_F(MixEditCommands, PasteFollowsTheKindCopiedLast) {
    // The two clipboards of the model, each filled once: a clip of track 0 and a node of it.
    mix.SetItemSelection({ClipStartingAt(mix, 0, 0)->id});
    // Copies through the model and not through the edits, so the edits' clipboard kind is not
    // involved in filling the two clipboards.
    mix.CopySelectedItemsToClipboard();
    // A copy by value, which lets each case put the clips back after the loop has cleared the
    // model's clipboards.
    const auto itemClip = mix.gesture.itemClipboard;
    mix.CopyAutomationNodesToClipboard({{0, 0, 1}});
    const auto nodeClip = mix.gesture.automationClipboard;
    ASSERT_FALSE(itemClip.empty());
    ASSERT_FALSE(nodeClip.empty());
    struct Case {
        const char* name;
        std::function<void()> setUp;  // from a fresh run: nothing copied through the edits
        ClipboardKind kind;
        bool items;  // a clip of track 0 starts at the paste time
        int nodes;   // automation nodes added
    };
    const Case cases[] = {
        {"both filled, nothing copied in this run: clips win",
         [&] {
             mix.gesture.itemClipboard = itemClip;
             mix.gesture.automationClipboard = nodeClip;
         },
         ClipboardKind::None, true, 0},
        {"only nodes, nothing copied in this run", [&] { mix.gesture.automationClipboard = nodeClip; },
         ClipboardKind::None, false, 1},
        {"nodes copied, then clips put in the model's clipboard",
         [&] {
             // With a node selected, Copy takes nodes and remembers that kind. The clipboards are
             // then changed behind its back to set kind and contents against each other.
             SelectNode(0, 0, 1);
             edits->Copy();
             // Otherwise the node would stay selected in the workspace, which all the cases share,
             // and could influence a later copy of clips.
             ws->ClearNodeSelection();
             // The remembered kind is nodes but only clips are at hand. Paste must do nothing
             // here: no node is added, and it must not fall back to the clips.
             mix.gesture.automationClipboard.clear();
             mix.gesture.itemClipboard = itemClip;
         },
         ClipboardKind::AutomationNodes, false, 0},
        {"nodes copied, both clipboards filled",
         [&] {
             SelectNode(0, 0, 1);
             edits->Copy();
             ws->ClearNodeSelection();
             mix.gesture.itemClipboard = itemClip;
             // Both clipboards hold something, as in the first case, but now the remembered kind
             // decides: one node is added and no clip.
             mix.gesture.automationClipboard = nodeClip;
         },
         ClipboardKind::AutomationNodes, false, 1},
        {"clips copied, then nodes put in the model's clipboard",
         [&] {
             mix.SetItemSelection({ClipStartingAt(mix, 0, 0)->id});
             edits->Copy();
             // The mirror of the case above: clips were copied last, their clipboard is empty, and
             // the nodes lying ready must not be pasted in their place.
             mix.gesture.itemClipboard.clear();
             mix.gesture.automationClipboard = nodeClip;
         },
         ClipboardKind::Items, false, 0},
        {"clips copied",
         [&] {
             mix.SetItemSelection({ClipStartingAt(mix, 0, 0)->id});
             edits->Copy();
         },
         ClipboardKind::Items, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new instance starts with the kind None. With the one of the case before, the cases
        // that expect None would see what was copied there.
        edits = std::make_unique<MixEditCallbacks>(deps);
        mix.gesture.itemClipboard.clear();
        mix.gesture.automationClipboard.clear();
        c.setUp();
        EXPECT_EQ(edits->clipboardKind(), c.kind);
        const std::size_t nodes = MixNodeCount(mix);
        const int rebuilds = coordinator->rebuildCount();
        // Paste uses the playhead. The clips of track 0 start at 0 and 60, so a clip found at 100
        // afterwards can only be the pasted one.
        ws->playheadTime = 100.0f;
        edits->Paste();
        EXPECT_EQ(ClipStartingAt(mix, 0, 100.0f) != nullptr, c.items);
        EXPECT_EQ(static_cast<int>(MixNodeCount(mix) - nodes), c.nodes);
        EXPECT_EQ(coordinator->rebuildCount() - rebuilds, c.items ? 1 : 0)
            << "a clip paste rebuilds the engine's state";
        while (mix.CanUndo()) mix.Undo();
    }
}

TEST_F(MixEditCommands, PasteAtMouseNeedsATimeUnderTheMouse) {
    mix.SetItemSelection({ClipStartingAt(mix, 0, 0)->id});
    // The clipboard is filled before both attempts, so the first one fails for want of a time and
    // not for want of clips.
    edits->Copy();
    ui.MoveMouse(ImVec2(30, LaneY(0)));  // the header column: no time
    ui.Frame();
    edits->PasteAtMouse();
    EXPECT_TRUE(test::UndoLabels(mix).empty());
    Hover(0, 120.0f);
    // Reads the time back from the workspace, as a whole pixel or a snap may move it away from 120
    // and the lookup tolerates only 0.001.
    const float time = ws->GetTimeAtMouse();
    // Makes sure the mouse really stands over the timeline; otherwise the paste below would test
    // nothing.
    ASSERT_GT(time, 100.0f);
    edits->PasteAtMouse();
    EXPECT_NE(ClipStartingAt(mix, 0, time), nullptr);
}

TEST_F(MixEditCommands, DuplicatePlacesTheCopiesAtTheLatestEndAcrossDecks) {
    // A clip of track 0 on deck 0 ending at 50, one of track 1 on deck 1 ending at 250.
    SelectItems({{0, 0.0f}, {1, 200.0f}});
    // Guards the premise: on a single deck the case would not show that the latest end is taken
    // across decks.
    ASSERT_NE(mix.doc.tracks[0].deckIndex, mix.doc.tracks[1].deckIndex);
    const std::size_t items = mix.doc.items.size();
    edits->Duplicate();
    ASSERT_EQ(mix.doc.items.size(), items + 2);
    EXPECT_NE(ClipStartingAt(mix, 0, 250.0f), nullptr) << "track 0's copy starts at the latest end";
    EXPECT_NE(ClipStartingAt(mix, 1, 450.0f), nullptr) << "track 1's copy keeps its distance to it";
    // Duplicate is recorded under the same label as a paste, although it leaves the remembered
    // clipboard kind alone.
    EXPECT_EQ(test::UndoLabels(mix).back(), "Paste Items");
    EXPECT_EQ(edits->clipboardKind(), ClipboardKind::None) << "duplicate leaves the clipboard kind";
}

// Switching one flag on clears the other on the same deck, and switching it off leaves both off.
// The first case mutes a soloed deck, so (false, true) becomes (true, false).
TEST_F(MixEditCommands, DeckMuteAndSoloExcludeEachOther) {
    struct Case {
        bool solo;  // the key toggles solo, else mute
        bool mutedBefore, soloedBefore;
        bool mutedAfter, soloedAfter;
    };
    for (const Case& c : {Case{false, false, true, true, false}, Case{true, true, false, false, true},
                          Case{false, true, false, false, false}, Case{true, false, true, false, false},
                          Case{false, false, false, true, false}}) {
        // Written straight into the document, so the only rebuild counted below is the one of the
        // toggle.
        mix.doc.deckMuted[1] = c.mutedBefore;
        mix.doc.deckSoloed[1] = c.soloedBefore;
        // The toggles take no deck as an argument; they act on the one under the mouse, here deck
        // 1.
        Hover(1, 220.0f);
        const int rebuilds = coordinator->rebuildCount();
        c.solo ? edits->ToggleDeckSolo() : edits->ToggleDeckMute();
        EXPECT_EQ(mix.doc.deckMuted[1], c.mutedAfter) << c.solo << c.mutedBefore << c.soloedBefore;
        EXPECT_EQ(mix.doc.deckSoloed[1], c.soloedAfter);
        // Each toggle rebuilds exactly once, whether it sets a flag or clears it.
        EXPECT_EQ(coordinator->rebuildCount(), rebuilds + 1);
    }
    // Off the decks, or with the library shown, nothing.
    mix.doc.deckMuted = {};
    ui.MoveMouse(ImVec2(-50, -50));
    ui.Frame();
    edits->ToggleDeckMute();
    // The mouse is back over deck 1, where the toggle worked before, so it is the open library
    // alone that stops it now.
    Hover(1, 220.0f);
    library->isOpen = true;
    edits->ToggleDeckMute();
    // Compares all four decks, so muting some other deck by mistake would fail too.
    EXPECT_EQ(mix.doc.deckMuted, (std::array<bool, 4>{}));
}

TEST_F(MixEditCommands, UndoKeepsTheSelectedNodesThatStillExist) {
    // An edit puts a node in front of the selection; undo takes it away again.
    mix.ForceSaveState("Add node");
    auto& nodes = mix.doc.tracks[0].automation.volume.nodes;
    // The volume nodes at 10, 30 and 120 move from indices 0, 1, 2 to 1, 2, 3. The insert position
    // comes from mutate() as well, so that it belongs to the very container that is changed.
    nodes.mutate().insert(nodes.mutate().begin(), AutomationNode{5.0f, 0.2f, kCurveLinear});
    mix.NotifyChanged();
    // Selects the new node at 5 and the one at 30, which has index 2 for now. The undo removes the
    // first and renumbers the second.
    ws->selectedNodes = {ws->MakeAutomationNodeRef(0, 0, 0), ws->MakeAutomationNodeRef(0, 0, 2)};
    // Taken before the undo as the mark by which the node is recognised; after it the lane is
    // looked up again through the mix.
    const float selectedTime = nodes[2].time;
    const int rebuilds = coordinator->rebuildCount();
    edits->Undo();
    ASSERT_EQ(mix.doc.tracks[0].automation.volume.nodes.size(), 3u);
    ASSERT_EQ(ws->selectedNodes.size(), 1u) << "the undone node left the selection";
    const WorkspaceNodeRef kept = *ws->selectedNodes.begin();
    // With the node at 5 gone, the one at 30 stands at index 1 again. A selection that kept the
    // old index 2 would now mean the node at 120.
    EXPECT_EQ(kept.node, 1) << "the node kept follows its new index";
    EXPECT_EQ(kept.time, selectedTime);
    EXPECT_EQ(coordinator->rebuildCount(), rebuilds + 1);
    // The editor showing a mix track writes that track to its cache again.
    shownEditor.OpenMixTrack(1);
    // Cleared after the track is opened, so that the check below sees what the redo did and not
    // what the opening did.
    shownEditor.recalcDdNeeded = false;
    edits->Redo();
    EXPECT_EQ(mix.doc.tracks[0].automation.volume.nodes.size(), 4u);
    // The redo puts the node at 5 back in front, so the selected node moves from index 1 to 2
    // again.
    EXPECT_EQ(ws->selectedNodes.begin()->node, 2);
    EXPECT_TRUE(shownEditor.recalcDdNeeded);
    // Nothing to undo: no rebuild.
    mix.ClearUndoHistory();
    edits->Undo();
    // One rebuild for the undo and one for the redo; the undo on an empty history adds none.
    EXPECT_EQ(coordinator->rebuildCount(), rebuilds + 2);
}

TEST_F(MixEditCommands, ResetRollbackAndDoubleDrop) {
    // Reset: one clip over the track again, one undo step; an index outside the mix or the
    // editor in library mode changes nothing.
    edits->ResetTrack(7);
    edits->ResetTrack(-1);
    shownEditor.libraryMode = true;
    edits->ResetTrack(0);
    shownEditor.libraryMode = false;
    EXPECT_TRUE(test::UndoLabels(mix).empty());
    const int rebuilds = coordinator->rebuildCount();
    edits->ResetTrack(0);
    // Track 0 was built with two clips and the reset leaves one.
    EXPECT_EQ(mix.GetItemsOfTrack(0).size(), 1u);
    EXPECT_EQ(test::UndoLabels(mix), std::vector<std::string>{"Reset Track"}) << "one undo step";
    EXPECT_EQ(coordinator->rebuildCount(), rebuilds + 1);

    // Rollback while a render in place runs: the notice and nothing else.
    renderBusy = true;
    edits->RollbackTrackEdit(1);
    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(box.shown[0].title, "Render in place");
    EXPECT_EQ(box.shown[0].text, "Another track is being rendered. Wait until it has finished.");
    // Both clips of the track are still there, so the refused rollback has changed nothing.
    EXPECT_EQ(mix.GetItemsOfTrack(1).size(), 2u);
    // The notice is answered and its result taken before the second attempt, so the box holds no
    // open question then.
    box.Answer(kMessageBoxResultOk);
    box.TakeResult();
    renderBusy = false;
    edits->RollbackTrackEdit(1);
    EXPECT_EQ(mix.GetItemsOfTrack(1).size(), 1u) << "without a memento the rollback resets";
    // Counts the reset and the rollback that went through; the refused one caused no rebuild.
    EXPECT_EQ(coordinator->rebuildCount(), rebuilds + 2);

    // The double drop: an index outside the transitions is ignored; a pair without drops
    // reports no change and notifies nothing.
    const auto labels = test::UndoLabels(mix);
    const int before = changes;
    edits->RecalculateDoubleDrop(-1);
    // The size itself is the first index past the end, which a check with "greater than" would let
    // through.
    edits->RecalculateDoubleDrop(static_cast<std::int32_t>(mix.GetTransitions().size()));
    // A valid index this time: the tracks of the fixture were built without drop sections, so
    // there is nothing to align.
    edits->RecalculateDoubleDrop(0);
    EXPECT_EQ(test::UndoLabels(mix), labels);
    EXPECT_EQ(changes, before);
}

// Uses a mix of its own with drops. Only deps.mix is set, which shows that this edit works without
// engine, coordinator or workspace.
TEST_F(MixEditCommands, DoubleDropRecalculationNotifiesItsChange) {
    MixModel train;
    test::MixBuilder(train)
        .MasterBpm(174)
        .Track({.duration = 300, .start = 0, .sections = test::DropSections({40, 200}, 10)})
        .Track({.duration = 300, .start = 150, .sections = test::DropSections({50, 150}, 10)});
    // At start 150, the second track's drop at 50 falls on 200, where the first track has a drop.
    // The shift moves it to 205, and the recalculation has to bring the start back from 155 to
    // 150.
    train.ShiftTailBy(1, 5.0f);
    train.ClearUndoHistory();
    int notified = 0;
    // Added after the mix is set up, so only the recalculation is counted.
    train.changeListeners.push_back([&] { ++notified; });
    MixEditDeps d;
    d.mix = &train;
    MixEditCallbacks trainEdits(d);
    trainEdits.RecalculateDoubleDrop(0);
    EXPECT_EQ(test::UndoLabels(train), std::vector<std::string>{"Apply Default DD"});
    EXPECT_NEAR(train.doc.tracks[1].startTime, 150.0f, 1e-3f);
    // Asks for at least one notification and leaves the exact number open.
    EXPECT_GE(notified, 1);
}

TEST_F(MixEditCommands, DeleteTakesNodesThenTracksThenItems) {
    // Selected nodes go first, whatever else is selected.
    SelectNode(0, 0, 1);
    mix.SelectTrack(2, false);
    edits->Delete();
    // Only the node is gone, three to two. The selected track 2 survives this call, as the next
    // line checks.
    EXPECT_EQ(mix.doc.tracks[0].automation.volume.nodes.size(), 2u);
    EXPECT_EQ(mix.GetTrackCount(), 3u);
    // A partly selected track: its selected clip, not the track.
    mix.ClearSelection();
    // The whole track is selected first and then narrowed to one of its two clips, which is what
    // makes the selection partial.
    mix.SelectTrack(0, false);
    mix.SetItemSelection({ClipStartingAt(mix, 0, 0)->id});
    ASSERT_TRUE(mix.HasPartialItemSelection());
    edits->Delete();
    EXPECT_EQ(mix.GetTrackCount(), 3u);
    EXPECT_EQ(mix.GetItemsOfTrack(0).size(), 1u);
    // Whole tracks: the delete flow (no running output here, so it commits at once).
    engine.Shutdown();
    mix.ClearSelection();
    mix.SelectTrack(2, false);
    ui.Frame();
    edits->Delete();
    EXPECT_EQ(mix.GetTrackCount(), 2u);
}

// Every key whose handler lives here, pressed in the harness with the frame's gates, and every
// menu entry of the Edit and View menus, activated from the menu's own model.
TEST_F(MixEditCommands, KeysAndMenuEntriesReachTheirEdits) {
    using C = MainMenuBar::Callbacks;
    MainMenuBar menu(&mix, &engine);
    std::map<std::string, int> ran;
    MainMenuBar::Callbacks recorded;
    // Pairs each callback slot with a name through a pointer to member, so one loop can fill all
    // slots with counters.
    for (auto [slot, name] :
         std::initializer_list<std::pair<std::function<void()> C::*, const char*>>{{&C::onUndo, "undo"},
                                                                                   {&C::onRedo, "redo"},
                                                                                   {&C::onDelete, "delete"},
                                                                                   {&C::onCopy, "copy"},
                                                                                   {&C::onPaste, "paste"},
                                                                                   {&C::onDuplicate, "duplicate"},
                                                                                   {&C::onSelectAll, "selectAll"},
                                                                                   {&C::onToggleAudition, "audition"},
                                                                                   {&C::onToggleAuditionPair, "pair"},
                                                                                   {&C::onGoToMix, "goToMix"}}) {
        // The name is copied into the lambda, which lives on after the loop; the counters are
        // shared by reference.
        recorded.*slot = [&ran, name = std::string(name)] { ++ran[name]; };
    }
    menu.SetCallbacks(recorded);
    MixEditWiring w;
    w.panels.mix = &mix;
    w.panels.engine = &engine;
    w.panels.coordinator = coordinator.get();
    w.edits = edits.get();
    w.panels.workspace = ws.get();
    w.panels.library = library.get();
    w.menu = &menu;
    // From here on the keys of the first table run the menu's callbacks. These only count, so the
    // mix stays unchanged until the direct edits.
    RegisterMixEditHotkeys(w);
    keys = true;
    gates.beatGridShowsTrack = false;

    struct Key {
        int key;
        bool ctrl, shift, alt;
        const char* menuSlot;  // the menu entry it runs; null: a direct edit checked below
    };
    for (const Key& k :
         {Key{GLFW_KEY_Z, true, false, false, "undo"}, Key{GLFW_KEY_Z, true, true, false, "redo"},
          Key{GLFW_KEY_Y, true, false, false, "redo"}, Key{GLFW_KEY_DELETE, false, false, false, "delete"},
          Key{GLFW_KEY_C, true, false, false, "copy"}, Key{GLFW_KEY_V, true, false, false, "paste"},
          Key{GLFW_KEY_D, true, false, false, "duplicate"}, Key{GLFW_KEY_A, true, false, false, "selectAll"},
          Key{GLFW_KEY_A, false, false, false, "audition"}, Key{GLFW_KEY_TAB, false, false, false, "audition"},
          Key{GLFW_KEY_P, false, false, false, "pair"}}) {
        // Emptied before each key, and the whole map is compared afterwards. A chord that ran two
        // edits, such as undo along with redo on Ctrl+Shift+Z, would fail.
        ran.clear();
        ui.PressKey(k.key, k.ctrl, k.shift, k.alt);
        EXPECT_EQ(ran, (std::map<std::string, int>{{k.menuSlot, 1}}))
            << k.key << " ctrl " << k.ctrl << " shift " << k.shift;
    }

    // M over a clip belongs to the mid lane; off the clips it goes back to the mix.
    Hover(0, 100.0f);
    const std::size_t midNodes = mix.doc.tracks[0].automation.midEQ.nodes.size();
    ran.clear();
    ui.PressKey(GLFW_KEY_M);
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(mix.doc.tracks[0].automation.midEQ.nodes.size(), midNodes + 1);
    Hover(0, 55.0f);  // between track 0's two clips
    ui.PressKey(GLFW_KEY_M);
    EXPECT_EQ(ran, (std::map<std::string, int>{{"goToMix", 1}}));

    // The direct edits: split at the mouse and the playhead, group and ungroup, the lanes, the
    // deck keys and zoom to fit.
    struct Direct {
        const char* name;
        int key;
        bool ctrl, shift, alt;
        std::function<bool()> happened;
    };
    // The clip from 60 to 240 holds both cut points: the mouse will stand at 100 and the playhead
    // at 150. The first key adds one clip and the second another, hence items + 1 and items + 2.
    SelectItems({{0, 60.0f}});
    ws->playheadTime = 150.0f;
    // The counts are taken once before the table runs, so each check measures from the same start
    // and the rows have to run in their order.
    const std::size_t items = mix.doc.items.size();
    const std::size_t volumeNodes = mix.doc.tracks[0].automation.volume.nodes.size();
    const std::size_t lowNodes = mix.doc.tracks[0].automation.lowEQ.nodes.size();
    const std::size_t highNodes = mix.doc.tracks[0].automation.highEQ.nodes.size();
    Hover(0, 100.0f);
    const Direct direct[] = {
        {"split at the mouse", GLFW_KEY_S, false, false, false, [&] { return mix.doc.items.size() == items + 1; }},
        {"split at the playhead", GLFW_KEY_S, false, true, false, [&] { return mix.doc.items.size() == items + 2; }},
        {"volume node", GLFW_KEY_V, false, false, false,
         [&] { return mix.doc.tracks[0].automation.volume.nodes.size() == volumeNodes + 1; }},
        {"bass node", GLFW_KEY_B, false, false, false,
         [&] { return mix.doc.tracks[0].automation.lowEQ.nodes.size() == lowNodes + 1; }},
        {"treble node", GLFW_KEY_T, false, false, false,
         [&] { return mix.doc.tracks[0].automation.highEQ.nodes.size() == highNodes + 1; }},
        {"mute", GLFW_KEY_M, false, false, true, [&] { return mix.doc.deckMuted[0]; }},
        {"solo", GLFW_KEY_S, false, false, true, [&] { return mix.doc.deckSoloed[0] && !mix.doc.deckMuted[0]; }},
        {"group", GLFW_KEY_G, false, false, false,
         [&] {
             // With nothing selected this would be true as well, which is why the loop selects two
             // clips right before the key.
             for (const TrackItem& i : mix.doc.items)
                 if (mix.doc.selectedItems.count(i.id) != 0 && i.groupId < 0) return false;
             return true;
         }},
        {"ungroup", GLFW_KEY_G, false, true, false,
         [&] {
             for (const TrackItem& i : mix.doc.items)
                 if (i.groupId >= 0) return false;
             return true;
         }},
        {"zoom to fit", GLFW_KEY_0, true, false, false, [&] { return ws->zoomH != 2.0f; }},
    };
    for (const Direct& d : direct) {
        // Replaces the selection that the splits needed with ungrouped clips on two decks.
        if (std::string(d.name) == "group") SelectItems({{0, 0.0f}, {1, 200.0f}});
        ui.PressKey(d.key, d.ctrl, d.shift, d.alt);
        EXPECT_TRUE(d.happened()) << d.name;
    }

    // The menu: the edits wired into a fresh record, each entry activated as the menu draws it.
    hotkeys::SetHandler(hotkeys::Action::Undo, {});
    MainMenuBar::Callbacks wired;
    WireMixEditMenu(wired, w);
    MainMenuBar real(&mix, &engine);
    real.SetCallbacks(wired);
    // Builds the menu anew for each activation, so an entry's enabled state reflects what the case
    // has just prepared. A disabled entry is reported but still activated; a missing label fails
    // and returns false, and its effect is then not checked.
    const auto activate = [&](MainMenuBar::Menu which, const char* label) {
        for (const MainMenuBar::Entry& e : real.BuildMenu(which, real.ReadMenuState())) {
            if (e.label != label) continue;
            EXPECT_TRUE(e.enabled) << label;
            real.Activate(e);
            return true;
        }
        ADD_FAILURE() << "no entry " << label;
        return false;
    };
    using M = MainMenuBar::Menu;
    struct Entry {
        M menu;
        const char* label;
        std::function<void()> before;
        std::function<bool()> happened;
    };
    // A baseline shared by all entries. Each one stores in it what it will compare, undo steps or
    // clips, before its entry is activated.
    std::size_t count = 0;
    // Exactly one more undo step, and the newest is a paste. Paste at the mouse and duplicate are
    // recognised by it too.
    const auto pasted = [&] {
        return test::UndoLabels(mix).size() == count + 1 && test::UndoLabels(mix).back() == "Paste Items";
    };
    // The order matters: redo needs the undo before it, paste needs the copy, ungroup undoes the
    // group above it, and delete takes the clips that are still selected from there.
    const Entry entries[] = {
        {M::Edit, "menu.edit.undo", [&] { count = test::UndoLabels(mix).size(); },
         [&] { return test::UndoLabels(mix).size() == count - 1; }},
        {M::Edit, "menu.edit.redo", [&] { count = test::UndoLabels(mix).size(); },
         [&] { return test::UndoLabels(mix).size() == count + 1; }},
        {M::Edit, "menu.edit.split_playhead",
         [&] {
             // This clip runs from 260 to 440, so the playhead at 300 cuts it.
             SelectItems({{1, 260.0f}});
             ws->playheadTime = 300.0f;
             count = mix.doc.items.size();
         },
         [&] { return mix.doc.items.size() == count + 1; }},
        {M::Edit, "menu.edit.split_cursor",
         [&] {
             SelectItems({{1, 200.0f}});
             // Cuts the clip from 200 to 250 at about 220. The mouse then stays there, and the
             // paste at the mouse further down uses that position.
             Hover(1, 220.0f);
             count = mix.doc.items.size();
         },
         [&] { return mix.doc.items.size() == count + 1; }},
        {M::Edit, "menu.edit.copy",
         [&] {
             SelectItems({{1, 200.0f}});
         },
         [&] { return edits->clipboardKind() == ClipboardKind::Items; }},
        {M::Edit, "menu.edit.paste",
         [&] {
             // Moved away from 300, where the split left a clip start, so the paste gets a place
             // of its own.
             ws->playheadTime = 330.0f;
             count = test::UndoLabels(mix).size();
         },
         pasted},
        {M::Edit, "menu.edit.paste_mouse", [&] { count = test::UndoLabels(mix).size(); }, pasted},
        {M::Edit, "menu.edit.duplicate",
         [&] {
             SelectItems({{1, 200.0f}});
             count = test::UndoLabels(mix).size();
         },
         pasted},
        {M::Edit, "menu.edit.group",
         [&] {
             SelectItems({{1, 200.0f}, {0, 0.0f}});
         },
         [&] { return ClipStartingAt(mix, 1, 200.0f)->groupId >= 0; }},
        {M::Edit, "menu.edit.ungroup", [] {}, [&] { return ClipStartingAt(mix, 1, 200.0f)->groupId < 0; }},
        {M::Edit, "menu.edit.delete", [&] { count = mix.doc.items.size(); },
         [&] { return mix.doc.items.size() < count; }},
        {M::View, "menu.view.zoom_fit", [&] { ws->zoomH = 3.0f; }, [&] { return ws->zoomH != 3.0f; }},
    };
    for (const Entry& e : entries) {
        e.before();
        // The effect is checked only if the entry was found, so a missing one gives a single
        // failure.
        if (activate(e.menu, e.label)) EXPECT_TRUE(e.happened()) << e.label;
    }
}

// Library mode: the Edit entries hand the library's selection to its panel, File > Scan folder
// the chosen folder, View leaves the library; the track entries do nothing in the Playlists and
// Chains tabs.
TEST_F(MixEditCommands, LibraryModeEntriesReachTheLibraryPanel) {
    std::vector<std::pair<std::string, std::vector<std::string>>> calls;
    // Makes a callback that notes its name with the paths it received. One list for all callbacks
    // also shows when the wrong one was called.
    const auto record = [&calls](const char* name) {
        return [&calls, name](const std::vector<std::string>& paths) { calls.emplace_back(name, paths); };
    };
    library->callbacks.onAnalyzeTracks = record("analyse");
    library->callbacks.onHideTracks = record("remove");
    library->callbacks.onReanalyzeTracksWithMode = [&calls](const std::vector<std::string>& paths, AnalysisMode mode) {
        // The mode goes into the recorded name as a number, so "reanalyse 1" and "reanalyse 3"
        // tell the two entries apart although both use the same callback.
        calls.emplace_back("reanalyse " + std::to_string(static_cast<int>(mode)), paths);
    };
    library->callbacks.onScanFolder = [&calls](const std::string& folder) {
        calls.emplace_back("scan", std::vector{folder});
    };
    DbTrack row;
    row.filePath = "/music/a.flac";
    library->rows = {row};
    // No row is marked as selected; the focused path alone makes up the selection that the entries
    // hand over.
    library->focusedPath = row.filePath;
    library->isOpen = true;
    library->currentTab = LibraryTab::AllTracks;
    std::string picked = "/music/new";
    MixEditWiring w;
    w.panels.mix = &mix;
    w.edits = edits.get();
    w.panels.workspace = ws.get();
    w.panels.library = library.get();
    // Returns the variable's value at the time of the call, so the test can empty it later to play
    // a cancelled choice.
    w.pickFolder = [&picked] { return picked; };
    MainMenuBar::Callbacks wired;
    WireMixEditMenu(wired, w);
    MainMenuBar menu(&mix, &engine);
    menu.SetCallbacks(wired);
    menu.mode = 1;
    menu.libraryTab = 3;
    // Searches depth first through the submenus. It is a std::function because it calls itself.
    // Entries of other kinds with the same label are passed over but their children are still
    // searched. The result points into the given list, so the caller must keep that list alive.
    const std::function<const MainMenuBar::Entry*(const std::vector<MainMenuBar::Entry>&, const std::string&)> find =
        [&find](const std::vector<MainMenuBar::Entry>& entries, const std::string& label) -> const MainMenuBar::Entry* {
        for (const MainMenuBar::Entry& e : entries) {
            if (e.label == label && e.kind == MainMenuBar::EntryKind::Item) return &e;
            if (const MainMenuBar::Entry* inner = find(e.children, label)) return inner;
        }
        return nullptr;
    };
    using M = MainMenuBar::Menu;
    const std::vector<std::string> selection{"/music/a.flac"};
    struct Case {
        M menu;
        const char* label;
        std::pair<std::string, std::vector<std::string>> call;
    };
    for (const Case& c : {Case{M::Edit, "lib.ctx.analyze_selected", {"analyse", selection}},
                          Case{M::Edit, "lib.ctx.remove_from_library", {"remove", selection}},
                          Case{M::Edit, "menu.edit.reanalyze_bpm", {"reanalyse 1", selection}},
                          Case{M::Edit, "menu.edit.reanalyze_sections", {"reanalyse 3", selection}},
                          Case{M::File, "library.scan_folder", {"scan", {"/music/new"}}}}) {
        calls.clear();
        const auto entries = menu.BuildMenu(c.menu, menu.ReadMenuState());
        const MainMenuBar::Entry* entry = find(entries, c.label);
        ASSERT_NE(entry, nullptr) << c.label;
        menu.Activate(*entry);
        // Compares the whole list, so an entry must lead to one call with the right paths and to
        // nothing else.
        EXPECT_EQ(calls, (std::vector{c.call})) << c.label;
    }
    // A cancelled folder choice scans nothing; the track entries skip the Playlists tab.
    calls.clear();
    picked.clear();
    // This and the two calls below go straight to the wired callbacks, so the rule holds even
    // without a menu that hides or disables the entry.
    wired.onScanNewFolder();
    library->currentTab = LibraryTab::Playlists;
    wired.onAnalyzeSelected();
    wired.onRemoveFromLibrary();
    EXPECT_TRUE(calls.empty());
    // View > Mix mode leaves the library.
    const auto view = menu.BuildMenu(M::View, menu.ReadMenuState());
    const MainMenuBar::Entry* mixMode = find(view, "menu.view.mix_mode");
    ASSERT_NE(mixMode, nullptr);
    menu.Activate(*mixMode);
    EXPECT_FALSE(library->isOpen);
}

// The keys of the workspace's and the beat-grid editor's contexts: a chord the context takes
// does not also run the global action bound to it; PlayPause on a library track asks for the
// audition runtime first.
TEST_F(MixEditCommands, ContextKeysGoToTheWorkspaceOrTheEditor) {
    MainMenuBar menu(&mix, &engine);
    int deletes = 0;
    MainMenuBar::Callbacks recorded;
    recorded.onDelete = [&deletes] { ++deletes; };
    menu.SetCallbacks(recorded);
    // An editor of its own, separate from the one in the fixture's deps. The keys find it through
    // the wiring.
    BeatGridEditor editor{&mix, &engine};
    int prepares = 0;
    // Stays false through the test, so the request for the audition runtime is refused.
    bool prepared = false;
    MixEditWiring w;
    w.panels.mix = &mix;
    w.panels.engine = &engine;
    w.panels.coordinator = coordinator.get();
    w.edits = edits.get();
    w.panels.workspace = ws.get();
    w.panels.editor = &editor;
    w.panels.library = library.get();
    w.menu = &menu;
    w.prepareAuditionRuntime = [&] {
        ++prepares;
        return prepared;
    };
    RegisterMixEditHotkeys(w);
    keys = true;

    // The workspace has the keyboard: Ctrl+L looks for a transition under the mouse.
    ui.MoveMouse(ImVec2(-50, -50));
    ui.PressKey(GLFW_KEY_L, true);
    EXPECT_TRUE(log.Contains("Workspace LockAtCursor: no transition under cursor."));

    // The editor shows a mix track: Del takes its nearest cue, not the mix selection; Ctrl+L
    // is not the workspace's; Ctrl+Right pans without selected clips.
    editor.OpenMixTrack(0);
    ASSERT_NE(editor.ShownTrack(), nullptr);
    // Set by hand, as the harness has no shell to do it. From here on the keys meant for the
    // editor's context reach it.
    gates.beatGridShowsTrack = true;
    editor.AddCue(-1);
    // Counted after the cue was added, so there is at least one for Del to take.
    const std::size_t cues = mix.doc.tracks[0].cueMarkers.size();
    ASSERT_GE(cues, 1u);
    // With no clip selected, Ctrl+Right further down pans the view.
    mix.ClearSelection();
    ui.PressKey(GLFW_KEY_DELETE);
    EXPECT_EQ(mix.doc.tracks[0].cueMarkers.size(), cues - 1);
    // The editor took the key, so the delete of the menu must not have run along with it.
    EXPECT_EQ(deletes, 0);
    // The line was logged once already above, so the check compares counts instead of asking
    // whether the text is there.
    const int lockLines = test::CountOf(log.Text(), "Workspace LockAtCursor");
    ui.PressKey(GLFW_KEY_L, true);
    EXPECT_EQ(test::CountOf(log.Text(), "Workspace LockAtCursor"), lockLines);
    const float view = editor.viewStart;
    ui.PressKey(GLFW_KEY_RIGHT, true);
    EXPECT_GT(editor.viewStart, view);
    // With clips selected the arrows snap them instead of panning.
    SelectItems({{0, 60.0f}});
    const float panned = editor.viewStart;
    ui.PressKey(GLFW_KEY_LEFT, true);
    EXPECT_EQ(editor.viewStart, panned);

    // PlayPause: a mix track plays the mix; a library track asks for the runtime, and without it
    // plays the mix too.
    ui.PressKey(GLFW_KEY_SPACE);
    EXPECT_EQ(prepares, 0);
    EXPECT_TRUE(engine.playing());
    editor.PrepareLibraryModel();
    editor.OpenLibraryTrack(mix.doc.tracks[2]);
    ASSERT_TRUE(EditorShowsLibraryTrack(&editor));
    ui.PressKey(GLFW_KEY_SPACE);
    // Asked exactly once and refused, so the key falls back to the mix. The mix was already
    // playing from the first press, and the same toggle now stops it.
    EXPECT_EQ(prepares, 1);
    EXPECT_FALSE(engine.playing());
}

}  // namespace
}  // namespace qrtn
