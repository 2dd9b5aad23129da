// The switch back from the library preview to the mix, the end of library mode, and the Escape
// and Enter actions, against the real coordinator, engine, model and beat-grid editor.
#include "app/ModeSwitch.h"
#include "app/PanelWiring.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "audio/engine/AppPlaybackCoordinator.h"
#include "audio/engine/AudioChannels.h"
#include "audio/engine/AudioEngine.h"
#include "model/MixModel.h"
#include "support/MixBuilder.h"
#include "ui/beatgrid/BeatGridEditor.h"
#include "ui/library/LibraryHandlers.h"

namespace qrtn {
namespace {

// Drives ModeSwitch through whole frames' worth of calls on real playback objects and reads the
// outcome from the engine, the editor and the shared state. SetUp builds a three-track mix and
// hands ModeSwitch raw pointers to the fixture's members; StartLibraryPreview then puts editor and
// engine on a library copy of a track. From there a test either passes frame numbers to
// TryComplete or ends library mode directly. Tests that need commands applied by a running engine
// start the silent output first; the others leave the command ring undrained.
class ModeSwitchTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::MixBuilder b(mix);
        b.MasterBpm(120.0f).Track(test::At120(0.0f)).Track(test::At120(176.0f)).Track(test::At120(352.0f));
        mix.auditionState = &audition;
        engine.AttachChannels(channels.get());
        coordinator = std::make_unique<AppPlaybackCoordinator>(&mix, &engine, channels.get());
        // Must precede StartLibraryPreview: a rebuild from this model is what turns
        // previewModelActive on there.
        coordinator->AttachPreviewModel(&libraryModel);
        ModeSwitchParts parts;
        parts.mix = &mix;
        parts.engine = &engine;
        parts.coordinator = coordinator.get();
        parts.editor = &editor;
        parts.state = &state;
        modeSwitch = std::make_unique<ModeSwitch>(parts);
    }
    // Stops the engine while the channels and models it was given still exist; members are
    // destroyed only after TearDown.
    void TearDown() override { engine.Shutdown(); }

    // The library preview as library mode leaves it: the editor on a library track, the engine
    // on the library model, the switch back requested in frame 10.
    void StartLibraryPreview() {
        // The helper runs more than once on one fixture, so the model is emptied first and holds
        // exactly one track each time.
        libraryModel.ClearAll();
        libraryModel.AddTrack(mix.doc.tracks[0], false);
        editor.OpenLibraryTrack(mix.doc.tracks[0]);
        ASSERT_TRUE(editor.libraryMode);
        ASSERT_TRUE(coordinator->FullAudioRebuild(libraryModel, kRebuildModeSwitch));
        ASSERT_TRUE(coordinator->previewModelActive());
        // These fields are the pending request: with frame 10 stored, the switch may complete from
        // frame 12. An ASSERT that fails above returns from this helper only, leaving them unset
        // while the calling test goes on.
        state.libraryPreviewLive = true;
        state.libraryPreviewFrame = 10;
        state.resumeAfterPreview = true;
        modeSwitch->SetSavedPlayhead(42.0f);
    }

    MixModel mix;
    MixModel libraryModel;
    AuditionState audition;
    // Declared before the engine and the coordinator, which keep its raw pointer: destruction runs
    // in reverse order, so both are gone before the channels are.
    std::unique_ptr<AudioChannels> channels = std::make_unique<AudioChannels>();
    AudioEngine engine;
    std::unique_ptr<AppPlaybackCoordinator> coordinator;
    BeatGridEditor editor{&mix, &engine};
    // Shared with ModeSwitch by pointer: tests write requests into it and read back what the
    // switch cleared.
    LibraryModeState state;
    std::unique_ptr<ModeSwitch> modeSwitch;
};

TEST_F(ModeSwitchTest, APendingSwitchCompletesTwoFramesAfterTheRequest) {
    ASSERT_TRUE(engine.InitializeSilent(44100, 512));
    StartLibraryPreview();
    // Frame 12 is late enough (10 + 2), so only the library-mode argument can cause this refusal;
    // the same frame succeeds below once that argument is false.
    EXPECT_FALSE(modeSwitch->TryComplete(12, true, true)) << "never while library mode is on";
    EXPECT_FALSE(modeSwitch->TryComplete(10, false, true));
    EXPECT_FALSE(modeSwitch->TryComplete(11, false, true));
    EXPECT_TRUE(modeSwitch->Pending());
    EXPECT_TRUE(modeSwitch->TryComplete(12, false, true));
    EXPECT_FALSE(modeSwitch->Pending());
    EXPECT_FALSE(state.resumeAfterPreview);
    EXPECT_FALSE(editor.libraryMode) << "the editor let go of the library track";
    EXPECT_FALSE(coordinator->previewModelActive()) << "the engine plays the mix again";
    EXPECT_TRUE(engine.playing()) << "playback resumed";
    // The tolerance of half a second leaves room for playback that is already moving when the
    // position is read.
    EXPECT_NEAR(engine.positionSeconds(), 42.0f, 0.5f) << "at the playhead the mix had before the preview";
}

TEST_F(ModeSwitchTest, AFailedRebuildStaysPendingAndIsRetriedNextFrame) {
    // No output runs: nothing drains the command ring, which the test fills.
    StartLibraryPreview();
    // Pushes until the ring refuses, so the rebuild finds no room for its commands.
    while (channels->commands.TryPush(CmdPause{})) {
    }
    // Frames 20 and 21 are well past the two-frame wait, which leaves the full ring as the reason
    // for both refusals.
    EXPECT_FALSE(modeSwitch->TryComplete(20, false, true));
    EXPECT_TRUE(modeSwitch->Pending());
    EXPECT_FALSE(modeSwitch->TryComplete(21, false, true));
    // The test takes the consumer's place and empties the ring; the retry then succeeds without a
    // new request.
    while (channels->commands.TryPop()) {
    }
    EXPECT_TRUE(modeSwitch->TryComplete(22, false, true));
    EXPECT_FALSE(modeSwitch->Pending());
}

TEST_F(ModeSwitchTest, LeavingLibraryModeReopensTheMixTrackTheEditorShowedBefore) {
    struct Case {
        const char* name;
        bool removeTrack;
    };
    for (const Case& c : {Case{"track still there", false}, Case{"track deleted meanwhile", true}}) {
        SCOPED_TRACE(c.name);
        StartLibraryPreview();
        // Taken before the removal, so in the second case the state names a track that is no
        // longer in the mix.
        const std::int32_t id = mix.doc.tracks.back().trackId;
        state.libraryReturnTrackId = id;
        if (c.removeTrack) mix.doc.tracks.pop_back();
        modeSwitch->FinishLibraryMode();
        EXPECT_FALSE(modeSwitch->Pending()) << "completed without the frame count";
        EXPECT_EQ(state.libraryReturnTrackId, 0);
        EXPECT_FALSE(editor.libraryMode);
        if (c.removeTrack) {
            EXPECT_EQ(editor.ShownTrack(), nullptr);
        } else {
            ASSERT_NE(editor.ShownTrack(), nullptr);
            EXPECT_EQ(editor.ShownTrack()->trackId, id);
        }
    }
}

TEST_F(ModeSwitchTest, TheEditorFollowsItsTrackAndLetsGoOfADeletedOne) {
    ASSERT_TRUE(engine.InitializeSilent(44100, 512));
    editor.OpenMixTrack(2);
    const std::int32_t id = mix.doc.tracks[2].trackId;
    // The engine's thread applies the preview commands: each step starts from the state the
    // last one left, as frames do, however late that thread runs.
    const auto previewReaches = [this](std::int32_t index) {
        // Polls for at most 500 × 10 ms, about 5 s, then the return reads the index once more so a
        // timeout shows up as false.
        for (int i = 0; i < 500 && engine.previewTrackIndex() != index; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return engine.previewTrackIndex() == index;
    };
    ASSERT_TRUE(coordinator->PlayPreviewTrack(2));
    ASSERT_TRUE(previewReaches(2));
    // The track moved up: the editor and the preview follow it.
    mix.doc.tracks.erase(mix.doc.tracks.begin());
    // The erase shifted the track from index 2 to 1 while its id stayed the same; the id is what
    // ties editor and preview to it.
    modeSwitch->FollowEditorTrack();
    EXPECT_EQ(editor.shownIndex, 1);
    ASSERT_NE(editor.ShownTrack(), nullptr);
    EXPECT_EQ(editor.ShownTrack()->trackId, id);
    EXPECT_TRUE(previewReaches(1));
    // The track left the mix: the preview stops and the editor closes.
    mix.doc.tracks.erase(mix.doc.tracks.begin() + 1);
    modeSwitch->FollowEditorTrack();
    EXPECT_EQ(editor.ShownTrack(), nullptr);
    EXPECT_FALSE(coordinator->IsPreviewActive());
}

TEST_F(ModeSwitchTest, TheEditorsPlayingFlagFollowsSoloPreviewStopAndTheTransport) {
    ASSERT_TRUE(engine.InitializeSilent(44100, 512));
    PanelWiring w;
    w.mix = &mix;
    w.engine = &engine;
    w.coordinator = coordinator.get();
    w.editor = &editor;
    // Comes before any playback, because the editor's flag is driven by the hooks installed here.
    WirePanelRows(w);
    editor.OpenMixTrack(1);
    coordinator->PlayTrackSolo(1, 4.0f);
    EXPECT_TRUE(editor.isPlaying) << "solo playback of the shown track";
    coordinator->Stop();
    EXPECT_FALSE(editor.isPlaying) << "stop clears it";
    // The library preview's one track: the preview callback sets it, and the frame's playhead
    // step clears it again while a library track is shown.
    StartLibraryPreview();
    coordinator->PlayPreviewModelFrom(1.0f);
    EXPECT_TRUE(editor.isPlaying);
    coordinator->AbortPreviewMode();
    EXPECT_FALSE(editor.isPlaying);
    // Library mode with its preview shown and no switch back pending.
    state.libraryPreviewLive = false;
    // Set by hand against the expected result, so the false below must come from
    // DistributePlayhead even though the engine plays.
    editor.isPlaying = true;
    engine.Play();
    modeSwitch->DistributePlayhead();
    EXPECT_FALSE(editor.isPlaying) << "never set while a library track is shown";
    engine.Pause();
    // A mix track: each frame takes the engine's flag.
    editor.Reset();
    editor.OpenMixTrack(0);
    // Loads the mix into the engine again after the one-track library model, so the last steps run
    // on mix playback.
    ASSERT_TRUE(coordinator->FullAudioRebuild(mix, kRebuildModeSwitch));
    editor.isPlaying = false;
    engine.Play();
    modeSwitch->DistributePlayhead();
    EXPECT_TRUE(editor.isPlaying);
    engine.Pause();
    modeSwitch->DistributePlayhead();
    EXPECT_FALSE(editor.isPlaying);
}

TEST_F(ModeSwitchTest, EscapeAndEnterTable) {
    struct Case {
        const char* name;
        bool select;
        bool editorOpen;
        bool auditionMode;
        KeyActionInputs in;
        KeyAction expected;
        // Whether a selection, and in the next field an open editor, remains after the key; one
        // press undoes at most one of the two.
        bool selectionLeft;
        bool editorLeft;
    };
    KeyActionInputs escape;
    escape.escapePressed = true;
    // Each variant is the plain Escape plus one flag, so a None result can be traced to that flag
    // alone.
    KeyActionInputs typing = escape;
    typing.wantTextInput = true;
    KeyActionInputs popup = escape;
    popup.popupOpen = true;
    KeyActionInputs used = escape;
    used.workspaceUsedEscape = true;
    KeyActionInputs enter;
    enter.enterPressed = true;
    enter.hadPreviewAtFrameStart = true;
    const Case cases[] = {
        {"selection cleared first", true, true, false, escape, KeyAction::ClearSelection, false, true},
        {"then the editor reset", false, true, false, escape, KeyAction::ResetEditor, false, false},
        {"text input owns the key", true, true, false, typing, KeyAction::None, true, true},
        {"a popup owns the key", true, true, false, popup, KeyAction::None, true, true},
        {"the workspace used it", true, true, false, used, KeyAction::None, true, true},
        {"audition busy keeps the selection", true, true, true, escape, KeyAction::ResetEditor, true, false},
        {"enter without an audition", false, true, false, enter, KeyAction::None, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases share the fixture, so each rebuilds its state. In the last case the audition of
        // the one before is still on here, and the row relies on the selection being cleared
        // regardless.
        mix.ClearSelection();
        if (c.select) mix.SelectTrack(1, false);
        editor.Reset();
        if (c.editorOpen) editor.OpenMixTrack(0);
        // The audition is switched on after selecting, and both the shared state and the model are
        // told, so they agree when the key is handled.
        audition.active = c.auditionMode;
        mix.SetAuditionMode(c.auditionMode);
        EXPECT_EQ(RunEscapeAndEnter(c.in, mix, editor, nullptr), c.expected);
        EXPECT_EQ(!mix.doc.selectedTracks.empty(), c.selectionLeft);
        EXPECT_EQ(editor.ShownTrack() != nullptr, c.editorLeft);
    }
}

}  // namespace
}  // namespace qrtn
