#pragma once
// A real track behind the editor: a 300 s click track at 174 BPM (first beat at 0.25 s, peaks at
// -12 dBFS so that +12 dB of gain stays clear of the output's limits) made by
// sox, analysed once per program by the real pipeline into a cache file that holds peaks,
// analysis, sections, cues and loudness. Every test gets the audio and that cache file in its own
// home, and a three-track mix whose middle track is built from the file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "EditorFixture.h"
#include "analysis/PoolHarness.h"
#include "audio/files/ByteSource.h"
#include "audio/files/PeakFileFormat.h"
#include "audio/files/PeakFileLoad.h"
#include "audio/files/PeakFileLocation.h"
#include "audio/files/PeakFileUpdate.h"
#include "core/Log.h"
#include "model/GenreProfiles.h"
#include "project/MixTrackLoading.h"
#include "support/AudioFixtures.h"
#include "support/ScriptedMessageBox.h"

namespace qrtn::test {

inline constexpr float kClickFirstBeat = 0.25f;

// The payload of every chunk of a V3 cache file, by tag.
inline std::map<std::uint32_t, std::string> CacheChunks(const std::string& cacheFile) {
    std::map<std::uint32_t, std::string> chunks;
    const std::string bytes = ReadFileBytes(cacheFile);
    PeakV3Layout layout;
    auto source = FileByteSource::Open(cacheFile);
    if (!source || !ReadPeakV3Layout(*source, layout)) return chunks;
    for (const PeakChunkEntry& e : layout.entries) {
        if (static_cast<std::size_t>(e.offset) + e.size <= bytes.size()) chunks[e.tag] = bytes.substr(e.offset, e.size);
    }
    return chunks;
}

inline AnalysisJob FullJobFor(const std::string& path) {
    AnalysisJob job;
    job.path = path;
    job.profile = FindGenreProfile("dnb");
    return job;
}

class RealTrackTest : public EditorTest {
protected:
    // Made once for the program: the analysis takes seconds and every suite reads the same file.
    static void SetUpTestSuite() {
        static const bool made = MakeFixture();
        (void)made;
    }
    static bool MakeFixture() {
        if (!ToolAvailable("sox")) return false;
        char pattern[] = "/tmp/qrtn-beatgrid-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return false;
        folder_ = pattern;
        // The folder goes when the program ends.
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(folder_, ec);
        });
        const std::string audio = folder_ + "/click.wav";
        if (!RunToolOk({"sox",   "-n",          "-r",     "44100", "-c",   "2",    "-b",   "16",    audio,
                        "synth", "0.02",        "sine",   "1500",  "fade", "0",    "0.02", "0.015", "pad",
                        "0",     "0.324827586", "repeat", "869",   "pad",  "0.25", "0",    "vol",   "0.25"})) {
            return false;
        }
        // The pipeline writes into a home of its own; the cache file it leaves is the fixture.
        TempHome analysisHome;
        const std::string path = analysisHome.Root() + "/click.wav";
        std::filesystem::copy_file(audio, path);
        const AnalysisResult result = RunOneJob(FullJobFor(path));
        if (!result.success) return false;
        // A few cues, so that every kind of chunk is there.
        std::vector<TrackCue> cues(2);
        cues[0].time = 10.0;
        cues[0].hotSlot = 0;
        cues[1].time = 20.0;
        if (!UpdateCachedCues(path, cues)) return false;
        cacheBytes_ = ReadFileBytes(FingerprintCachePath(path));
        // The pipeline opened the run log in that home; each test opens its own.
        ShutdownLogging();
        return true;
    }

    void SetUp() override {
        EditorTest::SetUp();
        QRTN_REQUIRE_TOOLS("sox");
        ASSERT_FALSE(cacheBytes_.empty()) << "the click track was not analysed";
        std::filesystem::create_directories(home.Root() + "/music");
        path = home.Root() + "/music/click.wav";
        std::filesystem::copy_file(folder_ + "/click.wav", path);
        cacheFile = FingerprintCachePath(path);
        WriteFileBytes(cacheFile, cacheBytes_);
        const std::map<std::uint32_t, std::string> chunks = CacheChunks(cacheFile);
        for (const std::uint32_t tag : {kTagPeak, kTagAnlz, kTagSect, kTagCues, kTagLoud}) {
            ASSERT_TRUE(chunks.count(tag)) << "no " << PeakChunkTagText(tag) << " chunk in the fixture";
        }
        fileTrack = BuildMixTrackFromFile(path, nullptr, true, &model.doc.genreProfile);
        ASSERT_GT(fileTrack.beatGrid.bpm, 0.0f);
        editor.messageBox = &box;
    }

    // Three tracks with the file's in the middle, placed 32 bars over each neighbour.
    void BuildFileMix() { BuildFileMix(model); }
    void BuildFileMix(MixModel& model) {
        const float duration = fileTrack.duration;
        const float bar = 240.0f / fileTrack.beatGrid.bpm;
        MixBuilder b(model);
        b.MasterBpm(fileTrack.beatGrid.bpm);
        for (int i = 0; i < 3; ++i) {
            TrackDesc d{.bpm = fileTrack.beatGrid.bpm,
                        .duration = duration,
                        .start = static_cast<float>(i) * (duration - 32.0f * bar),
                        .firstBeat = fileTrack.beatGrid.firstBeatTime + fileTrack.beatGrid.gridOffset};
            if (i == 1) d.path = path;
            b.Track(d);
        }
        MixTrack& t = model.doc.tracks[1];
        t.beatGrid = fileTrack.beatGrid;
        t.key = fileTrack.key;
        t.cueMarkers = fileTrack.cueMarkers;
        t.loudness = fileTrack.loudness;
        t.userVerified = fileTrack.userVerified;
        for (std::size_t i : {0u, 2u}) model.doc.tracks[i].filepath.clear();
        model.GetTransitions();
        model.ClearUndoHistory();
    }

    AudioAnalysisCache LoadCache() const {
        AudioAnalysisCache record;
        LoadAudioCache(path, record);
        return record;
    }

    std::string path;
    std::string cacheFile;
    MixTrack fileTrack;
    ScriptedMessageBox box;

    static inline std::string folder_;
    static inline std::string cacheBytes_;
};

}  // namespace qrtn::test
