/*
 * Pins the exact text of a saved project and the way it reaches the disk. Two builders fill mixes
 * whose serialised form must equal files kept with the tests, tables change one member at a time,
 * and generated mixes are read back by Python and jq. The last part drives WriteJsonToFile and
 * SavePreflight through replacement, failures, a size limit and kills, where the temporary file
 * beside the target keeps the old project whole. Random data comes from fixed seeds, so a failing
 * mix can be built again, though the moment of a kill cannot.
 */
#include "project/ProjectWriter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <limits>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/JsonParser.h"
#include "model/MixModel.h"
#include "platform/Launcher.h"
#include "support/KillRounds.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/SourceTree.h"
#include "support/SqliteTool.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using test::ReadFileBytes;
using test::WriteFileBytes;

// Handed to the serialiser as the time of saving. The time stamps are part of the compared bytes,
// so a running clock would break the golden files.
constexpr std::time_t kSavedAt = 1700000000;  // 2023-11-14T22:13:20Z
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

MixTrack PlainTrack(std::int32_t id, std::string path) {
    MixTrack t;
    t.trackId = id;
    t.filepath = std::move(path);
    // Set to 0 outright instead of left at the model's default, so a test that needs a length has
    // to give one.
    t.duration = 0.0f;
    return t;
}

// Every kind of member once, and every conditional member both present and absent: a full
// track, an audition preview, a bare track and a track written on Windows.
void BuildSmallMix(MixModel& m) {
    m.doc.masterBPM = 174.0f;
    m.doc.genreProfile.id = "dnb";
    m.doc.normalizeMixEnabled = true;
    m.doc.normalizeTargetLufs = -9.5f;
    m.doc.normalizeMeasureMode = 1;
    m.doc.normalizePeakSafe = true;
    m.doc.normalizePeakCeilingDbtp = -1.0f;
    m.doc.normalizeMaxBoostDb = 6.0f;
    m.doc.firstTrackLocked = true;
    m.doc.nextGroupId = 3;

    MixTrack a = PlainTrack(1, "/home/dj/Music/Artist - Tune.flac");
    a.bpm = 174.0f;
    a.key = "8A";
    a.duration = 10.5f;
    a.bpmLocked = true;
    a.userVerified = true;
    // The size does not fit in 32 bits, and the fingerprint starts with a zero byte, which would
    // vanish if the writer did not pad it.
    a.sourceIdentity = {"", "", 123456789012ull, 1700000000ull, 0x00ab12cd34ef5678ull, 10.5, 44100, 2};
    a.startTime = 0.0f;
    a.isPositioned = true;
    a.bodyUserEdited = true;
    a.cutInTrackTime = 1.25f;
    a.cutOutTrackTime = 6.5f;
    a.trackGainDb = -1.5f;
    a.loudnessAutoEnabled = false;
    // Values that are not finite sit between ordinary ones, so the golden file also fixes what the
    // writer puts in place of NaN and infinity.
    a.loudness = {kNaN, -9.0f, -7.5f, true, -6.0f, -5.0f, kInf, kNaN, -0.5f, 2, true};
    a.automation.volume.preset = 1;
    a.automation.volume.userAuthored = true;
    a.automation.volume.nodes = std::vector<AutomationNode>{{0.0f, 0.5f, 0}, {10.0f, 0.25f, 2}};
    a.automation.showLowEQ = true;
    a.automation.activeParam = 1;
    a.beatGrid.bpm = 174.0f;
    a.beatGrid.firstBeatTime = 0.1f;
    a.beatGrid.isAnalyzed = true;
    a.beatGrid.beats = std::vector<TrackBeat>{{0.1f, 1.0f, true, 0, 1}, {0.5f, 1.0f, false, 0, 2}};
    a.beatGrid.drops = std::vector<TrackDrop>{{5.0f, 0.75f, 3}};
    TrackSection section;
    section.startTime = 5.0f;
    section.endTime = 10.0f;
    section.type = kSectionDrop;
    section.startBar = 3;
    section.confidence = 0.9f;
    section.avgEnergy = 0.5f;
    section.avgSubBass = 0.25f;
    a.beatGrid.sections = std::vector<TrackSection>{section};
    // The four cues cover the rule for keeping them: manual stays, automatic without a mark goes,
    // locked stays, edited stays. They also bring in a quote, a control character, a colour with
    // bits above the lowest 24 and the kind 9.
    a.cueMarkers = std::vector<TrackCue>{
        {5.0, 0, "Drop \"A\"", 0x00FF00, kCueSourceManual, kCueKindDrop, false, false},
        {6.0, 1, "auto, unlocked", 0xFFFFFF, kCueSourceAuto, kCueKindIn, false, false},
        {7.25, -1, "", 0x12FF0000, kCueSourceAuto, kCueKindOut, true, false},
        {8.5, -1, "x\x01y", 0, kCueSourceAuto, 9, false, true},
    };
    m.doc.tracks.push_back(a);

    MixTrack preview = PlainTrack(2, "/home/dj/Music/preview.flac");
    // The preview stands at model index 1 and is not saved, so the two tracks after it move from 2
    // and 3 to 1 and 2 in the file.
    preview.isAuditionPreview = true;
    m.doc.tracks.push_back(preview);

    MixTrack b = PlainTrack(3, "/home/dj/Mixes/b.mp3");
    b.key = "...";
    b.mediaStatus = kMediaMissing;
    b.deckIndex = 1;
    b.startTime = 8.25f;
    // Too small to be written: the member is left out for a gain this close to 0, as OmissionRules
    // checks from both sides.
    b.trackGainDb = 0.00005f;
    m.doc.tracks.push_back(b);

    MixTrack c = PlainTrack(4, "C:\\Music\\c.wav");
    // "-" is written as a key, while the "..." of the track before is not. Setting the sample rate
    // by itself tests an identity in which almost nothing is filled in.
    c.key = "-";
    c.sourceIdentity.sampleRate = 48000;
    c.mediaStatus = 9;
    c.deckIndex = 2;
    c.startTime = 20.0f;
    c.isPositioned = true;
    m.doc.tracks.push_back(c);

    // Item 2 lies on the preview and item 5 on a track that does not exist, so both are left out.
    // Items 3 and 4 point to model indexes 2 and 3 and are saved with 1 and 2. Item 4 also starts
    // at NaN.
    m.doc.items = {
        {1, 0, 0.0f, 10.5f, 0.0f, false, true, -1},
        {2, 1, 3.0f, 5.0f, 0.0f, false, false, -1},
        {3, 2, 8.25f, 4.0f, 1.5f, true, false, 2},
        {4, 3, kNaN, 2.0f, 0.0f, false, false, -1},
        {5, 7, 1.0f, 1.0f, 0.0f, false, false, -1},
    };
    TransitionModifier first;
    first.startTimeOffset = 1.5f;
    first.isLocked = true;
    first.userEdited = true;
    first.lockedOverlap = 4.0f;
    m.doc.transitionModifiers[{1, 2}] = first;
    TransitionModifier second;
    second.endTimeOffset = -2.0f;
    second.snapMode = 4;
    second.isLocked = true;
    m.doc.transitionModifiers[{3, 4}] = second;
    // Chains are keyed by the id of their first track and need a locked transition starting there.
    // The two modifiers above supply these, from 1 to 2 and from 3 to 4.
    m.doc.chains[1] = {0, "c-1", "Set \x1b A"};
    m.doc.chains[3] = {0, "c-3", "Late"};
}

// A float of any kind: thousandths of either sign, tiny values, the halfway cases of six
// decimals (multiples of 1/128), any magnitude, and any finite bit pattern.
float VariedFloat(std::mt19937& rng, int kind) {
    // The remainder lies in 0..2000000, so the result runs from -1000000 to 1000000 with both ends
    // included.
    const auto signedThousands = static_cast<float>(static_cast<std::int32_t>(rng() % 2000001) - 1000000);
    switch (kind % 5) {
        case 0: return signedThousands / 1000.0f;
        case 1: return static_cast<float>(rng() % 1000000) * 1e-9f;
        // 1/128 is 0.0078125, seven decimals ending in 5. Printed with six, odd multiples lie
        // exactly between two results, so the rounding rule for ties shows.
        case 2: return static_cast<float>(static_cast<std::int32_t>(rng() % 100001) - 50000) / 128.0f;
        case 3: {
            // Drawn one by one: the order of a call's arguments is the compiler's.
            const int exponent = static_cast<int>(rng() % 60) - 40;
            // The factor is below 2^24, so a float holds it exactly, and the exponent runs from
            // -40 to 19.
            return std::ldexp(static_cast<float>(rng() % 16777216), exponent);
        }
        default: {
            std::uint32_t bits = static_cast<std::uint32_t>(rng());
            // With all exponent bits set the pattern means infinity or NaN. Clearing the lowest of
            // them makes it finite: 0x7F800000 becomes 0x7F000000.
            if ((bits & 0x7F800000u) == 0x7F800000u) bits &= ~0x00800000u;
            float f;
            // Copying the bytes is the permitted way to read an integer's bits as a float; a cast
            // of the pointer would be undefined.
            std::memcpy(&f, &bits, sizeof f);
            return f;
        }
    }
}

// The same for doubles written with nine decimals (halfway cases: multiples of 1/1024).
double VariedDouble(std::mt19937_64& rng, int kind) {
    switch (kind % 4) {
        case 0: return static_cast<double>(static_cast<std::int64_t>(rng() % 2000000001) - 1000000000) / 1e6;
        // 1/1024 is 0.0009765625, ten decimals ending in 5, so with nine decimals the odd
        // multiples are ties.
        case 1: return static_cast<double>(static_cast<std::int64_t>(rng() % 200001) - 100000) / 1024.0;
        case 2: {
            const int exponent = static_cast<int>(rng() % 80) - 70;
            // Shifting by 11 leaves 53 bits, as many as a double holds exactly.
            return std::ldexp(static_cast<double>(rng() >> 11), exponent);
        }
        default: {
            std::uint64_t bits = rng();
            // As for floats: a pattern for infinity or NaN loses one exponent bit and becomes
            // finite.
            if ((bits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull) bits &= ~0x0010000000000000ull;
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return d;
        }
    }
}

// Three tracks whose every number member takes values of every size and sign, and text with
// escapes, UTF-8 and stray bytes: enough members that any change of the written bytes shows.
void BuildVariedMix(MixModel& m) {
    // The raw engine values are taken with % and no distribution is used. The standard fixes what
    // the engines return but not what the distributions make of it, so the golden bytes would
    // otherwise depend on the library.
    std::mt19937 rng(2026);
    std::mt19937_64 rng64(113);
    int kind = 0;
    // Both lambdas advance the same counter, so consecutive draws take different kinds of number.
    // The sequence of calls is part of the fixture: adding, removing or moving one changes the
    // values after it and with them the golden file.
    auto f = [&] { return VariedFloat(rng, kind++); };
    auto d = [&] { return VariedDouble(rng64, kind++); };
    m.doc.masterBPM = f();
    m.doc.genreProfile.id = "caf\xc3\xa9 \"dnb\"\t";
    m.doc.normalizeTargetLufs = f();
    m.doc.normalizePeakCeilingDbtp = f();
    m.doc.normalizeMaxBoostDb = f();
    // The smallest 32-bit integer, written as a difference because 2147483648 by itself does not
    // fit an int.
    m.doc.nextGroupId = -2147483647 - 1;
    // A path with UTF-8, a backslash and quotes, one with bytes that are not valid UTF-8, and a
    // Windows path with a tab.
    const char* names[] = {"/home/dj/M\xc3\xbcsik/A \\ B \"C\".mp3", "/home/dj/Mixes/sub/\xff\xfe odd.wav",
                           "D:\\Sets\\\xe2\x80\x93 tab\there.flac"};
    for (std::int32_t t = 0; t < 3; ++t) {
        MixTrack track = PlainTrack(t * 1000 + 7, names[t]);
        track.bpm = f();
        track.key = t == 0 ? "12B" : "\x01";
        track.duration = f();
        track.sectionsLocked = t == 1;
        // Inside braces the values are evaluated from left to right, unlike the arguments of a
        // call, so several draws in one list still come in a fixed order. The path is that of
        // another track, which keeps the two path members apart.
        track.sourceIdentity = {names[(t + 1) % 3], "n\r\n", rng64(), rng64(), rng64(), d(), static_cast<std::int32_t>(rng()),
                                t};
        track.mediaStatus = t;
        track.deckIndex = static_cast<std::int32_t>(rng());
        track.startTime = f();
        track.isPositioned = t != 1;
        track.bodyUserEdited = true;
        track.cutInTrackTime = d();
        track.cutOutTrackTime = d();
        track.trackGainDb = f();
        track.loudness = {f(), f(), f(), t == 2, f(), f(), f(), f(), f(), static_cast<std::int32_t>(rng()), true};
        for (AutomationCurve* curve : {&track.automation.volume, &track.automation.lowEQ, &track.automation.midEQ,
                                       &track.automation.highEQ}) {
            curve->preset = static_cast<std::int32_t>(rng() % 9);
            curve->userAuthored = rng() % 2 == 0;
            std::vector<AutomationNode> nodes;
            for (int n = 0; n < 24; ++n) nodes.push_back({f(), f(), static_cast<std::int32_t>(rng() % 3)});
            curve->nodes = nodes;
        }
        track.automation.activeParam = t;
        track.beatGrid.bpm = f();
        track.beatGrid.firstBeatTime = f();
        track.beatGrid.gridOffset = f();
        track.beatGrid.isManuallyEdited = true;
        std::vector<TrackBeat> beats;
        for (int b = 0; b < 120; ++b)
            beats.push_back({f(), 1.0f, rng() % 4 == 0, static_cast<std::int32_t>(rng()), static_cast<std::int32_t>(rng() % 4)});
        track.beatGrid.beats = beats;
        std::vector<TrackDrop> drops;
        for (int b = 0; b < 20; ++b) drops.push_back({f(), f(), static_cast<std::int32_t>(rng())});
        track.beatGrid.drops = drops;
        std::vector<TrackSection> sections;
        for (int s = 0; s < 12; ++s) {
            TrackSection section;
            section.startTime = f();
            section.endTime = f();
            section.type = s % 5;
            section.sectionNumber = s;
            section.startBar = static_cast<std::int32_t>(rng());
            section.confidence = f();
            section.avgEnergy = f();
            section.avgSubBass = f();
            sections.push_back(section);
        }
        track.beatGrid.sections = sections;
        std::vector<TrackCue> cues;
        for (int c = 0; c < 8; ++c)
            cues.push_back({d(), c - 1, "cue \"" + std::to_string(c) + "\"\\\x7f\xc3", static_cast<std::uint32_t>(rng()),
                            kCueSourceManual, static_cast<std::uint8_t>(c), c % 2 == 0, c % 3 == 0});
        track.cueMarkers = cues;
        m.doc.tracks.push_back(track);
    }
    for (std::int32_t i = 0; i < 6; ++i)
        m.doc.items.push_back({i + 1, i % 3, f(), f(), f(), i % 2 == 0, i % 3 == 0, static_cast<std::int32_t>(rng())});
    TransitionModifier modifier;
    modifier.startTimeOffset = f();
    modifier.lockedOverlap = f();
    modifier.snapMode = -3;
    // The ids are 7, 1007 and 2007, from t * 1000 + 7, so the two entries join neighbouring
    // tracks. The second reuses the first modifier and adds an end offset to it.
    m.doc.transitionModifiers[{7, 1007}] = modifier;
    modifier.endTimeOffset = f();
    m.doc.transitionModifiers[{1007, 2007}] = modifier;
    m.doc.chains[7] = {0, "\x01uuid", "chain \"one\""};
}

class ProjectWriterTest : public test::TempHomeTest {
protected:
    test::LogCapture log;
};

// The serialiser's bytes for a mix against a file kept with the tests.
void ExpectGoldenFile(const MixModel& m, const std::string& name) {
    const std::string text = ProjectIO::SerializeProject(m, "/home/dj/Mixes", kSavedAt);
    const std::string golden = ReadFileBytes(test::SourceDir() + "/tests/data/project/" + name);
    // A fatal check in a helper leaves the helper and not the test, so the log checks after the
    // call still run.
    ASSERT_FALSE(golden.empty()) << name;
    EXPECT_EQ(text, golden) << name;
}

TEST_F(ProjectWriterTest, SmallMixMatchesTheGoldenFileByteForByte) {
    MixModel m;
    BuildSmallMix(m);
    ExpectGoldenFile(m, "small-mix.qrtx");

    // Left out with a line each: the preview's item and the item of no track.
    EXPECT_TRUE(log.Contains("ProjectIO::SerializeProject: item 2 left out: track index 1 is not saved"));
    EXPECT_TRUE(log.Contains("ProjectIO::SerializeProject: item 5 left out: track index 7 is not saved"));
    // This comes from item 4, whose start is NaN. Its track is saved, so the item is kept with 0
    // instead of being left out.
    EXPECT_TRUE(log.Contains("JsonWriter: non-finite value for 'startTime' sanitized to 0"));
}

// The bytes of this fixture are those the first serialiser wrote; a faster writer must not
// change one of them.
TEST_F(ProjectWriterTest, VariedMixMatchesTheGoldenFileByteForByte) {
    MixModel m;
    BuildVariedMix(m);
    ExpectGoldenFile(m, "varied-mix.qrtx");
}

TEST_F(ProjectWriterTest, OmissionRules) {
    struct Case {
        const char* what;
        // Makes the one change that the case is about, on a track that already has a tempo, a key
        // and a length.
        std::function<void(MixTrack&)> edit;
        const char* member;  // with its value, as written
        bool present;
    };
    // The smallest gain written lies somewhere between 0.00005 and 0.0002. The cut times depend on
    // bodyUserEdited and not on their value: 3.0 is dropped without it, and the unset value is
    // written with it. The tempo is searched together with its line break and six spaces, because
    // the bare name would also match a "bpm" at another depth, such as that of the beat grid.
    const std::vector<Case> cases = {
        {"key ...", [](MixTrack& t) { t.key = "..."; }, "\"key\":", false},
        {"empty key", [](MixTrack& t) { t.key = ""; }, "\"key\":", false},
        {"key -", [](MixTrack& t) { t.key = "-"; }, "\"key\": \"-\"", true},
        {"tiny gain", [](MixTrack& t) { t.trackGainDb = 0.00005f; }, "\"trackGainDb\":", false},
        {"negative tiny gain", [](MixTrack& t) { t.trackGainDb = -0.00005f; }, "\"trackGainDb\":", false},
        {"gain", [](MixTrack& t) { t.trackGainDb = 0.0002f; }, "\"trackGainDb\": 0.000200", true},
        {"NaN gain", [](MixTrack& t) { t.trackGainDb = kNaN; }, "\"trackGainDb\":", false},
        {"unset cuts without body edit", [](MixTrack& t) { t.cutInTrackTime = 3.0f; }, "\"cutInTrackTime\":", false},
        {"unset cuts with body edit", [](MixTrack& t) { t.bodyUserEdited = true; },
         "\"cutInTrackTime\": -1000000000.000000000", true},
        {"zero bpm", [](MixTrack& t) { t.bpm = 0.0f; }, "\n      \"bpm\":", false},
        {"NaN duration", [](MixTrack& t) { t.duration = kNaN; }, "\"duration\":", false},
        {"online", [](MixTrack& t) { t.mediaStatus = kMediaOnline; }, "\"mediaStatus\":", false},
        {"structural", [](MixTrack& t) { t.mediaStatus = kMediaStructuralProjectError; },
         "\"mediaStatus\": \"structural_project_error\"", true},
        {"auto gain on", [](MixTrack& t) { t.loudnessAutoEnabled = true; }, "\"loudnessAutoEnabled\":", false},
        {"no loudness", [](MixTrack& t) { t.loudness.integratedLufs = -8.0f; }, "\"loudness\":", false},
        {"identity by channels only", [](MixTrack& t) { t.sourceIdentity.channels = 1; }, "\"channels\": 1", true},
        {"no identity", [](MixTrack&) {}, "\"sourceIdentity\":", false},
        {"automatic cue", [](MixTrack& t) { t.cueMarkers.push_back({1.0, -1, "auto", 0, kCueSourceAuto, 0, false, false}); },
         "\"auto\"", false},
        {"automatic cue, locked", [](MixTrack& t) { t.cueMarkers.push_back({1.0, -1, "lk", 0, kCueSourceAuto, 0, true, false}); },
         "\"name\": \"lk\"", true},
        {"automatic cue, edited", [](MixTrack& t) { t.cueMarkers.push_back({1.0, -1, "ue", 0, kCueSourceAuto, 0, false, true}); },
         "\"name\": \"ue\"", true},
    };
    for (const Case& c : cases) {
        MixModel m;
        MixTrack t = PlainTrack(1, "/music/a.flac");
        t.bpm = 170.0f;
        t.key = "4A";
        t.duration = 100.0f;
        // The change runs after the base values are set, so it can also take them away, as the
        // zero tempo and the empty key do.
        c.edit(t);
        m.doc.tracks.push_back(t);
        const std::string text = ProjectIO::SerializeProject(m, "/music", kSavedAt);
        EXPECT_EQ(text.find(c.member) != std::string::npos, c.present) << c.what;
    }
}

// Each member's first line in the text, so that the order of a track's members can be read.
std::vector<std::string> MemberNames(const std::string& text, int indent) {
    std::vector<std::string> names;
    // The pattern wants exactly this many spaces before the quote. With an indent of 2, a line
    // indented by 6 fails at its third character, so members of nested objects are not listed.
    const std::regex member("^" + std::string(static_cast<size_t>(indent), ' ') + "\"([A-Za-z]+)\":");
    std::smatch match;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        // On a last line without a line break, end is npos and the length reaches past the end,
        // which substr cuts to what is left. The loop then stops after this line.
        const std::string line = text.substr(at, end - at);
        if (std::regex_search(line, match, member)) names.push_back(match[1]);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return names;
}

TEST_F(ProjectWriterTest, PreviewsAndStaleIndexesAreLeftOutAndTheRestRenumbered) {
    struct Case {
        const char* what;
        std::vector<bool> previews;             // per model track
        std::vector<std::int32_t> itemTracks;   // trackIndex of each item in model order
        std::vector<std::int32_t> chainHeads;   // model index of each chain's first track
        std::vector<std::int32_t> savedTracks;  // trackIds written
        std::vector<std::int32_t> savedItems;   // trackIndex of each written item
        std::vector<std::int32_t> savedChains;  // firstTrackIndex of each written chain
    };
    // In the first case model index 1 is a preview. The saved tracks are 1, 3 and 4, so the
    // indexes 0, 2 and 3 become 0, 1 and 2. The items 0, 1, 2, 3, 3 lose the one on the preview
    // and read 0, 1, 2, 2, and the chains that start at 0 and 2 are saved with 0 and 1.
    const std::vector<Case> cases = {
        {"preview between kept tracks", {false, true, false, false}, {0, 1, 2, 3, 3}, {0, 2},
         {1, 3, 4}, {0, 1, 2, 2}, {0, 1}},
        {"preview last", {false, false, true}, {0, 1, 2}, {0}, {1, 2}, {0, 1}, {0}},
        {"only previews", {true, true}, {0, 1}, {0}, {}, {}, {}},
        {"chain starting on a preview", {false, true, false, false}, {0, 2}, {1}, {1, 3, 4}, {0, 1}, {}},
        {"item of no track", {false, false}, {0, 5, -1, 1}, {}, {1, 2}, {0, 1}, {}},
    };
    for (const Case& c : cases) {
        MixModel m;
        for (size_t i = 0; i < c.previews.size(); ++i) {
            MixTrack t = PlainTrack(static_cast<std::int32_t>(i) + 1, "/m/" + std::to_string(i) + ".flac");
            t.isAuditionPreview = c.previews[i];
            m.doc.tracks.push_back(t);
        }
        std::int32_t id = 1;
        for (const std::int32_t index : c.itemTracks) m.doc.items.push_back({id++, index, 0.0f, 1.0f, 0.0f, false, false, -1});
        for (const std::int32_t head : c.chainHeads) {
            // A chain needs a locked run of two tracks starting at its head.
            const std::int32_t from = m.doc.tracks[static_cast<size_t>(head)].trackId;
            TransitionModifier locked;
            locked.isLocked = true;
            m.doc.transitionModifiers[{from, from + 1}] = locked;
            m.doc.chains[from] = {0, "uuid-" + std::to_string(from), "chain"};
        }
        // Makes sure that the model knows the chains before they are saved. Otherwise a chain
        // missing from the file could just mean that there was none.
        ASSERT_EQ(m.GetAllChains().size(), c.chainHeads.size()) << c.what;

        const std::string text = ProjectIO::SerializeProject(m, "", kSavedAt);
        JsonParser parser;
        const JsonElement* root = parser.Parse(text);
        ASSERT_NE(root, nullptr) << c.what;
        // Collects one integer member from each element of a top-level array, in file order. A
        // missing member reads as -99, which stands in no expected list and so fails the
        // comparison.
        auto column = [&](const char* array, const char* key) {
            std::vector<std::int32_t> values;
            const JsonElement* list = root->GetItemByName(array);
            for (std::int32_t i = 0; i < list->ChildCount(); ++i) values.push_back(list->ChildAt(i)->ItemInt(key, -99));
            return values;
        };
        EXPECT_EQ(column("tracks", "trackId"), c.savedTracks) << c.what;
        EXPECT_EQ(column("trackItems", "trackIndex"), c.savedItems) << c.what;
        EXPECT_EQ(column("chains", "firstTrackIndex"), c.savedChains) << c.what;
        // Modifiers go by track id and not by index, so they are written even when one of their
        // tracks is a preview.
        EXPECT_EQ(column("transitionModifiers", "fromTrackId").size(), c.chainHeads.size()) << c.what << ": every modifier";
    }
    EXPECT_TRUE(log.Contains("ProjectIO::SerializeProject: chain 'chain' left out: its first track (index 1) is not saved"));
}

TEST_F(ProjectWriterTest, NonFiniteNumbersAreWrittenAsZeroWithTheKeyNamed) {
    MixModel m;
    m.doc.masterBPM = kNaN;
    m.doc.normalizeTargetLufs = kInf;
    m.doc.normalizePeakCeilingDbtp = -kInf;
    m.doc.normalizeMaxBoostDb = kNaN;
    MixTrack t = PlainTrack(1, "/m/a.flac");
    t.startTime = kInf;
    // Without the body edit the writer would leave the cut times out, and the NaN in one of them
    // would not be tested.
    t.bodyUserEdited = true;
    t.cutOutTrackTime = kNaN;
    t.beatGrid.firstBeatTime = kNaN;
    t.automation.volume.nodes = std::vector<AutomationNode>{{kNaN, 0.5f, 0}};
    // The cue is manual, since an automatic one without a lock or an edit is not written.
    t.cueMarkers.push_back({std::nan(""), -1, "n", 0, kCueSourceManual, 0, false, false});
    m.doc.tracks.push_back(t);
    TransitionModifier mod;
    mod.lockedOverlap = kNaN;
    // No track has the id 2; the modifier is written all the same.
    m.doc.transitionModifiers[{1, 2}] = mod;

    const std::string text = ProjectIO::SerializeProject(m, "", kSavedAt);
    // The three normalise values fall back to their own defaults of -8, -1 and 6, the others to 0.
    // Cut and cue times are written with nine decimals, the rest with six. lockedOverlap is the
    // last member of its object, so a line end follows it and no comma.
    for (const char* line : {"\"masterBPM\": 0.000000,", "\"normalizeTargetLufs\": -8.000000,",
                             "\"normalizePeakCeilingDbtp\": -1.000000,", "\"normalizeMaxBoostDb\": 6.000000,",
                             "\"startTime\": 0.000000,", "\"cutOutTrackTime\": 0.000000000,",
                             "\"firstBeatTime\": 0.000000,", "\"time\": 0.000000,", "\"t\": 0.000000000,",
                             "\"lockedOverlap\": 0.000000\r\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(text.find("nan"), std::string::npos);
    // The search respects case, so the member name "projectInfo" does not count as a hit.
    EXPECT_EQ(text.find("inf"), std::string::npos);
    for (const char* key : {"masterBPM", "startTime", "cutOutTrackTime", "firstBeatTime", "time", "t", "lockedOverlap"}) {
        EXPECT_TRUE(log.Contains("JsonWriter: non-finite value for '" + std::string(key) + "' sanitized to 0")) << key;
    }
    EXPECT_FALSE(log.Contains("'normalizeTargetLufs'")) << "defaults come before the rule";
}

TEST_F(ProjectWriterTest, EmptyMixWritesEmptyArraysOnTwoLines) {
    MixModel m;
    const std::string text = ProjectIO::SerializeProject(m, "/m", kSavedAt);
    // These three are followed by another member and end with a comma. The chains come last
    // without one and are checked separately.
    for (const char* array : {"tracks", "trackItems", "transitionModifiers"}) {
        EXPECT_NE(text.find("  \"" + std::string(array) + "\": [\r\n  ],\r\n"), std::string::npos) << array;
    }
    EXPECT_TRUE(text.ends_with("  \"chains\": [\r\n  ]\r\n}\r\n"));
    // The text starts with a brace, CR and LF, which puts the first LF at position 2. A byte-order
    // mark of three bytes would move it to 5.
    EXPECT_EQ(text.find('\n', 0), 2u) << "no byte-order mark, CR LF from the first line";
    EXPECT_EQ(MemberNames(text, 2), (std::vector<std::string>{"projectInfo", "mixSettings", "tracks", "trackItems",
                                                              "transitionModifiers", "chains"}));
}

// ---- strict third-party readers ----

// A random character for names: ASCII, every control character, quotes, backslashes and
// multi-byte UTF-8.
std::string RandomName(std::mt19937& rng) {
    // The pieces are joined whole, so a multi-byte character is not cut in half and the names stay
    // valid UTF-8, which Python needs to decode them. The piece with a backslash and u0041 must
    // come back as those six characters and not as an A.
    static const std::vector<std::string> pieces = {
        "a", "Z", " ", "-", "\"", "\\", "/", "\t", "\n", "\r", "\x01", "\x1b", "\x1f", "\x7f",
        "\xc3\xa9", "\xe6\x97\xa5", "\xf0\x9f\x8e\xb5", "filepath", "\\u0041", "}", "]", ","};
    std::string name;
    // Up to 12 pieces, and possibly none, so empty keys, cue names and folder names occur too.
    const int length = std::uniform_int_distribution<int>(0, 12)(rng);
    for (int i = 0; i < length; ++i) name += pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(rng)];
    return name;
}

void BuildRandomMix(MixModel& m, std::mt19937& rng, int tracks) {
    // Distributions are fine here, in contrast to BuildVariedMix, because these mixes are not
    // compared with stored bytes.
    auto chance = [&rng](double p) { return std::bernoulli_distribution(p)(rng); };
    auto uniform = [&rng](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    test::MixBuilder builder(m);
    builder.MasterBpm(uniform(120.0f, 180.0f));
    float start = 0.0f;
    for (int i = 0; i < tracks; ++i) {
        test::TrackDesc desc;
        desc.bpm = chance(0.2) ? 0.0f : uniform(80.0f, 180.0f);
        desc.duration = uniform(5.0f, 60.0f);
        desc.start = start;
        desc.drops = {desc.duration / 2};
        desc.sections = {{0.0f, desc.duration / 2, kSectionIntro}, {desc.duration / 2, desc.duration, kSectionDrop}};
        desc.key = chance(0.5) ? RandomName(rng) : "8A";
        desc.path = "/music/" + RandomName(rng) + "/" + RandomName(rng) + ".flac";
        desc.volume = {{0.0f, uniform(0, 1)}, {desc.duration / 3, uniform(0, 1), 1}, {desc.duration, uniform(0, 1), 2}};
        desc.cues = {{uniform(0, desc.duration), 0, RandomName(rng)}, {uniform(0, desc.duration), -1, RandomName(rng)}};
        builder.Track(desc);
        // Each track starts after 80 % of the one before, so neighbours overlap: a track of 50
        // seconds is followed after 40.
        start += desc.duration * 0.8f;
        MixTrack& t = m.doc.tracks.back();
        // The reading test expects each cue of a kept track in the file, and an automatic cue
        // could be left out.
        for (size_t c = 0; c < t.cueMarkers.size(); ++c) t.cueMarkers.mutate()[c].source = kCueSourceManual;
        t.isAuditionPreview = chance(0.1);
        t.bodyUserEdited = chance(0.5);
        t.mediaStatus = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 9)(rng));
        t.loudness.hasLoudness = chance(0.5);
        // The size is above 32 bits and the fingerprint has all 64 bits set.
        if (chance(0.5)) t.sourceIdentity = {RandomName(rng), RandomName(rng), 1ull << 40, 5, ~0ull, 1.5, 44100, 2};
        if (i > 0 && chance(0.5)) {
            TransitionModifier mod;
            mod.isLocked = chance(0.5);
            if (chance(0.5)) mod.startTimeOffset = uniform(-5, 5);
            // Takes the id before this one as that of the previous track, which holds as long as
            // the builder numbers tracks in sequence. A chain is added below only for a locked
            // transition, which it needs in order to exist.
            m.doc.transitionModifiers[{t.trackId - 1, t.trackId}] = mod;
            if (mod.isLocked) m.doc.chains[t.trackId - 1] = {0, RandomName(rng), RandomName(rng)};
        }
    }
}

// Runs a program with input as its standard input and returns what it wrote, by way of a file in
// scratch. A non-zero exit status comes back as text in place of the output, so the caller's
// comparison fails and shows the status.
std::string RunToText(const std::vector<std::string>& argv, const std::string& input, const std::string& scratch) {
    const std::string output = scratch + "/out.bin";
    const int status = platform::RunProcess(argv, input, output, platform::kKeepStderr);
    return status == 0 ? ReadFileBytes(output) : "exit status " + std::to_string(status);
}

TEST_F(ProjectWriterTest, GeneratedProjectsParseInPythonAndJq) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "Debian's python3 is not installed";
    if (platform::RunProcess({"jq", "--version"}) != 0) GTEST_SKIP() << "jq is not installed";
    std::mt19937 rng(40);
    for (int round = 0; round < 12; ++round) {
        MixModel m;
        // Round 0 saves an empty mix, round 1 a single track, and the others 20 tracks each.
        BuildRandomMix(m, rng, round < 2 ? round : 20);
        const std::string file = home.Root() + "/mix.qrtx";
        const std::string text = ProjectIO::SerializeProject(m, "", kSavedAt);
        WriteFileBytes(file, text);

        // The strings as written, read back by Python: paths, keys and cue names.
        std::string expected;
        size_t kept = 0;
        for (const MixTrack& t : m.doc.tracks) {
            if (t.isAuditionPreview) continue;
            ++kept;
            // The zero byte ends each string. None of the random pieces contains one, so two
            // different lists of names cannot run together into the same bytes.
            expected += t.filepath + '\0';
            for (size_t c = 0; c < t.cueMarkers.size(); ++c) expected += t.cueMarkers[c].name + '\0';
        }
        const std::string script =
            "import json, sys\n"
            "d = json.load(sys.stdin)\n"
            "out = b''\n"
            "for t in d['tracks']:\n"
            "    out += t['filepath'].encode() + b'\\0'\n"
            "    for c in t['cueMarkers']: out += c['name'].encode() + b'\\0'\n"
            "sys.stdout.buffer.write(out)\n";
        EXPECT_EQ(RunToText({"/usr/bin/python3", "-c", script}, file, home.Root()), expected) << "round " << round;
        // With -e jq reports failure for a result of null or false. A length of 0 is a number and
        // still succeeds, which the empty mix relies on.
        EXPECT_EQ(RunToText({"jq", "-e", ".tracks | length", file}, "", home.Root()), std::to_string(kept) + "\n")
            << "round " << round;
    }
}

// ---- writing the file ----

TEST_F(ProjectWriterTest, WriteReplacesTheTargetAndLeavesNoTemporary) {
    const std::string path = home.Root() + "/set.qrtx";
    WriteFileBytes(path, "old");
    chmod(path.c_str(), 0444);  // a read-only file in a writable folder is replaced on Linux
    // The leftover has 21 bytes and the new text 6. If the temporary were opened without being
    // emptied, the rest of the old bytes would end up in the project.
    WriteFileBytes(path + ".tmp", "left by a killed save");
    std::string error;
    ASSERT_TRUE(ProjectIO::WriteJsonToFile("{\r\n}\r\n", path, error)) << error;
    EXPECT_EQ(ReadFileBytes(path), "{\r\n}\r\n");
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    EXPECT_TRUE(log.Contains("ProjectIO::WriteJsonToFile: " + path));
}

TEST_F(ProjectWriterTest, WriteFailuresKeepTheOldStateAndNameTheStep) {
    std::string error;
    // A save does not create the folder it is meant for. It fails at the first step, and the check
    // below shows that no folder appeared.
    const std::string missing = home.Root() + "/no-such-folder/set.qrtx";
    EXPECT_FALSE(ProjectIO::WriteJsonToFile("{}", missing, error));
    EXPECT_EQ(error, "Failed to open temp file for writing: " + missing + ".tmp");
    EXPECT_FALSE(std::filesystem::exists(home.Root() + "/no-such-folder"));
    EXPECT_TRUE(log.Contains("ProjectIO::WriteJsonToFile FAILED: " + error));

    const std::string folder = home.Root() + "/taken.qrtx";
    // A folder with something in it stands where the file should go. The temporary can be written,
    // but renaming a file onto a folder fails with EISDIR, so this reaches the last step of the
    // save.
    WriteFileBytes(folder + "/inside", "x");
    error.clear();
    EXPECT_FALSE(ProjectIO::WriteJsonToFile("{}", folder, error));
    EXPECT_EQ(error, "Failed to replace file (err=" + std::to_string(EISDIR) + "): " + folder);
    // The temporary had been written by then, so the failed replacement must also remove it.
    EXPECT_FALSE(std::filesystem::exists(folder + ".tmp"));
    EXPECT_EQ(ReadFileBytes(folder + "/inside"), "x");
}

TEST_F(ProjectWriterTest, FullDiskDuringTheWriteKeepsTheOldFile) {
    const std::string path = home.Root() + "/set.qrtx";
    WriteFileBytes(path, "the last good project");
    // The size limit holds for a whole process and would hinder the rest of the tests, so a forked
    // child takes it on and reports by its exit status.
    const pid_t child = test::ForkTestChild();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The file-size limit stops the write part-way, as a full disk would.
        const rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        // The signal ends a process by default. When it is ignored, the write call returns an
        // error instead, and that is the path to be tested.
        signal(SIGXFSZ, SIG_IGN);
        std::string error;
        const bool ok = ProjectIO::WriteJsonToFile(std::string(100000, ' '), path, error);
        // Status 0 means that the save failed with exactly this message. _exit ends the child
        // without running destructors or exit handlers, so the fixture is torn down in the parent
        // alone.
        _exit(!ok && error == "Failed to write temp file: " + path + ".tmp" ? 0 : 1);
    }
    EXPECT_EQ(test::WaitTestChild(child), 0) << "the save did not fail with the write error";
    EXPECT_EQ(ReadFileBytes(path), "the last good project");
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST_F(ProjectWriterTest, SavePreflightWritesPathsRelativeToTheTargetFolder) {
    MixModel m;
    test::MixBuilder(m)
        .Track({.path = home.Root() + "/Music/a.flac"})
        .Track({.start = 200, .path = home.Root() + "/Mixes/sub/b.flac"});
    const std::string path = home.Root() + "/Mixes/set.qrtx";
    // The target's folder has to exist, since a save does not make it.
    std::filesystem::create_directories(home.Root() + "/Mixes");
    std::string error;
    ASSERT_TRUE(SavePreflight(m, path, error)) << error;
    const std::string text = ReadFileBytes(path);
    // The first file lies in a folder beside the target's and needs "..", the second lies below
    // the target's folder and loses that part of its path.
    EXPECT_NE(text.find("\"filepath\": \"../Music/a.flac\""), std::string::npos);
    EXPECT_NE(text.find("\"filepath\": \"sub/b.flac\""), std::string::npos);
    EXPECT_TRUE(log.Contains("Project saved: " + path + " (2 tracks)"));
}

// The two time stamps are the only bytes that differ between two saves of one mix.
std::string WithoutTimeStamps(std::string text) {
    for (const char* key : {"\"createdAt\": \"", "\"modifiedAt\": \""}) {
        const size_t at = text.find(key);
        // A stamp such as 2023-11-14T22:13:20Z has 20 characters. It is overwritten with as many #
        // signs, so the length of the text stays the same.
        if (at != std::string::npos) text.replace(at + std::strlen(key), 20, 20, '#');
    }
    return text;
}

// 500 kills in all, in shards that the test runner spreads.
class ProjectWriterKillTest : public test::TempHomeTest, public ::testing::WithParamInterface<int> {};

TEST_P(ProjectWriterKillTest, KilledSavesLeaveOneCompleteVersion) {
    constexpr int kKills = 500 / test::kKillShards;
    MixModel a;
    MixModel b;
    // Each shard has its own seed and therefore its own series of delays and starting versions.
    std::mt19937 rng(7 + static_cast<unsigned>(GetParam()));
    for (MixModel* m : {&a, &b}) {
        test::MixBuilder builder(*m);
        // The mixes differ in the length of their tracks, 2.0 against 2.5 seconds, so a file that
        // holds parts of both would equal neither.
        for (int i = 0; i < 500; ++i) builder.Track({.bpm = 0.0f, .duration = m == &a ? 2.0f : 2.5f, .start = 2.0f * i});
    }
    const std::string folder = home.Root() + "/kill";
    const std::string path = folder + "/set.qrtx";
    std::filesystem::create_directories(folder);
    const std::string versionA = WithoutTimeStamps(ProjectIO::SerializeProject(a, folder, kSavedAt));
    const std::string versionB = WithoutTimeStamps(ProjectIO::SerializeProject(b, folder, kSavedAt));
    ASSERT_NE(versionA, versionB);
    std::string error;
    // The first save puts a complete project in place, so there is an old version from the first
    // kill on, and the save timed below replaces a file just as the child's saves do.
    ASSERT_TRUE(SavePreflight(a, path, error));

    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(SavePreflight(b, path, error));
    const auto saveMicros = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();

    int sawA = 0;
    int sawB = 0;
    // A forked child saves slower than the measurement above (copy-on-write faults, a loaded
    // machine); while one version has not shown up yet, the kill window widens.
    long windowMicros = saveMicros * 6 / 5;
    // Runs kKills rounds, and beyond that up to three times as many while one of the two versions
    // has not yet been seen.
    for (int kill = 0; kill < kKills || ((sawA == 0 || sawB == 0) && kill < 3 * kKills); ++kill) {
        // Applies after each hundred kills, at 99, 199 and so on, as long as a version is missing.
        if (kill % 100 == 99 && (sawA == 0 || sawB == 0)) windowMicros *= 2;
        // The child starts with either mix, so that kills land in saves of both.
        const bool startWithA = std::bernoulli_distribution(0.5)(rng);
        const pid_t child = test::ForkTestChild();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::string childError;
            // The child saves the two mixes in turn without end and so does not return to the test
            // framework. It ignores the results, because the parent judges by the file.
            for (;;) {
                SavePreflight(startWithA ? a : b, path, childError);
                SavePreflight(startWithA ? b : a, path, childError);
            }
        }
        // The delay is drawn from 0 up to the window, at first 1.2 times one measured save. The
        // kill can therefore come before the first save is complete or when the second has already
        // begun.
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<long>(0, windowMicros)(rng)));
        ::kill(child, SIGKILL);
        // Waiting first makes sure that the child is gone and no longer writes when the file is
        // read. It also reports a child that ended in some other way.
        EXPECT_TRUE(test::WaitKilledTestChild(child)) << "kill " << kill << ": the child ended otherwise than by the kill";

        const std::string found = WithoutTimeStamps(ReadFileBytes(path));
        // The whole text is compared, so a cut-off or mixed file fails, and so does a missing one.
        ASSERT_TRUE(found == versionA || found == versionB)
            << "after kill " << kill << " the project holds " << found.size() << " bytes";
        (found == versionA ? sawA : sawB)++;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            // A killed save cannot clean up, so its temporary may remain. The next save has to get
            // by with it, and nothing else may gather in the folder.
            ASSERT_TRUE(name == "set.qrtx" || name == "set.qrtx.tmp") << name;
        }
    }
    // Both versions turned up, so the kills did land in the middle of saves.
    EXPECT_GT(sawA, 0);
    EXPECT_GT(sawB, 0);
}

// Range leaves out its upper end, so this gives the shards 0 to kKillShards - 1.
INSTANTIATE_TEST_SUITE_P(Shards, ProjectWriterKillTest, ::testing::Range(0, test::kKillShards));

}  // namespace
}  // namespace qrtn
