// Audition against the real coordinator and engine: the loop and playhead an arming sets, and a
// candidate heard in the playing mix from the block its rebuild is applied, on the Null output
// and on a JACK server of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "audio/engine/AppPlaybackCoordinator.h"
#include "audio/engine/AudioChannels.h"
#include "audio/engine/AudioEngine.h"
#include "audio/engine/NullOutput.h"
#include "support/IdleJackClient.h"
#include "support/JackServer.h"
#include "ui/library/AuditionFixture.h"
#include "ui/library/CapturingPlayer.h"

namespace qrtn {
namespace {

using test::AuditionTest;
using test::CandidateFiles;

// 375 frames at 48 kHz is 1/128 s: block starts are exact in float seconds.
constexpr std::int32_t kRate = 48000;
constexpr std::int32_t kBlock = 375;
constexpr float kBlockSeconds = static_cast<float>(kBlock) / kRate;
constexpr int kCandidateHz = 1000;

struct Player : test::CapturingPlayer {
    Player(MixModel& m, std::uint64_t blocks) : CapturingPlayer(m, blocks, kRate, kBlock, true) {}
    void Play(float seconds) {
        engine->Seek(seconds);
        coord.Play();
    }
    // The controller's hooks into this coordinator, as the shell installs them.
    void Wire(AuditionController::Callbacks& c) {
        c.seekMix = [this](float s) { coord.SeekMix(s); };
        c.setLoopRegion = [this](float a, float b) { coord.SetLoopRegion(a, b); };
        c.clearLoopRegion = [this] { coord.ClearLoopRegion(); };
        c.isPreviewPlaying = [this] { return coord.IsPreviewActive(); };
        c.ensureTrackAudio = [this](const std::string& path) { coord.EnsureTrackAudio(path); };
    }
};

// The amplitude of one frequency in the left channel of interleaved stereo samples.
double ToneLevel(const std::vector<float>& s, std::size_t fromFrame, std::size_t frames, double hz) {
    double re = 0.0;
    double im = 0.0;
    for (std::size_t k = 0; k < frames && 2 * (fromFrame + k) < s.size(); ++k) {
        const double phase = 2.0 * M_PI * hz * static_cast<double>(k) / kRate;
        re += s[2 * (fromFrame + k)] * std::cos(phase);
        im += s[2 * (fromFrame + k)] * std::sin(phase);
    }
    return 2.0 * std::hypot(re, im) / static_cast<double>(frames);
}

class AuditionPlaybackTest : public AuditionTest {
protected:
    // Three 100 s tracks of 48 kHz tones, added the way the program adds tracks, so that the
    // weld after a preview's removal gives the mix back as it was.
    void BuildPlayableMix(MixModel& m) {
        m.doc.genreProfile = FindGenreProfile("house");
        MixModel scratch;
        test::MixBuilder b(scratch);
        b.MasterBpm(120.0f);
        m.doc.masterBPM = 120.0f;
        const int tones[] = {220, 330, 495};
        for (int i = 0; i < 3; ++i) {
            test::TrackDesc d = test::At120(0.0f, {20.0f, 70.0f}, 100.0f);
            d.path = CandidateFiles::Tone(tones[i], kRate);
            b.Track(d);
            MixTrack t = scratch.doc.tracks.back();
            t.trackId = 0;
            m.AddTrack(t, false);
        }
        ASSERT_EQ(m.GetTrackCount(), 3u);
        m.ClearUndoHistory();
    }
    std::string CandidateAt48k() {
        const std::string path = CandidateFiles::Tone(kCandidateHz, kRate);
        AddRow(path, 2);
        return path;
    }
    // The left track's cut-out on the timeline, as the model reports it.
    static double CutOut(const MixModel& m, std::int32_t index) {
        float in = 0.0f;
        float out = 0.0f;
        bool hasOut = false;
        EXPECT_TRUE(m.GetTrackMixCuts(index, in, out, nullptr, &hasOut));
        EXPECT_TRUE(hasOut);
        return m.QueryMixCutTime(index, 1, out);
    }
    static void ExpectSame(const std::vector<float>& a, std::size_t from, const std::vector<float>& b,
                           std::size_t frames, const std::string& what) {
        ASSERT_GE(a.size(), from + 2 * frames) << what;
        ASSERT_GE(b.size(), 2 * frames) << what;
        for (std::size_t k = 0; k < 2 * frames; ++k) {
            if (a[from + k] != b[k]) {
                ADD_FAILURE() << what << ": sample " << k << " is " << a[from + k] << ", the render gives " << b[k];
                return;
            }
        }
    }
};

TEST_F(AuditionPlaybackTest, ArmingLoopsSixteenBarsFromTheCutAndSeeksToIt) {
    BuildMix(4);
    Player player(model, 64);
    AuditionController::Callbacks c;
    player.Wire(c);
    ctrl = std::make_unique<AuditionController>(&model, player.engine.get(), &state, c, &box);

    ArmPairAt(1);
    player.Run(2);
    const double cut = CutOut(model, 1);
    LoopRegion loop = player.engine->GetLoopRegion();
    EXPECT_TRUE(loop.enabled);
    EXPECT_FLOAT_EQ(loop.start, static_cast<float>(cut));
    EXPECT_FLOAT_EQ(loop.end, static_cast<float>(cut) + 16.0f * test::kBar120);
    EXPECT_FLOAT_EQ(player.engine->positionSeconds(), static_cast<float>(cut));

    // A loop the user moved by 0.001 s stays when another pair is armed.
    const float userStart = std::nextafter(loop.start + 0.001f, 1e9f);
    player.coord.SetLoopRegion(userStart, loop.end);
    player.Run(2);
    ArmPairAt(0);
    player.Run(2);
    loop = player.engine->GetLoopRegion();
    EXPECT_EQ(loop.start, userStart);
    EXPECT_FLOAT_EQ(player.engine->positionSeconds(), static_cast<float>(CutOut(model, 0)));

    // While a track plays solo in preview no loop is set.
    player.coord.ClearLoopRegion();
    ctrl->ClearPair();
    player.engine->ExchangePreviewTrackIndex(0);
    ArmPairAt(1);
    player.Run(2);
    EXPECT_FALSE(player.engine->GetLoopRegion().enabled);
    EXPECT_FALSE(model.loopEnabled);
    EXPECT_EQ(ctrl->ownLoopStart(), -1.0f);
    player.engine->ExchangePreviewTrackIndex(-1);
}

TEST_F(AuditionPlaybackTest, ACandidateIsHeardFromTheBlockItsRebuildIsAppliedAndGoesAgainOnRemoval) {
    constexpr std::uint64_t kLead = 16;     // blocks played before the insertion
    constexpr std::uint64_t kHeard = 512;   // 4 s with the candidate
    constexpr std::uint64_t kAfter = 512;   // 4 s after its removal
    const std::string candidate = CandidateAt48k();

    // The playhead starts a second before the pair's cut line, on a block boundary.
    MixModel probe;
    BuildPlayableMix(probe);
    const float t0 = std::floor((static_cast<float>(CutOut(probe, 0)) - 1.0f) * 128.0f) / 128.0f;
    const float insertedAt = t0 + kLead * kBlockSeconds;
    const float removedAt = insertedAt + kHeard * kBlockSeconds;

    std::vector<float> live;
    {
        BuildPlayableMix(model);
        Player player(model, kLead + kHeard + kAfter);
        AuditionController::Callbacks c;
        player.Wire(c);
        c.seekMix = nullptr;  // the pair is armed before playback starts: nothing moves the playhead
        c.setLoopRegion = nullptr;
        c.buildPreviewTrack = [this](const std::string& path) {
            return BuildMixTrackFromFile(path, &db, true, &model.doc.genreProfile);
        };
        ctrl = std::make_unique<AuditionController>(&model, player.engine.get(), &state, c, &box);
        ArmPairAt(0);
        player.Play(t0);
        player.Run(kLead);
        ASSERT_FLOAT_EQ(player.engine->positionSeconds(), insertedAt);
        ASSERT_TRUE(ctrl->AuditionInsert(candidate, false));
        ASSERT_GE(state.previewTrackId, 0);
        player.Run(kHeard);
        ctrl->RemovePreview();
        player.Run(kAfter);
        live = player.Captured();
        ctrl = nullptr;
    }

    // The edited mix, rendered from where the insertion happened.
    std::vector<float> edited;
    {
        MixModel m;
        AuditionState s;
        s.active = true;
        m.auditionState = &s;
        BuildPlayableMix(m);
        AuditionController::Callbacks c;
        c.buildPreviewTrack = [this, &m](const std::string& path) {
            return BuildMixTrackFromFile(path, &db, true, &m.doc.genreProfile);
        };
        AuditionController other(&m, nullptr, &s, c);
        ASSERT_EQ(other.SetAnchor(0), AuditionController::kArmed);
        ASSERT_TRUE(other.AuditionInsert(candidate, false));
        Player reference(m, kHeard);
        reference.Play(insertedAt);
        reference.Run(kHeard);
        edited = reference.Captured();
        m.auditionState = nullptr;
    }
    ExpectSame(live, kLead * kBlock * 2, edited, kHeard * kBlock, "with the candidate");
    const double heard = ToneLevel(live, kLead * kBlock, kHeard * kBlock, kCandidateHz);
    EXPECT_GT(heard, 0.01) << "the candidate's tone at the junction";

    // The original mix, rendered from where the candidate was taken out.
    std::vector<float> original;
    {
        MixModel m;
        BuildPlayableMix(m);
        Player reference(m, kAfter);
        reference.Play(removedAt);
        reference.Run(kAfter);
        original = reference.Captured();
    }
    ExpectSame(live, (kLead + kHeard) * kBlock * 2, original, kAfter * kBlock, "after the removal");
    EXPECT_LT(ToneLevel(live, (kLead + kHeard) * kBlock, kAfter * kBlock, kCandidateHz), heard / 100.0);
}

TEST_F(AuditionPlaybackTest, InsertingACandidateWhileJackPlaysCausesNoXrun) {
    if (!test::JackdAvailable()) GTEST_SKIP() << "jackd is not installed";
    test::JackServer server(home.Root(), kRate, 256);
    if (!server.running()) GTEST_SKIP() << "jackd did not start: " << server.Log();
    const std::string candidate = CandidateAt48k();
    BuildPlayableMix(model);

    auto channels = std::make_unique<AudioChannels>();
    auto engine = std::make_unique<AudioEngine>();
    engine->AttachChannels(channels.get());
    ASSERT_TRUE(engine->SetAudioApi(kAudioApiJack));
    engine->SetOutputDevice(server.name());
    ASSERT_TRUE(engine->Initialize(kRate, 256));
    AppPlaybackCoordinator coord(&model, engine.get(), channels.get());
    ASSERT_TRUE(coord.FullAudioRebuild(model, kRebuildStartupInit));
    model.changeListeners.push_back([&] { coord.OnModelChanged(model); });
    test::IdleJackClient idle(server.name());
    ASSERT_TRUE(idle.open());

    AuditionController::Callbacks c;
    c.buildPreviewTrack = [this](const std::string& path) {
        return BuildMixTrackFromFile(path, &db, true, &model.doc.genreProfile);
    };
    c.ensureTrackAudio = [&](const std::string& path) { coord.EnsureTrackAudio(path); };
    ctrl = std::make_unique<AuditionController>(&model, engine.get(), &state, c, &box);
    ArmPairAt(0);
    engine->Seek(static_cast<float>(CutOut(model, 0)) - 1.0f);
    coord.Play();
    const auto pumpFor = [&](std::chrono::milliseconds span) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            coord.PumpEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    pumpFor(std::chrono::milliseconds(300));
    const AudioOutputStats* stats = engine->outputStats();
    ASSERT_NE(stats, nullptr);
    const std::uint64_t blocksBefore = stats->blocks.load();
    const std::uint64_t xrunsBefore = stats->xruns.load();
    const int idleBefore = idle.xruns();
    ASSERT_TRUE(ctrl->AuditionInsert(candidate, false));
    ASSERT_GE(state.previewTrackId, 0);
    pumpFor(std::chrono::milliseconds(500));
    const std::uint64_t xruns = stats->xruns.load() - xrunsBefore;
    EXPECT_GT(stats->blocks.load(), blocksBefore) << "JACK kept asking for periods";
    EXPECT_TRUE(engine->playing());
    // The dummy back-end reports its own late wake-ups to every client: those are not ours.
    EXPECT_LE(xruns, static_cast<std::uint64_t>(idle.xruns() - idleBefore));
    ctrl = nullptr;
    engine->Shutdown();
    model.changeListeners.clear();
}

}  // namespace
}  // namespace qrtn
