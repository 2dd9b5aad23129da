// The section rules on lists given in bars of a drum & bass track at 174 BPM, the block
// energies, the names and the fix-up of stored sections.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "analysis/SectionDetector.h"
#include "support/GermanLocale.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

// Writes section lists in bars, converts them to seconds, runs them through the detector's rules
// and compares the edited lists with expected ones. InBars multiplies by this constant, four beats
// at 174 BPM or about 1.379 s, RunRules calls PostProcess, which changes the list in place, and
// the table test divides the results back into bars. The log, origin and bad-number tests check
// the same call for its messages, its phrase grid and its early exits. The last tests call the
// block energy, naming and track-end steps directly on small hand-made inputs.
const float kBar = 240.0f / 174.0f;

struct Span {
    std::int32_t type;
    float start;  // bars
    float end;
};

// Sets just type and times; section numbers and start bars keep their defaults, so the values the
// log test reads afterwards come from PostProcess.
std::vector<TrackSection> InBars(const std::vector<Span>& spans) {
    std::vector<TrackSection> out;
    for (const Span& s : spans) {
        TrackSection t;
        t.type = s.type;
        t.startTime = s.start * kBar;
        t.endTime = s.end * kBar;
        out.push_back(t);
    }
    return out;
}

// Returns a fresh rule set by value, so a test can change one limit without affecting the others.
SectionRules Dnb() { return MakeSectionRules(FindGenreProfile("dnb")); }

constexpr std::int32_t I = kSectionIntro;
constexpr std::int32_t D = kSectionDrop;
constexpr std::int32_t B = kSectionBreakdown;

// Durations are given in bars and the origin in seconds. The block length passed on is four bars,
// so element n of blocks covers bars 4n to 4n + 4.
void RunRules(std::vector<TrackSection>& list, float durationBars, const SectionRules& rules,
              std::vector<float> blocks = {}, float origin = 0.0f) {
    // Without energies from the caller, every block is equally loud, so no block stands out as a
    // split point. The extra element covers a partial last block: 233 bars give 58 + 1 = 59
    // blocks.
    if (blocks.empty()) blocks.assign(static_cast<std::size_t>(durationBars / 4) + 1, 1.0f);
    SectionDetector::PostProcess(list, blocks, 4 * kBar, kBar, durationBars * kBar, origin, rules);
}

TEST(SectionPostProcess, RuleExamplesAt174Bpm) {
    // The eight-section list holds four drops and three breakdowns, exactly these raised limits,
    // so it must come back unchanged. Under the normal limits of 3 and 2 the same list shrinks to
    // five sections.
    SectionRules wide = Dnb();
    wide.maxDrops = 4;
    wide.maxBreakdowns = 3;
    const std::vector<Span> eight{{I, 0, 32},    {D, 32, 64},   {B, 64, 80},   {D, 80, 112},
                                  {B, 112, 128}, {D, 128, 160}, {B, 160, 176}, {D, 176, 208}};
    std::vector<float> quietAt34(59, 1.0f);
    // Block 34 starts at bar 34 * 4 = 136. The 32-bar breakdown cut into the long drop is centred
    // there, from 120 to 152, which leaves drops of 88 and 81 bars on either side.
    quietAt34[34] = 0.1f;
    struct Case {
        const char* what;
        std::vector<Span> in;
        float durationBars;
        std::vector<Span> out;
        // Cases that leave these two out get the plain rules and, through the empty vector, flat
        // energies from RunRules. The rules come first, so a case with its own energies has to
        // spell them out too.
        SectionRules rules = Dnb();
        std::vector<float> blocks{};
    };
    // The expected lists also pin how the rules combine. A 16-bar drop between intro and breakdown
    // is absorbed, and the intro then runs to bar 64; yet the 16 bars left of a drop after an
    // intro is carved from its front remain a drop.
    const std::vector<Case> cases{
        {"long intro cut to the target",
         {{I, 0, 48}, {D, 48, 96}, {B, 96, 128}, {D, 128, 176}},
         176,
         {{I, 0, 32}, {D, 32, 96}, {B, 96, 128}, {D, 128, 176}}},
        {"breakdown after intro", {{I, 0, 32}, {B, 32, 40}, {D, 40, 100}}, 100, {{I, 0, 40}, {D, 40, 100}}},
        {"short drop, breakdowns before the first drop",
         {{I, 0, 32}, {D, 32, 48}, {B, 48, 64}, {D, 64, 120}},
         120,
         {{I, 0, 64}, {D, 64, 120}}},
        {"long breakdown split",
         {{I, 0, 32}, {D, 32, 64}, {B, 64, 144}, {D, 144, 200}},
         200,
         {{I, 0, 32}, {D, 32, 64}, {B, 64, 96}, {D, 96, 200}}},
        {"long drop split at its quietest block",
         {{I, 0, 32}, {D, 32, 233}},
         233,
         {{I, 0, 32}, {D, 32, 120}, {B, 120, 152}, {D, 152, 233}},
         Dnb(),
         quietAt34},
        {"too many drops and breakdowns",
         eight,
         208,
         {{I, 0, 32}, {D, 32, 64}, {B, 64, 80}, {D, 80, 112}, {B, 112, 208}}},
        {"no intro", {{D, 0, 48}, {B, 48, 64}, {D, 64, 120}}, 120, {{I, 0, 32}, {D, 32, 48}, {B, 48, 64}, {D, 64, 120}}},
        {"single short drop", {{D, 0, 20}}, 20, {{I, 0, 16}, {D, 16, 20}}},
        {"single 16-bar section", {{D, 0, 16}}, 16, {{I, 0, 16}}},
        {"late final breakdown", {{I, 0, 32}, {D, 32, 88}, {B, 88, 100}}, 100, {{I, 0, 32}, {D, 32, 100}}},
        {"final breakdown stretched, then a drop", {{I, 0, 32}, {D, 32, 64}, {B, 64, 88}}, 100, {{I, 0, 32}, {D, 32, 100}}},
        {"wider allowances leave eight sections", eight, 208, eight, wide},
    };
    for (const Case& c : cases) {
        std::vector<TrackSection> list = InBars(c.in);
        RunRules(list, c.durationBars, c.rules, c.blocks);
        ASSERT_EQ(list.size(), c.out.size()) << c.what;
        for (std::size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].type, c.out[i].type) << c.what << " #" << i;
            EXPECT_NEAR(list[i].startTime / kBar, c.out[i].start, 1e-3) << c.what << " #" << i;
            EXPECT_NEAR(list[i].endTime / kBar, c.out[i].end, 1e-3) << c.what << " #" << i;
            if (i > 0) {
                // Exact comparison, unlike the tolerances above: neighbours must share the
                // identical float, so that not even a rounding gap or overlap lies between them.
                EXPECT_EQ(list[i].startTime, list[i - 1].endTime) << c.what << " contiguous #" << i;
            }
        }
    }
}

TEST(SectionPostProcess, LogsRulesWithLocaleFreeNumbersAndNumbersSections) {
    test::TempHome home;
    // The German locale writes a decimal comma, so the messages expected below match only if
    // numbers are formatted independently of the locale.
    test::GermanLocale german(home.Root());
    test::LogCapture log;
    std::vector<TrackSection> list = InBars({{I, 0, 48}, {D, 48, 96}, {B, 96, 128}, {D, 128, 176}});
    RunRules(list, 176, Dnb());
    EXPECT_TRUE(log.Contains("RULE: Intro=48 > MAX 40, snap to 32")) << log.Text();
    EXPECT_TRUE(log.Contains("SectionDetector: Post-processing 4 sections with STRICT D&B rules"));
    EXPECT_TRUE(log.Contains("SectionDetector: Post-processing complete, 4 sections"));
    EXPECT_NEAR(list[0].endTime, 44.1379f, 1e-3f);
    // Numbers count separately per type, so the second drop is 2 although it is the fourth
    // section. Start bars count from 1: a section starting 96 bars in is at bar 97.
    const std::int32_t numbers[] = {1, 1, 1, 2};
    const std::int32_t startBars[] = {1, 33, 97, 129};
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].sectionNumber, numbers[i]);
        EXPECT_EQ(list[i].startBar, startBars[i]);
    }

    // An overlapping section is removed with its times printed with a decimal point.
    std::vector<TrackSection> eight = InBars({{I, 0, 32}, {D, 32, 64}, {B, 64, 80}, {D, 80, 112}, {B, 112, 128},
                                              {D, 128, 160}, {B, 160, 176}, {D, 176, 208}});
    RunRules(eight, 208, Dnb());
    EXPECT_TRUE(log.Contains("RULE: Too many Drops (4 > MAX 3), merging excess"));
    EXPECT_TRUE(log.Contains("RULE: Too many Breakdowns (3 > MAX 2), merging excess"));
    // These times are bars 128 and 208: 128 * 240 / 174 = 176.55 s and 208 * 240 / 174 = 286.90 s.
    // The breakdown before it already reaches bar 208 after the merging, so this section lies
    // wholly inside it.
    EXPECT_TRUE(log.Contains("RULE: Removing invalid section [176.551727s - 286.896545s]")) << log.Text();
}

TEST(SectionPostProcess, PhraseLinesCountFromTheOrigin) {
    std::vector<float> blocks(20, 1.0f);
    std::vector<TrackSection> list(2);
    list[0] = {0.0f, 30.0f, I};
    list[1] = {30.0f, 100.0f, D};
    SectionRules rules = Dnb();
    rules.minDropBars = 8;
    SectionDetector::PostProcess(list, blocks, 4 * kBar, kBar, 100.0f, 0.5f, rules);
    ASSERT_EQ(list.size(), 2u);
    // With the origin at 0.5 s, 30 s is 29.5 / 1.379 = 21.4 bars in, or 2.67 phrases of eight
    // bars. That rounds to 3 phrases, 24 bars, giving 0.5 + 33.103 = 33.603 s; a grid counted from
    // zero would give 33.103 s.
    EXPECT_NEAR(list[0].endTime, 0.5f + 3 * 8 * kBar, 1e-3f);
    EXPECT_NEAR(SnapToPhrase(30.0f, kBar, 0.5f), 33.6034f, 1e-3f);
}

TEST(SectionPostProcess, HostileNumbersNeverLeaveANaNSection) {
    std::vector<TrackSection> list = InBars({{I, 0, 32}, {D, 32, 96}});
    // The bad value sits on the last section's end, where no following start could replace it.
    list[1].endTime = std::numeric_limits<float>::quiet_NaN();
    RunRules(list, 96, Dnb());
    for (const TrackSection& s : list) {
        EXPECT_TRUE(std::isfinite(s.startTime) && std::isfinite(s.endTime));
        EXPECT_LT(s.startTime, s.endTime);
    }
    // A bar or duration that is not a number leaves the list as it came.
    const std::vector<TrackSection> before = InBars({{I, 0, 48}, {D, 48, 96}});
    for (const float bad : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        std::vector<TrackSection> same = before;
        SectionDetector::PostProcess(same, {1.0f}, 4 * kBar, bad, 100.0f, 0.0f, Dnb());
        EXPECT_EQ(same, before);
        SectionDetector::PostProcess(same, {1.0f}, 4 * kBar, kBar, bad, 0.0f, Dnb());
        EXPECT_EQ(same, before);
    }
}

TEST(SectionBlockEnergies, PartialLastBlockAveragesItsOwnWindows) {
    std::vector<BandFluxFrame> frames(3000);
    // Four bars last 5.517 s, which is 55 whole windows of 0.1 s. 54 full blocks use 54 * 55 =
    // 2970 windows, and the quieter 30 after them form the last block alone.
    for (std::size_t i = 0; i < frames.size(); ++i) frames[i].totalRms = i < 2970 ? 0.5f : 0.25f;
    frames[0].totalRms = 1.0f;  // block 0 is the loudest
    const std::vector<float> blocks = SectionDetector::BlockEnergies(frames, 0.1f, 174.0f);
    ASSERT_EQ(blocks.size(), 55u);  // 55 windows per block, the last holding 30
    const float first = (1.0f + 54 * 0.5f) / 55;
    EXPECT_FLOAT_EQ(blocks[0], 1.0f);
    EXPECT_NEAR(blocks[1], 0.5f / first, 1e-5f);
    // The mean is taken over the 30 windows present, 0.25 / 0.509 = 0.491. Dividing by a full 55
    // would give about 0.27 and make the track's end look far quieter than it is.
    EXPECT_NEAR(blocks[54], 0.25f / first, 1e-5f);

    std::vector<BandFluxFrame> silent(200);
    for (BandFluxFrame& f : silent) f.totalRms = 0.0005f;
    // A track this quiet keeps its absolute level; scaling by its own maximum would turn near
    // silence into 1.
    EXPECT_FLOAT_EQ(SectionDetector::BlockEnergies(silent, 0.1f, 174.0f)[0], 0.0005f);
    EXPECT_TRUE(SectionDetector::BlockEnergies(silent, 0.1f, std::numeric_limits<float>::quiet_NaN()).empty());
}

TEST(SectionNames, BoundedDropAndBreakdownNames) {
    struct Case {
        std::int32_t type, number;
        const char* name;
    };
    // The smallest 32-bit number gives the longest text, 16 characters plus the terminator, which
    // the fixed name buffer has to hold for the string comparison to be valid.
    for (const Case& c : {Case{D, 3, "Drop 3"}, Case{B, 1, "Brkdwn 1"}, Case{D, std::numeric_limits<std::int32_t>::min(), "Drop -2147483648"},
                          Case{I, 1, ""}, Case{7, 1, ""}}) {
        TrackSection s;
        s.type = c.type;
        s.sectionNumber = c.number;
        NameSection(s);
        EXPECT_STREQ(s.name.data(), c.name);
    }
}

TEST(SectionBounds, StoredSectionsStretchedToTheTrackEnds) {
    struct Case {
        float firstStart, lastEnd, wantStart, wantEnd;
    };
    // The pair brackets the tolerance at both ends of a 100 s track: a gap of 0.4 s is left alone,
    // while one of 0.6 s is closed to 0 or to the full duration.
    for (const Case& c : {Case{0.4f, 99.6f, 0.4f, 99.6f}, Case{0.6f, 99.4f, 0.0f, 100.0f}}) {
        std::vector<TrackSection> list(2);
        list[0] = {c.firstStart, 50.0f, I};
        list[1] = {50.0f, c.lastEnd, D};
        SectionDetector::SnapSectionsToTrackBounds(list, 174.0f, 100.0f);
        EXPECT_FLOAT_EQ(list[0].startTime, c.wantStart);
        EXPECT_FLOAT_EQ(list[1].endTime, c.wantEnd);
        std::vector<TrackSection> untouched = list;
        untouched[0].startTime = 5.0f;
        std::vector<TrackSection> copy = untouched;
        // A tempo of zero gives no usable bar length, so the list stays as it is, even with a gap
        // of 5 s at the front.
        SectionDetector::SnapSectionsToTrackBounds(copy, 0.0f, 100.0f);
        EXPECT_EQ(copy, untouched);
    }
}

}  // namespace
}  // namespace qrtn
