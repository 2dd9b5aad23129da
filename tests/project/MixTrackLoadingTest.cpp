/*
 * Builds mix tracks from real audio files, mostly made by sox, lame and flac, and checks which
 * source supplies tempo, key, grid, sections, cues and names. A typical test adds a library row,
 * creates the audio, writes the analysis cache for the path and then calls BuildMixTrackFromFile;
 * row and cache carry different values, so the result shows where it came from. Library and audio
 * share the fixture's temporary home. The closing tests put MixTrackBuildCache in front of the
 * same build and check that a remembered answer gives way when the cache or the row changes.
 */
#include "project/MixTrackLoading.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine/AudioEngine.h"
#include "audio/files/PeakFileLoad.h"
#include "audio/files/PeakFileUpdate.h"
#include "library/ChainIO.h"
#include "library/MediaDb.h"
#include "model/GenreProfiles.h"
#include "platform/Launcher.h"
#include "project/SectionsJson.h"
#include "support/AudioFixtures.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/SqliteTool.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using test::RunToolOk;

// Three sources of analysis, told apart by tempo and key.
constexpr float kCacheBpm = 174.0f;
constexpr float kVerifiedBpm = 172.0f;
constexpr float kPlainBpm = 170.0f;
// Length of a tone unless a test asks otherwise; section ends of 15 or 18 s used below therefore
// fall short of the track.
constexpr float kSeconds = 20.0f;

class MixTrackLoadingTest : public test::TempHomeTest {
protected:
    void SetUp() override { ASSERT_TRUE(db.Open(home.Root() + "/library.db")); }

    std::string Path(const std::string& name) const { return home.Root() + "/" + name; }

    // A tone made by sox, at kSeconds unless told otherwise.
    std::string Tone(const std::string& name, float seconds = kSeconds) {
        const std::string path = Path(name);
        EXPECT_TRUE(RunToolOk({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth",
                               std::to_string(seconds), "sine", "440"}));
        return path;
    }
    std::string Mp3(const std::string& name) {
        // The WAV stays beside the result under the full name plus .wav, so song.mp3 is made from
        // song.mp3.wav.
        const std::string wav = Tone(name + ".wav");
        const std::string path = Path(name);
        EXPECT_TRUE(RunToolOk({"lame", "--quiet", "-b", "128", wav, path}));
        return path;
    }

    // A library row for the path, written by the library code. Rows are added before the audio
    // exists, since the library refuses files below its size window.
    void AddRow(const std::string& path, float bpm, const std::string& key, bool verified,
                const std::string& sectionsJson = {}, float firstBeat = 0.25f, float gridOffset = 0.0f) {
        // The row starts with just its path; UpdateVerifiedGrid then fills in tempo, key and grid,
        // for plain rows too, with verified false. A failing ASSERT leaves this helper, not the
        // test that calls it.
        DbTrack row;
        row.filePath = path;
        const int64_t id = db.AddTrack(row);
        ASSERT_GT(id, 0);
        ASSERT_TRUE(db.UpdateVerifiedGrid(id, bpm, key, verified, gridOffset, firstBeat, sectionsJson));
    }

    void WriteCache(const std::string& path, float bpm, const std::string& profileId, std::int32_t version,
                    bool verified, bool withBeats = true) {
        CachedAnalysis a;
        a.bpm = bpm;
        a.key = "8A";
        // Three beats 0.345 s apart, one beat at 174 BPM (60 / 174), ending at 1.19 s. They are
        // far too few for a 20 s track, so a grid that reaches the end must have been rebuilt.
        if (withBeats) a.beats = {0.5f, 0.845f, 1.19f};
        // Unlike the default 0.25 s of the rows, so the first beat also tells the source. The lock
        // set below serves the same purpose.
        a.firstBeatTime = 0.5f;
        a.userVerified = verified;
        a.bpmLocked = true;
        a.genreProfileId = profileId;
        a.genreProfileVersion = version;
        ASSERT_TRUE(UpdateCachedAnalysisForPath(path, a));
    }

    MediaDb db;
};

// Which source each case must end up with; 0 = none.
struct TrustCase {
    const char* name;
    std::optional<std::string> profileId;  // none: no profile given
    bool cache;                            // the cache holds analysis
    float cacheBpm;
    std::string cacheProfile;
    std::int32_t cacheVersion;
    bool cacheVerified;
    bool verifiedRow;
    bool plainRow;
    float expectBpm;
};

TEST_F(MixTrackLoadingTest, AnalysisIsTakenInTheOrderOfTrust) {
    QRTN_REQUIRE_TOOLS("sox");
    // nextafter gives the neighbouring float, the closest tempo outside. With 165 and 185
    // themselves accepted below, the cases fix both ends of the window as inclusive.
    const float below = std::nextafter(165.0f, 0.0f);  // dnb's window is 165..185
    const float above = std::nextafter(185.0f, 1000.0f);
    // A cache is taken when no profile id is asked for, when it is verified, when it is tagged
    // with the asked profile at version 1, or when it is untagged and its tempo lies in the
    // window. A cache turned down leaves just the verified row: house analysis under dnb gives 172
    // with such a row and nothing with a plain one. The plain row counts when there was no cached
    // analysis at all.
    const std::vector<TrustCase> cases = {
        {"no profile", std::nullopt, true, kCacheBpm, "house", 1, false, false, true, kCacheBpm},
        {"empty profile id", "", true, kCacheBpm, "house", 1, false, false, true, kCacheBpm},
        {"cache verified", "dnb", true, kCacheBpm, "house", 1, true, false, true, kCacheBpm},
        {"untagged at the lower bound", "dnb", true, 165.0f, "", 0, false, false, true, 165.0f},
        {"untagged at the upper bound", "dnb", true, 185.0f, "", 0, false, false, true, 185.0f},
        {"exact profile, version 1", "dnb", true, kCacheBpm, "dnb", 1, false, false, true, kCacheBpm},
        {"other profile: verified row", "dnb", true, kCacheBpm, "house", 1, false, true, false, kVerifiedBpm},
        {"other profile: never the plain row", "dnb", true, kCacheBpm, "house", 1, false, false, true, 0.0f},
        {"one step below: verified row", "dnb", true, below, "", 0, false, true, false, kVerifiedBpm},
        {"one step above: nothing", "dnb", true, above, "", 0, false, false, true, 0.0f},
        {"exact profile, other version", "dnb", true, kCacheBpm, "dnb", 2, false, false, true, 0.0f},
        {"exact profile, version 0", "dnb", true, kCacheBpm, "dnb", 0, false, false, false, 0.0f},
        {"no cache: verified row first", "dnb", false, 0, "", 0, false, true, false, kVerifiedBpm},
        {"no cache: plain row", "dnb", false, 0, "", 0, false, false, true, kPlainBpm},
        {"no cache, no row", "dnb", false, 0, "", 0, false, false, false, 0.0f},
    };
    int n = 0;
    for (const TrustCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.verifiedRow && c.plainRow) << "one row per path";
        const std::string path = Path("case" + std::to_string(n++) + ".wav");
        if (c.verifiedRow) AddRow(path, kVerifiedBpm, "5A", true);
        if (c.plainRow) AddRow(path, kPlainBpm, "3B", false);
        // Tone wants a name relative to the home, so the root and the slash after it are cut off.
        Tone(path.substr(home.Root().size() + 1));
        if (c.cache) WriteCache(path, c.cacheBpm, c.cacheProfile, c.cacheVersion, c.cacheVerified);
        std::optional<GenreProfile> profile;
        // Three ways to ask: no value becomes a null pointer, an empty id the fallback profile,
        // and another id the profile of that name.
        if (c.profileId) profile = c.profileId->empty() ? FallbackGenreProfile() : FindGenreProfile(*c.profileId);

        const MixTrack t = BuildMixTrackFromFile(path, &db, false, profile ? &*profile : nullptr);
        EXPECT_EQ(t.bpm, c.expectBpm);
        EXPECT_NEAR(t.duration, kSeconds, 1e-3);
        // No source was accepted: the duration still comes from the audio, but the key is a
        // placeholder and the grid stays empty.
        if (c.expectBpm == 0.0f) {
            EXPECT_EQ(t.key, "...");
            EXPECT_FALSE(t.analyzed);
            EXPECT_EQ(t.analysisProgress, 0.0f);
            EXPECT_TRUE(t.beatGrid.beats.empty());
            continue;
        }
        EXPECT_TRUE(t.analyzed);
        EXPECT_EQ(t.analysisProgress, 1.0f);
        EXPECT_EQ(t.key, c.expectBpm == kVerifiedBpm ? "5A" : c.expectBpm == kPlainBpm ? "3B" : "8A");
        EXPECT_EQ(t.bpmLocked, c.expectBpm != kVerifiedBpm && c.expectBpm != kPlainBpm) << "only the cache locks";
        EXPECT_EQ(t.userVerified, c.cacheVerified || c.verifiedRow);
        // The grid is rebuilt at the tempo over the whole track, from the source's first beat.
        EXPECT_EQ(t.beatGrid.bpm, c.expectBpm);
        // The cache's first beat is 0.5 s and the rows' 0.25 s. The key is tested too because a
        // rejected cache also exists while the row supplies the grid.
        EXPECT_EQ(t.beatGrid.firstBeatTime, c.cache && t.key == "8A" ? 0.5f : 0.25f);
        ASSERT_FALSE(t.beatGrid.beats.empty());
        // The last beat may lie up to one beat before the end, 0.345 s at 174 BPM. The cached
        // beats end at 1.19 s and would fail here.
        EXPECT_NEAR(t.beatGrid.beats.back().time, kSeconds, 60.0f / c.expectBpm + 1e-3f);
    }
}

TEST_F(MixTrackLoadingTest, VerifiedRowGridAndSectionsAreSnappedToTheTrack) {
    QRTN_REQUIRE_TOOLS("sox");
    const std::string path = Path("v.wav");
    // Two sections, 2 to 8 s and 8 to 18 s, in a 20 s track: both outer ends leave a gap, which
    // the build must close to 0 and 20.
    AddRow(path, kVerifiedBpm, "5A", true, R"([{"t":1,"s":2.000000,"e":8.000000},{"t":2,"s":8.000000,"e":18.000000}])",
           0.125f, 0.0625f);
    Tone("v.wav");
    const MixTrack t = BuildMixTrackFromFile(path, &db, false, nullptr);
    EXPECT_EQ(t.bpm, kVerifiedBpm);
    EXPECT_EQ(t.beatGrid.firstBeatTime, 0.125f);
    EXPECT_EQ(t.beatGrid.gridOffset, 0.0625f);
    ASSERT_EQ(t.beatGrid.sections.size(), 2u);
    EXPECT_EQ(t.beatGrid.sections[0].startTime, 0.0f) << "a start later than 0.5 s moves to 0";
    EXPECT_NEAR(t.beatGrid.sections[1].endTime, kSeconds, 1e-3) << "an end short of the track moves to its end";
}

// The plain row's sections fill the track and go back into the cache, so that the next load
// finds them there; a cache without analysis is "no analysis", not a rejection.
TEST_F(MixTrackLoadingTest, PlainRowSectionsAreHydratedAndWrittenBack) {
    QRTN_REQUIRE_TOOLS("sox");
    const std::string path = Path("plain.wav");
    // The section ends at 15 s, the first beat is 0.25 s and the offset 0.125 s; the cache must
    // later show the sum, 0.375 s, as its first beat.
    AddRow(path, kPlainBpm, "3B", false, R"([{"t":2,"s":0.000000,"e":15.000000}])", 0.25f, 0.125f);
    Tone("plain.wav");
    const std::vector<TrackCue> cues = {TrackCue{.time = 4.0, .hotSlot = 0, .name = "A"}};
    ASSERT_TRUE(UpdateCachedCues(path, cues)) << "a cache with cues but without analysis";

    const MixTrack t = BuildMixTrackFromFile(path, &db, false, nullptr);
    EXPECT_EQ(t.bpm, kPlainBpm);
    EXPECT_FALSE(t.userVerified);
    ASSERT_EQ(t.beatGrid.sections.size(), 1u);
    EXPECT_EQ(t.beatGrid.sections[0].type, kSectionDrop);
    EXPECT_NEAR(t.beatGrid.sections[0].endTime, kSeconds, 1e-3);
    EXPECT_EQ(t.cueMarkers, cues);

    std::vector<TrackSection> stored;
    // Read from the cache and not from t: the build itself must have stored what it took from the
    // row.
    ASSERT_TRUE(LoadSectionsOnly(path, stored));
    EXPECT_EQ(stored.size(), 1u);
    CachedAnalysis written;
    ASSERT_TRUE(LoadAnalysisOnly(path, written));
    EXPECT_EQ(written.bpm, kPlainBpm);
    EXPECT_EQ(written.key, "3B");
    EXPECT_EQ(written.firstBeatTime, 0.375f) << "the grid origin is first beat plus offset";
    EXPECT_EQ(written.beats.size(), t.beatGrid.beats.size());
}

// The cache is accepted but its sections are missing: they come from the library; with the
// cache's own sections the library is not consulted for them.
TEST_F(MixTrackLoadingTest, CacheSectionsWinAndMissingOnesComeFromTheLibrary) {
    QRTN_REQUIRE_TOOLS("sox");
    const std::string a = Path("a.wav"), b = Path("b.wav");
    // Both rows offer one section of type 3, a breakdown, over the full track; b's cache gets two
    // others, so type and count show which list was used.
    AddRow(a, kPlainBpm, "3B", false, R"([{"t":3,"s":0.000000,"e":20.000000}])");
    AddRow(b, kPlainBpm, "3B", false, R"([{"t":3,"s":0.000000,"e":20.000000}])");
    Tone("a.wav");
    Tone("b.wav");
    WriteCache(a, kCacheBpm, "", 0, false);
    WriteCache(b, kCacheBpm, "", 0, false);
    const std::vector<TrackSection> own = {test::MakeSection(kSectionIntro, 0.0f, 10.0f), test::MakeSection(kSectionDrop, 10.0f, 20.0f)};
    ASSERT_TRUE(UpdateCachedSections(b, own, SectionWriteSource::UserData));

    const MixTrack ta = BuildMixTrackFromFile(a, &db, false, nullptr);
    // Tempo from the cache and sections from the row in one track: taking the cache's analysis
    // does not rule the library out for what the cache lacks.
    EXPECT_EQ(ta.bpm, kCacheBpm);
    ASSERT_EQ(ta.beatGrid.sections.size(), 1u);
    EXPECT_EQ(ta.beatGrid.sections[0].type, kSectionBreakdown);
    std::vector<TrackSection> stored;
    EXPECT_TRUE(LoadSectionsOnly(a, stored));

    const MixTrack tb = BuildMixTrackFromFile(b, &db, false, nullptr);
    ASSERT_EQ(tb.beatGrid.sections.size(), 2u);
    EXPECT_EQ(tb.beatGrid.sections[1].type, kSectionDrop);

    // Without a library nothing is hydrated.
    Tone("c.wav");
    WriteCache(Path("c.wav"), kCacheBpm, "", 0, false);
    EXPECT_TRUE(BuildMixTrackFromFile(Path("c.wav"), nullptr, false, nullptr).beatGrid.sections.empty());
}

TEST_F(MixTrackLoadingTest, AcceptedTempoZeroIsAnalysedWithoutGrid) {
    QRTN_REQUIRE_TOOLS("sox");
    const std::string path = Tone("zero.wav");
    // The key and three beats are cached along with tempo 0, so the empty grid is due to the tempo
    // and not to absent beats.
    WriteCache(path, 0.0f, "", 0, false);
    const GenreProfile dnb = FindGenreProfile("dnb");
    // Tempo 0 lies outside any window; only the no-profile rule accepts it.
    MixTrack t = BuildMixTrackFromFile(path, &db, false, nullptr);
    EXPECT_TRUE(t.analyzed);
    EXPECT_EQ(t.analysisProgress, 1.0f);
    EXPECT_EQ(t.bpm, 0.0f);
    EXPECT_EQ(t.key, "8A");
    EXPECT_TRUE(t.beatGrid.beats.empty());
    EXPECT_EQ(t.beatGrid.bpm, 0.0f);
    t = BuildMixTrackFromFile(path, &db, false, &dnb);
    EXPECT_FALSE(t.analyzed);
    EXPECT_EQ(t.key, "...");

    // A damaged cache's tempo counts as none.
    for (const float damaged : {std::numeric_limits<float>::infinity(), 1e30f}) {
        const std::string file = Tone("damaged.wav");
        WriteCache(file, damaged, "", 0, false);
        t = BuildMixTrackFromFile(file, &db, false, nullptr);
        EXPECT_TRUE(t.analyzed);
        EXPECT_EQ(t.bpm, 0.0f);
        EXPECT_TRUE(t.beatGrid.beats.empty());
        EXPECT_TRUE(t.HasUsableNumbers());
    }

    // A tempo without cached beats leaves the grid empty too.
    const std::string beatless = Tone("beatless.wav");
    // The last false leaves the beats out. Cached beats thus decide whether a grid is built,
    // although the grid is then laid out afresh from the tempo.
    WriteCache(beatless, kCacheBpm, "", 0, false, false);
    t = BuildMixTrackFromFile(beatless, &db, false, nullptr);
    EXPECT_EQ(t.bpm, kCacheBpm);
    EXPECT_TRUE(t.beatGrid.beats.empty());
}

TEST_F(MixTrackLoadingTest, DropsAreDetectedOnlyWhenAsked) {
    QRTN_REQUIRE_TOOLS("sox");
    // A quiet tone, then loud noise: one sudden jump in energy.
    const std::string quiet = Path("quiet.wav"), loud = Path("loud.wav"), path = Path("drop.wav");
    ASSERT_TRUE(RunToolOk({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", quiet, "synth", "11", "sine", "440",
                           "vol", "0.02"}));
    ASSERT_TRUE(RunToolOk({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", loud, "synth", "11", "whitenoise",
                           "vol", "0.8"}));
    // sox joins its inputs in order, giving 22 s with the jump at 11 s.
    ASSERT_TRUE(RunToolOk({"sox", quiet, loud, path}));
    WriteCache(path, kCacheBpm, "", 0, false);
    EXPECT_TRUE(BuildMixTrackFromFile(path, nullptr, false, nullptr).beatGrid.drops.empty());
    const MixTrack t = BuildMixTrackFromFile(path, nullptr, true, nullptr);
    ASSERT_FALSE(t.beatGrid.drops.empty());
    // 240 / BPM is a bar of four beats, 1.38 s at 174 BPM, so the drop may lie up to two bars,
    // about 2.76 s, from the jump.
    EXPECT_NEAR(t.beatGrid.drops[0].time, 11.0f, 2 * 240.0f / kCacheBpm);
}

TEST_F(MixTrackLoadingTest, CachedCuesReplaceTheDefaults) {
    QRTN_REQUIRE_TOOLS("sox");
    const std::string path = Tone("cues.wav");
    WriteCache(path, kCacheBpm, "", 0, false);
    EXPECT_TRUE(BuildMixTrackFromFile(path, nullptr, false, nullptr).cueMarkers.empty());
    const std::vector<TrackCue> cues = {TrackCue{.time = 1.5, .hotSlot = 2, .name = "C", .color = 0x00FF00},
                                        TrackCue{.time = 9.0, .hotSlot = -1, .name = "1"}};
    ASSERT_TRUE(UpdateCachedCues(path, cues));
    EXPECT_EQ(BuildMixTrackFromFile(path, nullptr, false, nullptr).cueMarkers, cues);
    ASSERT_TRUE(UpdateCachedCues(path, {}));
    EXPECT_TRUE(BuildMixTrackFromFile(path, nullptr, false, nullptr).cueMarkers.empty());
}

TEST_F(MixTrackLoadingTest, NamesComeFromTheFileName) {
    QRTN_REQUIRE_TOOLS("sox", "lame");
    // The name splits at the first " - " and the rest, further dashes included, is the title. The
    // bare name below has a dash without spaces, which does not split.
    const MixTrack named = BuildMixTrackFromFile(Mp3("Some Artist - Long Title - Remix.mp3"), &db, false, nullptr);
    EXPECT_EQ(named.artist, "Some Artist");
    EXPECT_EQ(named.title, "Long Title - Remix");
    EXPECT_EQ(named.sampleRate, 44100);
    EXPECT_EQ(named.channels, 2);
    // A wider margin than for WAV, since MP3 stores whole frames and the encoder pads the ends.
    EXPECT_NEAR(named.duration, kSeconds, 0.05);
    const MixTrack bare = BuildMixTrackFromFile(Mp3("untitled-track.mp3"), &db, false, nullptr);
    EXPECT_EQ(bare.artist, "Unknown Artist");
    EXPECT_EQ(bare.title, "untitled-track");
}

// A Linux name may hold "\\": where the path names a file, the artist and title of the mix track
// and of the library row are read from the whole name; a Windows path still splits at "\\".
TEST_F(MixTrackLoadingTest, ABackslashInAFileNameIsPartOfTheArtist) {
    const std::string acdc = Path("AC\\DC - Back In Black.mp3");
    // The file must exist, because a path that names a file is read whole; the Windows path below
    // names none here, so its backslashes separate folders. The names need no audio, hence a
    // sparse file.
    test::WriteSparseFile(acdc, 5 * 1024 * 1024);
    const auto mixTrack = [&](const std::string& path) {
        const MixTrack t = BuildMixTrackFromFile(path, &db, false, nullptr);
        return t.artist + "|" + t.title;
    };
    const auto libraryRow = [](const std::string& path) {
        DbTrack t;
        t.filePath = path;
        t.FillArtistTitleFromFileName();
        return t.artist + "|" + t.title;
    };
    // A row another program wrote without names, named by the repairs of the next open.
    const auto backfilled = [&](const std::string& path) {
        const std::string file = Path("names.db");
        std::filesystem::remove(file);
        {
            // Opening once creates the tables; the block ends before the script runs, so this
            // MediaDb is gone by then.
            MediaDb fresh;
            EXPECT_TRUE(fresh.Open(file));
        }
        std::string quoted;
        for (const char c : path) quoted += c == '\'' ? std::string("''") : std::string(1, c);
        EXPECT_TRUE(test::RunSqliteScript(file, "INSERT INTO tracks (filePath, duration) VALUES ('" + quoted + "', 200);"));
        // Without this, repairs already made on an earlier open could count as done, and the row
        // just inserted would stay unnamed.
        ForgetLibraryRepairs();
        MediaDb reopened;
        EXPECT_TRUE(reopened.Open(file));
        std::string names = test::SqliteQuery(file, "SELECT artist || '|' || title FROM tracks;");
        if (!names.empty() && names.back() == '\n') names.pop_back();
        return names;
    };
    // The library's list of a stored chain's tracks.
    const auto chainEntry = [](const std::string& path) {
        std::string escaped;
        // JSON needs a backslash written twice. Left single, the one before D would form an
        // invalid escape, and the case would test the parser and not the names.
        for (const char c : path) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
        const std::vector<ChainIO::ChainTrackEntry> list =
            ChainIO::ReadChainTrackList("{\"tracks\":[{\"filepath\":\"" + escaped + "\"}]}");
        return list.size() == 1 ? list[0].artist + "|" + list[0].title : std::string("no entry");
    };
    const struct {
        const char* what;
        std::function<std::string(const std::string&)> names;
    } readers[] = {
        {"mix track", mixTrack}, {"library row", libraryRow}, {"library repair", backfilled}, {"chain entry", chainEntry}};
    // One expectation for four readers: a track must not be called one thing in the mix and
    // another in the library or a chain.
    for (const auto& reader : readers) {
        EXPECT_EQ(reader.names(acdc), "AC\\DC|Back In Black") << reader.what;
        EXPECT_EQ(reader.names("C:\\Music\\AC - Title.mp3"), "AC|Title") << reader.what;
    }
}

// Files without audio keep their path and names, never a plausible length or tempo, even when
// the library knows the path.
TEST_F(MixTrackLoadingTest, FilesWithoutAudio) {
    QRTN_REQUIRE_TOOLS("sox", "lame");
    // The rows are verified and hold a tempo, the strongest source a library has, yet a file
    // without audio must take nothing from them.
    for (const char* name : {"A - Missing.flac", "A - Truncated.mp3", "A - Noise.mp3", "A - Empty.wav"})
        AddRow(Path(name), kPlainBpm, "3B", true);
    const std::string mp3 = Mp3("full.mp3");
    std::string truncated = test::ReadFileBytes(mp3);
    // At 128 kbit/s and 44.1 kHz an MP3 frame takes about 418 bytes (144 * 128000 / 44100), so 300
    // bytes hold no whole frame.
    truncated.resize(300);
    test::WriteFileBytes(Path("A - Truncated.mp3"), truncated);
    // Cutting off the 44-byte WAV header leaves bare samples under an .mp3 name, so no header
    // tells the format.
    test::WriteFileBytes(Path("A - Noise.mp3"), std::string(test::Pcm16WavBytes(test::NoiseS16(20000, 2, 7), 44100, 2)).substr(44));
    test::WritePcm16Wav(Path("A - Empty.wav"), {}, 48000, 1);
    for (const char* name : {"A - Missing.flac", "A - Truncated.mp3", "A - Noise.mp3", "A - Empty.wav"}) {
        SCOPED_TRACE(name);
        const std::string path = Path(name);
        const MixTrack t = BuildMixTrackFromFile(path, &db, false, nullptr);
        EXPECT_EQ(t.filepath, path);
        EXPECT_EQ(t.artist, "A");
        // "A - " is four characters and the dot of "A - Missing.flac" is at 11, so seven
        // characters from 4 give "Missing".
        EXPECT_EQ(t.title, std::string(name).substr(4, std::string(name).rfind('.') - 4));
        EXPECT_EQ(t.duration, 0.0f);
        EXPECT_EQ(t.bpm, 0.0f);
        EXPECT_FALSE(t.analyzed);
        EXPECT_FALSE(t.userVerified);
        EXPECT_TRUE(t.beatGrid.beats.empty());
    }
    // The empty WAV is readable: its format is kept.
    const MixTrack empty = BuildMixTrackFromFile(Path("A - Empty.wav"), &db, false, nullptr);
    EXPECT_EQ(empty.sampleRate, 48000);
    EXPECT_EQ(empty.channels, 1);
    const MixTrack missing = BuildMixTrackFromFile(Path("A - Missing.flac"), &db, false, nullptr);
    EXPECT_EQ(missing.sampleRate, 44100) << "no rate of 0 reaches the track";
    EXPECT_EQ(missing.channels, 2);
}

// Encoders writing to a pipe cannot seek back to put the length into the header.
TEST_F(MixTrackLoadingTest, StreamedFilesGetTheirRealDuration) {
    QRTN_REQUIRE_TOOLS("sox", "flac");
    const std::string source = Tone("source.wav", 7.5f);
    ASSERT_TRUE(RunToolOk({"sox", source, "-t", "raw", Path("source.raw")}));
    // Headerless samples arrive on standard input, so flac must be told rate, width, channels and
    // byte order, and cannot know the length in advance. Its output goes through a pipe, which
    // rules out a later return to the header.
    ASSERT_EQ(platform::RunProcess({"flac", "-s", "--force-raw-format", "--endian=little", "--sign=signed",
                                    "--channels=2", "--bps=16", "--sample-rate=44100", "-", "-c"},
                                   Path("source.raw"), Path("piped.flac"), platform::kStdoutThroughPipe),
              0);
    ASSERT_EQ(platform::RunProcess({"sox", source, "-t", "wav", "-"}, {}, Path("piped.wav"),
                                   platform::kStdoutThroughPipe),
              0);
    for (const char* name : {"piped.flac", "piped.wav"}) {
        SCOPED_TRACE(name);
        const MixTrack t = BuildMixTrackFromFile(Path(name), &db, false, nullptr);
        // An unknown length must not show up as 0 or as some huge placeholder; the margin of 0.1
        // ms is about four samples at 44.1 kHz.
        EXPECT_NEAR(t.duration, 7.5f, 1e-4);
    }
}

// The build cache keeps a build only for files older than its settling time.
void WaitUntilSettled() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }

TEST_F(MixTrackLoadingTest, BuildCacheAnswersAgainOnlyWhileNothingReadChanged) {
    QRTN_REQUIRE_TOOLS("sox");
    const std::string rowPath = Path("row.wav");
    AddRow(rowPath, kVerifiedBpm, "5A", true);
    Tone("row.wav");
    const std::string cachePath = Tone("cached.wav");
    WriteCache(cachePath, kCacheBpm, "house", 1, false);
    // Row, audio and cache are in place before the wait, since a build of files changed just now
    // would not be kept and the count of reads below could be 2.
    WaitUntilSettled();
    const GenreProfile house = FindGenreProfile("house");
    const GenreProfile dnb = FindGenreProfile("dnb");
    MixTrackBuildCache built;
    test::LogCapture log;
    const auto reads = [&log] { return test::CountOf(log.Text(), "AudioCache: loaded analysis"); };

    EXPECT_EQ(built.Build(cachePath, &db, false, &house).bpm, kCacheBpm);
    EXPECT_EQ(built.Build(cachePath, &db, false, &house).bpm, kCacheBpm);
    EXPECT_EQ(reads(), 1) << "an unchanged cache is not read again";
    // Under another profile the house analysis is not taken, and no row stands in for it.
    EXPECT_EQ(built.Build(cachePath, &db, false, &dnb).bpm, 0.0f);
    WriteCache(cachePath, 175.0f, "house", 1, false);
    EXPECT_EQ(built.Build(cachePath, &db, false, &house).bpm, 175.0f);

    EXPECT_EQ(built.Build(rowPath, &db, false, nullptr).bpm, kVerifiedBpm);
    const std::int64_t id = db.GetTrackByPath(rowPath).id;
    // A second connection to the same file changes the row behind db's back, so watching db's own
    // writes would not be enough.
    MediaDb other;
    ASSERT_TRUE(other.Open(home.Root() + "/library.db"));
    ASSERT_TRUE(other.UpdateVerifiedGrid(id, 168.0f, "5A", true, 0.0f, 0.25f, ""));
    EXPECT_EQ(built.Build(rowPath, &db, false, nullptr).bpm, 168.0f) << "written by another connection";
    ASSERT_TRUE(db.UpdateVerifiedGrid(id, 166.0f, "5A", true, 0.0f, 0.25f, ""));
    EXPECT_EQ(built.Build(rowPath, &db, false, nullptr).bpm, 166.0f) << "written by this connection";
    // A cache file appearing under one of the names is read.
    WriteCache(rowPath, kCacheBpm, "", 0, false);
    // The earlier answer also rested on there being no cache for the path. Once one appears it
    // outranks even the verified row, so 174 replaces 166.
    EXPECT_EQ(built.Build(rowPath, &db, false, nullptr).bpm, kCacheBpm);
}

TEST_F(MixTrackLoadingTest, BuildCacheStillHandsTheFileToTheDecodedMapOnAnswersWithADropScan) {
    QRTN_REQUIRE_TOOLS("sox");
    const std::string path = Tone("scan.wav", 22.0f);
    WriteCache(path, kCacheBpm, "", 0, false);
    WaitUntilSettled();
    // Quiet, then loud noise from 11 s on: one sudden jump in energy.
    auto audio = std::make_shared<AudioCache>();
    audio->sampleRate = 44100;
    audio->channels = 2;
    audio->loaded = true;
    std::uint32_t noise = 1;
    for (int i = 0; i < 22 * 44100; ++i) {
        // A linear congruential generator: unsigned arithmetic wraps at 2^32, and the sequence is
        // the same on each run. The upper 24 bits divided by 2^24 lie between 0 and 1; doubled,
        // less 1 and times 0.8 they give noise between -0.8 and 0.8.
        noise = noise * 1664525u + 1013904223u;
        const float loud = (static_cast<float>(noise >> 8) / 16777216.0f * 2.0f - 1.0f) * 0.8f;
        const float v = i >= 11 * 44100 ? loud : 0.02f * std::sin(2.0f * 3.14159265f * 440.0f * i / 44100.0f);
        audio->samples.insert(audio->samples.end(), {v, v});
    }
    const std::shared_ptr<const AudioCache> held = std::move(audio);
    int fetches = 0;
    const DecodedAudioFetch fetch = [&](const std::string&) {
        ++fetches;
        return held;
    };
    MixTrackBuildCache built;
    const MixTrack first = built.Build(path, nullptr, true, nullptr, fetch);
    ASSERT_FALSE(first.beatGrid.drops.empty());
    // The files have settled, so these two may be answered from memory. The drops must come out
    // the same and the fetch must still be called, which makes three with the first build.
    for (int k = 0; k < 2; ++k) {
        const MixTrack again = built.Build(path, nullptr, true, nullptr, fetch);
        ASSERT_EQ(again.beatGrid.drops.size(), first.beatGrid.drops.size());
        EXPECT_EQ(again.beatGrid.drops[0].time, first.beatGrid.drops[0].time);
    }
    EXPECT_EQ(fetches, 3) << "every build with a drop scan asks for the decoded audio, as the plain build does";
    // Without a drop scan the drops of the remembered builds must not leak into the answer, and no
    // audio is asked for.
    EXPECT_TRUE(built.Build(path, nullptr, false, nullptr, fetch).beatGrid.drops.empty());
    EXPECT_EQ(fetches, 3);
}

}  // namespace
}  // namespace qrtn
