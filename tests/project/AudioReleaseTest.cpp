/*
 * Checks which decoded audio a release pass drops from the engine's cache and which it keeps. WAV
 * files written to a temporary home are decoded into the cache, tracks naming some of them are
 * added to the mix, and the pass runs on a context of pointers and callbacks. A path survives if a
 * track names it, the shown-track callback returns it or the caller passes it as an extra. The
 * tests read the result from the cached paths, the callbacks' records and the log.
 */
#include "project/AudioRelease.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/engine/AppPlaybackCoordinator.h"
#include "audio/engine/AudioEngine.h"
#include "model/MixModel.h"
#include "support/AudioFixtures.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

class AudioReleaseTest : public test::TempHomeTest {
protected:
    // Returns the path as the cache lists it, for comparison later. The decode check is an EXPECT
    // because a fatal ASSERT needs a function returning void.
    std::string Load(const std::string& name) {
        const std::string path = home.Root() + "/" + name;
        test::WritePcm16Wav(path, test::NoiseS16(2205, 2, 3), 44100, 2);
        EXPECT_TRUE(engine.LoadAudioIntoCache(path));
        return path;
    }
    void AddTrack(const std::string& path) {
        MixTrack t;
        t.trackId = static_cast<std::int32_t>(model.doc.tracks.size()) + 1;
        t.filepath = path;
        model.doc.tracks.push_back(t);
    }

    // Members are destroyed in reverse order, so the log capture outlives the engine and the
    // model.
    test::LogCapture log;
    AudioEngine engine;
    MixModel model;
};

TEST_F(AudioReleaseTest, KeepsWhatIsInUseAndFreesTheRest) {
    const std::string a = Load("a.wav"), b = Load("b.wav"), shown = Load("shown.wav"), extra = Load("extra.wav"),
                      unused = Load("unused.wav");
    // The same file under another spelling is another entry, and not in use.
    const std::string twin = home.Root() + "//a.wav";
    ASSERT_TRUE(engine.LoadAudioIntoCache(twin));
    AddTrack(a);
    // Neither this empty path nor the undecoded file below has a cache entry, so they add nothing
    // to the kept set.
    AddTrack("");
    AddTrack(b);
    AddTrack(home.Root() + "/not-decoded.wav");

    AppPlaybackCoordinator coordinator(&model, &engine, nullptr);
    std::vector<std::string> peaksErased, gpuReleased;
    AudioReleaseContext context;
    context.model = &model;
    context.engine = &engine;
    context.coordinator = &coordinator;
    context.erasePeaks = [&](const std::string& p) { peaksErased.push_back(p); };
    context.releaseGpuWaveform = [&](const std::string& p) { gpuReleased.push_back(p); };
    context.shownTrackPath = [&] { return shown; };

    releaseUnusedAudio(context, {extra});
    EXPECT_THAT(engine.GetCachedAudioPaths(), UnorderedElementsAre(a, b, shown, extra));
    EXPECT_THAT(peaksErased, UnorderedElementsAre(unused, twin));
    // Vector equality includes order: both hooks get the same paths in the same sequence.
    EXPECT_EQ(gpuReleased, peaksErased);
    EXPECT_EQ(test::CountOf(log.Text(), "INFO  | releaseUnusedAudio: freed 2 unused track(s)"), 1);

    // Nothing left to free: no line, no hook called.
    const std::size_t lines = log.Lines().size();
    releaseUnusedAudio(context, {extra});
    EXPECT_EQ(log.Lines().size(), lines);
    EXPECT_EQ(peaksErased.size(), 2u);

    // The editor closed and the extra path no longer asked for.
    context.shownTrackPath = [] { return std::string(); };
    // Now only the tracks hold paths, so shown and extra go, which makes two again.
    releaseUnusedAudio(context, {});
    EXPECT_THAT(engine.GetCachedAudioPaths(), UnorderedElementsAre(a, b));
    EXPECT_TRUE(log.Contains("INFO  | releaseUnusedAudio: freed 2 unused track(s)\r\n"));
}

// Without a coordinator or any of the optional parts the audio is still let go of.
TEST_F(AudioReleaseTest, WorksWithoutTheOptionalParts) {
    const std::string a = Load("a.wav"), b = Load("b.wav");
    AddTrack(b);
    AudioReleaseContext context;
    context.model = &model;
    context.engine = &engine;
    releaseUnusedAudio(context, {});
    EXPECT_THAT(engine.GetCachedAudioPaths(), ElementsAre(b));
    EXPECT_TRUE(log.Contains("releaseUnusedAudio: freed 1 unused track(s)"));
}

}  // namespace
}  // namespace qrtn
