/*
 * Checks how ReadTrack turns one JSON element into a MixTrack. The fixture sets up a projects
 * folder beside a music folder, AddAudio puts real audio there, Library links a database into the
 * context on demand, and Read parses the text and passes it on with that context. The tests follow
 * the sources of an analysis in order of rank: cache, verified library row, project grid, project
 * tempo, nothing. A read may itself write the cache, so the order of reads inside a test matters,
 * and the captured log tells which source was taken.
 */
#include "project/ProjectTrackReader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/files/PeakFileIo.h"
#include "audio/files/PeakFileLoad.h"
#include "audio/files/PeakFileUpdate.h"
#include "core/JsonParser.h"
#include "library/MediaDb.h"
#include "support/AudioFixtures.h"
#include "support/LogCapture.h"
#include "support/SqliteTool.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// A project folder beside a music folder with real WAV files, the caches in the home's peak
// folder and, where a test asks for it, a real library.db.
class TrackReaderTest : public test::TempHomeTest {
protected:
    TrackReaderTest() {
        // Elements name their audio as "../music/...", which resolves against this folder, so it
        // has to lie beside the folder that Music() names.
        context.projectFolder = home.Root() + "/projects";
        fs::create_directories(context.projectFolder);
    }

    std::string Music(const std::string& name) const { return home.Root() + "/music/" + name; }

    // A one-second WAV; tracks take their length from the project's "duration".
    std::string AddAudio(const std::string& name, std::uint32_t seed = 1) {
        const std::string path = Music(name);
        fs::create_directories(fs::path(path).parent_path());
        // 44100 frames at 44100 Hz make the one second, which StoredValuesAndTheirDefaults expects
        // back as a measured duration of 1.0. Another seed gives other samples.
        test::WritePcm16Wav(path, test::NoiseS16(44100, 2, seed), 44100, 2);
        return path;
    }

    // Opens the database on the first call and links it into the context; later calls return the
    // same object. Reads made before the first call run without a library. The SQL scripts insert
    // into a tracks table they do not create, so tests call this first.
    MediaDb& Library() {
        if (!db.IsOpen()) {
            EXPECT_TRUE(db.Open(LibraryPath()));
            context.library = &db;
        }
        return db;
    }
    std::string LibraryPath() const { return home.Root() + "/library.db"; }

    // A track element of the file's tracks array.
    MixTrack Read(const std::string& json, SourceIdentity* identityOut = nullptr) {
        JsonParser parser;
        const JsonElement* root = parser.Parse(json);
        // A function that returns a value cannot use ASSERT, so a text that does not parse goes on
        // to ReadTrack with a null root. ReadTrack refuses null, so the test fails with a message
        // instead of crashing.
        EXPECT_NE(root, nullptr) << json;
        MixTrack track;
        SourceIdentity identity;
        EXPECT_TRUE(ProjectIO::ReadTrack(root, track, identity, context));
        if (identityOut != nullptr) *identityOut = identity;
        return track;
    }

    // Every file below the home except the run log, the library and the settings: what a read
    // left on disk.
    std::vector<std::string> FilesOnDisk() const {
        std::vector<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(home.Root())) {
            const std::string p = entry.path().string();
            // The names are matched anywhere in the whole path, so side files such as a
            // library.db-journal are left out too. Folders and pipes are not regular files and do
            // not appear either.
            if (entry.is_regular_file() && p.find("/Logs/") == std::string::npos && p.find(".log") == std::string::npos &&
                p.find("library.db") == std::string::npos && p.find("settings.ini") == std::string::npos) {
                files.push_back(p);
            }
        }
        // A directory iterator gives entries in no fixed order, so the list is sorted to let two
        // calls be compared with ==.
        std::sort(files.begin(), files.end());
        return files;
    }

    // An analysis whose values are unlike those in the project elements, so that a result shows
    // where it came from. The two beats lie one beat length apart: at 174 BPM that is 60 / 174 =
    // 0.345 s, so 0.3 and 0.645.
    static CachedAnalysis Cached(float bpm, bool verified) {
        CachedAnalysis a;
        a.bpm = bpm;
        a.key = "8A";
        a.beats = {0.3f, 0.3f + 60.0f / bpm};
        a.firstBeatTime = 0.3f;
        a.bpmUncertain = true;
        a.userVerified = verified;
        return a;
    }

    // Shared by the reads of one test. The constructor sets the project folder, and Library() sets
    // the library pointer.
    ProjectIO::ProjectReadContext context;
    MediaDb db;
    test::LogCapture log;
};

// Distance between the first two beats. With fewer than two it returns 0, which matches no
// expected gap, so a missing grid fails the check rather than reading past the end of the list.
float BeatGap(const TrackAnalysis& a) { return a.beats.size() > 1 ? a.beats[1].time - a.beats[0].time : 0.0f; }

TEST_F(TrackReaderTest, NonObjectElementsAreRefusedUntouched) {
    for (const char* json : {"3", "\"x\"", "[]", "null"}) {
        JsonParser parser;
        MixTrack track;
        // The title set beforehand shows that a refusal leaves the target as it was. The JSON null
        // in the list is a parsed element of the wrong type, while the call after the loop covers
        // having no element.
        track.title = "kept";
        SourceIdentity identity;
        EXPECT_FALSE(ProjectIO::ReadTrack(parser.Parse(json), track, identity, context)) << json;
        EXPECT_EQ(track.title, "kept");
    }
    MixTrack track;
    SourceIdentity identity;
    EXPECT_FALSE(ProjectIO::ReadTrack(nullptr, track, identity, context));
}

// Source A: the cache's analysis, except that a tempo locked in the project wins over an
// analysis the user never verified; the project's grid phase likewise.
TEST_F(TrackReaderTest, CacheAnalysisAndTheProjectsLockedTempo) {
    const std::string audio = AddAudio("Artist - Tune.wav");
    // Each value differs from the cached one: 172 against 174, key 1A against 8A, first beat 0.1
    // against 0.3. The checks can therefore tell the two sources apart member by member.
    const std::string element = R"({"trackId": 7, "filepath": "../music/Artist - Tune.wav", "duration": 60,
        "bpm": 172, "bpmLocked": true, "key": "1A",
        "beatGrid": {"bpm": 172, "firstBeatTime": 0.1, "gridOffset": 0.05}})";
    for (const bool verified : {false, true}) {
        SCOPED_TRACE(verified ? "verified cache" : "unverified cache");
        // Each round replaces the cached analysis before it reads, so the second round meets the
        // verified one.
        ASSERT_TRUE(UpdateCachedAnalysisForPath(audio, Cached(174.0f, verified)));
        const MixTrack t = Read(element);
        EXPECT_EQ(t.trackId, 7);
        EXPECT_EQ(t.filepath, audio);
        // The element has neither artist nor title, so both come from the file name, split at " -
        // ". A name without that separator gives the artist "Unknown Artist", as a later test
        // shows.
        EXPECT_EQ(t.artist, "Artist");
        EXPECT_EQ(t.title, "Tune");
        EXPECT_TRUE(t.analyzed);
        EXPECT_EQ(t.key, "8A");
        EXPECT_TRUE(t.bpmUncertain);
        EXPECT_EQ(t.userVerified, verified);
        EXPECT_TRUE(t.beatGrid.isAnalyzed);
        if (verified) {
            EXPECT_FLOAT_EQ(t.bpm, 174.0f);
            EXPECT_FALSE(t.bpmLocked);
            EXPECT_FLOAT_EQ(t.beatGrid.firstBeatTime, 0.3f);
            // The cache stores the first beat with the offset already added, so a grid built from
            // it starts with offset 0. The project's two members stay separate in the other
            // branch.
            EXPECT_FLOAT_EQ(t.beatGrid.gridOffset, 0.0f);
        } else {
            EXPECT_FLOAT_EQ(t.bpm, 172.0f);
            EXPECT_TRUE(t.bpmLocked);
            EXPECT_FLOAT_EQ(t.beatGrid.firstBeatTime, 0.1f);
            EXPECT_FLOAT_EQ(t.beatGrid.gridOffset, 0.05f);
        }
        EXPECT_FLOAT_EQ(t.beatGrid.bpm, t.bpm);
        EXPECT_NEAR(BeatGap(t.beatGrid), 60.0f / t.bpm, 1e-4);
        // A track of 60 seconds has about as many beats as its BPM: roughly 172 or 174 here. The
        // tolerance of 2 covers the late first beat and the rounding at the end.
        EXPECT_NEAR(static_cast<float>(t.beatGrid.beats.size()), 60.0f * t.bpm / 60.0f, 2.0f);
    }
    // The log spans both rounds. The 174 line belongs to the verified cache and the locked 172
    // line to the unverified one.
    EXPECT_THAT(log.Text(), HasSubstr("Loaded analysis from cache: Tune BPM=174 uncertain=true"));
    EXPECT_THAT(log.Text(), HasSubstr("Loaded analysis from cache: Tune BPM=172(locked) uncertain=true"));
}

// Source B: the user-verified library row, written back so that the next read takes the cache.
TEST_F(TrackReaderTest, VerifiedLibraryRowIsRestoredAndCached) {
    const std::string audio = AddAudio("b.wav");
    Library();
    // In sectionsJson the members t, s and e are the type, start and end of a section. The row
    // says 128 and 5A while the project says 170 and 1A, so the values read back show which one
    // won.
    ASSERT_TRUE(test::RunSqliteScript(
        LibraryPath(), "INSERT INTO tracks (filePath, bpm, key, userVerified, firstBeatTime, gridOffset, sectionsJson) "
                       "VALUES ('" + audio + "', 128, '5A', 1, 0.2, 0.01, "
                       "'[{\"t\":1,\"s\":0,\"e\":30},{\"t\":2,\"s\":30,\"e\":60}]');"));
    const std::string element = R"({"filepath": "../music/b.wav", "duration": 60, "bpm": 170, "bpmLocked": true,
        "key": "1A", "beatGrid": {"bpm": 170}})";
    // The counters take no file name and keep running, so only the difference between two calls
    // belongs to the read in between.
    const PeakFileOpenCounts start = CountPeakFileOpens();
    const MixTrack t = Read(element);
    const PeakFileOpenCounts written = CountPeakFileOpens();
    EXPECT_EQ(written.reads - start.reads, 0u) << "no cache to read";
    EXPECT_EQ(written.writes - start.writes, 1u) << "analysis and sections in one write";
    // The project's locked 170 loses here. A project lock outranks a cached analysis that nobody
    // verified, but not a verified library row.
    EXPECT_FLOAT_EQ(t.bpm, 128.0f);
    EXPECT_EQ(t.key, "5A");
    EXPECT_TRUE(t.userVerified);
    EXPECT_TRUE(t.bpmLocked);
    EXPECT_FALSE(t.bpmUncertain);
    EXPECT_TRUE(t.analyzed);
    EXPECT_FLOAT_EQ(t.beatGrid.firstBeatTime, 0.2f);
    EXPECT_FLOAT_EQ(t.beatGrid.gridOffset, 0.01f);
    EXPECT_NEAR(BeatGap(t.beatGrid), 60.0f / 128.0f, 1e-4);
    ASSERT_EQ(t.beatGrid.sections.size(), 2u);
    EXPECT_FLOAT_EQ(t.beatGrid.sections[1].endTime, 60.0f);
    EXPECT_THAT(log.Text(), HasSubstr("No cache, restored from library.db verified payload: " + audio));

    CachedAnalysis cached;
    ASSERT_TRUE(LoadAnalysisOnly(audio, cached));
    EXPECT_FLOAT_EQ(cached.bpm, 128.0f);
    EXPECT_TRUE(cached.userVerified);
    EXPECT_TRUE(cached.bpmLocked);
    // The cache keeps one time with the offset included: 0.2 + 0.01 = 0.21.
    EXPECT_NEAR(cached.firstBeatTime, 0.21f, 1e-5);

    const PeakFileOpenCounts before = CountPeakFileOpens();
    const MixTrack again = Read(element);
    const PeakFileOpenCounts after = CountPeakFileOpens();
    // The first read left the cache behind, so the same element now takes the first source. One
    // open has to serve analysis, sections and cues together.
    EXPECT_EQ(after.reads - before.reads, 1u) << "analysis, sections and cues from one read";
    EXPECT_EQ(after.writes - before.writes, 0u);
    EXPECT_THAT(log.Text(), HasSubstr("Loaded analysis from cache: b BPM=128(locked)"));
    EXPECT_FLOAT_EQ(again.bpm, 128.0f);
    EXPECT_TRUE(again.userVerified);
    EXPECT_EQ(again.beatGrid.sections.size(), 2u) << "sections come back from the cache";
}

// Source C: the project's grid in full (beats, drops and sections as stored), cached for next time.
TEST_F(TrackReaderTest, ProjectGridIsTakenWholeAndCached) {
    const std::string audio = AddAudio("c.wav");
    Library();  // open, but without a row for the file
    // The beats are one beat length of 174 BPM apart, 0.3448 s: 0.25, 0.5948, 0.9397. The second
    // leaves out its bar members on purpose, to show the defaults.
    const std::string element = R"({"filepath": "../music/c.wav", "duration": 60, "key": "4B", "userVerified": true,
        "beatGrid": {"bpm": 174, "firstBeatTime": 0.25, "gridOffset": 0.5, "isAnalyzed": true,
          "beats": [{"time": 0.25, "isDownbeat": true, "barNumber": 0, "beatInBar": 1},
                    {"time": 0.5948}, {"time": 0.9397, "barNumber": 0, "beatInBar": 3}],
          "drops": [{"time": 30.5, "energyJump": 0.75, "barNumber": 21}],
          "sections": [{"type": 2, "startTime": 0, "endTime": 60, "sectionNumber": 1, "startBar": 0}]}})";
    const MixTrack t = Read(element);
    EXPECT_FLOAT_EQ(t.bpm, 174.0f);
    EXPECT_EQ(t.key, "4B");
    EXPECT_TRUE(t.userVerified);
    EXPECT_FALSE(t.bpmLocked);
    // A generated grid for 60 seconds at 174 BPM would hold about 174 beats, so a count of three
    // proves that the stored list was taken as it is.
    ASSERT_EQ(t.beatGrid.beats.size(), 3u);
    EXPECT_EQ(t.beatGrid.beats[1].beatInBar, 1) << "the default of a missing beatInBar";
    EXPECT_FLOAT_EQ(t.beatGrid.beats[1].strength, 1.0f);
    EXPECT_EQ(t.beatGrid.beats[2].beatInBar, 3);
    ASSERT_EQ(t.beatGrid.drops.size(), 1u);
    EXPECT_EQ(t.beatGrid.drops[0].barNumber, 21);
    EXPECT_EQ(t.beatGrid.sections.size(), 1u);
    EXPECT_THAT(log.Text(), HasSubstr("No cache, restored from .qrtx beatGrid: " + audio));

    CachedAnalysis cached;
    ASSERT_TRUE(LoadAnalysisOnly(audio, cached));
    EXPECT_FLOAT_EQ(cached.bpm, 174.0f);
    EXPECT_EQ(cached.key, "4B");
    EXPECT_TRUE(cached.userVerified);
    // First beat and offset are added for the cache: 0.25 + 0.5 = 0.75. The beat list below is
    // shifted by the same half second.
    EXPECT_FLOAT_EQ(cached.firstBeatTime, 0.75f);
    ASSERT_EQ(cached.beats.size(), 3u);
    EXPECT_FLOAT_EQ(cached.beats[0], 0.75f) << "beat times with the offset";

    const MixTrack again = Read(element);
    EXPECT_THAT(log.Text(), HasSubstr("Loaded analysis from cache: c BPM=174"));
    EXPECT_FLOAT_EQ(again.bpm, 174.0f);
}

// Source D: only a tempo: a uniform grid from time 0, cached; source E: nothing at all.
TEST_F(TrackReaderTest, ProjectTempoGivesUniformGridAndNothingGivesNoAnalysis) {
    const std::string audio = AddAudio("d.wav");
    // There is no beatGrid member, so the tempo alone has to produce the beats: one every 60 / 170
    // = 0.353 s, starting at 0.
    const MixTrack t = Read(R"({"filepath": "../music/d.wav", "duration": 60, "bpm": 170, "bpmLocked": true,
        "key": "9A"})");
    EXPECT_FLOAT_EQ(t.bpm, 170.0f);
    EXPECT_TRUE(t.bpmLocked);
    EXPECT_EQ(t.key, "9A");
    EXPECT_TRUE(t.analyzed);
    ASSERT_FALSE(t.beatGrid.beats.empty());
    EXPECT_FLOAT_EQ(t.beatGrid.beats[0].time, 0.0f);
    EXPECT_NEAR(BeatGap(t.beatGrid), 60.0f / 170.0f, 1e-4);
    EXPECT_THAT(log.Text(), HasSubstr("No cache, restored from project BPM safety net: BPM=170(locked) Key=9A for " + audio));
    CachedAnalysis cached;
    ASSERT_TRUE(LoadAnalysisOnly(audio, cached));
    EXPECT_FLOAT_EQ(cached.bpm, 170.0f);
    EXPECT_TRUE(cached.bpmLocked);
    // This element carries no tempo at all, so 170 can come from nowhere but the cache that the
    // first read wrote.
    EXPECT_FLOAT_EQ(Read(R"({"filepath": "../music/d.wav", "duration": 60})").bpm, 170.0f) << "the next read takes the cache";

    const std::string bare = AddAudio("e.wav", 2);
    // A key alone does not count as an analysis. Without a tempo the 3A is dropped, the track
    // stays unanalysed and no cache file is made.
    const MixTrack none = Read(R"({"filepath": "../music/e.wav", "duration": 60, "key": "3A"})");
    EXPECT_FALSE(none.analyzed);
    EXPECT_FLOAT_EQ(none.bpm, 0.0f);
    EXPECT_EQ(none.key, "");
    EXPECT_TRUE(none.beatGrid.beats.empty());
    EXPECT_THAT(log.Text(), HasSubstr("No analysis cache or project data for: " + bare));
    CachedAnalysis nothing;
    EXPECT_FALSE(LoadAnalysisOnly(bare, nothing));
}

// A stored path that names no regular file gets its analysis from the project but never a cache
// file made for it, wherever it points.
TEST_F(TrackReaderTest, NoCacheIsWrittenForPathsThatAreNoRegularFile) {
    fs::create_directories(Music("folder.wav"));
    // Opening a pipe for reading blocks until something opens the other end for writing. A reader
    // that opened the path without looking at its type would hang here.
    ASSERT_EQ(::mkfifo(Music("pipe.wav").c_str(), 0600), 0);
    const std::vector<std::string> before = FilesOnDisk();
    for (const char* name : {"gone.wav", "folder.wav", "pipe.wav"}) {
        SCOPED_TRACE(name);
        // The two project sources that would normally write a cache are tried one after the other
        // on each name. Had the grid read left a cache, the tempo read would take 174 from it
        // instead of 170.
        const MixTrack viaGrid = Read(std::string(R"({"filepath": "../music/)") + name +
                                      R"(", "duration": 60, "beatGrid": {"bpm": 174}})");
        EXPECT_EQ(viaGrid.mediaStatus, kMediaMissing);
        EXPECT_FLOAT_EQ(viaGrid.bpm, 174.0f);
        const MixTrack viaTempo = Read(std::string(R"({"filepath": "../music/)") + name + R"(", "bpm": 170})");
        EXPECT_FLOAT_EQ(viaTempo.bpm, 170.0f);
        EXPECT_TRUE(viaTempo.analyzed);
    }
    // The list from before the loop covers the whole home, so a cache file put in any folder below
    // it would show up as a difference.
    EXPECT_EQ(FilesOnDisk(), before);
}

TEST_F(TrackReaderTest, MediaStatusFollowsWhatIsOnDisk) {
    AddAudio("here.wav");
    fs::create_directories(Music("folder.wav"));
    struct Case {
        const char* stored;
        const char* file;
        std::uint8_t expected;
    };
    // decode_failed and unsupported are kept whatever is on disk. offline_ignored is kept while
    // the file is away and gives way to online once it is there. The remaining texts, an unknown
    // one included, follow the disk, where a folder counts as missing.
    const std::vector<Case> cases = {
        {"", "here.wav", kMediaOnline},
        {"", "gone.wav", kMediaMissing},
        {"", "folder.wav", kMediaMissing},
        {"ambiguous", "here.wav", kMediaOnline},
        {"ambiguous", "gone.wav", kMediaMissing},
        {"structural_project_error", "gone.wav", kMediaMissing},
        {"missing", "here.wav", kMediaOnline},
        {"decode_failed", "here.wav", kMediaDecodeFailed},
        {"unsupported", "here.wav", kMediaUnsupported},
        {"unsupported", "gone.wav", kMediaUnsupported},
        {"decode_failed", "folder.wav", kMediaDecodeFailed},
        {"offline_ignored", "here.wav", kMediaOnline},
        {"offline_ignored", "gone.wav", kMediaOfflineIgnored},
        {"offline_volume", "gone.wav", kMediaOfflineVolume},
        {"no such status", "gone.wav", kMediaMissing},
    };
    // An empty stored text is still written as a member, so the first three rows test an empty
    // status and not an absent one.
    for (const Case& c : cases) {
        const MixTrack t = Read(std::string(R"({"filepath": "../music/)") + c.file + R"(", "duration": 10,
            "mediaStatus": ")" + c.stored + R"("})");
        EXPECT_EQ(t.mediaStatus, c.expected) << c.stored << " / " << c.file;
    }
}

TEST_F(TrackReaderTest, OnlyTheUsersCuesAreKeptAndTheCachesWin) {
    const std::string audio = AddAudio("cues.wav");
    // Four of the five cues survive. The first is manual, the third is locked, the fourth is
    // marked as edited by "ue", and the second is plain automatic and goes. The last one reads as
    // automatic, because "Manual" does not match, but stays because the text "true" counts for its
    // lock.
    const std::string element = R"({"filepath": "../music/cues.wav", "duration": 60, "bpm": 174, "cueMarkers": [
        {"t": 1.5, "hot": 2, "name": "In", "color": "00FF00", "src": "manual", "kind": "in"},
        {"t": 2.5, "name": "auto", "color": "FF0000", "src": "auto", "kind": "drop"},
        {"t": 3.5, "color": "", "src": "auto", "kind": "breakdown", "lock": true},
        {"t": 4.5, "src": "auto", "kind": "something", "ue": true},
        {"t": 5.5, "color": "zz", "src": "Manual", "lock": "true"}]})";
    const MixTrack t = Read(element);
    ASSERT_EQ(t.cueMarkers.size(), 4u);
    EXPECT_EQ(t.cueMarkers[0].hotSlot, 2);
    EXPECT_EQ(t.cueMarkers[0].name, "In");
    EXPECT_EQ(t.cueMarkers[0].color, 0x00FF00u);
    EXPECT_EQ(t.cueMarkers[0].source, kCueSourceManual);
    EXPECT_EQ(t.cueMarkers[0].kind, kCueKindIn);
    EXPECT_DOUBLE_EQ(t.cueMarkers[1].time, 3.5);
    EXPECT_EQ(t.cueMarkers[1].hotSlot, -1);
    EXPECT_EQ(t.cueMarkers[1].color, 0xFFFFFFu) << "an empty colour is white";
    EXPECT_EQ(t.cueMarkers[1].kind, kCueKindBreakdown);
    EXPECT_TRUE(t.cueMarkers[1].lock);
    EXPECT_EQ(t.cueMarkers[2].color, 0xFFFFFFu) << "a missing colour is white";
    // A kind that is not known becomes the custom kind; the cue itself is kept.
    EXPECT_EQ(t.cueMarkers[2].kind, kCueKindCustom);
    EXPECT_TRUE(t.cueMarkers[2].userEdited);
    // Unreadable and empty colours differ: "zz" gives 0, which is black, while an empty or missing
    // text gives white.
    EXPECT_EQ(t.cueMarkers[3].color, 0u) << "an unreadable colour";
    EXPECT_EQ(t.cueMarkers[3].source, kCueSourceAuto) << "the source text is matched exactly";

    // The first read has cached the tempo but not the cues. Had it stored those four, they would
    // win over the project here and the list would not be empty.
    EXPECT_TRUE(Read(R"({"filepath": "../music/cues.wav", "duration": 60, "cueMarkers": []})").cueMarkers.empty());

    TrackCue cached;
    cached.time = 9.0;
    cached.name = "cached";
    cached.source = kCueSourceManual;
    ASSERT_TRUE(UpdateCachedAnalysisForPath(audio, Cached(174.0f, false)));
    ASSERT_TRUE(UpdateCachedCues(audio, std::vector<TrackCue>{cached}));
    const MixTrack fromCache = Read(element);
    // The cached list replaces the project's cues as a whole. A merge would give more than one.
    ASSERT_EQ(fromCache.cueMarkers.size(), 1u);
    EXPECT_EQ(fromCache.cueMarkers[0].name, "cached");
    EXPECT_THAT(log.Text(), HasSubstr("Loaded 1 cues from .qrtnpk cache"));
}

TEST_F(TrackReaderTest, CurvesAreClearedSortedAndThinned) {
    // Sorted, the times are 0.5, 1.0, 1.0005, 1.0008 and 2. The node at 1.0005 stays, 0.0005 after
    // its neighbour, while the one at 1.0008 follows by only 0.0003 and goes, leaving four. The
    // value 7 is cut to 1.
    const MixTrack t = Read(R"({"filepath": "x.wav", "duration": 10, "automation": {
        "volume": {"preset": 3, "userAuthored": true, "nodes": [
            {"time": 1.0008, "value": 0.1}, {"time": 1.0, "value": 0.2}, {"time": 1.0005, "value": 0.3, "curve": 2},
            {"time": 0.5, "value": 7}, {"time": 2}]},
        "lowEQ": {"preset": 4},
        "showMidEQ": true, "activeParam": 2}})");
    const AutomationCurve& v = t.automation.volume;
    ASSERT_EQ(v.nodes.size(), 4u);
    EXPECT_FLOAT_EQ(v.nodes[0].time, 0.5f);
    EXPECT_FLOAT_EQ(v.nodes[0].value, 1.0f) << "values stay within 0..1";
    EXPECT_FLOAT_EQ(v.nodes[1].time, 1.0f);
    EXPECT_FLOAT_EQ(v.nodes[2].time, 1.0005f);
    EXPECT_EQ(v.nodes[2].curve, 2);
    EXPECT_FLOAT_EQ(v.nodes[3].value, 0.5f) << "a node without a value sits at 0 dB";
    EXPECT_EQ(v.preset, 3) << "kept, so that saving again writes what was read";
    EXPECT_TRUE(v.userAuthored);
    EXPECT_TRUE(t.automation.lowEQ.nodes.empty()) << "a preset alone brings no nodes";
    EXPECT_FALSE(t.automation.showLowEQ);
    EXPECT_TRUE(t.automation.showMidEQ);
    EXPECT_EQ(t.automation.activeParam, 2);
}

// Sections come from the first library row of the path whose text parses; a row with damaged
// text is passed over.
TEST_F(TrackReaderTest, SectionsAreHydratedFromTheFirstUsableLibraryRow) {
    const std::string audio = AddAudio("h.wav");
    const std::string raw = Music("/h.wav");  // ".../music//h.wav": a second path form of the file
    Library();
    ASSERT_TRUE(test::RunSqliteScript(LibraryPath(),
                                      "INSERT INTO tracks (filePath, bpm, sectionsJson) VALUES ('" + audio +
                                          "', 174, '[{\"t\":1,\"s\":0,\"e\":20},{\"t\":2,\"s\":20,\"e\":60}]');"
                                          "INSERT INTO tracks (filePath, bpm, sectionsJson) VALUES ('" + raw +
                                          "', 174, '{not json');"));
    // Both checks secure the starting position: the two rows are found for one file and the
    // damaged one comes first. In the other order the good row would be taken at once, and passing
    // over a bad one would go untested.
    ASSERT_EQ(db.GetTracksWithSectionsByPath(raw).size(), 2u);
    ASSERT_EQ(db.GetTracksWithSectionsByPath(raw)[0].sectionsJson, "{not json");

    const MixTrack t = Read(R"({"filepath": ")" + raw + R"(", "duration": 60, "beatGrid": {"bpm": 174}})");
    ASSERT_EQ(t.beatGrid.sections.size(), 2u);
    EXPECT_EQ(t.beatGrid.sections[0].type, kSectionIntro);
    EXPECT_FLOAT_EQ(t.beatGrid.sections[1].endTime, 60.0f);
    EXPECT_THAT(log.Text(), HasSubstr("ProjectIO: hydrated 2 sections from library.db for " + raw));

    struct Case {
        const char* what;
        float bpm;
        bool hasSections;
        bool withLibrary;
        std::size_t expected;
    };
    // Sections are fetched when the track has a tempo, has none of its own and a library is given.
    // The first row meets all three conditions and gets two sections; each later row breaks one of
    // them. The track with its own section keeps exactly that one.
    for (const Case& c : std::vector<Case>{{"hydrated", 174, false, true, 2},
                                           {"no tempo", 0, false, true, 0},
                                           {"own sections", 174, true, true, 1},
                                           {"no library", 174, false, false, 0}}) {
        MixTrack track;
        track.filepath = audio;
        track.bpm = c.bpm;
        track.duration = 60.0f;
        if (c.hasSections) track.beatGrid.sections = std::vector<TrackSection>{TrackSection{}};
        ProjectIO::HydrateSections(track, c.withLibrary ? &db : nullptr);
        EXPECT_EQ(track.beatGrid.sections.size(), c.expected) << c.what;
    }
}

TEST_F(TrackReaderTest, StoredValuesAndTheirDefaults) {
    SourceIdentity identity;
    // The element mixes proper values with ones of the wrong kind: text for a number, an object
    // for a number, NaN and null. The read still succeeds, and each bad member falls back on its
    // own without spoiling its neighbours.
    const MixTrack t = Read(R"({"trackId": 4, "filepath": "C:\\Music\\Old\\a b.wav", "deckIndex": 2,
        "startTime": 12.5, "bodyUserEdited": true, "cutInTrackTime": 1.25, "cutOutTrackTime": "abc",
        "trackGainDb": 40, "loudnessAutoEnabled": "no", "sectionsLocked": true,
        "loudness": {"integratedLufs": -9.5, "activeLufs": NaN, "dropLufs": {}, "dropLufsValid": true},
        "sourceIdentity": {"originalFilePath": "C:\\Music\\Old\\a b.wav", "fileSize": "123456",
          "modifiedTimeUtc": "1700000000", "audioFingerprint": "00000000000000ab", "duration": 30.5,
          "sampleRate": 48000, "channels": null}})",
                             &identity);
    EXPECT_EQ(t.trackId, 4);
    // A path with a drive letter is not joined to the project folder; its backslashes just become
    // slashes.
    EXPECT_EQ(t.filepath, "C:/Music/Old/a b.wav") << "kept as stored";
    EXPECT_EQ(t.mediaStatus, kMediaMissing);
    EXPECT_EQ(t.title, "a b");
    EXPECT_EQ(t.artist, "Unknown Artist");
    EXPECT_EQ(t.deckIndex, 2);
    EXPECT_FLOAT_EQ(t.startTime, 12.5f);
    EXPECT_TRUE(t.isPositioned);
    EXPECT_TRUE(t.bodyUserEdited);
    EXPECT_FLOAT_EQ(t.cutInTrackTime, 1.25f);
    EXPECT_FLOAT_EQ(t.cutOutTrackTime, 0.0f) << "a text without a number reads 0";
    // The stored gain of 40 is limited to 12 dB.
    EXPECT_FLOAT_EQ(t.trackGainDb, 12.0f);
    EXPECT_FALSE(t.loudnessAutoEnabled);
    EXPECT_TRUE(t.sectionsLocked);
    EXPECT_TRUE(t.loudness.hasLoudness);
    EXPECT_FLOAT_EQ(t.loudness.integratedLufs, -9.5f);
    // A number that is not finite falls back to -70, whereas the object given for dropLufs reads
    // as 0.
    EXPECT_FLOAT_EQ(t.loudness.activeLufs, -70.0f);
    EXPECT_FLOAT_EQ(t.loudness.dropLufs, 0.0f);
    EXPECT_EQ(t.loudness.version, 0);
    EXPECT_FLOAT_EQ(t.duration, 30.5f) << "from the identity";
    EXPECT_EQ(t.sampleRate, 48000);
    // The null channel count leaves 0 in the identity, as checked below, but the track itself ends
    // up with 2. The sample rate of 48000 passes from the identity to the track.
    EXPECT_EQ(t.channels, 2);
    EXPECT_EQ(identity, t.sourceIdentity);
    EXPECT_EQ(identity.originalFilePath, "C:/Music/Old/a b.wav");
    EXPECT_EQ(identity.fileName, "a b.wav");
    EXPECT_EQ(identity.fileSize, 123456u);
    EXPECT_EQ(identity.modifiedTimeUtc, 1700000000u);
    // The fingerprint is text of 16 hexadecimal digits. One digit more, as in the next element,
    // makes it unreadable and gives 0.
    EXPECT_EQ(identity.audioFingerprint, 0xABu);
    EXPECT_EQ(identity.channels, 0);
    EXPECT_THAT(log.Text(), HasSubstr("ProjectIO: stale loudness version 0 (current 2)"));

    const MixTrack bare = Read(R"({"filepath": "..\\music\\x.wav", "startTime": -1, "duration": 1e999,
        "cutInTrackTime": 1e999, "trackGainDb": {},
        "sourceIdentity": {"audioFingerprint": "00000000000000abc"}})",
                               &identity);
    EXPECT_FALSE(bare.isPositioned);
    // 1e999 is too large for a floating-point number and counts as unset, just like the cut-out
    // time that is absent. This differs from the "abc" above, which reads as 0.
    EXPECT_FLOAT_EQ(bare.cutInTrackTime, kUnsetTime);
    EXPECT_FLOAT_EQ(bare.cutOutTrackTime, kUnsetTime);
    EXPECT_FLOAT_EQ(bare.trackGainDb, 0.0f);
    EXPECT_TRUE(bare.loudnessAutoEnabled);
    EXPECT_FALSE(bare.loudness.hasLoudness);
    EXPECT_FLOAT_EQ(bare.duration, 0.0f) << "no file to measure";
    EXPECT_EQ(identity.audioFingerprint, 0u) << "17 digits are no fingerprint";
    EXPECT_EQ(identity.originalFilePath, "../music/x.wav");

    AddAudio("len.wav");
    // A duration of 0 means unknown, so the length is taken from the audio. A positive one is used
    // as it is: 42 stands below, although the file lasts one second.
    const MixTrack measured = Read(R"({"filepath": "../music/len.wav", "duration": 0})", &identity);
    EXPECT_FLOAT_EQ(measured.duration, 1.0f) << "measured from the file";
    EXPECT_EQ(measured.sampleRate, 44100);
    EXPECT_FLOAT_EQ(Read(R"({"filepath": "../music/len.wav", "duration": 42})", &identity).duration, 42.0f);
    EXPECT_DOUBLE_EQ(identity.duration, 42.0) << "without an identity object the track's duration";
}

}  // namespace
}  // namespace qrtn
