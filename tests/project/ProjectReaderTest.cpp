/*
 * Checks what the project reader makes of a project file, from sound ones to broken, oversized and
 * foreign ones. Most tests write JSON text into a temporary folder, parse it and compare the
 * resulting record, the error text or the log. The large table holds the rules for bad values:
 * some end the read, others drop one element or fall back to a default. Further tests cover
 * missing media, the hex parser, the quick tempo lookup and projects written on Windows. The last
 * one lets other programs rewrite a stored project and expects an equal record.
 */
#include "project/ProjectReader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/Launcher.h"
#include "support/LogCapture.h"
#include "support/SourceTree.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using ProjectIO::ProjectData;
using test::ReadFileBytes;
using test::WriteFileBytes;

// Shared by the cases whose format number is too high, does not fit an int or is given as text:
// the reader refuses what it cannot place instead of guessing a version.
const std::string kNewer = "Project was created with a newer version of Quarrytone";

class ProjectReaderTest : public test::TempHomeTest {
protected:
    // Media paths in the parsed text are relative to this folder, so tests put their audio files
    // here.
    std::string Folder() const { return home.Root() + "/Mixes"; }

    // Reads text as the project file Mixes/p.qrtx.
    bool Parse(const std::string& text, ProjectData& out, std::string& error) {
        // The same file is overwritten on each call, so only the text of the latest call is on
        // disk.
        const std::string path = Folder() + "/p.qrtx";
        WriteFileBytes(path, text);
        return ProjectIO::ParseProjectFile(path, out, error, {});
    }

    test::LogCapture log;
};

// One track element as the writer puts it, enough for the reader's own checks.
std::string TrackJson(int id, const std::string& path = "a.flac") {
    // The path goes in without JSON escaping, so a caller must pass one that needs none or escape
    // it beforehand.
    return "{\"trackId\": " + std::to_string(id) + ", \"filepath\": \"" + path + "\", \"startTime\": 0}";
}

TEST_F(ProjectReaderTest, ReaderTable) {
    struct Case {
        const char* name;
        std::string text;
        std::string error;  // empty: the read succeeds
        // Runs only after a successful read; cases that expect an error leave it null.
        std::function<void(const ProjectData&)> check;
    };
    const std::vector<Case> cases = {
        {"array root", "[]", "Invalid project format: root is not an object", nullptr},
        {"empty file", "", "Failed to parse JSON: Unexpected EOF", nullptr},
        {"broken", "{\"tracks\": [1,,]}", "Failed to parse JSON: Syntax error", nullptr},
        {"empty object", "{}", "",
         [](const ProjectData& d) {
             // With no settings in the file the record keeps its defaults, and a file without a
             // format number is accepted as format 0.
             EXPECT_EQ(d.masterBPM, 174.0f);
             EXPECT_TRUE(d.isEmpty);
             EXPECT_FALSE(d.hasMissingMedia);
             EXPECT_EQ(d.formatVersion, 0);
             EXPECT_TRUE(d.normalizePeakSafe);
         }},
        {"byte-order mark", "\xEF\xBB\xBF{\"mixSettings\": {\"masterBPM\": 170}}", "",
         [](const ProjectData& d) { EXPECT_EQ(d.masterBPM, 170.0f); }},
        {"format 3", "{\"projectInfo\": {\"formatVersion\": 3}, \"tracks\": [" + TrackJson(1) + "]}", kNewer, nullptr},
        {"format beyond int", "{\"projectInfo\": {\"formatVersion\": 99999999999}}", kNewer, nullptr},
        {"format as text", "{\"projectInfo\": {\"formatVersion\": \"3\"}}", kNewer, nullptr},
        {"format 2 without epoch", "{\"projectInfo\": {\"formatVersion\": 2}}", "",
         [](const ProjectData& d) {
             EXPECT_EQ(d.formatVersion, 2);
             EXPECT_EQ(d.ccCanvasEpoch, 0);
         }},
        {"number as third track",
         "{\"tracks\": [" + TrackJson(1) + "," + TrackJson(2) + ", 7," + TrackJson(4) +
             "], \"trackItems\": [{\"id\": 1, \"trackIndex\": 3}, {\"id\": 2, \"trackIndex\": 2}], "
             "\"chains\": [{\"uuid\": \"u\", \"firstTrackIndex\": 3}]}",
         "",
         [](const ProjectData& d) {
             ASSERT_EQ(d.tracks.size(), 3u);
             // Goes in step with the tracks: a skipped element must leave no entry here either, or
             // later identities would belong to the wrong track.
             EXPECT_EQ(d.sourceIdentities.size(), 3u);
             EXPECT_EQ(d.tracks[2].trackId, 4);
             // Indexes keep naming the tracks they named in the file; the number names none.
             ASSERT_EQ(d.items.size(), 2u);
             // The file's positions 0, 1 and 3 become 0, 1 and 2. Index 3 therefore reads as 2,
             // and index 2, where the number 7 stood, as -1.
             EXPECT_EQ(d.items[0].trackIndex, 2);
             EXPECT_EQ(d.items[1].trackIndex, -1);
             ASSERT_EQ(d.chains.size(), 1u);
             EXPECT_EQ(d.chains[0].firstTrackIndex, 2);
         }},
        {"track with unusable numbers",
         "{\"tracks\": [" + TrackJson(1) + ", {\"trackId\": 2, \"filepath\": \"b.flac\", \"startTime\": 1e30}," +
             TrackJson(3) + "], \"trackItems\": [{\"id\": 1, \"trackIndex\": 2}, {\"id\": 2, \"trackIndex\": 1}], "
             "\"chains\": [{\"uuid\": \"u\", \"firstTrackIndex\": 2}]}",
         "",
         [](const ProjectData& d) {
             // 1e30 is finite even as a float, so a test for infinity alone would let this track
             // through.
             ASSERT_EQ(d.tracks.size(), 2u);
             EXPECT_EQ(d.tracks[1].trackId, 3);
             // Skipped as the mix would refuse it, without moving later indexes onto other tracks.
             ASSERT_EQ(d.items.size(), 2u);
             // The tracks at 0 and 2 in the file are now at 0 and 1. The item with index 2 follows
             // its track to 1, and the item of the skipped track is kept with -1.
             EXPECT_EQ(d.items[0].trackIndex, 1);
             EXPECT_EQ(d.items[1].trackIndex, -1);
             ASSERT_EQ(d.chains.size(), 1u);
             EXPECT_EQ(d.chains[0].firstTrackIndex, 1);
         }},
        {"trackId at the top of its range", "{\"tracks\": [" + TrackJson(1) + "," + TrackJson(2147483647) + "]}",
         "Project track 1 has a trackId out of range: 2147483647 (limit 1073741824)", nullptr},
        {"trackId at the limit",
         "{\"tracks\": [" + TrackJson(1073741824) + "], \"transitionModifiers\": ["
         "{\"fromTrackId\": 1073741824, \"toTrackId\": 2147483646}, {\"fromTrackId\": 1, \"toTrackId\": 2}]}",
         "",
         [](const ProjectData& d) {
             // The limit itself is still allowed. One track beyond it, as in the case before, ends
             // the whole read, and the index in that message counts from zero.
             EXPECT_EQ(d.maxTrackId, 1073741824);
             ASSERT_EQ(d.transitionModifiers.size(), 1u) << "a key past the limit names no track";
             // Kept although the file has no tracks 1 and 2: the reader tests the range of the ids
             // here, not whether such tracks exist.
             EXPECT_EQ(d.transitionModifiers.count({1, 2}), 1u);
         }},
        {"items",
         "{\"trackItems\": [{\"id\": 9, \"trackIndex\": 0, \"startTime\": \"1.5\", \"length\": 1e999, "
         "\"offsetInTrack\": nan, \"muted\": \"true\", \"isUserTrimmed\": 1}, {\"id\": 4, \"groupId\": null}, "
         "{\"groupId\": {}}, 5]}",
         "",
         [](const ProjectData& d) {
             // Objects are kept even when nearly empty; only the bare 5 is dropped.
             ASSERT_EQ(d.items.size(), 3u);
             const TrackItem& a = d.items[0];
             // Numbers and booleans written as text are accepted, so "1.5" and "true" count. A
             // value that is not finite reads as 0, and the number 1 is not taken for true.
             EXPECT_EQ(a.startTime, 1.5f);
             EXPECT_EQ(a.length, 0.0f);
             EXPECT_EQ(a.offsetInTrack, 0.0f);
             EXPECT_TRUE(a.muted);
             EXPECT_FALSE(a.isUserTrimmed);
             EXPECT_EQ(a.groupId, -1);  // missing
             EXPECT_EQ(d.items[1].groupId, 0);  // null
             EXPECT_EQ(d.items[2].groupId, 0);  // container
             EXPECT_EQ(d.items[2].id, 0);
             // The highest id seen, not the last: the ids here are 9, 4 and 0.
             EXPECT_EQ(d.maxItemId, 9);
         }},
        {"modifiers",
         "{\"transitionModifiers\": ["
         "{\"fromTrackId\": 1, \"toTrackId\": 2, \"startTimeOffset\": 1.5, \"snapMode\": 3, \"isLocked\": true},"
         "{\"fromTrackId\": 1, \"toTrackId\": 2, \"endTimeOffset\": -2, \"lockedOverlap\": null},"
         "{\"fromTrackId\": 2, \"toTrackId\": 3, \"startTimeOffset\": null, \"endTimeOffset\": inf, "
         "\"lockedOverlap\": \"4\"}, []]}",
         "",
         [](const ProjectData& d) {
             // Four elements give two entries, as the first two share the key {1, 2} and the empty
             // array is no object.
             ASSERT_EQ(d.transitionModifiers.size(), 2u);
             const TransitionModifier& a = d.transitionModifiers.at({1, 2});
             EXPECT_FALSE(a.startTimeOffset.has_value());  // the last occurrence wins whole
             EXPECT_EQ(a.endTimeOffset, -2.0f);
             // The 3 of the earlier element is not carried over; a missing snapMode reads as 8.
             EXPECT_EQ(a.snapMode, 8);
             EXPECT_FALSE(a.isLocked);
             EXPECT_FALSE(a.lockedOverlap.has_value());
             const TransitionModifier& b = d.transitionModifiers.at({2, 3});
             EXPECT_FALSE(b.startTimeOffset.has_value());
             // For these optional fields null and infinity both mean no value, whereas a number
             // given as text, as in lockedOverlap below, is accepted.
             EXPECT_FALSE(b.endTimeOffset.has_value());
             EXPECT_EQ(b.lockedOverlap, 4.0f);
             EXPECT_EQ(b.fromAutomation, TransitionModifier().fromAutomation);
         }},
        {"chains",
         "{\"tracks\": [" + TrackJson(1) + "," + TrackJson(2) +
             "], \"chains\": [{\"uuid\": \"\", \"name\": \"no uuid\", \"firstTrackIndex\": 0},"
             "{\"name\": \"missing uuid\", \"firstTrackIndex\": 0}, {\"uuid\": \"u1\", \"name\": \"no index\"},"
             "{\"uuid\": \"u2\", \"firstTrackIndex\": {}}, {\"uuid\": \"u3\", \"firstTrackIndex\": -4},"
             "{\"uuid\": \"u4\", \"name\": \"word\", \"firstTrackIndex\": \"x\"},"
             "{\"uuid\": \"u5\", \"name\": \"B\", \"firstTrackIndex\": 1}, \"u6\"]}",
         "",
         [](const ProjectData& d) {
             // A chain needs a uuid that is not empty and a usable index. Missing, container and
             // negative indexes drop the chain, and so does an element that is no object.
             ASSERT_EQ(d.chains.size(), 2u);
             // An index given as the text "x" is no number but reads as 0, so this chain is kept
             // and starts at the first track.
             EXPECT_EQ(d.chains[0], (ProjectIO::ProjectChainRef{"u4", "word", 0}));
             EXPECT_EQ(d.chains[1], (ProjectIO::ProjectChainRef{"u5", "B", 1}));
         }},
        {"duplicate trackIds",
         "{\"tracks\": [" + TrackJson(5) + "," + TrackJson(7) + "," + TrackJson(5) + "," + TrackJson(5) +
             "], \"transitionModifiers\": [{\"fromTrackId\": 5, \"toTrackId\": 7, \"isLocked\": true}],"
             "\"chains\": [{\"uuid\": \"c\", \"firstTrackIndex\": 2}]}",
         "",
         [](const ProjectData& d) {
             ASSERT_EQ(d.tracks.size(), 4u);
             EXPECT_EQ(d.tracks[0].trackId, 5);
             EXPECT_EQ(d.tracks[1].trackId, 7);
             // The first holder of an id keeps it, and later ones are numbered on from the highest
             // id in the file. With 5, 7, 5, 5 the highest is 7, so the repeats become 8 and 9.
             EXPECT_EQ(d.tracks[2].trackId, 8);
             EXPECT_EQ(d.tracks[3].trackId, 9);
             EXPECT_EQ(d.maxTrackId, 9);
             // The modifier stays with the first holder of 5, and so does the chain.
             EXPECT_EQ(d.transitionModifiers.count({5, 7}), 1u);
             ASSERT_EQ(d.chains.size(), 1u);
             // Index 2 named the second track with id 5. The chain is tied to the id, so it moves
             // to the first holder at index 0.
             EXPECT_EQ(d.chains[0].firstTrackIndex, 0);
         }},
        {"mix settings",
         "{\"mixSettings\": {\"masterBPM\": nan, \"analysisProfileId\": \"house\", \"normalizeMixEnabled\": true,"
         "\"normalizeTargetLufs\": 1e999, \"normalizeMeasureMode\": \"2\", \"normalizePeakSafe\": false,"
         "\"normalizePeakCeilingDbtp\": {}, \"normalizeMaxBoostDb\": \"3.5\", \"firstTrackLocked\": \"true\","
         "\"lastTrackLocked\": 1, \"nextGroupId\": 12, \"masterBPM\": 100}}",
         "",
         [](const ProjectData& d) {
             // The first masterBPM is nan and falls back to 174; the later 100 is not consulted.
             // Repeated modifiers go the other way, where the last one wins.
             EXPECT_EQ(d.masterBPM, 174.0f);  // the first occurrence counts
             EXPECT_EQ(d.analysisProfileId, "house");
             EXPECT_TRUE(d.normalizeMixEnabled);
             // 1e999 overflows to infinity, so the default stays in place.
             EXPECT_EQ(d.normalizeTargetLufs, -8.0f);
             EXPECT_EQ(d.normalizeMeasureMode, 2);
             EXPECT_FALSE(d.normalizePeakSafe);
             // A container in place of a number reads as 0 and not as the default, as with groupId
             // in the items.
             EXPECT_EQ(d.normalizePeakCeilingDbtp, 0.0f);
             EXPECT_EQ(d.normalizeMaxBoostDb, 3.5f);
             EXPECT_TRUE(d.firstTrackLocked);
             EXPECT_FALSE(d.lastTrackLocked);
             EXPECT_EQ(d.nextGroupId, 12);
         }},
        {"tempo out of float range", "{\"mixSettings\": {\"masterBPM\": 1e39}}", "",
         [](const ProjectData& d) { EXPECT_EQ(d.masterBPM, 174.0f); }},
        {"negative tempo", "{\"mixSettings\": {\"masterBPM\": -5}}", "",
         [](const ProjectData& d) { EXPECT_EQ(d.masterBPM, 174.0f); }},
        {"too many tracks", "{\"tracks\": [" + [] {
             // One element plus one for each turn of the loop gives 20001, just past the limit of
             // 20000.
             std::string list = "{}";
             for (int i = 0; i < ProjectIO::kMaxProjectTracks; ++i) list += ",{}";
             return list;
         }() + "]}",
         "Project has too many tracks: 20001 (limit 20000)", nullptr},
        {"many numbers are no tracks", "{\"tracks\": [" + [] {
             // Again 20001 elements, but the limit counts objects, so a long list of numbers
             // passes and yields an empty project.
             std::string list = "7";
             for (int i = 0; i < ProjectIO::kMaxProjectTracks; ++i) list += ",7";
             return list;
         }() + "]}",
         "", [](const ProjectData& d) { EXPECT_TRUE(d.isEmpty); }},
        {"arrays of the wrong kind", "{\"tracks\": {}, \"trackItems\": \"x\", \"chains\": 3}", "",
         [](const ProjectData& d) {
             // A value of the wrong kind counts as an empty list and does not fail the read.
             EXPECT_TRUE(d.isEmpty);
             EXPECT_TRUE(d.items.empty());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh record for each case, so nothing from an earlier parse can satisfy a check.
        ProjectData d;
        std::string error;
        const bool ok = Parse(c.text, d, error);
        if (!c.error.empty()) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, c.error);
            // After a refused read only the error text is compared; the content of the record is
            // left open.
            continue;
        }
        ASSERT_TRUE(ok) << error;
        // An ASSERT inside a check returns only from that lambda, so the remaining cases still
        // run. The ASSERT above, in the test body, ends the table.
        if (c.check) c.check(d);
    }
}

TEST_F(ProjectReaderTest, FilesThatCannotBeReadAreRefusedWithTheirReason) {
    ProjectData d;
    std::string error;
    const std::string missing = Folder() + "/none.qrtx";
    EXPECT_FALSE(ProjectIO::ParseProjectFile(missing, d, error, {}));
    EXPECT_EQ(error, "Failed to open file: " + missing);
    EXPECT_TRUE(log.Contains("ProjectIO::ParseProjectFile FAILED: Failed to open file: " + missing));

    // Linux lets a folder be opened for reading and fails only at the read itself, so the reader
    // has to notice this case to give the same reason as for a missing file.
    std::filesystem::create_directories(Folder() + "/dir.qrtx");
    EXPECT_FALSE(ProjectIO::ParseProjectFile(Folder() + "/dir.qrtx", d, error, {}));
    EXPECT_EQ(error, "Failed to open file: " + Folder() + "/dir.qrtx");

    // Refused by its size before a byte is read (the file is a hole on disk).
    const std::string huge = Folder() + "/huge.qrtx";
    const auto limit = static_cast<long long>(ProjectIO::kMaxProjectFileBytes);
    // One byte over the limit, which also shows that a file of exactly the limit is not what gets
    // refused here.
    test::WriteSparseFile(huge, limit + 1, "{}");
    EXPECT_FALSE(ProjectIO::ParseProjectFile(huge, d, error, {}));
    EXPECT_EQ(error, "Project file is too large: " + huge + " (" + std::to_string(limit + 1) + " bytes, limit " +
                         std::to_string(limit) + ")");
    // Same name and same way of writing, but small: this shows that the size caused the refusal
    // above. The hole reads as zero bytes, which do not disturb the parse.
    test::WriteSparseFile(huge, 64, "{}");
    EXPECT_TRUE(ProjectIO::ParseProjectFile(huge, d, error, {})) << error;
}

TEST_F(ProjectReaderTest, MissingMediaListsTracksWithoutARegularFile) {
    WriteFileBytes(Folder() + "/here.flac", "x");
    // A folder with the name of an audio file exists on disk but must still count as missing.
    std::filesystem::create_directories(Folder() + "/folder.flac");
    ProjectData d;
    std::string error;
    ASSERT_TRUE(Parse("{\"tracks\": [" + TrackJson(1, "here.flac") + "," + TrackJson(2, "folder.flac") + "," +
                          TrackJson(3, "gone.flac") + "]}",
                      d, error))
        << error;
    EXPECT_EQ(d.tracks[0].filepath, Folder() + "/here.flac");  // resolved against the file's folder
    ASSERT_EQ(d.missingMedia.size(), 2u);
    EXPECT_TRUE(d.hasMissingMedia);
    // The id comes from the file and the index counts from zero, so the second track is reported
    // as id 2 at index 1.
    EXPECT_EQ(d.missingMedia[0].trackId, 2);
    EXPECT_EQ(d.missingMedia[0].trackIndex, 1);
    EXPECT_EQ(d.missingMedia[1].trackIndex, 2);
    // Parsing only lists what is missing; it proposes no replacement files.
    EXPECT_TRUE(d.missingMedia[1].candidates.empty());
    EXPECT_TRUE(log.Contains("ProjectIO::ParseProjectFile: parsed 3 tracks, 0 items, missing=2"));
}

// White space around the text and a 0x or 0X prefix are allowed, followed by at most 16 hex
// digits. Anything else gives 0, so a caller cannot tell malformed text from a real zero by the
// value alone.
TEST_F(ProjectReaderTest, ParseHexU64) {
    struct Case {
        std::string text;
        std::uint64_t value;
    };
    // Digits are counted, leading zeros included: the last text would be worth 1, yet its 17
    // digits make it malformed.
    const std::vector<Case> cases = {
        {"", 0},
        {" \t\r\n", 0},
        {" 0x00AB ", 0xAB},
        {"00ab12cd34ef5678", 0x00ab12cd34ef5678ull},
        {"FFFFFFFFFFFFFFFF", ~0ull},
        {"0X1f", 0x1f},
        {"x", 0},
        {"0x", 0},
        {"12 34", 0},
        {"-1", 0},
        {"10000000000000000", 0},  // 17 digits: no 64-bit value
        {"0x00000000000000001", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseHexU64(c.text), c.value) << c.text;
}

TEST_F(ProjectReaderTest, MalformedHexWarningsStopAfterFive) {
    // The budget lives for the whole run, so whatever came before, the sixth malformed text of
    // this test is past it.
    for (int i = 0; i < 6; ++i) ParseHexU64("zz-" + std::to_string(i));
    const std::string text = log.Text();
    // "zz-5" is the sixth text. It stays out of the log whether the budget was untouched at the
    // start or already used up by another test in the same process.
    EXPECT_EQ(text.find("zz-5"), std::string::npos);
    // At most one and not exactly one, since the notice may have been logged before this test
    // began to capture.
    EXPECT_LE(test::CountOf(text, "further malformed-hex warnings suppressed"), 1);
}

// The tempo is searched for in the text near the start of the file, without parsing the JSON. 0
// stands for no usable tempo, whatever the reason.
TEST_F(ProjectReaderTest, PeekProjectMasterBpm) {
    const std::string path = Folder() + "/peek.qrtx";
    // Cut off in the middle of the object: a full parse would fail, but the key and its number are
    // there.
    WriteFileBytes(path, "{\n  \"mixSettings\": {\n    \"masterBPM\": 172.5,\n");
    EXPECT_EQ(ProjectIO::PeekProjectMasterBpm(path), 172.5f);
    // A second colon is no valid JSON either, and the number behind it is still found.
    WriteFileBytes(path, "{\"masterBPM\":\t: 1.74e2}");
    EXPECT_EQ(ProjectIO::PeekProjectMasterBpm(path), 174.0f);
    // Seven bytes open the text, 1020 letters follow and three more bytes end the string, so the
    // key starts at byte 1030, beyond the part that is searched.
    WriteFileBytes(path, "{\"x\": \"" + std::string(1020, 'a') + "\", \"masterBPM\": 172.5}");
    EXPECT_EQ(ProjectIO::PeekProjectMasterBpm(path), 0.0f);
    WriteFileBytes(path, "{\"masterBPM\": 1e999}");
    EXPECT_EQ(ProjectIO::PeekProjectMasterBpm(path), 0.0f);
    // The file ends right after the key, so the search for a value must stop at the end of the
    // text.
    WriteFileBytes(path, "\"masterBPM\"");
    EXPECT_EQ(ProjectIO::PeekProjectMasterBpm(path), 0.0f);
    EXPECT_EQ(ProjectIO::PeekProjectMasterBpm(Folder() + "/none.qrtx"), 0.0f);
    EXPECT_EQ(ProjectIO::PeekProjectMasterBpm(Folder()), 0.0f);
}

// Written on Windows: CR LF, backslashes, drive paths. Relative entries resolve; absolute
// Windows paths fall back to a file of the same name beside the project, then to missing.
TEST_F(ProjectReaderTest, WindowsWrittenProject) {
    WriteFileBytes(Folder() + "/Tracks/a.flac", "x");
    WriteFileBytes(Folder() + "/b.flac", "x");
    // Backslashes are escaped twice, once for C++ and once for JSON: four of them here are two in
    // the file and one in the path that the reader sees.
    const std::string text =
        "{\r\n  \"projectInfo\": {\r\n    \"formatVersion\": 2,\r\n    \"ccCanvasEpoch\": 1\r\n  },\r\n"
        "  \"tracks\": [\r\n"
        "    {\r\n      \"trackId\": 1,\r\n      \"filepath\": \"Tracks\\\\a.flac\"\r\n    },\r\n"
        "    {\r\n      \"trackId\": 2,\r\n      \"filepath\": \"C:/Users/dj/Music/b.flac\"\r\n    },\r\n"
        "    {\r\n      \"trackId\": 3,\r\n      \"filepath\": \"D:\\\\Old\\\\c.flac\"\r\n    },\r\n"
        "    {\r\n      \"trackId\": 4,\r\n      \"filepath\": \"..\\\\Mixes\\\\Tracks\\\\a.flac\"\r\n    }\r\n"
        "  ]\r\n}\r\n";
    ProjectData d;
    std::string error;
    ASSERT_TRUE(Parse(text, d, error)) << error;
    ASSERT_EQ(d.tracks.size(), 4u);
    // No file is literally called "Tracks\a.flac", so the second try, with the backslash as a
    // separator, finds it.
    EXPECT_EQ(d.tracks[0].filepath, Folder() + "/Tracks/a.flac");
    EXPECT_EQ(d.tracks[1].filepath, Folder() + "/b.flac");
    // The path leaves Mixes and enters it again; the stored result is folded, so it equals that of
    // the first track.
    EXPECT_EQ(d.tracks[3].filepath, Folder() + "/Tracks/a.flac");
    ASSERT_EQ(d.missingMedia.size(), 1u);
    // "D:\Old\c.flac" has no file of its name beside the project, unlike b.flac, so it alone is
    // reported.
    EXPECT_EQ(d.missingMedia[0].trackId, 3);
    EXPECT_TRUE(log.Contains("Found file next to project: " + Folder() + "/b.flac"));
}

// The golden project re-printed by other JSON writers (other white space, LF, "\u00e9" and "\/"
// escapes, exponents, shuffled or sorted keys) reads to the same record.
TEST_F(ProjectReaderTest, GoldenFileRewrittenByPythonAndJqReadsTheSame) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "Debian's python3 is not installed";
    if (platform::RunProcess({"jq", "--version"}) != 0) GTEST_SKIP() << "jq is not installed";
    const std::string golden = ReadFileBytes(test::SourceDir() + "/tests/data/project/small-mix.qrtx");
    ASSERT_FALSE(golden.empty());
    // The copy lies in the folder that also receives the rewritten files. Relative media paths are
    // resolved against the file's own folder, so from two different folders the records would
    // differ.
    const std::string goldenPath = Folder() + "/golden.qrtx";
    WriteFileBytes(goldenPath, golden);
    ProjectData expected;
    std::string error;
    ASSERT_TRUE(ProjectIO::ParseProjectFile(goldenPath, expected, error, {})) << error;
    // Makes sure the comparisons below work on real content and not on two empty records.
    ASSERT_EQ(expected.tracks.size(), 3u);

    // Exponents for every real, "\/" for every slash, keys shuffled, ASCII-only escapes.
    const std::string rewrite =
        "import json, random, sys\n"
        "random.seed(int(sys.argv[2]))\n"
        "def enc(v):\n"
        "    if isinstance(v, dict):\n"
        "        items = list(v.items()); random.shuffle(items)\n"
        "        return '{' + ','.join(enc(k) + ':' + enc(x) for k, x in items) + '}'\n"
        "    if isinstance(v, list): return '[\\n' + ',\\n'.join(enc(x) for x in v) + '\\n]'\n"
        "    if isinstance(v, str): return json.dumps(v, ensure_ascii=True).replace('/', '\\\\/')\n"
        "    if isinstance(v, bool) or v is None: return json.dumps(v)\n"
        "    if isinstance(v, float): return '%.17e' % v\n"
        "    return str(v)\n"
        "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
        "if sys.argv[2] == '0':\n"
        "    sys.stdout.write(json.dumps(d, indent=4))\n"
        "else:\n"
        "    sys.stdout.write(enc(d))\n";
    // The last argument of the Python runs selects the form: "0" prints plainly with an indent of
    // 4, any other number seeds the shuffle. Fixed seeds give the same key order on each run with
    // the same Python, so a failure can be repeated.
    const std::vector<std::vector<std::string>> writers = {
        {"/usr/bin/python3", "-c", rewrite, goldenPath, "0"},
        {"/usr/bin/python3", "-c", rewrite, goldenPath, "1"},
        {"/usr/bin/python3", "-c", rewrite, goldenPath, "2"},
        {"jq", "-S", ".", goldenPath},
        {"jq", "-c", "--tab", ".", goldenPath},
    };
    for (const auto& argv : writers) {
        SCOPED_TRACE(argv[0] + " " + argv.back());
        const std::string out = Folder() + "/rewritten.qrtx";
        // The program's standard output goes to the file. If the run fails the test ends here, as
        // the file could still hold the text of the writer before.
        ASSERT_EQ(platform::RunProcess(argv, "", out, platform::kKeepStderr), 0);
        const std::string text = ReadFileBytes(out);
        // Confirms that the reader is really given bare LF line ends in this round.
        EXPECT_EQ(text.find('\r'), std::string::npos);
        ProjectData d;
        ASSERT_TRUE(ProjectIO::ParseProjectFile(out, d, error, {})) << error;
        // Covers the whole record but says only that something differs; the comparisons that
        // follow narrow it down to a track, the chains, the items or the identities.
        EXPECT_TRUE(d == expected);
        // Asserted because the loop runs over the new tracks and uses the same index into the
        // expected ones.
        ASSERT_EQ(d.tracks.size(), expected.tracks.size());
        for (std::size_t i = 0; i < d.tracks.size(); ++i) EXPECT_TRUE(d.tracks[i] == expected.tracks[i]) << i;
        EXPECT_EQ(d.chains, expected.chains);
        EXPECT_EQ(d.items, expected.items);
        EXPECT_EQ(d.sourceIdentities, expected.sourceIdentities);
    }
}

}  // namespace
}  // namespace qrtn
