/*
 * Tests the bridge between audio files, library rows and analysis caches: which files are
 * admitted, how a row becomes a job, and how analysis results and edited grids are stored. The
 * tests call the functions with a database in a temporary home and then read the file back with a
 * separate SQLite tool, so they judge what was stored. Audio files are mostly sparse WAVs with a
 * valid header, which gives them a realistic size and duration at little cost. A rule runs through
 * the groups: unusable input such as a NaN tempo, an empty path or a null database changes
 * nothing.
 */
#include "project/AnalysisLibrary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "audio/files/AudioFileInfo.h"
#include "audio/files/PeakFileLoad.h"
#include "library/MediaDb.h"
#include "model/MixTrack.h"
#include "platform/Launcher.h"
#include "project/SectionsJson.h"
#include "support/AudioFixtures.h"
#include "support/GermanLocale.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/SqliteTool.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

// NaN compares false with everything, so a plain "bpm <= 0" test lets it through; infinity passes
// such a test too. Both are used below wherever a number must be rejected.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Gives each test an empty library and a music folder inside a temporary home. The paths are built
// from home, which belongs to the base class and therefore exists before these members are
// initialised.
class AnalysisLibraryTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        std::filesystem::create_directories(music);
        ASSERT_TRUE(db.Open(dbPath));
    }
    // Reads the database by its path and not through db, so a check sees stored rows. Columns come
    // back separated by "|" and rows end with a line break; no match gives an empty string. Paths
    // are pasted into the SQL as they are, so a file name used in these tests must not contain a
    // single quote.
    std::string Query(const std::string& sql) { return test::SqliteQuery(dbPath, sql); }
    void Sql(const std::string& sql) { ASSERT_TRUE(test::RunSqliteScript(dbPath, sql)); }

    // A 16-bit PCM WAV that says it lasts frames / rate seconds; the samples are a hole in the
    // file, since only the header is ever read here.
    std::string Wav(const std::string& name, uint32_t frames, int rate, int channels = 2) {
        const std::string path = music + "/" + name;
        std::string header = test::Pcm16WavBytes({}, rate, channels);
        // Two bytes per sample and channel: 120 s of stereo at 48000 Hz is 5,760,000 frames and
        // 23,040,000 bytes. The product is 32 bits wide, as the WAV size fields are, so a test
        // file has to stay under 4 GiB.
        const uint32_t data = frames * static_cast<uint32_t>(channels) * 2;
        // The header was made for no samples, so both of its size fields are patched: offset 4
        // holds the size of what follows it, 36 header bytes plus the data, and offset 40 the data
        // alone.
        test::PutU32(header, 4, 36 + data);
        test::PutU32(header, 40, data);
        // The file really has the length its header claims, which matters because admission also
        // looks at the file size.
        test::WriteSparseFile(path, 44LL + data, header);
        return path;
    }

    std::string dbPath = home.Root() + "/library.db";
    std::string music = home.Root() + "/music";
    MediaDb db{MediaDbBusyWaits{300, 300}};
};

// ---- admission ----

TEST_F(AnalysisLibraryTest, AdmitsNewFilesUnderTheLibraryRules) {
    test::GermanLocale german(home.Root());  // the log's numbers keep their '.'
    test::LogCapture log;
    struct Case {
        std::string what;
        std::string path;
        bool admitted;
        std::string row;   // artist|title|duration|sampleRate|source of the new row
        std::string line;  // the WARN line of a refusal
    };
    // The header says 120 s at 48000 Hz while the index says 200.5 s. The expected row has 200.5
    // and 44100, which shows that the index won and the header was not read.
    const std::string indexed = Wav("indexed.wav", 120 * 48000, 48000);
    Sql("INSERT INTO file_index (filePath, fileName, folder, fileSize, duration) VALUES ('" + indexed +
        "', 'indexed.wav', '" + music + "', 1, 200.5);");
    // 17 MiB is large enough to pass the size window for a WAV, so only the unreadable duration is
    // being tested.
    const std::string junk = music + "/Junk - Header.wav";
    test::WriteSparseFile(junk, 17 << 20, "NOT A RIFF HEADER");
    // The duration limits are inclusive at 90 s, and 4315200 frames at 48000 Hz are 89.9 s, just
    // under. The file tiny.wav lasts one second and would fail the duration rule as well; its
    // expected line shows that the size is checked first. An artist comes from the part of the
    // name before " - ", and without that separator it is "Unknown Artist".
    const std::vector<Case> cases = {
        {"readable file", Wav("Artist - Tune.wav", 120 * 48000, 48000), true, "Artist|Tune|120.0|48000|local", ""},
        {"89.9 s", Wav("short.wav", 4315200, 48000), false, "",
         "Library analyze: rejected " + music + "/short.wav (duration 89.900002s outside 90-600)"},
        {"just too long", Wav("long.wav", 600 * 44100 + 22050, 44100), false, "",
         "Library analyze: rejected " + music + "/long.wav (duration 600.500000s outside 90-600)"},
        {"exactly 90 s", Wav("ninety.wav", 90 * 48000, 48000), true, "Unknown Artist|ninety|90.0|48000|local", ""},
        {"duration unreadable: not known, admitted", junk, true, "Junk|Header|0.0|0|local", ""},
        {"file index knows it: not opened", indexed, true, "Unknown Artist|indexed|200.5|44100|local", ""},
        {"name not valid UTF-8", Wav("Art\xff - T\xe9.wav", 100 * 48000, 48000), true,
         "Art\xff|T\xe9|100.0|48000|local", ""},
        {"too small for its format", Wav("tiny.wav", 44100, 44100), false, "",
         "Library analyze: rejected " + music + "/tiny.wav (file size outside format window)"},
        {"the library refuses it", Wav("notes.txt", 120 * 48000, 48000), false, "",
         "Library analyze: failed to add to DB: " + music + "/notes.txt"},
    };
    for (const Case& c : cases) {
        const DbTrack row = AdmitFileForAnalysis(&db, c.path);
        EXPECT_EQ(row.id > 0, c.admitted) << c.what;
        // A refused file must leave no row at all, which the query shows as an empty string.
        EXPECT_EQ(Query("SELECT artist, title, duration, sampleRate, source FROM tracks WHERE filePath = '" +
                        c.path + "';"),
                  c.row.empty() ? "" : c.row + "\n")
            << c.what;
        if (c.admitted) {
            EXPECT_EQ(row.filePath, c.path) << c.what;
            EXPECT_EQ(std::to_string(row.id) + "\n",
                      Query("SELECT id FROM tracks WHERE filePath = '" + c.path + "';"))
                << c.what << ": the row as stored";
        } else {
            EXPECT_TRUE(log.Contains(c.line)) << c.what << "\n" << log.Text();
        }
    }
    // Five of the nine cases are admitted. The second pass below must find those rows again
    // without adding more.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM tracks;"), "5\n");
    // Asked again, each admitted file gives its row back.
    for (const Case& c : cases) {
        if (c.admitted) {
            EXPECT_EQ(AdmitFileForAnalysis(&db, c.path).filePath, c.path) << c.what;
        }
    }
    EXPECT_EQ(Query("SELECT COUNT(*) FROM tracks;"), "5\n");
}

TEST_F(AnalysisLibraryTest, AFileAlreadyInTheLibraryIsReturnedUnchanged) {
    test::LogCapture log;
    const std::string known = music + "/Set.wav";  // no file needed: the row is enough
    // Both the 45 s duration and the missing file would stop a new entry. The row is found first,
    // so neither is looked at and the stored values come back as they are.
    Sql("INSERT INTO tracks (filePath, duration, sampleRate, bpm, key) VALUES ('" + known +
        "', 45, 22050, 174, '8A');");
    const DbTrack row = AdmitFileForAnalysis(&db, known);
    EXPECT_EQ(row.id, 1);
    EXPECT_EQ(row.duration, 45.0) << "the duration rule is for new files only";
    EXPECT_EQ(row.sampleRate, 22050);
    EXPECT_EQ(row.key, "8A");

    // Letter case makes another file.
    const std::string other = Wav("set.wav", 100 * 44100, 44100);
    // The name differs from the stored one only in its first letter, yet it gets id 2 and a row of
    // its own.
    EXPECT_EQ(AdmitFileForAnalysis(&db, other).id, 2);
    EXPECT_EQ(Query("SELECT id, duration FROM tracks ORDER BY id;"), "1|45.0\n2|100.0\n");
    EXPECT_FALSE(log.Contains("Library analyze"));

    // Without a database or a path the answer is an empty row; id 0 is how a caller recognises a
    // refusal.
    EXPECT_EQ(AdmitFileForAnalysis(nullptr, other).id, 0);
    EXPECT_EQ(AdmitFileForAnalysis(&db, "").id, 0);
}

// A FLAC written to a pipe has no total in its header. Whether its length is measured or
// reported as 0 (not known), such a file of 90 s or more is admitted with what the reader says.
TEST_F(AnalysisLibraryTest, FlacWithoutTotalIsAdmitted) {
    QRTN_REQUIRE_TOOLS("sox", "flac");
    const std::string raw = home.Root() + "/noise.raw";
    const std::string flac = music + "/piped.flac";
    // White noise hardly compresses, so 95 s of it, about 16.8 MB raw, still makes a FLAC above
    // the 8 MiB asserted below. A plain tone would shrink far under that.
    ASSERT_TRUE(test::RunToolOk({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed-integer", "-t",
                                 "raw", raw, "synth", "95", "whitenoise", "vol", "0.8"}));
    // The output goes through a pipe, where the encoder cannot seek back to fill in the number of
    // samples once it knows it.
    ASSERT_EQ(platform::RunProcess({"flac", "-s", "--force-raw-format", "--endian=little", "--sign=signed",
                                    "--channels=2", "--bps=16", "--sample-rate=44100", "-", "-c"},
                                   raw, flac, platform::kStdoutThroughPipe),
              0);
    ASSERT_GE(std::filesystem::file_size(flac), 8u << 20) << "inside the FLAC size window";
    int32_t rate = 0;
    int32_t channels = 0;
    // Asks the reader directly, so that the test accepts either answer and only requires the
    // stored row to agree with it.
    const float reported = QueryAudioFileInfo(flac, rate, channels);
    const DbTrack row = AdmitFileForAnalysis(&db, flac);
    ASSERT_GT(row.id, 0);
    EXPECT_EQ(static_cast<float>(row.duration), reported);
    // A length that is not known comes with a sample rate of 0, as for the unreadable WAV above.
    EXPECT_EQ(row.sampleRate, reported > 0.0f ? 44100 : 0);
}

// ---- the job made from a row ----

TEST_F(AnalysisLibraryTest, JobFromALibraryRow) {
    DbTrack row;
    row.id = 42;
    // The file lasts 2 s at 44100 Hz while the row says 200.25 s at 48000 Hz. The job must carry
    // the row's numbers, so a job that took them from the header would fail here.
    row.filePath = Wav("job.wav", 2 * 44100, 44100);
    row.duration = 200.25;
    row.sampleRate = 48000;
    row.genre = "Neurofunk";
    const GenreProfile profile = FindGenreProfile("dnb");

    struct ModeCase {
        AnalysisMode mode;
        bool bpm, key, sections;
    };
    // The mode selects the steps for tempo, key and sections. Loudness runs in each of the five
    // modes, so LoudnessOnly is simply the one with the other three switched off.
    for (const ModeCase& c : {ModeCase{AnalysisMode::Full, true, true, true},
                              ModeCase{AnalysisMode::BpmGrid, true, false, false},
                              ModeCase{AnalysisMode::KeyOnly, false, true, false},
                              ModeCase{AnalysisMode::SectionsOnly, false, false, true},
                              ModeCase{AnalysisMode::LoudnessOnly, false, false, false}}) {
        // The reanalyze flag decides the request kind, the origin and whether a verified track may
        // be overridden; it has no influence on the steps.
        for (const bool reanalyze : {false, true}) {
            const AnalysisJob job = MakeAnalysisJob(row, reanalyze, profile, c.mode);
            const auto mode = static_cast<int>(c.mode);
            EXPECT_EQ(job.mode, c.mode);
            EXPECT_EQ(job.runBpm, c.bpm) << mode;
            EXPECT_EQ(job.runKey, c.key) << mode;
            EXPECT_EQ(job.runSections, c.sections) << mode;
            EXPECT_TRUE(job.runLoudness) << mode;
            EXPECT_EQ(job.requestKind, reanalyze ? RequestKind::LibraryReanalyze : RequestKind::LibraryAnalyze);
            EXPECT_EQ(job.origin, reanalyze ? JobOrigin::Reanalysis : JobOrigin::Normal);
            EXPECT_EQ(job.overrideVerified, reanalyze);
            EXPECT_FALSE(job.markVerified);
            EXPECT_FALSE(job.verified);
        }
    }
    const AnalysisJob job = MakeAnalysisJob(row, false, profile, AnalysisMode::Full);
    EXPECT_EQ(job.path, row.filePath);
    EXPECT_EQ(job.duration, 200.25f);
    EXPECT_EQ(job.sampleRate, 48000);
    EXPECT_EQ(job.channels, 2);
    EXPECT_EQ(job.genreTag, "Neurofunk");
    EXPECT_EQ(job.libraryTrackId, 42);
    EXPECT_EQ(job.profile.id, profile.id);
    // A job made from a library row belongs to no track of the mix, which the id 0 expresses.
    EXPECT_EQ(job.mixTrackId, 0);

    // A rate that is zero or negative is replaced by 44100, so the job has a usable value.
    for (const int32_t rate : {0, -1}) {
        row.sampleRate = rate;
        EXPECT_EQ(MakeAnalysisJob(row, false, profile, AnalysisMode::Full).sampleRate, 44100) << rate;
    }
    // 1e300 is finite as a double but far beyond the range of float, about 3.4e38, so checking the
    // row's value for being finite is not enough. The job's duration must be finite and not
    // negative for each of these.
    for (const double duration : {-1.0, double(kNan), double(kInf), 1e300}) {
        row.duration = duration;
        const float got = MakeAnalysisJob(row, false, profile, AnalysisMode::Full).duration;
        EXPECT_TRUE(std::isfinite(got) && got >= 0.0f) << duration;
    }

    // Verified by the row, or by the mark in the track's analysis cache.
    row.userVerified = true;
    EXPECT_TRUE(MakeAnalysisJob(row, false, profile, AnalysisMode::Full).verified);
    // Cleared again so that the cache alone decides the next two checks. The two cache writes
    // differ only in their last argument, the verified mark.
    row.userVerified = false;
    const std::vector<float> beats = {0.5f, 0.845f};
    WriteTrackAnalysisCache(row.filePath, 174.0f, "8A", beats, false, false, 0.5f, {}, false);
    EXPECT_FALSE(MakeAnalysisJob(row, false, profile, AnalysisMode::Full).verified);
    WriteTrackAnalysisCache(row.filePath, 174.0f, "8A", beats, false, false, 0.5f, {}, true);
    EXPECT_TRUE(MakeAnalysisJob(row, false, profile, AnalysisMode::Full).verified);
}

// ---- the verified analysis stored in the library ----

TEST_F(AnalysisLibraryTest, VerifiedAnalysisFromTheLibrary) {
    // The first row is complete. The second lacks a tempo and the third the verified mark, either
    // of which rules a row out. The fourth lacks a key and sections, which does not.
    Sql("INSERT INTO tracks (filePath, bpm, key, userVerified, gridOffset, firstBeatTime, sectionsJson) VALUES"
        " ('/m/verified.wav', 172.5, '9A', 1, 0.25, 0.5, '[{\"t\":2,\"s\":10.000000,\"e\":20.250000}]'),"
        " ('/m/no tempo.wav', 0, '9A', 1, 0, 0, ''),"
        " ('/m/not verified.wav', 174, '8A', 0, 0, 0, ''),"
        " ('/m/no sections.wav', 170, '', 1, 0, 0, '');");
    const VerifiedAnalysis v = LoadVerifiedAnalysisFromDb(&db, "/m/verified.wav");
    EXPECT_TRUE(v.found);
    EXPECT_EQ(v.bpm, 172.5f);
    EXPECT_EQ(v.key, "9A");
    EXPECT_EQ(v.gridOffset, 0.25f);
    EXPECT_EQ(v.firstBeatTime, 0.5f);
    // The stored text is handed on unchanged next to the sections parsed from it, so both forms
    // are checked.
    EXPECT_EQ(v.sectionsJson, R"([{"t":2,"s":10.000000,"e":20.250000}])");
    EXPECT_EQ(v.sections, std::vector<TrackSection>{test::MakeSection(kSectionDrop, 10.0f, 20.25f)});

    const VerifiedAnalysis bare = LoadVerifiedAnalysisFromDb(&db, "/m/no sections.wav");
    EXPECT_TRUE(bare.found);
    EXPECT_TRUE(bare.sections.empty());

    // The last three are an unknown path, a known path in other letter case and an empty one.
    for (const char* path : {"/m/no tempo.wav", "/m/not verified.wav", "/m/unknown.wav", "/M/verified.wav", ""}) {
        const VerifiedAnalysis none = LoadVerifiedAnalysisFromDb(&db, path);
        EXPECT_FALSE(none.found) << path;
        // A miss must not leak parts of the row: "/m/no tempo.wav" has the key 9A stored, yet the
        // result stays empty.
        EXPECT_EQ(none.bpm, 0.0f) << path;
        EXPECT_TRUE(none.key.empty() && none.sections.empty()) << path;
    }
    EXPECT_FALSE(LoadVerifiedAnalysisFromDb(nullptr, "/m/verified.wav").found);
}

// ---- explicit cache writes ----

TEST_F(AnalysisLibraryTest, CacheWritesOfAnalysisAndSections) {
    const std::string audio = Wav("cached.wav", 3 * 44100, 44100);
    // One NaN beat between good ones, and below it one section with a NaN start. Such entries are
    // dropped one by one and the rest is stored in order.
    const std::vector<float> beats = {0.5f, kNan, 0.845f, 1.19f};
    const std::vector<TrackSection> sections = {test::MakeSection(kSectionIntro, 0.0f, 1.0f), test::MakeSection(2, kNan, 2.0f),
                                                test::MakeSection(kSectionDrop, 1.0f, 3.0f)};
    // Nothing is written for an empty path or a tempo or first beat that is not usable.
    for (const float bpm : {0.0f, -174.0f, kNan, kInf})
        WriteTrackAnalysisCache(audio, bpm, "8A", beats, false, false, 0.5f, sections, true);
    // Here the tempo is good and only the first beat is unusable, which is enough to refuse the
    // whole write.
    WriteTrackAnalysisCache(audio, 174.0f, "8A", beats, false, false, kNan, sections, true);
    WriteTrackAnalysisCache("", 174.0f, "8A", beats, false, false, 0.5f, sections, true);
    CachedAnalysis analysis;
    std::vector<TrackSection> stored;
    // Neither part may exist after the refused writes, so the later loads can only find what the
    // valid write stored.
    EXPECT_FALSE(LoadAnalysisOnly(audio, analysis));
    EXPECT_FALSE(LoadSectionsOnly(audio, stored));

    // The two flags after the beats are the uncertain and the locked mark of the tempo; the last
    // argument is the verified mark.
    WriteTrackAnalysisCache(audio, 174.0f, "8A", beats, true, true, 0.5f, sections, true);
    ASSERT_TRUE(LoadAnalysisOnly(audio, analysis));
    EXPECT_EQ(analysis.bpm, 174.0f);
    EXPECT_EQ(analysis.key, "8A");
    EXPECT_EQ(analysis.beats, (std::vector<float>{0.5f, 0.845f, 1.19f}));
    EXPECT_TRUE(analysis.bpmUncertain);
    EXPECT_TRUE(analysis.bpmLocked);
    EXPECT_TRUE(analysis.userVerified);
    EXPECT_EQ(analysis.firstBeatTime, 0.5f);
    EXPECT_EQ(analysis.genreProfileVersion, 0) << "no automatic-analysis mark";
    ASSERT_TRUE(LoadSectionsOnly(audio, stored));
    EXPECT_EQ(stored, (std::vector<TrackSection>{sections[0], sections[2]}));

    // The track is verified now; the user's own sections still replace the stored ones.
    const std::vector<TrackSection> edited = {test::MakeSection(kSectionBreakdown, 0.0f, 2.5f)};
    // The cache already carries the verified mark from the write before. This function stores
    // explicit decisions, so that mark does not protect the old sections, tempo or key.
    WriteTrackAnalysisCache(audio, 175.0f, "9A", beats, false, false, 0.25f, edited, true);
    ASSERT_TRUE(LoadSectionsOnly(audio, stored));
    EXPECT_EQ(stored, edited);
    ASSERT_TRUE(LoadAnalysisOnly(audio, analysis));
    EXPECT_EQ(analysis.bpm, 175.0f);
    EXPECT_EQ(analysis.key, "9A");

    // Without sections only the analysis is written; the stored sections stay.
    WriteTrackAnalysisCache(audio, 176.0f, "9A", beats, false, false, 0.25f, {}, true);
    ASSERT_TRUE(LoadSectionsOnly(audio, stored));
    EXPECT_EQ(stored, edited);
}

// ---- saving an edited grid ----

MixTrack EditedTrack(const std::string& path, float bpm, const std::string& key) {
    // Builds a track as the grid editor would leave it, verified and with one section. The offsets
    // 0.125 and 0.375 and the end 20.25 are exact in binary, so the text that comes out of the
    // database can be compared literally.
    MixTrack t;
    t.filepath = path;
    t.bpm = bpm;
    t.key = key;
    t.userVerified = true;
    t.beatGrid.bpm = bpm;
    t.beatGrid.gridOffset = 0.125f;
    t.beatGrid.firstBeatTime = 0.375f;
    t.beatGrid.sections.mutate().push_back(test::MakeSection(kSectionDrop, 10.0f, 20.25f));
    return t;
}

TEST_F(AnalysisLibraryTest, SavingATrackThatIsNotInTheLibraryAddsIt) {
    const std::string path = Wav("Artist - Title.wav", 150 * 44100, 44100);
    SaveTrackGridToLibrary(&db, EditedTrack(path, 174.0f, "8A"));
    // Reads the whole table without a filter, so a second row would fail the comparison too.
    // Artist and title come from the file name and 150.0 from the header, since the edited track
    // supplies none of them.
    EXPECT_EQ(Query("SELECT filePath, artist, title, source, duration, bpm, key, hasQrtnpk, userVerified,"
                    " gridOffset, firstBeatTime, sectionsJson FROM tracks;"),
              path + "|Artist|Title|local|150.0|174.0|8A|1|1|0.125|0.375|" +
                  R"([{"t":2,"s":10.000000,"e":20.250000}])" + "\n");

    // A file outside its format's size window is not added, and nothing fails loudly.
    const std::string tiny = Wav("Tiny - One.wav", 10 * 44100, 44100);
    // Ten seconds of stereo are about 1.8 MB, too small for a WAV in the library. The call simply
    // returns and the count stays at one.
    SaveTrackGridToLibrary(&db, EditedTrack(tiny, 174.0f, "8A"));
    EXPECT_EQ(Query("SELECT COUNT(*) FROM tracks;"), "1\n");
}

TEST_F(AnalysisLibraryTest, AnUnknownKeyKeepsTheStoredOne) {
    Sql("INSERT INTO tracks (filePath, bpm, key) VALUES ('/m/a.wav', 170, '8A'), ('/m/b.wav', 170, '');");
    struct Case {
        const char* path;
        const char* key;
        const char* stored;
    };
    // The cases build on each other: the first two leave 8A in place, and only then does the third
    // replace it with 9B. Both "..." and an empty key count as unknown. With no stored key to
    // protect, "..." itself is written. The tempo changes to 172 in each case.
    for (const Case& c : {Case{"/m/a.wav", "...", "8A"}, Case{"/m/a.wav", "", "8A"}, Case{"/m/a.wav", "9B", "9B"},
                          Case{"/m/b.wav", "...", "..."}}) {
        SaveTrackGridToLibrary(&db, EditedTrack(c.path, 172.0f, c.key));
        EXPECT_EQ(Query(std::string("SELECT key, bpm FROM tracks WHERE filePath = '") + c.path + "';"),
                  std::string(c.stored) + "|172.0\n")
            << c.path << " " << c.key;
    }

    // The same when the tempo alone is stored on an existing row.
    Sql("UPDATE tracks SET key = '5A' WHERE filePath = '/m/a.wav';");
    // The tempo is updated and the row marked as having a cache, while the unknown key leaves 5A
    // alone.
    EnsureLibraryTrackWithBpmKey(&db, "/m/a.wav", 171.0f, "...");
    EXPECT_EQ(Query("SELECT key, bpm, hasQrtnpk FROM tracks WHERE filePath = '/m/a.wav';"), "5A|171.0|1\n");
    // A tempo of 0 stops the whole update: the key 1A is known and usable, but it is not stored
    // either.
    EnsureLibraryTrackWithBpmKey(&db, "/m/a.wav", 0.0f, "1A");
    EXPECT_EQ(Query("SELECT key, bpm FROM tracks WHERE filePath = '/m/a.wav';"), "5A|171.0\n");
}

TEST_F(AnalysisLibraryTest, ATrackWithoutAUsableTempoIsNeverSaved) {
    // Long and large enough to be admitted, so its absence at the end is due to the bad numbers
    // and not to the file. The second path already has a row, which covers updating as well as
    // adding.
    const std::string fresh = Wav("Fresh - Track.wav", 150 * 44100, 44100);
    Sql("INSERT INTO tracks (filePath, bpm, key) VALUES ('/m/kept.wav', 170, '8A');");
    const std::string before = Query("SELECT * FROM tracks;");
    for (const std::string& path : {fresh, std::string("/m/kept.wav")}) {
        for (const float bpm : {0.0f, -1.0f, kNan, kInf}) SaveTrackGridToLibrary(&db, EditedTrack(path, bpm, "1A"));
        // The tempo is good here, so the grid values alone must cause the refusal.
        MixTrack badGrid = EditedTrack(path, 174.0f, "1A");
        badGrid.beatGrid.gridOffset = kNan;
        SaveTrackGridToLibrary(&db, badGrid);
        // Set back to a valid value, so that the infinite first beat is the only thing wrong in
        // the next call.
        badGrid.beatGrid.gridOffset = 0.0f;
        badGrid.beatGrid.firstBeatTime = -kInf;
        SaveTrackGridToLibrary(&db, badGrid);
        EnsureLibraryTrackWithBpmKey(&db, path, kNan, "1A");
    }
    SaveTrackGridToLibrary(nullptr, EditedTrack(fresh, 174.0f, "1A"));
    SaveTrackGridToLibrary(&db, EditedTrack("", 174.0f, "1A"));
    // Compares complete rows as text, so a change to a single column or an added row would show.
    EXPECT_EQ(Query("SELECT * FROM tracks;"), before);
}

}  // namespace
}  // namespace qrtn
