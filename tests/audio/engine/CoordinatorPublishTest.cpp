// Building the runtime state from a mix model and publishing it: what each kind of change
// posts, generations and track versions as the real command handlers apply them, the full-ring
// fallback and the preview-model guard.
#include <gtest/gtest.h>

#include <cmath>

#include "audio/engine/CoordinatorRig.h"

namespace qrtn {
namespace {

using test::CoordinatorRig;
using test::Indices;
using test::MixBuilder;

// These tests change a mix model, let the coordinator turn the change into commands, and check
// either the commands or the state the engine holds after applying them. TakeCommands empties the
// ring for inspection, while Apply hands the commands to the engine. The first fixture starts with
// a two-track state already live, because track updates count only against the generation the
// engine holds. The second starts from a bare rig, and its tests mostly inspect built states and
// gains directly.
struct CoordinatorPublishTest : ::testing::Test {
    CoordinatorRig rig;

    void SetUp() override {
        MixBuilder(rig.model)
            .MasterBpm(174.0f)
            .Track({.duration = 60.0f, .start = 0.0f})
            .Track({.bpm = 170.0f, .duration = 60.0f, .start = 40.0f});
        ASSERT_TRUE(rig.coord.FullAudioRebuild(rig.model, kRebuildStartupInit));
        rig.Apply();
    }
};

// The models do not change between cases: the kind and index of the notification alone decide what
// is posted, and the order of the commands is compared too.
TEST_F(CoordinatorPublishTest, EachKindOfChangePostsItsCommands) {
    constexpr std::size_t S = test::kSetRuntimeState, U = test::kUpdateTrack, D = test::kSetDurations,
                          G = test::kSetTrackGain, M = test::kSetDeckMute, O = test::kSetDeckSolo;
    struct Case {
        MixChangeKind kind;
        std::int32_t index;
        std::vector<std::size_t> posted;
    };
    // With two tracks, index 1 is the last valid one, so a Transition at 2 or -1 falls back to a
    // full state. For Automation and Loudness -1 means one command per track, hence two. MuteSolo
    // ignores its index and posts a mute and a solo for each of four decks. A kind known only by
    // number gets the full state as well.
    const Case cases[] = {
        {MixChangeKind::General, -1, {S}},
        {MixChangeKind::Selection, 0, {}},
        {MixChangeKind::TrackAdded, 1, {S}},
        {MixChangeKind::TrackRemoved, -1, {S}},
        {MixChangeKind::Transition, 1, {U, D}},
        {MixChangeKind::Transition, -1, {S}},
        {MixChangeKind::Transition, 2, {S}},
        {MixChangeKind::Items, 0, {U, D}},
        {MixChangeKind::Items, -1, {S, D}},
        {MixChangeKind::Automation, 1, {U}},
        {MixChangeKind::Automation, -1, {U, U}},
        {MixChangeKind::MuteSolo, 3, {M, O, M, O, M, O, M, O}},
        {MixChangeKind::MasterBpm, -1, {S}},
        {MixChangeKind::TrackOrder, -1, {S}},
        {MixChangeKind::LoopRegion, -1, {}},
        {MixChangeKind::TrackMarkers, 0, {}},
        {MixChangeKind::Loudness, 1, {G}},
        {MixChangeKind::Loudness, -1, {G, G}},
        {static_cast<MixChangeKind>(13), 0, {S}},
    };
    for (const Case& c : cases) {
        // TakeCommands drains the ring, so each case sees only its own commands.
        rig.model.NotifyChange(c.kind, c.index);
        EXPECT_EQ(Indices(rig.TakeCommands()), c.posted)
            << "kind " << static_cast<int>(c.kind) << " index " << c.index;
    }
}

// The mark rides on the track's record, so it follows the track to its new index and survives
// the slot resets of the command that carries it.
TEST_F(CoordinatorPublishTest, AMissingFileRaisesTheLoadFailedFlagOfItsTrackWhereverItMoves) {
    // An empty path is not a failed load: this track must stay unmarked while the one with a
    // vanished file is marked.
    rig.model.doc.tracks[0].filepath.clear();
    rig.model.doc.tracks[1].filepath = rig.home.Root() + "/gone.wav";
    ASSERT_TRUE(rig.coord.FullAudioRebuild(rig.model, kRebuildProjectLoad));
    rig.Apply();
    EXPECT_TRUE(rig.engine->IsTrackLoadFailed(1));
    EXPECT_FALSE(rig.engine->IsTrackLoadFailed(0));
    // The track without a file is now at index 0 and the one with the empty path at 1, so both
    // flags must swap.
    std::swap(rig.model.doc.tracks[0], rig.model.doc.tracks[1]);
    rig.model.NotifyChange(MixChangeKind::TrackOrder, -1);
    rig.Apply();
    EXPECT_TRUE(rig.engine->IsTrackLoadFailed(0));
    EXPECT_FALSE(rig.engine->IsTrackLoadFailed(1));
    // An Automation change at a valid index sends a single track update instead of a full state,
    // the other way a record gets replaced.
    rig.model.NotifyChange(MixChangeKind::Automation, 0);
    rig.Apply();
    EXPECT_TRUE(rig.engine->IsTrackLoadFailed(0)) << "an updated record keeps the mark";
    rig.engine->ClearAllAudio();
    EXPECT_FALSE(rig.engine->IsTrackLoadFailed(0));
}

// Deck d has its mute at position 2d and its solo at 2d + 1. Here the one true mute, deck 2, is at
// position 4 and the one true solo, deck 1, at position 3. The decks that are off are posted as
// well, so the engine also learns of flags that were cleared.
TEST_F(CoordinatorPublishTest, MuteSoloPostsEveryDeckMuteFirst) {
    rig.model.doc.deckMuted = {false, false, true, false};
    rig.model.doc.deckSoloed = {false, true, false, false};
    rig.model.NotifyChange(MixChangeKind::MuteSolo, 1);
    const std::vector<AudioCommand> posted = rig.TakeCommands();
    // An assertion, because the loop below indexes up to 7. std::get then throws if a command is
    // not of the expected kind.
    ASSERT_EQ(posted.size(), 8u);
    for (std::int32_t d = 0; d < 4; ++d) {
        const auto& mute = std::get<CmdSetDeckMute>(posted[static_cast<std::size_t>(2 * d)]);
        const auto& solo = std::get<CmdSetDeckSolo>(posted[static_cast<std::size_t>(2 * d + 1)]);
        EXPECT_EQ(mute.deck, d);
        EXPECT_EQ(solo.deck, d);
        EXPECT_EQ(mute.muted, d == 2);
        EXPECT_EQ(solo.soloed, d == 1);
    }
}

// PublishTrack and the engine's track list go by index, trackVersion by track id: index 0 is id 1.
TEST_F(CoordinatorPublishTest, TrackVersionsRiseFromOneAfterEachFullState) {
    const std::uint64_t generation = rig.coord.generation();
    ASSERT_EQ(rig.engine->runtimeState().generation, generation);
    for (std::uint64_t v = 1; v <= 3; ++v) {
        // A new length each round lets the check below tell this update's clip from the previous
        // one.
        rig.model.doc.items[0].length -= 1.0f;
        ASSERT_TRUE(rig.coord.PublishTrack(rig.model, 0));
        EXPECT_EQ(rig.coord.trackVersion(1), v);
        rig.Apply();
        EXPECT_EQ(rig.engine->runtimeState().tracks[0].version, v);
        EXPECT_FLOAT_EQ(rig.engine->runtimeState().items.back().length, rig.model.doc.items[0].length)
            << "the update replaced the track's clip";
    }
    // Not applied yet: the new state and the update after it wait in the ring together and are
    // applied in that order. The engine last saw version 3, yet takes version 1, because versions
    // are only compared within one generation.
    ASSERT_TRUE(rig.coord.FullAudioRebuild(rig.model, kRebuildUndoRedo));
    EXPECT_EQ(rig.coord.generation(), generation + 1);
    EXPECT_EQ(rig.coord.trackVersion(1), 0u);
    ASSERT_TRUE(rig.coord.PublishTrack(rig.model, 0));
    EXPECT_EQ(rig.coord.trackVersion(1), 1u) << "a new generation starts the versions again";
    rig.Apply();
    EXPECT_EQ(rig.engine->runtimeState().tracks[0].version, 1u);
    // A refused index must post nothing either, which the empty ring confirms.
    EXPECT_FALSE(rig.coord.PublishTrack(rig.model, 2)) << "no such track";
    EXPECT_FALSE(rig.coord.PublishTrack(rig.model, -7));
    EXPECT_TRUE(rig.TakeCommands().empty());
}

// The reset is posted straight to the engine, so its generation drops to 0 while the coordinator
// keeps its own. PublishTrack still returns true, since it reports only that the command was
// posted; the engine is what discards the update.
TEST_F(CoordinatorPublishTest, AnUpdateAfterAResetIsIgnoredUntilTheNextFullState) {
    ASSERT_TRUE(rig.coord.PostCommand(CmdResetRuntimeState{}));
    rig.Apply();
    ASSERT_EQ(rig.engine->runtimeState().generation, 0u);
    ASSERT_TRUE(rig.coord.PublishTrack(rig.model, 0));
    rig.Apply();
    EXPECT_TRUE(rig.engine->runtimeState().tracks.empty()) << "an update of another generation was applied";
    EXPECT_TRUE(rig.engine->runtimeState().items.empty());
    ASSERT_TRUE(rig.coord.FullAudioRebuild(rig.model, kRebuildUndoRedo));
    rig.Apply();
    EXPECT_EQ(rig.engine->runtimeState().tracks.size(), 2u);
}

// One successful publish first brings the version to 1, so a version used up by the failed attempt
// would show as 2. With the ring full, the update fails, the full-state fallback is tried and
// fails too, and neither generation nor version may move, or later updates would no longer match
// what the engine holds. Only the rebuild count rises, as it counts attempts.
TEST_F(CoordinatorPublishTest, AFullRingFallsBackToAFullStateThatChangesNothingWhenItFailsToo) {
    const std::uint64_t generation = rig.coord.generation();
    const std::int32_t rebuilds = rig.coord.rebuildCount();
    ASSERT_TRUE(rig.coord.PublishTrack(rig.model, 1));
    rig.Apply();
    rig.FillRing();
    EXPECT_FALSE(rig.coord.PublishTrack(rig.model, 1));
    EXPECT_EQ(rig.coord.generation(), generation);
    EXPECT_EQ(rig.coord.trackVersion(2), 1u);
    EXPECT_EQ(rig.coord.rebuildCount(), rebuilds + 1) << "the fallback was tried";
    EXPECT_TRUE(rig.log.Contains("FullAudioRebuild: reason=ErrorFallback"));
    EXPECT_TRUE(rig.log.Contains("AppPlaybackCoordinator: audio command dropped (queue full)"));
}

// Publishing the preview model makes it the active one. From then on the mix is refused both
// through its change notifications and by a direct rebuild, and unlike a rebuild that fails on a
// full ring, a refused one is not counted.
TEST_F(CoordinatorPublishTest, WhilePreviewPlaysTheMixCannotReachTheEngine) {
    MixBuilder(rig.preview).Track({.duration = 30.0f, .start = 0.0f, .path = "/music/preview.flac"});
    ASSERT_TRUE(rig.coord.FullAudioRebuild(rig.preview, kRebuildModeSwitch));
    ASSERT_TRUE(rig.coord.previewModelActive());
    // Clears out the preview's own full state, so that anything found later came from the mix.
    rig.TakeCommands();
    const std::int32_t rebuilds = rig.coord.rebuildCount();
    rig.model.NotifyChange(MixChangeKind::General, -1);
    rig.model.NotifyChange(MixChangeKind::MuteSolo, -1);
    EXPECT_FALSE(rig.coord.FullAudioRebuild(rig.model, kRebuildUndoRedo));
    EXPECT_TRUE(rig.TakeCommands().empty());
    EXPECT_EQ(rig.coord.rebuildCount(), rebuilds) << "the refused rebuild counted";
    rig.preview.NotifyChange(MixChangeKind::Items, 0);
    EXPECT_EQ(Indices(rig.TakeCommands()), (std::vector<std::size_t>{test::kUpdateTrack, test::kSetDurations}))
        << "the preview model's own edits still reach the engine";
}

// The reason constants index this table from 0; 5 and -1 lie just outside it on either side and
// share one name.
TEST_F(CoordinatorPublishTest, RebuildReasonNames) {
    const char* names[] = {"StartupInit", "ProjectLoad", "UndoRedo", "ModeSwitch", "ErrorFallback", "Unknown"};
    for (std::int32_t r = 0; r < 6; ++r) EXPECT_STREQ(RebuildReasonName(r), names[r]);
    EXPECT_STREQ(RebuildReasonName(-1), "Unknown");
}

// No SetUp here: each test builds its own mix, and nothing is live in the engine until a test
// publishes it.
struct RuntimeStateBuildTest : ::testing::Test {
    CoordinatorRig rig;
};

// A master tempo of 0 cannot be played, so the built state carries 174 instead. The durations are
// compared exactly because they must be the model's own values.
TEST_F(RuntimeStateBuildTest, AnEmptyMixBuildsEmptyListsAndTheDefaultTempo) {
    rig.model.doc.masterBPM = 0.0f;
    const AudioRuntimeState s = rig.coord.BuildRuntimeState(rig.model, true);
    EXPECT_TRUE(s.tracks.empty());
    EXPECT_TRUE(s.items.empty());
    EXPECT_EQ(s.masterBpm, 174.0f);
    EXPECT_EQ(s.generation, rig.coord.generation());
    EXPECT_EQ(s.totalDuration, rig.model.GetMixContentEnd());
    EXPECT_EQ(s.canvasDuration, rig.model.GetCanvasDuration());
}

// The second argument of BuildRuntimeState is true for playback and false for export. Items 0 and
// 1 belong to the first track, 2 to the track without a tempo, 3 to the unpositioned one, and 4
// names track 7, which does not exist. Playback silences the last three, while export leaves only
// item 1 muted, as the model has it.
TEST_F(RuntimeStateBuildTest, UnreadyClipsAreSilentForPlaybackAndKeepTheirFlagForExport) {
    MixBuilder(rig.model)
        .MasterBpm(172.0f)
        .Track({.bpm = 172.0f, .duration = 60.0f, .start = 0.0f,
                .items = {{.start = 0.0f, .length = 20.0f}, {.start = 20.0f, .length = 20.0f, .offset = 20.0f, .muted = true}}})
        .Track({.bpm = 0.0f, .duration = 60.0f, .start = 30.0f})  // not analysed
        .Track({.bpm = 172.0f, .duration = 60.0f, .start = 50.0f});
    rig.model.doc.tracks[2].isPositioned = false;
    // Differs from the track's own 172, so the tempo in the built record shows which of the two
    // was used.
    rig.model.doc.tracks[0].beatGrid.bpm = 171.0f;
    rig.model.doc.tracks[1].trackGainDb = -6.0f;
    rig.model.doc.deckSoloed[2] = true;
    TrackItem stray;
    stray.id = 99;
    stray.trackIndex = 7;
    stray.length = 5.0f;
    rig.model.AppendItem(stray);

    const AudioRuntimeState play = rig.coord.BuildRuntimeState(rig.model, true);
    const AudioRuntimeState exported = rig.coord.BuildRuntimeState(rig.model, false);
    // An assertion, because the loop and the checks below index up to item 4.
    ASSERT_EQ(play.items.size(), 5u);
    const bool playMuted[] = {false, true, true, true, true};
    const bool exportMuted[] = {false, true, false, false, false};
    for (std::size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(play.items[k].muted, playMuted[k]) << "playback, item " << k;
        EXPECT_EQ(exported.items[k].muted, exportMuted[k]) << "export, item " << k;
    }
    EXPECT_EQ(play.items[4].trackId, 0) << "a clip of no track belongs to none";
    // Track ids start at 1 and indices at 0, so the track at index 1 has id 2, and 0 is free to
    // mean no track.
    EXPECT_EQ(play.items[2].trackId, 2);
    // Five items need room for at least 21, so that an update can add clips without the vector
    // reallocating.
    EXPECT_GE(play.items.capacity(), play.items.size() + 16) << "no room to merge a track update";
    EXPECT_EQ(play.masterBpm, 172.0f);
    EXPECT_TRUE(play.anySolo);
    EXPECT_TRUE(play.deckSolo[2]);
    ASSERT_EQ(play.tracks.size(), 3u);
    EXPECT_EQ(play.tracks[0].bpm, 171.0f) << "the grid's tempo wins";
    EXPECT_EQ(play.tracks[1].bpm, 0.0f);
    EXPECT_EQ(play.tracks[1].gainDb, -6.0f);
    // Decibels become a factor by 10^(dB / 20): 10^(-6 / 20) = 0.501187.
    EXPECT_NEAR(play.tracks[1].linearGain, 0.501187f, 1e-6f);
    EXPECT_EQ(play.tracks[2].trackIndex, 2);
    EXPECT_EQ(play.tracks[2].path, "/music/track3.flac");
    // The muted clip's source range carries no automation.
    const AutomationEnvelope& volume = play.tracks[0].volumeEnvelope;
    ASSERT_FALSE(volume.segments().empty());
    // The audible clip lasts 20 s on the timeline, and the speed ratio turns that into source
    // seconds. The envelope must stop there, give or take 0.01 s, although the muted clip goes on
    // from source second 20.
    EXPECT_LE(volume.segments().back().end, 20.0f * rig.model.GetTrackSpeedRatio(0) + 0.01f);
}

// PublishTrack returns true whether it sent an update or a full state, so the commands have to be
// looked at to tell which one it chose.
TEST_F(RuntimeStateBuildTest, StreamedClipsWithHighIdsGetStorageAndNewOnesAFullState) {
    MixBuilder(rig.model).Track({.duration = 60.0f, .start = 0.0f, .items = {{.start = 0.0f, .length = 30.0f}}});
    rig.model.doc.items[0].id = 1500;
    rig.engine->SetStreamingEnabled(true);
    const AudioRuntimeState s = rig.coord.BuildRuntimeState(rig.model, true);
    // The table is indexed by clip id, so id 1500 needs entries 0 to 1500, which is 1501. The only
    // streamed clip gets slot 0.
    ASSERT_EQ(s.itemOverflow.scratchSlot.size(), 1501u);
    EXPECT_EQ(s.itemOverflow.scratchSlot[1500], 0);
    ASSERT_TRUE(rig.coord.FullAudioRebuild(rig.model, kRebuildStartupInit));
    rig.TakeCommands();
    // Id 1500 already has its entry in the published state, so a plain track update is enough.
    ASSERT_TRUE(rig.coord.PublishTrack(rig.model, 0));
    EXPECT_EQ(Indices(rig.TakeCommands()), std::vector<std::size_t>{test::kUpdateTrack});
    // A split makes a clip whose id the live state has no storage for.
    TrackItem second = rig.model.doc.items[0];
    // 1600 lies beyond the 1501 entries, and only a full state brings a larger table.
    second.id = 1600;
    second.startTime = 30.0f;
    rig.model.AppendItem(second);
    ASSERT_TRUE(rig.coord.PublishTrack(rig.model, 0));
    EXPECT_EQ(Indices(rig.TakeCommands()), std::vector<std::size_t>{test::kSetRuntimeState});
}

// The gain update is made by a static function from the model alone, with no published state
// needed: 10^(3 / 20) = 1.412538.
TEST_F(RuntimeStateBuildTest, GainUpdateAndAutomationLog) {
    MixBuilder(rig.model).Track({.duration = 60.0f, .start = 0.0f});
    rig.model.doc.tracks[0].trackGainDb = 3.0f;
    const TrackGainUpdate g = AppPlaybackCoordinator::MakeTrackGainUpdate(rig.model, 0);
    EXPECT_EQ(g.gainDb, 3.0f);
    EXPECT_NEAR(g.linearGain, 1.412538f, 1e-6f);
    rig.model.NotifyChange(MixChangeKind::Automation, 0);
    // The text searched for stops at "lowNodes=", so the volume node count is checked and the low
    // one is left open.
    EXPECT_TRUE(rig.log.Contains("Coord: publish automation track=0 volNodes=" +
                                 std::to_string(rig.model.doc.tracks[0].automation.volume.nodes.size()) + " lowNodes="));
}

}  // namespace
}  // namespace qrtn
