/*
 * Checks how MixModel turns a loudness measurement into a track's automatic gain, how that adds to
 * the manual gain, and how the two setters clamp and notify. Table rows pass through Loudness()
 * into track 0, and RecomputeAutoGains() then writes the value that is compared. The gain is the
 * target minus the chosen loudness, held between a floor of -40 dB and the boost cap, then lowered
 * to the room under the peak ceiling when peak safety is on. The tables write the settings
 * straight into doc, so the recompute has to come after them.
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

using test::MixBuilder;

using test::kInf;
using test::kNaN;

// The defaults describe a current but empty measurement: -70 loudness gives no gain and a peak of
// -120 sets no limit. A row therefore names only the values it is about.
struct Measure {
    float integrated = -70.0f;
    float active = -70.0f;
    float drop = -70.0f;
    bool dropValid = false;
    float truePeak = -120.0f;
    std::int32_t version = 2;
    bool has = true;
};

TrackLoudness Loudness(const Measure& m) {
    TrackLoudness l;
    l.integratedLufs = m.integrated;
    l.activeLufs = m.active;
    l.dropLufs = m.drop;
    l.dropLufsValid = m.dropValid;
    l.truePeakDbTp = m.truePeak;
    l.version = m.version;
    l.hasLoudness = m.has;
    return l;
}

// As the rows show, mode 3 uses integrated loudness, mode 2 active and mode 1 the drop. Mode 0
// takes the first usable of drop, active and integrated.
struct GainCase {
    const char* what;
    Measure loudness;
    std::uint8_t mode = 3;
    float target = -8.0f;
    bool peakSafe = false;
    float expected = 0.0f;
};

TEST(AutoGains, TableOverModesCapsFloorAndPeakSafety) {
    // The first row wants -8 - (-20) = 12 dB and is capped at 6. With a peak of -0.5 the room
    // under the -1 ceiling is -0.5, which replaces that boost. The row after the floor goes from
    // -45 up to -40, then down to -1 - 45 = -46, so peak safety may go below the floor. In the
    // last row the finite active value of -12 does not rescue a measurement that holds other
    // non-finite values.
    const std::vector<GainCase> cases = {
        {"boost capped at 6 dB", {.integrated = -20}, 3, -8, false, 6.0f},
        {"loud track cut", {.integrated = -3}, 3, -8, false, -5.0f},
        {"cut within the floor", {.integrated = -1}, 3, -40, false, -39.0f},
        {"cut within the floor, half", {.integrated = -0.5f}, 3, -40, false, -39.5f},
        {"cut raised to -40", {.integrated = 5}, 3, -40, false, -40.0f},
        {"peak-safe limits the boost", {.integrated = -20, .truePeak = -0.5f}, 3, -8, true, -0.5f},
        {"peak-safe after the floor", {.integrated = 5, .truePeak = 45}, 3, -40, true, -46.0f},
        {"peak-safe ignores an unmeasured peak", {.integrated = -20, .truePeak = -120}, 3, -8, true, 6.0f},
        {"mode 1 needs a valid drop", {.integrated = -12, .drop = -10}, 1, -8, false, 0.0f},
        {"mode 1 valid drop", {.integrated = -12, .drop = -10, .dropValid = true}, 1, -8, false, 2.0f},
        {"mode 0 skips a drop at -75", {.active = -12, .drop = -75, .dropValid = true}, 0, -8, false, 4.0f},
        {"mode 0 prefers the drop", {.integrated = -9, .active = -12, .drop = -10, .dropValid = true}, 0, -8, false, 2.0f},
        {"mode 0 falls back to integrated", {.integrated = -9}, 0, -8, false, 1.0f},
        {"mode above 3 reads as 0", {.integrated = -9, .active = -11}, 7, -8, false, 3.0f},
        {"mode 2 active", {.integrated = -9, .active = -11}, 2, -8, false, 3.0f},
        {"mode 2 unmeasured active", {.integrated = -9}, 2, -8, false, 0.0f},
        {"version 1", {.integrated = -12, .version = 1}, 3, -8, false, 0.0f},
        {"no measurement", {.integrated = -12, .has = false}, 3, -8, false, 0.0f},
        {"nothing above -70", {}, 3, -8, false, 0.0f},
        {"non-finite loudness", {.integrated = kNaN, .active = -12, .drop = kInf, .dropValid = true}, 0, -8, false, 0.0f},
    };
    for (const GainCase& c : cases) {
        MixModel m;
        MixBuilder(m).Track({});
        m.doc.tracks[0].loudness = Loudness(c.loudness);
        // A value no row expects: rows that expect 0 pass only if the recompute really writes 0
        // and does not just skip the track.
        m.doc.tracks[0].autoGainDb = 99.0f;
        m.doc.normalizeMeasureMode = c.mode;
        m.doc.normalizeTargetLufs = c.target;
        m.doc.normalizePeakSafe = c.peakSafe;
        m.RecomputeAutoGains();
        EXPECT_NEAR(m.doc.tracks[0].autoGainDb, c.expected, 1e-5) << c.what;
    }
}

// A damaged project can carry non-finite settings; the defaults stand in and no NaN gain
// reaches playback.
TEST(AutoGains, NonFiniteSettingsUseDefaults) {
    struct Case {
        const char* what;
        float target, maxBoost, ceiling;
        Measure loudness;
        float expected;
    };
    // With the defaults -8, 6 and -1 in place, the second row wants 22 dB and gets 6. The ceiling
    // row is held to -1 - 0.5 = -1.5, and the last row wants 2 dB but has only -1 - (-2) = 1 dB of
    // room.
    const std::vector<Case> cases = {
        {"target NaN -> -8", kNaN, 6, -1, {.integrated = -10}, 2.0f},
        {"boost cap inf -> 6", -8, kInf, -1, {.integrated = -30}, 6.0f},
        {"boost cap NaN -> 6", -8, kNaN, -1, {.integrated = -30}, 6.0f},
        {"ceiling -inf -> -1", -8, 6, -kInf, {.integrated = -10, .truePeak = 0.5f}, -1.5f},
        {"all NaN", kNaN, kNaN, kNaN, {.integrated = -10, .truePeak = -2.0f}, 1.0f},
    };
    for (const Case& c : cases) {
        MixModel m;
        MixBuilder(m).Track({});
        m.doc.tracks[0].loudness = Loudness(c.loudness);
        m.doc.normalizeMeasureMode = 3;
        // On for all rows, since the ceiling has no effect without it; rows that leave the peak at
        // -120 are not limited by it.
        m.doc.normalizePeakSafe = true;
        m.doc.normalizeTargetLufs = c.target;
        m.doc.normalizeMaxBoostDb = c.maxBoost;
        m.doc.normalizePeakCeilingDbtp = c.ceiling;
        m.RecomputeAutoGains();
        EXPECT_NEAR(m.doc.tracks[0].autoGainDb, c.expected, 1e-5) << c.what;
    }

    // Extreme finite values whose arithmetic overflows store 0.
    MixModel m;
    MixBuilder(m).Track({});
    // Each input is finite, but ceiling minus peak is -6e38, beyond the float range of about
    // 3.4e38.
    m.doc.tracks[0].loudness = Loudness({.integrated = -20, .truePeak = 3e38f});
    m.doc.normalizeMeasureMode = 3;
    m.doc.normalizePeakSafe = true;
    m.doc.normalizePeakCeilingDbtp = -3e38f;
    m.RecomputeAutoGains();
    EXPECT_EQ(m.doc.tracks[0].autoGainDb, 0.0f);
}

TEST(AutoGains, TrackGainAddsAutoGainOnlyWhenBothSwitchesAreOn) {
    MixModel m;
    MixBuilder(m).Track({}).Track({});
    m.doc.tracks[0].trackGainDb = -3.0f;
    m.doc.tracks[0].autoGainDb = 4.0f;
    EXPECT_FLOAT_EQ(m.GetTrackGainDb(0), -3.0f) << "normalisation off";
    m.doc.normalizeMixEnabled = true;
    // The parts are added in dB: -3 + 4 = 1. The track's own switch has not been touched yet, so
    // it is on by default.
    EXPECT_FLOAT_EQ(m.GetTrackGainDb(0), 1.0f);
    m.doc.tracks[0].loudnessAutoEnabled = false;
    EXPECT_FLOAT_EQ(m.GetTrackGainDb(0), -3.0f) << "track switch off";
    // Indices on both sides of the valid range 0 to 1 read as 0 dB.
    EXPECT_EQ(m.GetTrackGainDb(-1), 0.0f);
    EXPECT_EQ(m.GetTrackGainDb(2), 0.0f);

    // Non-finite parts count as 0; the sum is never NaN or infinite.
    m.doc.tracks[1].trackGainDb = kNaN;
    m.doc.tracks[1].autoGainDb = 2.0f;
    EXPECT_FLOAT_EQ(m.GetTrackGainDb(1), 2.0f);
    m.doc.tracks[1].trackGainDb = 1.0f;
    m.doc.tracks[1].autoGainDb = -kInf;
    EXPECT_FLOAT_EQ(m.GetTrackGainDb(1), 1.0f);
    // The sum, 6e38, does not fit a float. Only finiteness is required here, not a particular
    // value.
    m.doc.tracks[1].trackGainDb = 3e38f;
    m.doc.tracks[1].autoGainDb = 3e38f;
    EXPECT_TRUE(std::isfinite(m.GetTrackGainDb(1)));
}

TEST(AutoGains, SetTargetClampsRecomputesAndNotifiesOnlyOnChange) {
    MixModel m;
    MixBuilder(m).Track({});
    m.doc.tracks[0].loudness = Loudness({.integrated = -10});
    m.doc.normalizeMeasureMode = 3;
    std::vector<MixChangeKind> kinds;
    // The kind is read inside the listener, so the model has to set lastChangeKind before it calls
    // its listeners.
    m.changeListeners.push_back([&] { kinds.push_back(m.lastChangeKind); });

    // 5 is clamped to 0, which asks for 0 - (-10) = 10 dB and is capped at 6. Below, -50 is
    // clamped to -40 and gives -30 dB.
    EXPECT_TRUE(m.SetNormalizeTargetLufs(5.0f));
    EXPECT_EQ(m.doc.normalizeTargetLufs, 0.0f);
    EXPECT_FLOAT_EQ(m.doc.tracks[0].autoGainDb, 6.0f) << "gains follow the new target";
    EXPECT_TRUE(m.SetNormalizeTargetLufs(-50.0f));
    EXPECT_EQ(m.doc.normalizeTargetLufs, -40.0f);
    EXPECT_FLOAT_EQ(m.doc.tracks[0].autoGainDb, -30.0f);
    EXPECT_EQ(kinds, (std::vector<MixChangeKind>{MixChangeKind::Loudness, MixChangeKind::Loudness}));

    kinds.clear();
    // The first three are not finite. The last two come to the -40 already stored, so they count
    // as no change.
    for (float refused : {kNaN, kInf, -kInf, -40.0f, -40.00005f}) {
        EXPECT_FALSE(m.SetNormalizeTargetLufs(refused)) << refused;
    }
    EXPECT_EQ(m.doc.normalizeTargetLufs, -40.0f);
    EXPECT_TRUE(kinds.empty()) << "a refused or unchanged target sends nothing";
    EXPECT_FALSE(m.CanUndo()) << "the target takes no undo entry";

    // A stored NaN target (damaged project) is replaced by the first valid one.
    m.doc.normalizeTargetLufs = kNaN;
    // Ordered comparisons with NaN are false, so a setter that only asked whether the difference
    // is large enough would keep NaN forever.
    EXPECT_TRUE(m.SetNormalizeTargetLufs(-8.0f));
    EXPECT_EQ(m.doc.normalizeTargetLufs, -8.0f);
}

TEST(AutoGains, SetTrackGainClampsRefusesAndNotifiesOnlyOnChange) {
    MixModel m;
    MixBuilder(m).Track({});
    // Drops whatever building the mix may have recorded, so the final CanUndo check speaks only
    // about the gain setter.
    m.ClearUndoHistory();
    std::vector<MixChangeKind> kinds;
    m.changeListeners.push_back([&] { kinds.push_back(m.lastChangeKind); });
    struct Case {
        std::int32_t index;
        float db;
        bool changed;
        float stored;
    };
    // The rows share one model and depend on their order: stored is what track 0 holds after that
    // row. 3.30005 is too close to 3.3 to count as a change, 40 and -100 are clamped to 12 and
    // -24, and the refused rows leave -24 in place.
    for (const Case c : {Case{0, 3.3f, true, 3.3f}, Case{0, 3.30005f, false, 3.3f}, Case{0, 40.0f, true, 12.0f},
                         Case{0, -100.0f, true, -24.0f}, Case{0, kNaN, false, -24.0f}, Case{0, kInf, false, -24.0f},
                         Case{1, 0.0f, false, -24.0f}, Case{-1, 0.0f, false, -24.0f}}) {
        kinds.clear();
        EXPECT_EQ(m.SetTrackGainDb(c.index, c.db), c.changed) << c.index << " " << c.db;
        EXPECT_FLOAT_EQ(m.doc.tracks[0].trackGainDb, c.stored) << c.db;
        EXPECT_EQ(kinds.size(), c.changed ? 1u : 0u) << c.db;
        if (c.changed) EXPECT_EQ(kinds[0], MixChangeKind::Loudness);
    }
    EXPECT_FALSE(m.CanUndo()) << "the knob takes no undo entry";
}

}  // namespace
}  // namespace qrtn
