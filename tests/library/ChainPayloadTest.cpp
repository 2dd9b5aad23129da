/*
 * Checks the text form of a chain, from both sides. The writing tests build one fixed three-track
 * mix, cut a range of track indices out of it with SerializeChain, and compare the text with a
 * stored file or read it back with DeserializeChain. The reading tests feed hand-written JSON,
 * much of it malformed, to pin what each absent, null or odd value turns into. ReadChainTrackList,
 * which lists the tracks of a text, is checked against files made in a temporary home. Some
 * outcomes are also checked in the captured log. The last test sends a chain through other JSON
 * writers and expects the same payload.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "library/ChainIO.h"
#include "model/MixModel.h"
#include "platform/Launcher.h"
#include "support/LogCapture.h"
#include "support/SourceTree.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using ChainIO::ChainPayload;
using test::ReadFileBytes;
using test::WriteFileBytes;

// Takes the nodes by value and moves them in, so callers can pass a braced list. The flag defaults
// to false; of the curves in the golden mix only lowEQ sets it, so both states go through the
// text.
AutomationCurve Curve(std::vector<AutomationNode> nodes, bool userAuthored = false) {
    AutomationCurve c;
    c.nodes = std::move(nodes);
    c.userAuthored = userAuthored;
    return c;
}

// Three tracks; the chain is tracks 1 and 2. Track 0 and its clip stay out of it. Every
// conditional member of a track appears once present and once absent.
void BuildGoldenMix(MixModel& m) {
    // The fractional numbers of this mix, such as 172.5, 240.25 and -30.25, are exact in binary
    // and fit the writer's six decimals, so the tests can compare what comes back with plain
    // equality.
    m.doc.masterBPM = 174.0f;
    MixTrack x;
    // The ids 10, 11 and 12 differ from the indices 0, 1 and 2 on purpose: clips point to their
    // track by index, modifiers and chain records by id, and a mix-up of the two would show.
    x.trackId = 10;
    x.filepath = "/music/Before.flac";
    x.duration = 200.0f;
    x.startTime = 0.0f;

    MixTrack a;
    a.trackId = 11;
    a.filepath = "/music/Artist - Title.flac";
    a.bpm = 174.0f;
    a.key = "8A";
    a.duration = 300.0f;
    a.bpmLocked = true;
    a.deckIndex = 1;
    // The chain's first track does not start at 0, so the shift to the chain's own origin is
    // visible: 10 s is taken off every start, which puts the next track at 190 s instead of 200 s.
    a.startTime = 10.0f;
    a.automation.volume = Curve({{0.0f, 0.5f, 0}, {150.0f, 0.75f, 2}});
    a.automation.lowEQ = Curve({{100.0f, 0.25f, 1}}, true);
    a.automation.showLowEQ = true;
    a.automation.activeParam = 1;

    MixTrack b;
    b.trackId = 12;
    b.filepath = "/music/Other.mp3";
    b.bpm = 172.5f;
    // This key does not survive the trip: it comes back as an empty string.
    b.key = "...";
    b.duration = 240.25f;
    b.userVerified = true;
    b.bodyUserEdited = true;
    b.cutInTrackTime = 32.0f;  // the cut-out stays unset and is not written
    b.deckIndex = 2;
    b.startTime = 200.0f;
    b.automation.volume = Curve({{50.0f, 0.5f, 0}});

    m.doc.tracks = {x, a, b};
    // The first clip belongs to the track before the chain and must not travel. The two clips of
    // group 3 share a track, and the last clip names no group, so grouped and ungrouped clips are
    // both covered.
    m.doc.items = {
        {.id = 4, .trackIndex = 0, .startTime = 0.0f, .length = 200.0f},
        {.id = 5, .trackIndex = 1, .startTime = 10.0f, .length = 250.0f, .groupId = 3},
        {.id = 6, .trackIndex = 1, .startTime = 260.0f, .length = 40.0f, .offsetInTrack = 250.0f, .muted = true,
         .groupId = 3},
        {.id = 7, .trackIndex = 2, .startTime = 220.5f, .length = 200.0f, .offsetInTrack = 16.0f,
         .isUserTrimmed = true},
    };
    // endTimeOffset is left unset so that an absent offset is tested beside two present ones.
    TransitionModifier mod;
    mod.startTimeOffset = 1.5f;
    mod.snapMode = 4;
    mod.isLocked = true;
    mod.userEdited = true;
    mod.lockedOverlap = -30.25f;
    m.doc.transitionModifiers[{11, 12}] = mod;
    m.doc.transitionModifiers[{10, 11}] = TransitionModifier{};  // outside the chain
    // The record hangs on the id of the chain's first track, where the writer looks for it. The
    // quote, the tab and the control character in the name all need escaping in JSON, so the name
    // tests the escapes in both directions.
    m.RestoreChain(11, 7, "4f1c2b3a-0d9e-4c1b-8a7f-112233445566", "Mix \"one\"\t\x01");
}

std::string GoldenText() { return ReadFileBytes(test::SourceDir() + "/tests/data/chain/two-track-chain.json"); }

// Field by field, with a message naming the first field that differs.
std::string PayloadDifference(const ChainPayload& a, const ChainPayload& b) {
    // Sizes come first because the loop below indexes both vectors with the same i. Equal payloads
    // give an empty string, so a test can expect "" and a failure prints what differs.
    if (a.tracks.size() != b.tracks.size()) return "track count";
    for (size_t i = 0; i < a.tracks.size(); ++i) {
        if (!(a.tracks[i] == b.tracks[i])) return "track " + std::to_string(i);
    }
    if (a.items != b.items) return "items";
    if (a.modifiers != b.modifiers) return "modifiers";
    if (a.originalBPM != b.originalBPM) return "originalBPM";
    if (a.chainUuid != b.chainUuid || a.chainName != b.chainName) return "chain record";
    return {};
}

// GoogleTest builds a new fixture for each test, so a log line found in one test cannot stem from
// another.
class ChainPayloadTest : public ::testing::Test {
protected:
    test::TempHome home;
    test::LogCapture log;
};

TEST_F(ChainPayloadTest, TwoTrackChainIsWrittenByteForByte) {
    MixModel m;
    BuildGoldenMix(m);
    const std::string golden = GoldenText();
    // SerializeChain answers a bad range with an empty string, so an empty golden text could match
    // a failed write. The test stops here instead.
    ASSERT_FALSE(golden.empty());
    // The range holds track indices and includes both ends. The insertion tests load the same
    // golden file as their input, so a change to it reaches them too.
    EXPECT_EQ(ChainIO::SerializeChain(m, 1, 2), golden);
    // The mix stores two modifiers, but the pair 10-11 has only one end inside the range, so one
    // is counted.
    EXPECT_TRUE(log.Contains("ChainIO::SerializeChain: 2 tracks, 1 modifiers"));
}

TEST_F(ChainPayloadTest, EveryFieldComesBack) {
    MixModel m;
    BuildGoldenMix(m);
    ChainPayload p;
    ASSERT_TRUE(ChainIO::DeserializeChain(ChainIO::SerializeChain(m, 1, 2), p));

    EXPECT_EQ(p.originalBPM, 174.0);
    EXPECT_EQ(p.chainUuid, "4f1c2b3a-0d9e-4c1b-8a7f-112233445566");
    EXPECT_EQ(p.chainName, "Mix \"one\"\t\x01");
    ASSERT_EQ(p.tracks.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        // What the payload carries of the track; the rest stays at the defaults.
        MixTrack expected;
        // The chain begins at index 1 of the mix, so payload track i is mix track i + 1. Starting
        // from a default track also catches a field that the payload should not carry but fills
        // in.
        const MixTrack& source = m.doc.tracks[i + 1];
        expected.trackId = source.trackId;
        expected.filepath = source.filepath;
        expected.bpm = source.bpm;
        expected.key = source.key == "..." ? "" : source.key;
        expected.duration = source.duration;
        expected.bpmLocked = source.bpmLocked;
        expected.sectionsLocked = source.sectionsLocked;
        expected.userVerified = source.userVerified;
        expected.bodyUserEdited = source.bodyUserEdited;
        expected.cutInTrackTime = source.cutInTrackTime;
        expected.cutOutTrackTime = source.cutOutTrackTime;
        expected.deckIndex = source.deckIndex;
        expected.startTime = source.startTime - 10.0f;
        expected.automation = source.automation;
        EXPECT_TRUE(p.tracks[i] == expected) << "track " << i;
    }
    // Against the mix, trackIndex is one lower and startTime 10 s earlier: 260 becomes 250, and
    // 220.5 becomes 210.5. offsetInTrack counts within the track and does not shift. Clip ids and
    // groups stay as they were; new ones are given only on insertion.
    const std::vector<TrackItem> items = {
        {.id = 5, .trackIndex = 0, .startTime = 0.0f, .length = 250.0f, .groupId = 3},
        {.id = 6, .trackIndex = 0, .startTime = 250.0f, .length = 40.0f, .offsetInTrack = 250.0f, .muted = true,
         .groupId = 3},
        {.id = 7, .trackIndex = 1, .startTime = 210.5f, .length = 200.0f, .offsetInTrack = 16.0f,
         .isUserTrimmed = true},
    };
    EXPECT_EQ(p.items, items);
    ASSERT_EQ(p.modifiers.size(), 1u);
    const TransitionModifier& mod = p.modifiers.at({11, 12});
    EXPECT_EQ(mod.startTimeOffset, std::optional<float>(1.5f));
    // An offset that was never set must come back absent, not as 0, which would be a set offset.
    EXPECT_FALSE(mod.endTimeOffset.has_value());
    EXPECT_EQ(mod.snapMode, 4);
    EXPECT_TRUE(mod.isLocked);
    EXPECT_TRUE(mod.userEdited);
    EXPECT_EQ(mod.lockedOverlap, std::optional<float>(-30.25f));
    EXPECT_TRUE(log.Contains("ChainIO::DeserializeChain: 2 tracks, 3 items, 1 modifiers, BPM=174.000000"));
}

TEST_F(ChainPayloadTest, RangesAndShortChains) {
    MixModel m;
    BuildGoldenMix(m);
    // The three ways a range can be wrong: it starts below 0, ends before it starts, or ends at 3,
    // one past the last index of a three-track mix.
    for (const auto& [first, last] : std::vector<std::pair<int, int>>{{-1, 0}, {2, 1}, {0, 3}}) {
        EXPECT_EQ(ChainIO::SerializeChain(m, first, last), "") << first << "-" << last;
        EXPECT_TRUE(log.Contains("ChainIO::SerializeChain: invalid range " + std::to_string(first) + "-" +
                                 std::to_string(last)));
    }

    // One track: no modifiers, and its start is the origin.
    const std::string one = ChainIO::SerializeChain(m, 2, 2);
    // In the mix this track starts at 200 s. Its clip at 220.5 s is shifted as well, to 20.5, so
    // the zero found here belongs to the track.
    EXPECT_NE(one.find("      \"startTime\": 0.000000,\n"), std::string::npos);
    // 33 is the length of the expected tail, line breaks included, and has to change together with
    // it.
    EXPECT_EQ(one.substr(one.size() - 33), "  \"transitionModifiers\": [\n  ]\n}\n");

    // The pair 0-1 has a stored default modifier; a pair without one travels locked.
    m.doc.transitionModifiers.clear();
    // With the map emptied no pair has a modifier of its own, yet two come back: the writer
    // supplies one for each pair of neighbours among the three tracks.
    ChainPayload p;
    ASSERT_TRUE(ChainIO::DeserializeChain(ChainIO::SerializeChain(m, 0, 2), p));
    ASSERT_EQ(p.modifiers.size(), 2u);
    for (const auto& [key, mod] : p.modifiers) {
        // A modifier element without this member reads as unlocked, so the lock must have been
        // written into the text and is not a default of the reader.
        EXPECT_TRUE(mod.isLocked);
        EXPECT_EQ(mod.snapMode, 8);
        // The optionals are tested for presence, not value, so a stored offset of 0 would fail
        // here too.
        EXPECT_FALSE(mod.startTimeOffset || mod.endTimeOffset || mod.lockedOverlap);
    }
    // No chain record on the first track: no name or uuid members.
    EXPECT_EQ(ChainIO::SerializeChain(m, 0, 1).find("chainUuid"), std::string::npos);

    // A record with a uuid and no name is written, and read back as no record.
    m.RestoreChain(11, 0, "u-1", "");
    const std::string unnamed = ChainIO::SerializeChain(m, 1, 2);
    EXPECT_NE(unnamed.find("  \"chainName\": \"\",\n  \"chainUuid\": \"u-1\",\n"), std::string::npos);
    ASSERT_TRUE(ChainIO::DeserializeChain(unnamed, p));
    EXPECT_EQ(p.chainUuid, "");
    EXPECT_EQ(p.chainName, "");
}

TEST_F(ChainPayloadTest, WrittenCutsAndNonFiniteNumbers) {
    MixModel m;
    BuildGoldenMix(m);
    MixTrack& b = m.doc.tracks[2];
    // An unset cut and an infinite one are both left out of the text, while bodyUserEdited is
    // still written. A clip's length is not left out that way: NaN is written as 0 and the log
    // says so.
    b.cutInTrackTime = kUnsetTime;
    b.cutOutTrackTime = std::numeric_limits<float>::infinity();
    m.doc.items[3].length = std::numeric_limits<float>::quiet_NaN();
    const std::string text = ChainIO::SerializeChain(m, 2, 2);
    EXPECT_NE(text.find("\"bodyUserEdited\": true"), std::string::npos);
    EXPECT_EQ(text.find("cutInTrackTime"), std::string::npos);
    EXPECT_EQ(text.find("cutOutTrackTime"), std::string::npos);
    EXPECT_NE(text.find("\"length\": 0.000000"), std::string::npos);
    EXPECT_TRUE(log.Contains("JsonWriter: non-finite value for 'length' sanitized to 0"));
}

// One track object with the given members, inside a root with the given extra members.
std::string Chain(const std::string& root, const std::string& track, const std::string& items = "",
                  const std::string& mods = "") {
    // The pieces are pasted in as they are. A non-empty root must end with a comma, because the
    // tracks member follows it; the other pieces must not. An empty track gives an empty object,
    // so the chain still has one track.
    return "{" + root + "\"tracks\":[{" + track + "}],\"items\":[" + items + "],\"transitionModifiers\":[" + mods +
           "]}";
}

TEST_F(ChainPayloadTest, ReadDefaults) {
    struct Case {
        const char* what;
        std::string text;
        std::function<void(const ChainPayload&)> check;
    };
    const float unset = kUnsetTime;
    const std::vector<Case> cases = {
        {"bare track", Chain("", ""),
         [&](const ChainPayload& p) {
             // A missing tempo reads as 174, but a null one as 0, as a later case shows. Insertion
             // then treats a saved 0 as 174.
             EXPECT_EQ(p.originalBPM, 174.0);
             const MixTrack& t = p.tracks[0];
             EXPECT_EQ(t.trackId, 0);
             EXPECT_EQ(t.filepath, "");
             EXPECT_EQ(t.startTime, 0.0f);  // always set, unlike a default track's -1
             EXPECT_EQ(t.cutInTrackTime, unset);
             EXPECT_TRUE(t.automation == TrackAutomation{});
         }},
        {"originalBPM as a string and at single precision", Chain("\"originalBPM\":\"87.1\",", ""),
         [](const ChainPayload& p) { EXPECT_EQ(p.originalBPM, static_cast<double>(87.1f)); }},
        {"originalBPM null", Chain("\"originalBPM\":null,", ""),
         [](const ChainPayload& p) { EXPECT_EQ(p.originalBPM, 0.0); }},
        {"name without uuid", Chain("\"chainName\":\"A\",", ""),
         [](const ChainPayload& p) { EXPECT_EQ(p.chainName, ""); }},
        {"Windows path", Chain("", "\"filepath\":\"C:\\\\Music\\\\A - B.mp3\""),
         [](const ChainPayload& p) { EXPECT_EQ(p.tracks[0].filepath, "C:/Music/A - B.mp3"); }},
        {"booleans only for true", Chain("", "\"bpmLocked\":\"True\",\"userVerified\":1,\"sectionsLocked\":true"),
         [](const ChainPayload& p) {
             EXPECT_FALSE(p.tracks[0].bpmLocked);
             EXPECT_FALSE(p.tracks[0].userVerified);
             EXPECT_TRUE(p.tracks[0].sectionsLocked);
         }},
        {"number prefixes", Chain("", "\"trackId\":\" 12abc\",\"bpm\":\"1.5x\",\"deckIndex\":\"-3.9\""),
         [](const ChainPayload& p) {
             // Numbers in strings are read as far as they go: leading space is skipped and
             // trailing letters are ignored. An integer drops its fraction towards zero, so "-3.9"
             // gives -3 and not -4.
             EXPECT_EQ(p.tracks[0].trackId, 12);
             EXPECT_EQ(p.tracks[0].bpm, 1.5f);
             EXPECT_EQ(p.tracks[0].deckIndex, -3);
         }},
        {"cut-in without a scalar", Chain("", "\"cutInTrackTime\":[1],\"cutOutTrackTime\":\"4\""),
         [&](const ChainPayload& p) {
             // An array holds no number, so the cut stays unset instead of becoming 0, which would
             // be a real cut at the track's start.
             EXPECT_EQ(p.tracks[0].cutInTrackTime, unset);
             EXPECT_EQ(p.tracks[0].cutOutTrackTime, 4.0f);
         }},
        {"automation read only with members", Chain("", "\"automation\":{}"),
         [](const ChainPayload& p) { EXPECT_TRUE(p.tracks[0].automation == TrackAutomation{}); }},
        {"groupId absent, null, a number", Chain("", "", "{},{\"groupId\":null},{\"groupId\":5}"),
         [](const ChainPayload& p) {
             // Absent and null differ: absent means no group, -1, while null reads as 0, a number
             // that insertion hands out to real groups. The clips name no trackIndex and are kept,
             // so they fall on track 0.
             ASSERT_EQ(p.items.size(), 3u);
             EXPECT_EQ(p.items[0].groupId, -1);
             EXPECT_EQ(p.items[1].groupId, 0);
             EXPECT_EQ(p.items[2].groupId, 5);
         }},
        {"modifier defaults and offsets",
         Chain("", "", "",
               "{\"fromTrackId\":1,\"toTrackId\":2,\"startTimeOffset\":null,\"endTimeOffset\":\"3\"},"
               "{\"fromTrackId\":1,\"toTrackId\":3,\"startTimeOffset\":\"x\"},"
               "{\"fromTrackId\":1,\"toTrackId\":3,\"lockedOverlap\":2}"),
         [](const ChainPayload& p) {
             // Three elements make two entries, since two of them name the same pair. A null
             // offset stays absent, while the string "3" counts as the number 3.
             ASSERT_EQ(p.modifiers.size(), 2u);
             const TransitionModifier& a = p.modifiers.at({1, 2});
             EXPECT_FALSE(a.startTimeOffset.has_value());
             EXPECT_EQ(a.endTimeOffset, std::optional<float>(3.0f));
             EXPECT_EQ(a.snapMode, 8);
             EXPECT_FALSE(a.isLocked);
             // A later element of the same pair replaces the earlier one.
             const TransitionModifier& b = p.modifiers.at({1, 3});
             EXPECT_FALSE(b.startTimeOffset.has_value());
             EXPECT_EQ(b.lockedOverlap, std::optional<float>(2.0f));
         }},
        {"elements that are not objects", "{\"tracks\":[1,{}],\"items\":[\"a\"]}",
         [](const ChainPayload& p) {
             // An element of the wrong type still takes its place as a default one. Dropping it
             // would shift the tracks behind it, and clips find their track by index.
             EXPECT_EQ(p.tracks.size(), 2u);
             EXPECT_EQ(p.items.size(), 1u);
         }},
        // Numbers no float holds are not taken, whatever strtod would have made of them.
        {"non-finite and out-of-range numbers",
         Chain("\"originalBPM\":\"nan\",",
               "\"bpm\":\"inf\",\"duration\":1e39,\"startTime\":\"-Infinity\",\"cutInTrackTime\":\"NaN\","
               "\"trackId\":99999999999",
               "{\"startTime\":\"nan\",\"length\":\"0x10\",\"offsetInTrack\":-1e400}",
               "{\"startTimeOffset\":\"inf\"}"),
         [&](const ChainPayload& p) {
             // Each value is treated as if its member were absent. 1e39 is above the largest
             // float, about 3.4e38; 99999999999 does not fit 32 bits; and "0x10" gives 0, not 16.
             EXPECT_EQ(p.originalBPM, 174.0);
             const MixTrack& t = p.tracks[0];
             EXPECT_EQ(t.bpm, 0.0f);
             EXPECT_EQ(t.duration, 0.0f);
             EXPECT_EQ(t.startTime, 0.0f);
             EXPECT_EQ(t.cutInTrackTime, unset);
             EXPECT_EQ(t.trackId, 0);
             ASSERT_EQ(p.items.size(), 1u);
             EXPECT_EQ(p.items[0].startTime, 0.0f);
             EXPECT_EQ(p.items[0].length, 0.0f);
             EXPECT_EQ(p.items[0].offsetInTrack, 0.0f);
             // The element names neither track but is still kept, so the map has an entry to look
             // at.
             EXPECT_FALSE(p.modifiers.begin()->second.startTimeOffset.has_value());
         }},
        {"items outside the chain's tracks are dropped",
         Chain("", "", "{\"trackIndex\":1,\"id\":1},{\"trackIndex\":-1,\"id\":2},{\"trackIndex\":0,\"id\":3}"),
         [](const ChainPayload& p) {
             // The chain has a single track, so 0 is the only valid index; 1 and -1 lie just
             // outside on either side.
             ASSERT_EQ(p.items.size(), 1u);
             EXPECT_EQ(p.items[0].id, 3);
         }},
        {"repeated track ids get fresh ones",
         "{\"tracks\":[{\"trackId\":4},{\"trackId\":7},{\"trackId\":4},{\"trackId\":7}]}",
         [](const ChainPayload& p) {
             // The first track with an id keeps it. Later holders get numbers above the highest in
             // use, 7, in track order: 8, then 9. Ids must be unique because modifiers are keyed
             // by pairs of them.
             std::vector<std::int32_t> ids;
             for (const MixTrack& t : p.tracks) ids.push_back(t.trackId);
             EXPECT_EQ(ids, (std::vector<std::int32_t>{4, 7, 8, 9}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChainPayload p;
        // A failure ends the whole test here, because most checks index tracks[0] without looking
        // at the size.
        ASSERT_TRUE(ChainIO::DeserializeChain(c.text, p));
        c.check(p);
    }
    EXPECT_TRUE(log.Contains("ChainIO::DeserializeChain: dropped 2 items outside the chain's tracks, gave 0"));
}

TEST_F(ChainPayloadTest, TextsWithoutTracks) {
    struct Case {
        const char* text;
        // Whether the text is valid JSON. The call returns false either way; what tells the two
        // apart is originalBPM, which gets its default of 174 only after a successful parse and is
        // 0 otherwise.
        bool parses;
    };
    for (const Case& c : std::vector<Case>{{"", false},
                                           {"{\"tracks\":[", false},
                                           {"[1,2]", true},
                                           {"{\"tracks\":{}}", true},
                                           {"{\"tracks\":[]}", true}}) {
        ChainPayload p;
        // Old content must go even when reading fails, or a reused payload would carry the
        // previous chain's name.
        p.chainName = "left over";
        EXPECT_FALSE(ChainIO::DeserializeChain(c.text, p)) << c.text;
        EXPECT_TRUE(p.tracks.empty());
        EXPECT_EQ(p.chainName, "");
        EXPECT_EQ(p.originalBPM, c.parses ? 174.0 : 0.0) << c.text;
    }
    // Just the empty text and the cut-off one count as parse failures. An array as root, or tracks
    // that are no array, is a chain without tracks.
    EXPECT_EQ(test::CountOf(log.Text(), "ChainIO::DeserializeChain: JSON parse failed"), 2);
    EXPECT_TRUE(log.Contains("ChainIO::DeserializeChain: 0 tracks, 0 items, 0 modifiers, BPM=174.000000"));
}

TEST_F(ChainPayloadTest, TrackList) {
    const std::string present = home.Root() + "/Known - Song.v2.flac";
    WriteFileBytes(present, "x");
    std::filesystem::create_directory(home.Root() + "/folder.mp3");
    const std::string backslash = home.Root() + "/AC\\DC - Back.mp3";  // a Linux name holding a backslash
    WriteFileBytes(backslash, "x");
    // JSON needs its own escaping on top of the C++ one: four backslashes here are two in the text
    // and one in the path read. The home's path is pasted in unescaped, so it must hold no quote
    // or backslash.
    const std::string text =
        "{\"tracks\":[{\"filepath\":\"C:\\\\Music\\\\A - B.mp3\",\"bpm\":174,\"key\":\"8A\",\"duration\":\"300.5\"},"
        "{\"filepath\":\"" + present + "\"},{\"filepath\":\"/x/ - .mp3\"},{\"filepath\":\"/x/-.mp3\"},"
        "{\"filepath\":\"" + home.Root() + "/folder.mp3\"},{},"
        "{\"filepath\":\"" + home.Root() + "/AC\\\\DC - Back.mp3\"}]}";
    const std::vector<ChainIO::ChainTrackEntry> list = ChainIO::ReadChainTrackList(text);
    // Each element gives one entry, even the empty object, so the indices below follow the order
    // of the text.
    ASSERT_EQ(list.size(), 7u);
    EXPECT_EQ(list[6].filepath, backslash) << "the name keeps its byte";
    EXPECT_FALSE(list[6].missing);
    // The separators of a Windows path turn into slashes, unlike the backslash in the Linux file
    // name above.
    EXPECT_EQ(list[0].filepath, "C:/Music/A - B.mp3");
    EXPECT_EQ(list[0].artist, "A");
    EXPECT_EQ(list[0].title, "B");
    EXPECT_EQ(list[0].bpm, 174.0f);
    EXPECT_EQ(list[0].key, "8A");
    EXPECT_EQ(list[0].duration, 300.5f);
    EXPECT_TRUE(list[0].missing);
    // Artist and title come from the file name, split at " - ". Only the last extension is cut
    // off, so the title keeps its ".v2".
    EXPECT_EQ(list[1].artist, "Known");
    EXPECT_EQ(list[1].title, "Song.v2");
    EXPECT_FALSE(list[1].missing);
    EXPECT_EQ(list[2].artist, "");  // " - " is a stem of three characters
    EXPECT_EQ(list[2].title, "");
    // A lone dash without spaces around it is no separator, so the whole stem becomes the title.
    EXPECT_EQ(list[3].title, "-");
    EXPECT_TRUE(list[4].missing);  // a folder is not a file
    EXPECT_EQ(list[5].title, "");
    EXPECT_TRUE(ChainIO::ReadChainTrackList("{\"tracks\":[").empty());
    EXPECT_TRUE(ChainIO::ReadChainTrackList("{\"tracks\":7}").empty());
}

std::string RunToText(const std::vector<std::string>& argv, const std::string& input, const std::string& scratch) {
    // input is the path of a file fed to the program as its standard input, not the text itself.
    // Each run writes to the same output file, so the result is read before the next run.
    const std::string output = scratch + "/out.json";
    const int status = platform::RunProcess(argv, input, output, platform::kKeepStderr);
    // A failed run returns words that are not JSON, so the caller's read fails and its message
    // shows the exit status.
    return status == 0 ? ReadFileBytes(output) : "exit status " + std::to_string(status);
}

// Other writers use other white space, member order, number forms and escapes; the chain they
// write is the same chain.
TEST_F(ChainPayloadTest, RewrittenByPythonAndJqReadsTheSame) {
    // The test needs both programs and skips itself where one is absent, so such a machine reports
    // no failure.
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "Debian's python3 is not installed";
    if (platform::RunProcess({"jq", "--version"}) != 0) GTEST_SKIP() << "jq is not installed";
    MixModel m;
    BuildGoldenMix(m);
    m.doc.tracks[1].filepath = "/music/Ünïcode – 曲.flac";
    const std::string file = home.Root() + "/chain.json";
    WriteFileBytes(file, ChainIO::SerializeChain(m, 1, 2));
    // The standard is this reader's own result for the original text, so the comparison tests only
    // whether the form of the JSON matters.
    ChainPayload expected;
    ASSERT_TRUE(ChainIO::DeserializeChain(ReadFileBytes(file), expected));

    // The writers change member order, white space and escapes but keep the order of arrays, which
    // carries meaning: clips refer to tracks by position. That is why rev goes into lists without
    // reversing them.
    const std::vector<std::pair<const char*, std::vector<std::string>>> writers = {
        {"python compact, sorted, ASCII escapes",
         {"/usr/bin/python3", "-c",
          "import json,sys; json.dump(json.load(sys.stdin), sys.stdout, sort_keys=True, separators=(',',':'))"}},
        {"python reversed members, tabs, raw UTF-8",
         {"/usr/bin/python3", "-c",
          "import json,sys\n"
          "def rev(o):\n"
          "    if isinstance(o, dict): return {k: rev(o[k]) for k in reversed(list(o))}\n"
          "    if isinstance(o, list): return [rev(x) for x in o]\n"
          "    return o\n"
          "sys.stdout.write(json.dumps(rev(json.load(sys.stdin)), indent='\\t', ensure_ascii=False))"}},
        {"jq sorted and compact", {"jq", "-S", "-c", "."}},
        {"jq with tabs", {"jq", "--tab", "."}},
    };
    for (const auto& [what, argv] : writers) {
        const std::string text = RunToText(argv, file, home.Root());
        ChainPayload p;
        ASSERT_TRUE(ChainIO::DeserializeChain(text, p)) << what << ":\n" << text;
        EXPECT_EQ(PayloadDifference(p, expected), "") << what << ":\n" << text;
    }
}

}  // namespace
}  // namespace qrtn
