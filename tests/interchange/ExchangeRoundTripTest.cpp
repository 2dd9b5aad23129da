// Export -> import round trips of every exchange format with the names a Linux disk allows:
// "\", "%", "#", "?", spaces, non-ASCII letters and bytes that are not UTF-8. Each file read
// back, and a library filled from it, gives the same paths byte for byte and the same tempos,
// grid anchors, keys and cues, in the C locale and under a German one (decimal comma).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/Text.h"
#include "interchange/LibraryExport.h"
#include "interchange/LibraryImport.h"
#include "interchange/M3uReader.h"
#include "interchange/MixExport.h"
#include "interchange/RekordboxXml.h"
#include "interchange/TraktorNml.h"
#include "library/MediaDb.h"
#include "support/GermanLocale.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;

enum class Format { RekordboxXml, TraktorNml, M3u };

const char* NameOf(Format f) {
    switch (f) {
        case Format::RekordboxXml: return "Rekordbox XML";
        case Format::TraktorNml: return "Traktor NML";
        case Format::M3u: return "M3U";
    }
    return "";
}

struct Song {
    std::string name;
    double bpm;
    std::string key;
    float anchor;
};

// An NML document is XML text, which has no way to carry bytes that are not UTF-8: those
// names go through the formats that escape (a file URL) or copy (a playlist line) bytes.
bool Utf8(const std::string& text) {
    std::u16string unused;
    return TryUtf8ToWide(text, unused);
}

bool Reads(Format f, const std::string& path, std::vector<ImportedTrack>& tracks,
           std::vector<ImportedPlaylist>& playlists) {
    std::string error;
    switch (f) {
        case Format::RekordboxXml: return RekordboxIO::ParseXml(path, VolumeLabels(), tracks, playlists, error);
        case Format::TraktorNml: return TraktorIO::ParseNml(path, VolumeLabels(), tracks, playlists, error);
        case Format::M3u: return ParseM3U(path, VolumeLabels(), tracks, error);
    }
    return false;
}

class ExchangeRoundTripTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        // The folders are awkward too: a "\" in a folder's name, '#' and a space.
        music = home.Root() + "/My Music #1/AC\\DC";
        const std::vector<Song> songs = {
            {"AC\\DC - Back In Black.mp3", 128.5, "8A", 0.025f},
            {"100% sure %41.mp3", 174.25, "3B", 0.125f},
            {"#1 hit? (edit).mp3", 140.0, "12A", 0.5f},
            {"two  spaces .mp3", 87.5, "1B", 1.25f},
            {"Caf\xC3\xA9 \xE2\x99\xAB \xC3\x9C.mp3", 126.0, "5A", 0.0625f},
            {"Latin-1 Caf\xE9 \xFF\xFE.mp3", 170.0, "10B", 0.375f},
        };
        for (const Song& s : songs) {
            // Inside the library's size window for MP3, so that an import takes it.
            test::WriteSparseFile(music + "/" + s.name, 5 * 1024 * 1024);
            tracks.push_back(s);
            tracks.back().name = music + "/" + s.name;
        }
        out = home.Root() + "/out";
        fs::create_directories(out);
    }

    // Every song a row with its tempo, key and anchor, all of them in one crate.
    void FillLibrary(MediaDb& db) {
        const int64_t crate = db.CreateCrate("Set #1 \\ 100%", 0, "user");
        for (const Song& s : tracks) {
            DbTrack t;
            t.filePath = s.name;
            t.bpm = s.bpm;
            t.key = s.key;
            t.firstBeatTime = s.anchor;
            t.duration = 200.0;
            const int64_t id = db.AddTrack(t);
            ASSERT_GT(id, 0) << s.name;
            ASSERT_TRUE(db.AddTrackToCrate(crate, id));
        }
    }

    const Song* SongAt(const std::string& path) const {
        for (const Song& s : tracks)
            if (s.name == path) return &s;
        return nullptr;
    }

    // The library exported, read back and imported into a second library.
    void LibraryRoundTrip(const std::string& label) {
        MediaDb source;
        ASSERT_TRUE(source.Open(home.Root() + "/" + label + "-source.db"));
        FillLibrary(source);
        for (const Format f : {Format::RekordboxXml, Format::TraktorNml}) {
            SCOPED_TRACE(label + " library " + NameOf(f));
            LibraryExportJob job;
            job.format = f == Format::RekordboxXml ? LibraryExportFormat::RekordboxXml : LibraryExportFormat::TraktorNml;
            job.target = out + "/" + label + (f == Format::RekordboxXml ? ".xml" : ".nml");
            job.sidePath = ReplaceExtensionUtf8(job.target, ".m3u8");
            const LibraryExportOutcome outcome = RunLibraryExport(job, &source, VolumeLabels(), nullptr);
            ASSERT_TRUE(outcome.ok) << outcome.error;

            std::vector<ImportedTrack> read;
            std::vector<ImportedPlaylist> playlists;
            ASSERT_TRUE(Reads(f, job.target, read, playlists));
            std::vector<std::string> expected;
            for (const Song& s : tracks)
                if (f != Format::TraktorNml || Utf8(s.name)) expected.push_back(s.name);
            std::vector<std::string> got;
            for (const ImportedTrack& t : read) {
                const Song* s = SongAt(t.filePath);
                if (s == nullptr) {
                    if (f == Format::TraktorNml) continue;  // a name that is not UTF-8, written as U+FFFD
                    ADD_FAILURE() << "a path came back changed: " << t.filePath;
                    continue;
                }
                got.push_back(t.filePath);
                EXPECT_NEAR(t.bpm, s->bpm, 1e-9) << t.filePath;
                EXPECT_EQ(t.key, s->key) << t.filePath;
                EXPECT_NEAR(t.firstBeatTime, s->anchor, 1e-6) << t.filePath;
            }
            std::sort(expected.begin(), expected.end());
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, expected);

            // The playlist written beside it gives the paths of every song, bytes and all.
            std::vector<ImportedTrack> listed;
            std::vector<ImportedPlaylist> none;
            ASSERT_TRUE(Reads(Format::M3u, job.sidePath, listed, none));
            std::vector<std::string> listedPaths;
            for (const ImportedTrack& t : listed) listedPaths.push_back(t.filePath);
            std::vector<std::string> all;
            for (const Song& s : tracks) all.push_back(s.name);
            std::sort(listedPaths.begin(), listedPaths.end());
            std::sort(all.begin(), all.end());
            EXPECT_EQ(listedPaths, all);

            // Imported into an empty library: the same rows, and the crate holds them all.
            MediaDb target;
            ASSERT_TRUE(target.Open(out + "/" + label + NameOf(f) + ".db"));
            const ImportResult result = RekordboxIO::ImportToDb(&target, read, playlists, {});
            EXPECT_EQ(result.imported, static_cast<int>(expected.size()));
            EXPECT_EQ(result.notFound, static_cast<int>(read.size() - expected.size()));
            for (const std::string& path : expected) {
                const DbTrack row = target.GetTrackByPath(path);
                const Song* s = SongAt(path);
                ASSERT_GT(row.id, 0) << path;
                EXPECT_EQ(row.filePath, path);
                EXPECT_NEAR(row.bpm, s->bpm, 1e-9) << path;
                EXPECT_EQ(row.key, s->key) << path;
                EXPECT_FLOAT_EQ(row.firstBeatTime, s->anchor) << path;
            }
            const std::vector<CrateInfo> crates = target.GetCrates();
            ASSERT_EQ(crates.size(), 1u);
            EXPECT_EQ(crates[0].name, "Set #1 \\ 100%");
            EXPECT_EQ(target.GetCrateTracks(crates[0].id).size(), expected.size());
        }
    }

    DjExportPlan MixPlan() const {
        DjExportPlan plan;
        plan.playlistName = "Mix #2 \\ 50%?";
        for (const Song& s : tracks) {
            DjExportTrack t;
            t.filePath = s.name;
            t.title = "T";
            t.key = s.key;
            t.bpm = static_cast<float>(s.bpm);
            t.duration = 200.0f;
            t.firstBeat = s.anchor;
            TrackCue hot;
            hot.time = 12.5;
            hot.hotSlot = 1;
            hot.name = "Drop & 'go' #1";
            TrackCue memory;
            memory.time = 61.25;
            plan.tracks.push_back(t);
            plan.tracks.back().cues = {hot, memory};
        }
        return plan;
    }

    // The mix exported in each format and read back.
    void MixRoundTrip(const std::string& label) {
        const DjExportPlan plan = MixPlan();
        for (const Format f : {Format::RekordboxXml, Format::TraktorNml, Format::M3u}) {
            SCOPED_TRACE(label + " mix " + NameOf(f));
            const std::string target = out + "/" + label + "-mix" + (f == Format::M3u ? ".m3u" : ".x");
            std::string error;
            const bool written = f == Format::RekordboxXml ? RekordboxMixExporter::Export(plan, target, &error)
                                 : f == Format::TraktorNml ? TraktorMixExporter::Export(plan, target, &error)
                                                           : M3uExporter::Export(plan, target, &error);
            ASSERT_TRUE(written) << error;
            std::vector<ImportedTrack> read;
            std::vector<ImportedPlaylist> playlists;
            ASSERT_TRUE(Reads(f, target, read, playlists));
            std::vector<std::string> expected;
            for (const DjExportTrack& t : plan.tracks)
                if (f != Format::TraktorNml || Utf8(t.filePath)) expected.push_back(t.filePath);
            std::vector<std::string> got;
            for (const ImportedTrack& t : read)
                if (f != Format::TraktorNml || SongAt(t.filePath) != nullptr) got.push_back(t.filePath);
            EXPECT_EQ(got, expected) << "in mix order, byte for byte";
            if (f == Format::M3u) continue;
            ASSERT_EQ(playlists.size(), 1u);
            EXPECT_EQ(playlists[0].name, plan.playlistName);
            for (const ImportedTrack& t : read) {
                const Song* s = SongAt(t.filePath);
                if (s == nullptr) continue;
                EXPECT_NEAR(t.bpm, s->bpm, 1e-4) << t.filePath;
                EXPECT_NEAR(t.firstBeatTime, s->anchor, 1e-6) << t.filePath;
                if (f == Format::RekordboxXml) EXPECT_EQ(t.key, s->key) << t.filePath;
                std::vector<ImportedCue> cues;
                for (const ImportedCue& c : t.cues)
                    if (!c.isLoop) cues.push_back(c);
                ASSERT_EQ(cues.size(), 2u) << t.filePath;
                EXPECT_NEAR(cues[0].start, 12.5, 1e-6);
                EXPECT_EQ(cues[0].slot, 1);
                EXPECT_EQ(cues[0].name, "Drop & 'go' #1");
                EXPECT_NEAR(cues[1].start, 61.25, 1e-6);
                EXPECT_EQ(cues[1].slot, -1);
            }
        }
    }

    std::string music;
    std::string out;
    std::vector<Song> tracks;  // name: the whole path
};

TEST_F(ExchangeRoundTripTest, LibraryExportsComeBackAsTheyWereStored) {
    LibraryRoundTrip("c");
    test::GermanLocale german(home.Root() + "/locale");
    ASSERT_TRUE(german.CLibraryActive());
    LibraryRoundTrip("de");
}

TEST_F(ExchangeRoundTripTest, MixExportsComeBackAsTheyWereMade) {
    MixRoundTrip("c");
    test::GermanLocale german(home.Root() + "/locale");
    ASSERT_TRUE(german.CLibraryActive());
    MixRoundTrip("de");
}

}  // namespace
}  // namespace qrtn
