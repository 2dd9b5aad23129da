// Transport, seeking, loops and gains, solo playback of one track and preview mode, driven
// against a real engine whose commands the test applies as the audio thread would.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "audio/engine/CoordinatorRig.h"

namespace qrtn {
namespace {

using test::CoordinatorRig;
using test::Indices;
using test::MixBuilder;

// Stands for bad input in most tests, and in the gain table also marks a case that posts nothing;
// NaN never equals itself, so that mark has to be found with isnan.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Each test runs both sides on one thread: a coordinator call changes engine state directly, posts
// commands to the ring, or does both. The test then either inspects the ring with TakeCommands,
// which discards what it held, or lets the engine process it with Apply. What is checked before an
// Apply is therefore what the coordinator did by itself.
struct CoordinatorTransportTest : ::testing::Test {
    CoordinatorRig rig;
    // Counts the model's own loop notifications, apart from the loop() callback: setting the same
    // region again raises the callback but not this counter.
    std::int32_t loopNotifications = 0;

    // Lays out a mix of three tracks: 0 to 120 s, 100 to 400 s, and one of only 0.05 s at 390 s.
    // Track 1 starts at 100 so that track time and mix time differ (42 s in the track is 142 s in
    // the mix), and track 2 is shorter than the tenth of a second that solo playback keeps free at
    // the end.
    void SetUp() override {
        MixBuilder(rig.model)
            .MasterBpm(174.0f)
            .Track({.duration = 120.0f, .start = 0.0f})
            .Track({.duration = 300.0f, .start = 100.0f})
            .Track({.duration = 0.05f, .start = 390.0f});
        rig.model.changeListeners.push_back([this] {
            if (rig.model.lastChangeKind == MixChangeKind::LoopRegion) ++loopNotifications;
        });
        // The order matters: Apply empties the ring of the rebuild's commands, so that
        // TakeCommands later returns only what the test caused, and recording starts last so that
        // the setup leaves no entries in calls.
        ASSERT_TRUE(rig.coord.FullAudioRebuild(rig.model, kRebuildStartupInit));
        rig.Apply();
        rig.RecordCallbacks();
    }

    // The shell's entry into preview mode with a one-track preview model.
    void EnterPreview() {
        MixBuilder(rig.preview).Track({.duration = 200.0f, .start = 0.0f, .path = "/music/library.flac"});
        rig.coord.Pause();
        rig.coord.StopPreview();
        // A failed ASSERT here leaves only this helper; the calling test would go on, though it is
        // marked as failed.
        ASSERT_TRUE(rig.coord.FullAudioRebuild(rig.preview, kRebuildModeSwitch));
        rig.Apply();
        ASSERT_TRUE(rig.coord.previewModelActive());
        // Drops the callbacks of the way in, so that a test compares only what happens from
        // preview mode onwards.
        rig.calls.clear();
    }
};

TEST_F(CoordinatorTransportTest, StopDuringSoloClearsItAndReportsZeroEverywhereInOrder) {
    rig.coord.PlayTrackSolo(1, 42.0f);
    // Takes the solo's own commands off the ring, so the single clear command found after Stop can
    // come only from Stop.
    rig.Apply();
    ASSERT_EQ(rig.engine->previewTrackIndex(), 1);
    rig.calls.clear();
    rig.coord.Stop();
    EXPECT_EQ(rig.calls, (std::vector<std::string>{"playState(0)", "workspace(0)", "playlist(0)", "playhead(0)",
                                                   "beatGridSeek(0)", "beatGridPlayhead(0)", "soloPlaying(0)",
                                                   "previewPlaying(0)", "loop()", "stopped()"}));
    EXPECT_EQ(rig.engine->previewTrackIndex(), -1) << "cleared directly, before the command";
    EXPECT_FALSE(rig.coord.soloActive());
    EXPECT_FALSE(rig.engine->playing());
    EXPECT_EQ(Indices(rig.TakeCommands()), std::vector<std::size_t>{test::kClearPreviewTrack});
    rig.coord.callbacks = {};
    rig.coord.Stop();  // every slot empty: skipped
}

// The user's gain is limited to -24 to 12 dB first and the track's auto gain is added afterwards,
// so the sum may pass the limit: 12 + 5 = 17 dB. Auto gain counts only while the mix is
// normalised. A gain that is not finite becomes 0 dB, so minus infinity does not end at the lower
// limit of -24.
TEST_F(CoordinatorTransportTest, TrackGainIsClampedThenTheAutoGainAdded) {
    struct Case {
        std::int32_t index;
        float db;
        bool normalise;
        float posted;  // NaN: nothing posted
    };
    const Case cases[] = {
        {2, -40.0f, false, -24.0f}, {2, 12.0f, true, 17.0f}, {2, 12.0f, false, 12.0f}, {2, 30.0f, false, 12.0f},
        {-1, 0.0f, false, kNaN},    {2, kNaN, false, 0.0f},  {1, kInf, false, 0.0f},   {1, -kInf, true, 0.0f},
        {9, 3.0f, true, 3.0f},  // no such track: no auto gain, the engine ignores it
    };
    // Track 2 has an auto gain other than zero so that the cases with normalising off would show
    // it if it were added: 12 dB must stay 12, not become 17.
    rig.model.doc.tracks[2].autoGainDb = 5.0f;
    rig.model.doc.tracks[2].loudnessAutoEnabled = true;
    rig.model.doc.tracks[1].autoGainDb = 0.0f;
    for (const Case& c : cases) {
        rig.model.doc.normalizeMixEnabled = c.normalise;
        rig.coord.SetTrackGain(c.index, c.db);
        // Emptying the ring in each round ties the posted command to its own case.
        const std::vector<AudioCommand> posted = rig.TakeCommands();
        if (std::isnan(c.posted)) {
            EXPECT_TRUE(posted.empty()) << "index " << c.index;
            continue;
        }
        // Has to be an ASSERT, since the next line reads posted[0].
        ASSERT_EQ(posted.size(), 1u) << "index " << c.index << " gain " << c.db;
        const auto& g = std::get<CmdSetTrackGain>(posted[0]);
        EXPECT_EQ(g.trackIndex, c.index);
        EXPECT_EQ(g.gainDb, c.posted) << "gain " << c.db;
        EXPECT_FLOAT_EQ(g.linearGain, std::pow(10.0f, c.posted / 20.0f));
    }
    // The last case left normalising on; with it the result would be -24 + 5 = -19 dB, about
    // 0.112, instead of -24 dB, about 0.0631.
    rig.model.doc.normalizeMixEnabled = false;
    rig.coord.SetTrackGain(2, -40.0f);
    EXPECT_NEAR(std::get<CmdSetTrackGain>(rig.TakeCommands().at(0)).linearGain, 0.0631f, 0.00005f);
}

TEST_F(CoordinatorTransportTest, LoopRegionInTheEngineAndTheModel) {
    AudioEngineTestAccess::SetPosition(*rig.engine, 15.0f);
    // The bounds come in reverse order and are swapped, not refused: 30 and 10 give a loop from 10
    // to 30.
    rig.coord.SetLoopRegion(30.0f, 10.0f);
    LoopRegion loop = rig.engine->GetLoopRegion();
    EXPECT_TRUE(loop.enabled);
    EXPECT_EQ(loop.start, 10.0f);
    EXPECT_EQ(loop.end, 30.0f);
    EXPECT_TRUE(rig.engine->loopEntered()) << "the playhead at 15 s is inside";
    EXPECT_TRUE(rig.model.loopEnabled);
    EXPECT_EQ(rig.model.loopStart, 10.0f);
    EXPECT_EQ(rig.model.loopEnd, 30.0f);
    EXPECT_EQ(loopNotifications, 1);

    // An end only 0.00001 s away counts as the same region, so the model stays quiet while the
    // loop() callback is still raised.
    rig.coord.SetLoopRegion(10.0f, 30.00001f);
    EXPECT_EQ(loopNotifications, 1) << "the same region notified again";
    EXPECT_EQ(rig.calls, (std::vector<std::string>{"loop()", "loop()"}));

    // A region of 0.00005 s is too short to loop. It switches the loop off in engine and model,
    // and the model still keeps the bounds.
    rig.coord.SetLoopRegion(10.0f, 10.00005f);
    EXPECT_FALSE(rig.engine->GetLoopRegion().enabled);
    EXPECT_FALSE(rig.engine->loopEntered());
    EXPECT_FALSE(rig.model.loopEnabled);
    EXPECT_EQ(rig.model.loopEnd, 10.00005f) << "the disabled region is stored as given";
    EXPECT_EQ(loopNotifications, 2);

    // One bad bound is enough to reject the call, and a rejected call changes nothing: the start
    // stays at 10 and the notification count at 2.
    for (const auto& [a, b] : {std::pair{kNaN, 5.0f}, std::pair{1.0f, kInf}, std::pair{-kInf, kInf}}) {
        rig.coord.SetLoopRegion(a, b);
        EXPECT_FALSE(rig.model.loopEnabled);
        EXPECT_EQ(rig.model.loopStart, 10.0f);
    }
    EXPECT_EQ(loopNotifications, 2);
    EXPECT_TRUE(rig.log.Contains("SetLoopRegion: rejected non-finite bounds"));
}

TEST_F(CoordinatorTransportTest, DuringSoloALoopCanBeClearedButNotSet) {
    // Set before the solo begins, so there is a loop that the refused call must leave alone and
    // the clear can remove. It accounts for the first of the two notifications.
    rig.coord.SetLoopRegion(40.0f, 50.0f);
    rig.coord.PlayTrackSolo(1, 10.0f);
    rig.Apply();
    rig.calls.clear();
    rig.coord.SetLoopRegion(1.0f, 5.0f);
    EXPECT_TRUE(rig.log.Contains("SetLoopRegion: ignored \xE2\x80\x94 solo/preview playback active"));
    EXPECT_EQ(rig.engine->GetLoopRegion().start, 40.0f);
    EXPECT_EQ(rig.model.loopStart, 40.0f);
    EXPECT_TRUE(rig.calls.empty());
    rig.coord.ClearLoopRegion();
    EXPECT_FALSE(rig.engine->GetLoopRegion().enabled);
    EXPECT_FALSE(rig.model.loopEnabled);
    EXPECT_EQ(rig.model.loopEnd, 0.0f);
    EXPECT_EQ(loopNotifications, 2);
    // As with an unchanged region, the second clear raises loop() again but does not notify the
    // model.
    rig.coord.ClearLoopRegion();
    EXPECT_EQ(loopNotifications, 2) << "an already clear loop notified";
    EXPECT_EQ(rig.calls, (std::vector<std::string>{"loop()", "loop()"}));
}

TEST_F(CoordinatorTransportTest, ASeekWaitsWhileTheMixCannotComeBackAndIsAppliedAfter) {
    EnterPreview();
    AudioEngineTestAccess::SetPosition(*rig.engine, 3.0f);
    // With no room in the ring the switch back to the mix cannot be posted. SeekMix then keeps 42
    // as the pending seek and leaves the position at 3, which still belongs to the preview.
    rig.FillRing();
    rig.coord.SeekMix(42.0f);
    EXPECT_TRUE(rig.coord.pendingSeek());
    EXPECT_EQ(rig.coord.pendingSeekTime(), 42.0f);
    EXPECT_TRUE(rig.coord.modeSwitchPending());
    EXPECT_EQ(rig.engine->positionSeconds(), 3.0f);
    rig.coord.Play();
    EXPECT_FALSE(rig.engine->playing()) << "Play went on without the mix";
    rig.EmptyRing();
    rig.calls.clear();
    // This Play retries the switch, now with room in the ring: the switch completes, the waiting
    // seek is applied, and only then does playback start. The position reads 42 before any Apply,
    // so the seek does not depend on the engine draining its commands.
    rig.coord.Play();
    EXPECT_FALSE(rig.coord.modeSwitchPending());
    EXPECT_FALSE(rig.coord.pendingSeek());
    EXPECT_EQ(rig.engine->positionSeconds(), 42.0f);
    EXPECT_TRUE(rig.engine->playing());
    EXPECT_EQ(rig.calls, (std::vector<std::string>{"beforeModeSwitch()", "modeSwitched()", "seekApplied(42)",
                                                   "seekApplied(42)", "playState(1)"}));
    // The engine takes over the mix only when it processes the queue; three tracks tell the mix
    // from the preview's single one.
    rig.Apply();
    EXPECT_EQ(rig.engine->runtimeState().tracks.size(), 3u) << "the engine plays the mix again";

    rig.coord.SeekMix(kNaN);
    rig.coord.SeekMix(kInf);
    EXPECT_EQ(rig.engine->positionSeconds(), 42.0f);
    EXPECT_TRUE(rig.log.Contains("SeekMix: rejected non-finite position"));
}

// The shell's own way back: it switches the engine itself, then applies the waiting seek.
TEST_F(CoordinatorTransportTest, ApplyPendingSeekEndsTheSwitchAndSeeks) {
    EnterPreview();
    rig.FillRing();
    rig.coord.SeekMix(7.5f);
    // Without room in the ring the rebuild below would fail just as the seek's own switch did.
    rig.EmptyRing();
    rig.coord.AbortPreviewMode();
    ASSERT_TRUE(rig.coord.FullAudioRebuild(rig.model, kRebuildModeSwitch));
    rig.calls.clear();
    rig.coord.ApplyPendingSeek();
    EXPECT_FALSE(rig.coord.modeSwitchPending());
    EXPECT_EQ(rig.engine->positionSeconds(), 7.5f);
    EXPECT_EQ(rig.calls, std::vector<std::string>{"seekApplied(7.5)"});
    // The first call used up the pending seek, so this one must do nothing.
    rig.coord.ApplyPendingSeek();
    EXPECT_EQ(rig.calls.size(), 1u) << "the seek was applied twice";
}

TEST_F(CoordinatorTransportTest, SeekInsideTheBeatGridSoloTrackMovesItsPlayheadToo) {
    // These two slots are questions the coordinator asks, not reports, which is why
    // RecordCallbacks leaves them unset. Together they say that track 1 is the beat grid's solo
    // track; it starts at 100 s, so a seek to 130 is 30 s into it.
    rig.coord.callbacks.isBeatGridSoloActive = [] { return true; };
    rig.coord.callbacks.beatGridTrackIndex = [] { return 1; };
    rig.coord.SeekMix(130.0f);
    rig.coord.SeekMix(20.0f);  // before the track: its playhead stays
    EXPECT_EQ(rig.calls, (std::vector<std::string>{"beatGridSeek(30)", "seekApplied(130)", "seekApplied(20)"}));
    EXPECT_EQ(rig.engine->positionSeconds(), 20.0f);
}

// The conversion goes through the clip, not the track's start at 55. At 174 / 87 = 2 the track
// runs at double speed, so track time 30 is (30 - 10) / 2 = 10 s into the clip, or 70 in the mix.
// Track time 190 would give 150 and is held at the clip's end, 60 + 40 = 100. Backwards, (70 - 60)
// * 2 + 10 = 30.
TEST_F(CoordinatorTransportTest, TrackTimeAndMixTime) {
    MixModel model;
    MixBuilder(model).MasterBpm(174.0f).Track(
        {.bpm = 87.0f, .duration = 200.0f, .start = 55.0f, .items = {{.start = 60.0f, .length = 40.0f, .offset = 10.0f}}});
    AppPlaybackCoordinator coord(&model, rig.engine.get(), rig.channels.get());
    ASSERT_EQ(model.GetTrackSpeedRatio(0), 2.0f);
    EXPECT_EQ(coord.TrackTimeToMixTime(30.0f, 0), 70.0f);
    EXPECT_EQ(coord.TrackTimeToMixTime(0.0f, 0), 60.0f) << "before the clip: its start";
    EXPECT_EQ(coord.TrackTimeToMixTime(190.0f, 0), 100.0f) << "after the clip: its end";
    EXPECT_EQ(coord.MixTimeToTrackTime(70.0f, 0), 30.0f);
    EXPECT_EQ(coord.TrackTimeToMixTime(kNaN, 0), 0.0f);
    EXPECT_EQ(coord.MixTimeToTrackTime(-kInf, 0), 0.0f);
    AppPlaybackCoordinator noModel(nullptr, rig.engine.get(), rig.channels.get());
    EXPECT_EQ(noModel.TrackTimeToMixTime(30.0f, 0), 0.0f);
    EXPECT_EQ(noModel.MixTimeToTrackTime(30.0f, 0), 0.0f);
}

TEST_F(CoordinatorTransportTest, TokensCountFromOneAndMutesTravelAsCommands) {
    EXPECT_EQ(rig.coord.NextToken(), 1u);
    EXPECT_EQ(rig.coord.NextToken(), 2u);
    EXPECT_EQ(rig.coord.NextToken(), 3u);
    EXPECT_TRUE(rig.coord.MuteTrack(2, 3, 50));
    EXPECT_TRUE(rig.coord.ReleaseMute(2, 3, 50));
    // The numbers are positions of the mute and release alternatives within AudioCommand, so
    // reordering its alternatives breaks this line.
    EXPECT_EQ(Indices(rig.TakeCommands()), (std::vector<std::size_t>{28, 29}));
    rig.FillRing();
    // The result tells the caller whether the command got into the ring; with a full ring both
    // calls return false.
    EXPECT_FALSE(rig.coord.MuteTrack(2, 4, 50));
    EXPECT_FALSE(rig.coord.ReleaseMute(2, 4, 50));
}

// The calls without an expectation pass by returning at all with null model, engine and channels.
// ExitPreviewMode returns true because there is no preview to leave, whereas MuteTrack returns
// false because nothing could be posted.
TEST_F(CoordinatorTransportTest, EveryOperationWithoutAnEngineOrModelDoesNothing) {
    AppPlaybackCoordinator bare(nullptr, nullptr, nullptr);
    bare.Play();
    bare.Pause();
    bare.Stop();
    bare.TogglePlayPause();
    bare.SeekMix(5.0f);
    bare.SetLoopRegion(1.0f, 2.0f);
    bare.ClearLoopRegion();
    bare.SetTrackGain(0, 1.0f);
    bare.PlayTrackSolo(0, 1.0f);
    bare.ExitSoloPlayback();
    bare.TogglePreviewPlayPause();
    bare.PlayPreviewModelFrom(1.0f);
    bare.TogglePreviewModelPlayPause();
    bare.AbortPreviewMode();
    bare.PumpEvents();
    // The anchor passed back here is one that was never captured, which RestoreAnchor has to
    // accept.
    bare.RestoreAnchor(bare.PlayheadAnchor());
    EXPECT_TRUE(bare.ExitPreviewMode());
    EXPECT_FALSE(bare.IsPreviewActive());
    EXPECT_FALSE(bare.MuteTrack(1, 1, 50));
    EXPECT_FALSE(bare.PlayheadAnchor().captured);
}

// ---- Solo playback and preview mode ----------------------------------------------------------

TEST_F(CoordinatorTransportTest, SoloStartsNeverInTheLastTenthOfASecond) {
    struct Case {
        std::int32_t track;
        float requested;
        float start;
    };
    // The latest start is the duration minus 0.1 s: 300 gives 299.9. For the 0.05 s track that
    // would be negative, so it starts at 0, as does a negative request.
    for (const Case& c : {Case{1, 500.0f, 299.9f}, Case{2, 500.0f, 0.0f}, Case{1, -20.0f, 0.0f}, Case{1, 42.0f, 42.0f}}) {
        // Each case begins without a solo and with an empty ring, so nothing of the previous track
        // shows up in calls or posted.
        rig.coord.Stop();
        rig.Apply();
        rig.calls.clear();
        rig.coord.PlayTrackSolo(c.track, c.requested);
        EXPECT_FLOAT_EQ(rig.engine->positionSeconds(), c.start) << "track " << c.track << " from " << c.requested;
        EXPECT_TRUE(rig.engine->playing());
        EXPECT_TRUE(rig.coord.soloActive());
        // During a solo the engine's position is track time, while the callbacks report mix time:
        // track 1 from 42 s puts the engine at 42 and the playheads at 142.
        const float m = rig.coord.TrackTimeToMixTime(c.start, c.track);
        EXPECT_EQ(rig.calls, (std::vector<std::string>{"soloPlaying(1)", CoordinatorRig::Call("workspace", m),
                                                       CoordinatorRig::Call("playhead", m),
                                                       CoordinatorRig::Call("playlist", m)}));
        const std::vector<AudioCommand> posted = rig.TakeCommands();
        ASSERT_FALSE(posted.empty());
        // Other commands may come before it, but the one that selects the track has to be last.
        EXPECT_EQ(std::get<CmdSetPreviewTrack>(posted.back()).trackIndex, c.track);
    }
}

// A solo that cannot be posted must leave no half-started state: no flag, no playback, no moved
// position and no callback.
TEST_F(CoordinatorTransportTest, SoloWithAFullRingStartsNothing) {
    AudioEngineTestAccess::SetPosition(*rig.engine, 12.0f);
    rig.FillRing();
    rig.coord.PlayTrackSolo(1, 50.0f);
    rig.coord.PlayTrackSolo(1, kNaN);
    EXPECT_FALSE(rig.coord.soloActive());
    EXPECT_FALSE(rig.engine->playing());
    EXPECT_EQ(rig.engine->positionSeconds(), 12.0f);
    EXPECT_TRUE(rig.calls.empty());
}

TEST_F(CoordinatorTransportTest, ExitSoloReturnsThePlayheadToTheMixTimeOfTheMusic) {
    rig.coord.PlayTrackSolo(1, 42.0f);
    rig.Apply();
    ASSERT_EQ(rig.engine->previewTrackIndex(), 1);
    rig.calls.clear();
    rig.coord.ExitSoloPlayback();
    EXPECT_FALSE(rig.engine->playing());
    EXPECT_EQ(rig.engine->previewTrackIndex(), -1);
    EXPECT_FALSE(rig.coord.soloActive());
    // The position changes back from track time to mix time: 100 + 42 = 142.
    EXPECT_FLOAT_EQ(rig.engine->positionSeconds(), 142.0f);
    EXPECT_EQ(rig.calls, std::vector<std::string>{"soloPlaying(0)"});
    // Processing the queued commands must not bring back the solo track that was already cleared
    // directly.
    rig.Apply();
    EXPECT_EQ(rig.engine->previewTrackIndex(), -1);

    // Without a solo track only the state is cleared.
    AudioEngineTestAccess::SetPosition(*rig.engine, 5.0f);
    rig.calls.clear();
    // With no solo track the position is already mix time and must not be converted, so it stays
    // at 5; the callback and the clear command still go out.
    rig.coord.ExitSoloPlayback();
    EXPECT_EQ(rig.engine->positionSeconds(), 5.0f);
    EXPECT_EQ(rig.calls, std::vector<std::string>{"soloPlaying(0)"});
    EXPECT_EQ(Indices(rig.TakeCommands()), std::vector<std::size_t>{test::kClearPreviewTrack});
}

TEST_F(CoordinatorTransportTest, LeavingPreviewWithAFullRingFailsUntilTheRingDrains) {
    EnterPreview();
    rig.coord.PlayPreviewModelFrom(kNaN);
    EXPECT_TRUE(rig.calls.empty()) << "a position that is no number started the preview";
    rig.coord.PlayPreviewModelFrom(20.0f);
    EXPECT_FALSE(rig.coord.soloActive()) << "the preview model's track is not a solo";
    EXPECT_EQ(rig.calls, (std::vector<std::string>{"previewPlaying(1)", "playState(1)"}));
    rig.Apply();
    ASSERT_EQ(rig.engine->previewTrackIndex(), 0);

    rig.FillRing();
    rig.calls.clear();
    // The preview ends at once even though the switch fails: the track is cleared and playback
    // stops, and only the return to the mix stays pending. Play is held back until that has gone
    // through.
    EXPECT_FALSE(rig.coord.ExitPreviewMode());
    EXPECT_TRUE(rig.coord.modeSwitchPending());
    EXPECT_FALSE(rig.coord.previewModelActive());
    EXPECT_EQ(rig.engine->previewTrackIndex(), -1);
    EXPECT_FALSE(rig.engine->playing());
    rig.coord.Play();
    EXPECT_FALSE(rig.engine->playing());

    // Processes the pause commands that filled the ring, which makes the room the next Play needs
    // to finish the switch.
    rig.Apply();  // the audio thread takes its commands
    rig.calls.clear();
    rig.coord.Play();
    EXPECT_FALSE(rig.coord.modeSwitchPending());
    EXPECT_TRUE(rig.engine->playing());
    rig.Apply();
    EXPECT_EQ(rig.engine->previewTrackIndex(), -1);
    EXPECT_EQ(rig.engine->runtimeState().tracks.size(), 3u);
    EXPECT_EQ(rig.calls.front(), "beforeModeSwitch()");
    EXPECT_EQ(rig.calls.back(), "playState(1)");
}

TEST_F(CoordinatorTransportTest, TogglePlayPauseInPreviewOnlySwitchesBack) {
    EnterPreview();
    // In preview mode the first toggle only returns to the mix and leaves it stopped; it takes a
    // second one to start playback.
    rig.coord.TogglePlayPause();
    EXPECT_FALSE(rig.coord.previewModelActive());
    EXPECT_FALSE(rig.engine->playing());
    EXPECT_EQ(rig.calls, (std::vector<std::string>{"beforeModeSwitch()", "previewPlaying(0)", "playState(0)",
                                                   "modeSwitched()"}));
    rig.coord.TogglePlayPause();
    EXPECT_TRUE(rig.engine->playing());
    rig.coord.TogglePlayPause();
    EXPECT_FALSE(rig.engine->playing());
}

TEST_F(CoordinatorTransportTest, PlayOfTheMixEndsAPreviewTrackThatWasNotASolo) {
    rig.coord.PlayPreviewTrack(2);
    rig.Apply();
    ASSERT_TRUE(rig.coord.IsPreviewActive());
    ASSERT_FALSE(rig.coord.soloActive());
    // The mix is already in the engine, so Play needs no rebuild and posts just the command that
    // clears the preview track.
    rig.coord.Play();
    EXPECT_FALSE(rig.coord.IsPreviewActive());
    EXPECT_EQ(Indices(rig.TakeCommands()), std::vector<std::size_t>{test::kClearPreviewTrack});

    rig.coord.PlayTrackSolo(1, 10.0f);
    rig.Apply();
    rig.calls.clear();
    // With a solo loaded, the toggle pauses and resumes it, reporting only the play state; the
    // solo does not start anew, so soloPlaying is not raised again.
    rig.coord.TogglePreviewPlayPause();
    EXPECT_FALSE(rig.engine->playing());
    rig.coord.TogglePreviewPlayPause();
    EXPECT_TRUE(rig.engine->playing());
    EXPECT_EQ(rig.calls, (std::vector<std::string>{"playState(0)", "playState(1)"}));
}

}  // namespace
}  // namespace qrtn
