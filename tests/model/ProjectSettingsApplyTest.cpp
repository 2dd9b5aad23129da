/*
 * Checks how ApplyProjectSettings loads a ProjectMixSettings into a MixModel. Each case fills the
 * settings, applies them and reads the outcome from m.doc, mostly starting from a fresh model.
 * Tempo and genre profile are checked as a pair, since one can override the other. The loudness
 * checks also count notifications, and there one model is carried from call to call, so the order
 * of those calls matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "model/MixModel.h"
#include "model/ModelTestNumbers.h"
#include "support/MixBuilder.h"

namespace qrtn {
namespace {

using test::kInf;
using test::kNaN;

TEST(ApplyProjectSettings, ProfileFollowsTheTempoAndTheTempoStaysInItsWindow) {
    struct Case {
        const char* profile;
        float bpm;
        const char* expectedProfile;
        float expectedBpm;
    };
    // A stored id gives way when another profile suits the tempo: dnb at 128 becomes house. At 200
    // and 30 the id stays and the tempo is pulled to 185 and 50 instead. At 140 a stored dubstep
    // is kept, while an unknown id ends as house.
    const std::vector<Case> cases = {
        {"dnb", 128, "house", 128},      {"house", 150, "dubstep", 150}, {"", 174, "dnb", 174},
        {"dnb", 165, "dnb", 165},        {"dnb", 200, "dnb", 185},       {"hiphop", 30, "hiphop", 50},
        {"no such id", 140, "house", 140}, {"dubstep", 140, "dubstep", 140},
    };
    for (const Case& c : cases) {
        MixModel m;
        ProjectMixSettings data;
        data.analysisProfileId = c.profile;
        data.masterBPM = c.bpm;
        m.ApplyProjectSettings(data);
        EXPECT_EQ(m.doc.genreProfile.id, c.expectedProfile) << c.profile << " at " << c.bpm;
        EXPECT_EQ(m.doc.genreProfile, FindGenreProfile(c.expectedProfile)) << "the whole profile record";
        EXPECT_FLOAT_EQ(m.doc.masterBPM, c.expectedBpm) << c.profile << " at " << c.bpm;
    }

    for (const float bad : {kNaN, kInf, -kInf, -5.0f, 0.0f}) {
        MixModel m;
        // The model starts with a tempo and profile that differ from the stored dnb, so the NaN
        // case can show that both were kept. The other bad values need only end in a finite,
        // positive tempo inside the resulting profile's range.
        m.doc.masterBPM = 150.0f;
        m.doc.genreProfile = FindGenreProfile("dubstep");
        ProjectMixSettings data;
        data.analysisProfileId = "dnb";
        data.masterBPM = bad;
        m.ApplyProjectSettings(data);
        EXPECT_TRUE(std::isfinite(m.doc.masterBPM) && m.doc.masterBPM > 0.0f) << bad;
        EXPECT_FALSE(m.doc.genreProfile.id.empty()) << bad;
        EXPECT_TRUE(m.doc.genreProfile.InBpmRange(m.doc.masterBPM)) << bad;
        if (std::isnan(bad)) {
            EXPECT_FLOAT_EQ(m.doc.masterBPM, 150.0f) << "no tempo: the model keeps its own";
            EXPECT_EQ(m.doc.genreProfile.id, "dubstep");
        }
    }
}

TEST(ApplyProjectSettings, EmptiesTheModelAndTakesTheNextGroupId) {
    MixModel m;
    test::MixBuilder(m).Track({}).Track({});
    // Set on both sides beforehand, so the false expected below proves the lock is cleared, not
    // merely left uncopied.
    m.doc.firstTrackLocked = true;
    ProjectMixSettings data;
    data.nextGroupId = 9;
    data.firstTrackLocked = true;
    data.lastTrackLocked = true;
    m.ApplyProjectSettings(data);
    EXPECT_TRUE(m.doc.tracks.empty());
    EXPECT_TRUE(m.doc.items.empty());
    EXPECT_EQ(m.doc.nextGroupId, 9);
    EXPECT_FALSE(m.doc.firstTrackLocked) << "the locks wait for the tracks";
    EXPECT_FALSE(m.doc.lastTrackLocked);
}

TEST(ApplyProjectSettings, NormalisationIsClampedAndEachChangeNotifiesLoudness) {
    const auto loudnessCount = [](MixModel& m, const ProjectMixSettings& data) {
        int count = 0;
        // The listener holds count by reference, so it must be removed before the lambda returns.
        // It reads lastChangeKind while being called, which counts loudness changes apart from the
        // other kinds sent by the same load.
        m.changeListeners.push_back([&] { count += m.lastChangeKind == MixChangeKind::Loudness ? 1 : 0; });
        m.ApplyProjectSettings(data);
        m.changeListeners.clear();
        return count;
    };

    MixModel m;
    m.doc.normalizePeakSafe = true;
    ProjectMixSettings data;  // the defaults a project file without these keys reads as
    EXPECT_EQ(loudnessCount(m, data), 0) << "values equal to the model's send nothing";
    EXPECT_FALSE(m.doc.normalizePeakSafe) << "a loaded mix never starts peak-safe";

    // Five fields differ from the model, three of them beyond their limits, and each sends one
    // notification: -60 becomes -40, 20 becomes 12 and 1 becomes 0.
    data.normalizeTargetLufs = -60.0f;
    data.normalizeMaxBoostDb = 20.0f;
    data.normalizePeakCeilingDbtp = 1.0f;
    data.normalizeMeasureMode = 2;
    data.normalizeMixEnabled = true;
    EXPECT_EQ(loudnessCount(m, data), 5);
    EXPECT_FLOAT_EQ(m.doc.normalizeTargetLufs, -40.0f);
    EXPECT_FLOAT_EQ(m.doc.normalizeMaxBoostDb, 12.0f);
    EXPECT_FLOAT_EQ(m.doc.normalizePeakCeilingDbtp, 0.0f);
    EXPECT_EQ(m.doc.normalizeMeasureMode, 2);
    EXPECT_TRUE(m.doc.normalizeMixEnabled);

    ProjectMixSettings damaged;
    damaged.normalizeTargetLufs = kNaN;
    damaged.normalizePeakCeilingDbtp = kInf;
    // Infinity is not clamped to the nearest limit: the boost stays at 6.
    damaged.normalizeMaxBoostDb = -kInf;
    damaged.normalizeMeasureMode = 0;
    MixModel fresh;
    EXPECT_EQ(loudnessCount(fresh, damaged), 0);
    EXPECT_FLOAT_EQ(fresh.doc.normalizeTargetLufs, -8.0f) << "a value that is not a number keeps the model's";
    EXPECT_FLOAT_EQ(fresh.doc.normalizePeakCeilingDbtp, -1.0f);
    EXPECT_FLOAT_EQ(fresh.doc.normalizeMaxBoostDb, 6.0f);

    ProjectMixSettings close;
    close.normalizeTargetLufs = -8.00005f;
    EXPECT_EQ(loudnessCount(fresh, close), 0) << "within 0.0001 counts as equal";
    EXPECT_FLOAT_EQ(fresh.doc.normalizeTargetLufs, -8.0f);
}

}  // namespace
}  // namespace qrtn
