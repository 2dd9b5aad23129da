// The whole section stage as the analysis worker runs it, on a generated track of known
// structure: grid, sections, anchor refinement, drops.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "analysis/BeatGridAnalyzer.h"
#include "analysis/SectionDetector.h"
#include "support/AudioFixtures.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "DecodedBuffer.h"
#include "StructuredTrack.h"

namespace qrtn {
namespace {

const double kBar = test::kStructuredBar;

TEST(SectionStage, StructuredTrackGivesItsSectionsAndADownbeatDrop) {
    test::TempHome home;
    const std::string path = home.Root() + "/track.wav";
    test::WriteStructuredTrack(path, {{test::TrackPart::Intro, 32},
                                      {test::TrackPart::Drop, 64},
                                      {test::TrackPart::Breakdown, 32},
                                      {test::TrackPart::Drop, 64}});
    AnalysisAudioBuffer audio = test::DecodeToBuffer(path);
    audio.BuildMono();
    const GenreProfile profile = FindGenreProfile("dnb");

    test::LogCapture log;
    TrackAnalysis analysis;
    float bpm = 0.0f;
    ASSERT_TRUE(BeatGridAnalyzer::AnalyzeBuffer(audio, bpm, analysis, nullptr, profile, nullptr));
    ASSERT_NEAR(bpm, 174.0f, 0.5f);
    ASSERT_TRUE(SectionDetector::DetectFromBuffer(audio, analysis, bpm, profile));
    const std::vector<TrackSection> sections = analysis.sections.get();
    ASSERT_EQ(sections.size(), 4u) << log.Text();
    const std::int32_t types[] = {kSectionIntro, kSectionDrop, kSectionBreakdown, kSectionDrop};
    const double starts[] = {0, 32, 96, 128};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(sections[i].type, types[i]) << i;
        EXPECT_NEAR(sections[i].startTime / kBar, starts[i], 8.0) << i;
    }
    EXPECT_STREQ(sections[1].name.data(), "Drop 1");
    EXPECT_STREQ(sections[2].name.data(), "Brkdwn 1");
    EXPECT_STREQ(sections[3].name.data(), "Drop 2");
    EXPECT_TRUE(log.Contains("Section [buffer]: Drop 1 1 ["));

    // The file form streams the same audio through the same arithmetic.
    TrackAnalysis streamed = analysis;
    streamed.sections.clear();
    ASSERT_TRUE(SectionDetector::DetectFromFile(path, streamed, bpm, profile));
    ASSERT_EQ(streamed.sections.size(), sections.size());
    for (std::size_t i = 0; i < sections.size(); ++i) {
        EXPECT_EQ(streamed.sections[i].type, sections[i].type) << i;
        EXPECT_EQ(streamed.sections[i].startTime, sections[i].startTime) << i;
        EXPECT_EQ(streamed.sections[i].endTime, sections[i].endTime) << i;
    }

    BeatGridAnalyzer::RefineAnchor(analysis, audio.samples.data(), static_cast<std::int32_t>(audio.frames),
                                   audio.channels, audio.sampleRate, audio.Duration());
    const TrackSection& drop1 = analysis.sections[1];
    bool onDownbeat = false;
    for (const TrackBeat& b : analysis.beats)
        if (std::fabs(b.time - drop1.startTime) < 0.002f) onDownbeat = b.isDownbeat;
    EXPECT_TRUE(onDownbeat) << drop1.startTime;
    EXPECT_NEAR(drop1.startTime / kBar, 32.0, 8.0);

    // The worker's drop pass on the same buffer: the jump out of the breakdown is among the
    // five strongest, on bar 128 (drum hits in the intro make jumps of their own, and the
    // intro's drums leave the step into Drop 1 below the ratio).
    ASSERT_TRUE(BeatGridAnalyzer::DetectDrops(audio, analysis));
    std::string drops;
    bool found = false;
    for (const TrackDrop& d : analysis.drops) {
        drops += std::to_string(d.time / kBar) + " ";
        if (std::fabs(d.time / kBar - 128.0) <= 1.0) found = true;
    }
    EXPECT_TRUE(found) << drops;
}

}  // namespace
}  // namespace qrtn
