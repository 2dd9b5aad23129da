// Reading back what the writer wrote: a saved mix read into a model and saved again gives the
// same bytes, and reading hostile files changes nothing on disk but the expected cache files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/FileIdentity.h"
#include "library/MediaDb.h"
#include "model/MixModel.h"
#include "project/ProjectReader.h"
#include "project/ProjectWriter.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/SourceTree.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using ProjectIO::ProjectData;
using test::ReadFileBytes;
using test::WriteFileBytes;

constexpr std::time_t kSavedAt = 1700000000;

// What the open flow does with a read record, reduced to plain copies: settings, tracks with
// their identities, items, modifiers and chains keyed by their first track's id.
void PutIntoModel(const ProjectData& d, MixModel& m) {
    m.doc.masterBPM = d.masterBPM;
    m.doc.genreProfile.id = d.analysisProfileId;
    m.doc.nextGroupId = d.nextGroupId;
    m.doc.firstTrackLocked = d.firstTrackLocked;
    m.doc.lastTrackLocked = d.lastTrackLocked;
    m.doc.normalizeMixEnabled = d.normalizeMixEnabled;
    m.doc.normalizeTargetLufs = d.normalizeTargetLufs;
    m.doc.normalizeMeasureMode = static_cast<std::uint8_t>(d.normalizeMeasureMode);
    m.doc.normalizePeakSafe = d.normalizePeakSafe;
    m.doc.normalizePeakCeilingDbtp = d.normalizePeakCeilingDbtp;
    m.doc.normalizeMaxBoostDb = d.normalizeMaxBoostDb;
    m.doc.tracks = d.tracks;
    for (std::size_t i = 0; i < d.sourceIdentities.size() && i < m.doc.tracks.size(); ++i) {
        m.doc.tracks[i].sourceIdentity = d.sourceIdentities[i];
    }
    m.doc.items = d.items;
    m.doc.transitionModifiers = d.transitionModifiers;
    for (const ProjectIO::ProjectChainRef& c : d.chains) {
        if (static_cast<std::size_t>(c.firstTrackIndex) < d.tracks.size()) {
            m.doc.chains[d.tracks[static_cast<std::size_t>(c.firstTrackIndex)].trackId] = {0, c.uuid, c.name};
        }
    }
}

// Names with every kind of awkward character. Path components leave out "/" and "\" (which
// separate) and NUL, which no file name can hold.
std::string RandomName(std::mt19937& rng, bool forPath) {
    static const std::vector<std::string> pieces = {
        "a", "Z", " ", "-", "\"", "'", "\t", "\x01", "\x1b", "\x1f", "\x7f", ".",
        "\xc3\xa9", "\xe6\x97\xa5", "\xf0\x9f\x8e\xb5", "}", "]", ",", "\\u0041", "\\", "/", "\n", "\r"};
    const std::size_t usable = forPath ? pieces.size() - 5 : pieces.size();
    std::string name;
    const int length = std::uniform_int_distribution<int>(1, 10)(rng);
    for (int i = 0; i < length; ++i) name += pieces[std::uniform_int_distribution<std::size_t>(0, usable - 1)(rng)];
    if (forPath && (name == "." || name == "..")) name += "x";
    return name;
}

// A saved mix of the given size spread over span seconds, with its audio files present under
// root/music (so every track reads back online).
void BuildRandomMix(MixModel& m, std::mt19937& rng, int tracks, float span, const std::string& root) {
    auto chance = [&rng](double p) { return std::bernoulli_distribution(p)(rng); };
    auto uniform = [&rng](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    test::MixBuilder builder(m);
    builder.MasterBpm(uniform(120.0f, 180.0f));
    m.doc.genreProfile.id = chance(0.5) ? "dnb" : "house";
    m.doc.nextGroupId = std::uniform_int_distribution<int>(0, 50)(rng);
    m.doc.normalizeMixEnabled = chance(0.5);
    m.doc.normalizeTargetLufs = uniform(-20.0f, -5.0f);
    m.doc.lastTrackLocked = chance(0.5);
    for (int i = 0; i < tracks; ++i) {
        test::TrackDesc desc;
        desc.bpm = chance(0.1) ? 0.0f : uniform(80.0f, 180.0f);
        desc.duration = uniform(5.0f, 60.0f);
        desc.start = span * static_cast<float>(i) / static_cast<float>(std::max(tracks, 1)) + uniform(0.0f, 0.3f);
        desc.drops = {desc.duration / 2};
        desc.sections = {{0.0f, desc.duration / 2, kSectionIntro}, {desc.duration / 2, desc.duration, kSectionDrop}};
        // A track without analysis has no key either.
        desc.key = desc.bpm == 0.0f ? "" : chance(0.5) ? RandomName(rng, false) : "8A";
        desc.path = root + "/music/" + RandomName(rng, true) + "/" + RandomName(rng, true) + ".flac";
        desc.volume = {{0.0f, uniform(0, 1)}, {desc.duration / 3, uniform(0, 1), 1}, {desc.duration, uniform(0, 1), 2}};
        desc.cues = {{uniform(0, desc.duration), 0, RandomName(rng, false)},
                     {uniform(0, desc.duration), -1, RandomName(rng, false)}};
        if (chance(0.5)) desc.items = {{desc.start, desc.duration / 2}, {desc.start + desc.duration / 2, desc.duration / 3,
                                                                         desc.duration / 2, chance(0.5), 1}};
        builder.Track(desc);
        MixTrack& t = m.doc.tracks.back();
        // Caches are found by file name and content: files of one name and content share one.
        WriteFileBytes(t.filepath, "audio " + std::to_string(i));
        for (std::size_t c = 0; c < t.cueMarkers.size(); ++c) t.cueMarkers.mutate()[c].source = kCueSourceManual;
        t.isAuditionPreview = chance(0.05);
        // Lock and verification belong to a tempo: a track without one reads back without them.
        t.bpmLocked = desc.bpm > 0.0f && chance(0.3);
        t.userVerified = desc.bpm > 0.0f && chance(0.3);
        t.sectionsLocked = chance(0.2);
        t.bodyUserEdited = chance(0.5);
        if (t.bodyUserEdited) {
            t.cutInTrackTime = uniform(0.0f, 4.0f);
            t.cutOutTrackTime = uniform(8.0f, 16.0f);
        }
        t.trackGainDb = chance(0.5) ? uniform(-24.0f, 12.0f) : 0.0f;
        t.loudnessAutoEnabled = chance(0.7);
        t.mediaStatus = chance(0.9) ? kMediaOnline : chance(0.5) ? kMediaDecodeFailed : kMediaUnsupported;
        if (chance(0.5)) {
            t.loudness = {uniform(-30, -5), uniform(-30, -5), uniform(-30, -5), chance(0.5), uniform(-30, -5),
                          uniform(-30, -5), uniform(0, 20), uniform(-10, 0), uniform(-10, 0), 2, true};
        }
        if (chance(0.5)) t.automation.lowEQ.SetPreset(std::uniform_int_distribution<int>(1, 4)(rng));
        t.automation.showMidEQ = chance(0.3);
        t.automation.activeParam = std::uniform_int_distribution<int>(0, 3)(rng);
        t.sourceIdentity = {t.filepath, FileNameOfPath(t.filepath), 5, 1700000000,
                            std::uniform_int_distribution<std::uint64_t>()(rng), desc.duration, 44100, 2};
        if (i > 0 && chance(0.5)) {
            TransitionModifier mod;
            mod.isLocked = chance(0.5);
            if (chance(0.5)) mod.startTimeOffset = uniform(-5, 5);
            if (chance(0.3)) mod.lockedOverlap = uniform(1, 30);
            mod.snapMode = std::uniform_int_distribution<int>(0, 8)(rng);
            m.doc.transitionModifiers[{t.trackId - 1, t.trackId}] = mod;
            if (mod.isLocked && chance(0.5)) m.doc.chains[t.trackId - 1] = {0, RandomName(rng, false), RandomName(rng, false)};
        }
    }
    // A preview track is not saved, so a locked pair through one would read back as no run.
    for (auto& [pair, mod] : m.doc.transitionModifiers) {
        const MixTrack* a = m.GetTrack(m.FindTrackIndexById(pair.fromTrackId));
        const MixTrack* b = m.GetTrack(m.FindTrackIndexById(pair.toTrackId));
        if ((a != nullptr && a->isAuditionPreview) || (b != nullptr && b->isAuditionPreview)) mod.isLocked = false;
    }
}

// Empty when the texts are equal, else the first line that differs in each (a full diff of
// megabytes would take the test down).
std::string FirstDifference(const std::string& a, const std::string& b) {
    if (a == b) return {};
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    const std::size_t lineStart = a.rfind('\n', at) == std::string::npos ? 0 : a.rfind('\n', at) + 1;
    const auto line = [lineStart](const std::string& s) { return s.substr(lineStart, s.find('\n', lineStart) - lineStart); };
    return "line " + std::to_string(std::count(a.begin(), a.begin() + static_cast<long>(lineStart), '\n') + 1) + ":\n  " +
           line(a) + "\n  " + line(b);
}

class ProjectRoundTripTest : public test::TempHomeTest {
protected:
    std::string Folder() const { return home.Root() + "/Mixes"; }

    // Writes text as Mixes/<name> and reads it back.
    ProjectData Read(const std::string& text, const std::string& name = "mix.qrtx",
                     const ProjectIO::ProjectReadContext& context = {}) {
        const std::string path = Folder() + "/" + name;
        WriteFileBytes(path, text);
        ProjectData d;
        std::string error;
        EXPECT_TRUE(ProjectIO::ParseProjectFile(path, d, error, context)) << error;
        return d;
    }

    std::string Rewrite(const ProjectData& d) {
        MixModel m;
        PutIntoModel(d, m);
        return ProjectIO::SerializeProject(m, Folder(), kSavedAt);
    }

    test::LogCapture log;
};

TEST_F(ProjectRoundTripTest, WriteReadWriteGivesTheSameBytes) {
    std::mt19937 rng(41);
    struct Round {
        int tracks;
        float span;  // seconds of mix
    };
    // The last mix lasts three hours, where float times keep only about a millisecond.
    for (const Round round : {Round{0, 0}, Round{1, 60}, Round{13, 600}, Round{60, 3 * 3600.0f}, Round{200, 3 * 3600.0f}}) {
        SCOPED_TRACE(round.tracks);
        MixModel m;
        BuildRandomMix(m, rng, round.tracks, round.span, home.Root());
        const std::string first = ProjectIO::SerializeProject(m, Folder(), kSavedAt);
        const ProjectData read = Read(first);
        EXPECT_FALSE(read.hasMissingMedia);
        const std::string second = Rewrite(read);
        EXPECT_EQ(FirstDifference(second, first), "");
        // The second read takes each grid from the cache file the first read wrote, which keeps
        // the beat times and phase but not the strengths and drops the project carried; apart
        // from that it reads the same record, and from then on the file is a fixed point.
        ProjectData again = Read(second);
        ASSERT_EQ(again.tracks.size(), read.tracks.size());
        for (std::size_t i = 0; i < again.tracks.size(); ++i) {
            TrackAnalysis& grid = again.tracks[i].beatGrid;
            const std::vector<float> times = grid.GetBeatTimes();
            const std::vector<float> expected = read.tracks[i].beatGrid.GetBeatTimes();
            ASSERT_EQ(times.size(), expected.size()) << i;
            for (std::size_t b = 0; b < times.size(); ++b) ASSERT_NEAR(times[b], expected[b], 1e-4f) << i << " beat " << b;
            grid.beats = read.tracks[i].beatGrid.beats;
            grid.drops = read.tracks[i].beatGrid.drops;
        }
        EXPECT_TRUE(again == read);
        const std::string third = Rewrite(Read(second));
        EXPECT_EQ(FirstDifference(Rewrite(Read(third)), third), "");
    }
}

// Linux allows "\\" inside a file name. Saved and opened again, such a track names the same file,
// even beside a file that the "\\"-as-separator reading would find.
TEST_F(ProjectRoundTripTest, BackslashInALinuxNameReadsBackToTheSameFile) {
    const std::vector<std::string> paths = {
        Folder() + "/Tracks/AC\\DC - Back.flac",  // below the project
        home.Root() + "/AC\\DC/Live.flac",        // in a sibling folder whose name holds one
        Folder() + "/a\\b.flac",                  // beside the project
    };
    MixModel m;
    test::MixBuilder builder(m);
    for (const std::string& path : paths) {
        test::TrackDesc desc;
        desc.path = path;
        desc.duration = 20.0f;
        builder.Track(desc);
        WriteFileBytes(path, "audio of " + path);
    }
    WriteFileBytes(Folder() + "/Tracks/AC/DC - Back.flac", "another file");
    WriteFileBytes(home.Root() + "/AC/DC/Live.flac", "another file");
    const std::string text = ProjectIO::SerializeProject(m, Folder(), kSavedAt);
    EXPECT_NE(text.find("\"Tracks/AC\\\\DC - Back.flac\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"../AC\\\\DC/Live.flac\""), std::string::npos) << text;

    const ProjectData read = Read(text);
    EXPECT_FALSE(read.hasMissingMedia);
    ASSERT_EQ(read.tracks.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(read.tracks[i].filepath, paths[i]);
    const ProjectData again = Read(Rewrite(read), "again.qrtx");
    ASSERT_EQ(again.tracks.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(again.tracks[i].filepath, paths[i]) << "second save";
}

// The writer's golden file read into a model and written again. What the format cannot carry
// changes, and only that: a status that names no status (written "online") reads as missing
// since c.wav is not there, the identity path is kept in "/" form, and a track without an
// identity gains the one the reader makes from its path.
TEST_F(ProjectRoundTripTest, GoldenFileReadAndWrittenAgain) {
    std::string golden = ReadFileBytes(test::SourceDir() + "/tests/data/project/small-mix.qrtx");
    ASSERT_FALSE(golden.empty());
    WriteFileBytes(home.Root() + "/Music/Artist - Tune.flac", "audio");
    const std::string text = Rewrite(Read(golden));

    auto replace = [&golden](const std::string& from, const std::string& to) {
        const std::size_t at = golden.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        golden.replace(at, from.size(), to);
    };
    replace("\"mediaStatus\": \"online\"", "\"mediaStatus\": \"missing\"");
    replace("\"originalFilePath\": \"C:\\\\Music\\\\c.wav\"", "\"originalFilePath\": \"C:/Music/c.wav\"");
    replace("      \"filepath\": \"b.mp3\",\r\n",
            "      \"filepath\": \"b.mp3\",\r\n"
            "      \"sourceIdentity\": {\r\n"
            "        \"originalFilePath\": \"b.mp3\",\r\n"
            "        \"fileName\": \"b.mp3\",\r\n"
            "        \"fileSize\": \"0\",\r\n"
            "        \"modifiedTimeUtc\": \"0\",\r\n"
            "        \"audioFingerprint\": \"0000000000000000\",\r\n"
            "        \"channels\": null\r\n"
            "      },\r\n");
    // A track with no analysis anywhere has its key analysed again after the load.
    replace("      \"filepath\": \"C:/Music/c.wav\",\r\n      \"key\": \"-\",\r\n",
            "      \"filepath\": \"C:/Music/c.wav\",\r\n");
    // Stored sections are stretched to the track's bounds when they are restored.
    replace("            \"startTime\": 5.000000,\r\n            \"endTime\": 10.000000,",
            "            \"startTime\": 0.000000,\r\n            \"endTime\": 10.000000,");
    // A chain is saved only while its first track starts a linked run; track 0 is linked to none.
    replace("    {\r\n      \"uuid\": \"c-1\",\r\n      \"name\": \"Set \\u001b A\",\r\n      \"firstTrackIndex\": 0\r\n    },\r\n", "");
    EXPECT_EQ(FirstDifference(text, golden), "");
}

// Every file of the fuzz corpus and a table of hostile ones, read beside a saved project and a
// library: the project, the library, the audio and every file already on disk stay as they
// were; the only new files are cache files.
TEST_F(ProjectRoundTripTest, HostileFilesChangeNothing) {
    const std::string audio = Folder() + "/song.flac";
    test::WriteSparseFile(audio, 20'000'000, "fLaC");
    MixModel saved;
    test::MixBuilder(saved).Track({.path = audio});
    const std::string projectPath = Folder() + "/saved.qrtx";
    std::string error;
    ASSERT_TRUE(ProjectIO::WriteJsonToFile(ProjectIO::SerializeProject(saved, Folder(), kSavedAt), projectPath, error));
    const std::string dbPath = home.AppDataFolder() + "/library.db";
    std::filesystem::create_directories(home.AppDataFolder());
    MediaDb db;
    ASSERT_TRUE(db.Open(dbPath));
    DbTrack row;
    row.filePath = audio;
    row.bpm = 170;
    row.duration = 240;
    const std::int64_t id = db.AddTrack(row);
    ASSERT_GT(id, 0) << log.Text();
    ASSERT_TRUE(db.UpdateVerifiedGrid(id, 170, "8A", true, 0.0f, 0.1f, ""));
    WriteFileBytes(home.DataHome() + "/Quarrytone/cache/existing.qrtnpk", "cache");

    auto snapshot = [this] {
        std::map<std::string, std::string> files;
        for (const auto& e : std::filesystem::recursive_directory_iterator(home.Root())) {
            if (!e.is_regular_file()) continue;
            const std::string p = e.path().string();
            // The run log, the hostile file itself and SQLite's own side files may change.
            if (p.find("/Logs/") != std::string::npos || p.ends_with("-wal") || p.ends_with("-shm") ||
                p.ends_with("/hostile.qrtx")) {
                continue;
            }
            // Large files (the sparse audio) by size and time of last write.
            files[p] = e.file_size() < (1u << 20)
                           ? ReadFileBytes(p)
                           : std::to_string(e.file_size()) + "@" +
                                 std::to_string(e.last_write_time().time_since_epoch().count());
        }
        return files;
    };
    const auto before = snapshot();

    std::vector<std::string> hostile = {
        "{\"tracks\": [{\"trackId\": 1, \"filepath\": \"" + projectPath + "\", \"bpm\": 170, \"duration\": 10,"
            "\"beatGrid\": {\"bpm\": 170}}]}",
        "{\"tracks\": [{\"trackId\": 1, \"filepath\": \"" + dbPath + "\", \"bpm\": 170, \"duration\": 10}]}",
        "{\"tracks\": [{\"trackId\": 1, \"filepath\": \"../../../../../../" + dbPath + "\", \"bpm\": 170}]}",
        "{\"tracks\": [{\"trackId\": 1, \"filepath\": \"" + Folder() + "\", \"bpm\": 170, \"duration\": 10}]}",
        "{\"tracks\": [{\"trackId\": 1, \"filepath\": \"song.flac\\u0000.x\", \"bpm\": 170, \"duration\": 10}]}",
        "{\"tracks\": [{\"trackId\": 1, \"filepath\": \"song.flac\", \"bpm\": 1e39, \"duration\": nan,"
            "\"beatGrid\": {\"bpm\": -1, \"beats\": [{\"time\": inf}]}, \"cueMarkers\": [{\"t\": 1e308}]}]}",
        "{\"tracks\": [{\"trackId\": 1, \"filepath\": \"song.flac\"}, {\"trackId\": 1, \"filepath\": \"song.flac\"}]}",
        std::string(300, '[') + std::string(300, ']'),
        "{\"tracks\": [" + std::string(100000, '{') + "]}",
        "{\"chains\": [{\"uuid\": \"x\", \"firstTrackIndex\": 2147483647}], \"trackItems\": [{\"trackIndex\": -2147483648}]}",
    };
    const std::string corpus = test::SourceDir() + "/tests/data/fuzz/ProjectReaderFuzz";
    if (std::filesystem::is_directory(corpus)) {
        for (const auto& e : std::filesystem::directory_iterator(corpus)) hostile.push_back(ReadFileBytes(e.path()));
    }
    ProjectIO::ProjectReadContext context;
    context.library = &db;
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string path = Folder() + "/hostile.qrtx";
        WriteFileBytes(path, hostile[i]);
        ProjectData d;
        (void)ProjectIO::ParseProjectFile(path, d, error, context);
        const auto after = snapshot();
        for (const auto& [file, bytes] : before) {
            const auto it = after.find(file);
            ASSERT_NE(it, after.end()) << "removed: " << file;
            EXPECT_TRUE(it->second == bytes) << "changed: " << file;
        }
        for (const auto& [file, bytes] : after) {
            if (before.count(file) == 0) {
                // Cache write-backs, and the lock that reading the settings takes.
                EXPECT_TRUE(file.ends_with(".qrtnpk") || file.ends_with("/settings.ini.lock")) << "new file: " << file;
            }
        }
    }
    EXPECT_EQ(db.GetLibraryCounts().tracks, 1);
}

}  // namespace
}  // namespace qrtn
