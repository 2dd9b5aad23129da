// The coordinator and the engine together: a mix of sox tones plays through the Null output
// while edits arrive, and from the block that applies an edit the output is exactly what the
// edited mix renders; a real structural edit; a track whose file vanished mid-mix.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "audio/engine/AppPlaybackCoordinator.h"
#include "audio/engine/AudioEngine.h"
#include "audio/engine/NullOutput.h"
#include "audio/engine/RenderHarness.h"
#include "model/MixModel.h"
#include "model/MuteAckState.h"
#include "model/StructuralEdit.h"
#include "support/AudioFixtures.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using test::MixBuilder;

// 375 frames at 48 kHz is 1/128 s: block starts are exact in float seconds.
constexpr std::int32_t kRate = 48000;
constexpr std::int32_t kBlock = 375;
constexpr std::uint64_t kBlocks = 832;  // 6.5 s

// One engine playing one mix through the Null output, driven block by block on this thread.
struct MixPlayer {
    std::unique_ptr<AudioChannels> channels = std::make_unique<AudioChannels>();
    std::unique_ptr<AudioEngine> engine = std::make_unique<AudioEngine>();
    NullOutput output{*engine};
    MixModel model;
    AppPlaybackCoordinator coord{&model, engine.get(), channels.get()};

    explicit MixPlayer(std::uint64_t blocks) {
        engine->AttachChannels(channels.get());
        NullOutputOptions options;
        options.sampleRate = kRate;
        options.bufferFrames = kBlock;
        options.fast = true;
        options.sink = NullSink::Capture;
        options.captureFrames = blocks * kBlock;
        test::GuardEveryBlock(options.hooks);
        EXPECT_TRUE(output.Open(options));
    }
    ~MixPlayer() { output.Close(); }

    // Publishes the model as it stands, follows its changes from now on and plays from seconds.
    void Start(float seconds = 0.0f) {
        ASSERT_TRUE(coord.FullAudioRebuild(model, kRebuildStartupInit));
        model.changeListeners.push_back([this] { coord.OnModelChanged(model); });
        engine->Seek(seconds);
        coord.Play();
    }
    void Run(std::uint64_t blocks) {
        for (std::uint64_t i = 0; i < blocks; ++i) {
            output.RunBlocks(1);
            coord.PumpEvents();
        }
    }
    std::vector<float> Captured() const { return {output.captured().begin(), output.captured().end()}; }
};

// Three 3 s tracks of tones: 0..3 s, 2..5 s and 4..7 s, so that at most two ever overlap.
struct CoordinatorPlaybackTest : ::testing::Test {
    test::TempHome home;
    test::LogCapture log;
    std::vector<std::string> paths;

    void SetUp() override {
        QRTN_REQUIRE_TOOLS("sox");
        for (const char* hz : {"220", "330", "495"}) {
            const std::string path = home.Root() + "/tone" + hz + ".wav";
            ASSERT_TRUE(test::RunToolOk({"sox", "-n", "-r", std::to_string(kRate), "-c", "2", "-e", "floating-point",
                                         "-b", "32", path, "synth", "3", "sine", hz, "vol", "0.3"}));
            paths.push_back(path);
        }
    }
    void BuildMix(MixModel& model) const {
        MixBuilder(model)
            .MasterBpm(174.0f)
            .Track({.duration = 3.0f, .start = 0.0f, .path = paths[0]})
            .Track({.duration = 3.0f, .start = 2.0f, .path = paths[1]})
            .Track({.duration = 3.0f, .start = 4.0f, .path = paths[2]});
    }

    // Expects a[from + n] == b[bFrom + n] for every sample both hold; says where they first differ.
    static void ExpectSame(const std::vector<float>& a, std::size_t from, const std::vector<float>& b, std::size_t bFrom,
                           const std::string& what) {
        ASSERT_GT(a.size(), from);
        ASSERT_GT(b.size(), bFrom);
        const std::size_t n = std::min(a.size() - from, b.size() - bFrom);
        for (std::size_t k = 0; k < n; ++k) {
            if (a[from + k] != b[bFrom + k]) {
                ADD_FAILURE() << what << ": sample " << from + k << " is " << a[from + k] << ", the edited mix renders "
                              << b[bFrom + k];
                return;
            }
        }
    }
    static bool Differs(const std::vector<float>& a, const std::vector<float>& b, std::size_t from) {
        for (std::size_t k = from; k < std::min(a.size(), b.size()); ++k)
            if (a[k] != b[k]) return true;
        return false;
    }
};

TEST_F(CoordinatorPlaybackTest, FromTheBlockAnEditIsAppliedTheOutputIsTheEditedMix) {
    struct Edit {
        const char* what;
        std::uint64_t block;  // the edit arrives before this block
        std::function<void(MixModel&)> apply;
        bool fullState;  // the edit replaces the whole state: compare with a render started there
    };
    const Edit edits[] = {
        {"move a clip", 128,
         [](MixModel& m) {
             m.doc.tracks[2].startTime += 0.5f;
             m.doc.items[2].startTime += 0.5f;
             m.NotifyChange(MixChangeKind::Items, 2);
         },
         false},
        {"change a volume lane", 128,
         [](MixModel& m) {
             m.doc.tracks[0].automation.volume.nodes = {{0.0f, 0.5f, kCurveLinear}, {3.0f, 0.2f, kCurveLinear}};
             m.NotifyChange(MixChangeKind::Automation, 0);
         },
         false},
        {"mute a deck", 384,
         [](MixModel& m) {
             m.doc.deckMuted[1] = true;
             m.NotifyChange(MixChangeKind::MuteSolo, 1);
         },
         false},
        {"change the master tempo", 200, [](MixModel& m) { m.SetMasterBPM(160.0f); }, true},
    };

    std::vector<float> unedited;
    {
        MixPlayer player(kBlocks);
        BuildMix(player.model);
        player.Start();
        player.Run(kBlocks);
        unedited = player.Captured();
    }
    for (const Edit& e : edits) {
        MixPlayer live(kBlocks);
        BuildMix(live.model);
        live.Start();
        live.Run(e.block);
        const std::int32_t rebuilds = live.coord.rebuildCount();
        e.apply(live.model);
        EXPECT_EQ(live.coord.rebuildCount() != rebuilds, e.fullState) << e.what << ": published the wrong way";
        live.Run(kBlocks - e.block);
        const std::vector<float> out = live.Captured();
        const std::size_t edited = e.block * kBlock * 2;
        EXPECT_TRUE(Differs(out, unedited, edited)) << e.what << ": the edit changed nothing";

        if (!e.fullState) {
            // The edited mix from the start: before the edit only what the edit did not touch
            // shaped the render's state, so from the edit (and the limiter's look-ahead) on the
            // two are the same to the last bit.
            MixPlayer reference(kBlocks);
            BuildMix(reference.model);
            e.apply(reference.model);
            reference.Start();
            reference.Run(kBlocks);
            const auto delay = static_cast<std::size_t>(AudioEngineTestAccess::LimiterDelay(*live.engine));
            ExpectSame(out, edited + 2 * delay, reference.Captured(), edited + 2 * delay, e.what);
        } else {
            // A new state resets the render: the edited mix started at the edit's block.
            MixPlayer reference(kBlocks - e.block);
            BuildMix(reference.model);
            e.apply(reference.model);
            reference.Start(static_cast<float>(e.block) * kBlock / kRate);
            reference.Run(kBlocks - e.block);
            ExpectSame(out, edited, reference.Captured(), 0, e.what);
        }
    }
}

TEST_F(CoordinatorPlaybackTest, AFileLostMidMixPlaysSilentAndLeavesTheOthersAlone) {
    constexpr std::uint64_t kRebuildBlock = 300;  // 2.34 s: all of track 2 is still to come
    MixPlayer live(kBlocks);
    BuildMix(live.model);
    live.Start();
    live.Run(kRebuildBlock);
    std::filesystem::remove(paths[1]);
    live.coord.ReleaseTrackAudio(paths[1]);
    live.model.NotifyChange(MixChangeKind::General, -1);
    live.Run(kBlocks - kRebuildBlock);
    EXPECT_TRUE(log.Contains("FullAudioRebuild: audio file missing, track plays silent: " + paths[1]));
    EXPECT_FALSE(live.engine->IsAudioCached(paths[1]));

    // The same mix with that track's deck muted, started where the rebuild happened.
    MixPlayer reference(kBlocks - kRebuildBlock);
    BuildMix(reference.model);
    reference.model.doc.deckMuted[1] = true;
    reference.Start(static_cast<float>(kRebuildBlock) * kBlock / kRate);
    reference.Run(kBlocks - kRebuildBlock);
    ExpectSame(live.Captured(), kRebuildBlock * kBlock * 2, reference.Captured(), 0, "the lost track");
    EXPECT_TRUE(live.engine->playing());
}

TEST_F(CoordinatorPlaybackTest, AStructuralEditMutesWaitsForTheEngineAndReanchors) {
    MixPlayer player(kBlocks);
    BuildMix(player.model);
    player.Start();
    player.Run(448);  // 3.5 s: inside track 2 alone
    const auto pump = [&player] {
        player.output.RunBlocks(1);  // the audio thread answers
        player.coord.PumpEvents();
    };
    MuteAckState& acks = GetMuteAckState();
    std::vector<std::uint64_t> tokens;
    {
        StructuralEdit edit(&player.coord, &player.model, "Delete Tracks", pump);
        edit.Capture();
        const std::int32_t ids[] = {1};
        ASSERT_TRUE(edit.MuteTracks(ids, kStructuralEditMuteValue));
        for (const auto& m : edit.MutedTracks()) tokens.push_back(m.token);
        EXPECT_EQ(edit.WaitForMuteAck(kStructuralEditAckTimeoutMs), 1) << "the engine's answer is kind 7";
        player.model.RemoveTrack(0, 1);
        edit.Commit(MixChangeKind::TrackRemoved, kStructuralEditMuteValue);
        // The playhead stays on the music it was on: 1.5 s into the track that now heads the train.
        ASSERT_EQ(player.model.doc.tracks.size(), 2u);
        EXPECT_NEAR(player.engine->positionSeconds(), 1.5f + player.model.doc.tracks[0].startTime, 1e-3f);
    }
    player.Run(4);
    EXPECT_EQ(player.engine->runtimeState().tracks.size(), 2u) << "the engine still plays the removed track";
    {
        const std::lock_guard<std::mutex> lock(acks.mutex);
        for (std::uint64_t t : tokens) {
            EXPECT_EQ(acks.acks.count(t), 0u) << "an answer stayed behind";
            EXPECT_EQ(acks.discarded.count(t), 0u);
        }
    }

    // An edit that gives up: its mutes are released, and the releases' answers leave nothing.
    tokens.clear();
    {
        StructuralEdit edit(&player.coord, &player.model, "", pump);
        const std::int32_t ids[] = {2, 3};
        ASSERT_TRUE(edit.MuteTracks(ids, kStructuralEditMuteValue));
        for (const auto& m : edit.MutedTracks()) tokens.push_back(m.token);
        edit.Abort(kStructuralEditMuteValue);
    }
    for (int i = 0; i < 4; ++i) pump();
    const std::lock_guard<std::mutex> lock(acks.mutex);
    for (std::uint64_t t : tokens) {
        EXPECT_EQ(acks.acks.count(t), 0u) << "a release's answer stayed in the record";
        EXPECT_EQ(acks.discarded.count(t), 0u) << "a given-up token stayed in the record";
    }
}

}  // namespace
}  // namespace qrtn
