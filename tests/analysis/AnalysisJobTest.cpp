// What the interface reads off a result: whether it is usable for its mode, and which mix
// track it belongs to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/AnalysisJob.h"

namespace qrtn {
namespace {

// The field that decides depends on the mode: the tempo for full, grid and loudness runs, the key
// for key runs, and for sections a success with none of the three failure flags set.
TEST(AnalysisResultUsable, DependsOnTheMode) {
    struct Case {
        const char* name;
        AnalysisMode mode;
        float bpm;
        const char* key;
        bool success, cancelled, decodeFailed, fileMissing;
        bool usable;
    };
    // Several rows set other fields to the opposite of the expected answer. "full with a tempo" is
    // usable although success is false, and "key unknown" is not, although it has a tempo and
    // success.
    const Case cases[] = {
        {"full with a tempo", AnalysisMode::Full, 174.0f, "", false, false, false, false, true},
        {"full without a tempo", AnalysisMode::Full, 0.0f, "5A", true, false, false, false, false},
        {"grid with a tempo", AnalysisMode::BpmGrid, 120.0f, "...", false, false, false, false, true},
        {"loudness with a tempo", AnalysisMode::LoudnessOnly, 120.0f, "", true, false, false, false, true},
        {"key found", AnalysisMode::KeyOnly, 0.0f, "8B", false, false, false, false, true},
        {"key unknown", AnalysisMode::KeyOnly, 174.0f, "...", true, false, false, false, false},
        {"key empty", AnalysisMode::KeyOnly, 174.0f, "", true, false, false, false, false},
        {"sections finished", AnalysisMode::SectionsOnly, 0.0f, "", true, false, false, false, true},
        {"sections cancelled", AnalysisMode::SectionsOnly, 174.0f, "", true, true, false, false, false},
        {"sections undecodable", AnalysisMode::SectionsOnly, 174.0f, "", true, false, true, false, false},
        {"sections file missing", AnalysisMode::SectionsOnly, 174.0f, "", true, false, false, true, false},
        {"sections not finished", AnalysisMode::SectionsOnly, 174.0f, "", false, false, false, false, false},
    };
    for (const Case& c : cases) {
        AnalysisResult r;
        r.mode = c.mode;
        r.bpm = c.bpm;
        r.key = c.key;
        r.success = c.success;
        r.cancelled = c.cancelled;
        r.decodeFailed = c.decodeFailed;
        r.fileMissing = c.fileMissing;
        // The row's name is printed on failure, and EXPECT lets the remaining rows run.
        EXPECT_EQ(r.IsUsable(), c.usable) << c.name;
    }
}

// The function returns an index into the list, not a track id, and -1 when nothing matches.
TEST(FindMixTrackForResult, AnIdMustAlsoMatchThePath) {
    std::vector<MixTrack> tracks(3);
    tracks[0].trackId = 4;
    tracks[0].filepath = "/music/a.mp3";
    tracks[1].trackId = 9;
    tracks[1].filepath = "/music/b.mp3";
    tracks[2].trackId = 11;
    tracks[2].filepath = "/music/a.mp3";
    // Tracks 0 and 2 share this path, so the id alone leads to index 2.
    EXPECT_EQ(FindMixTrackForResult(tracks, 11, "/music/a.mp3"), 2);
    // Track 9 was relinked to another file meanwhile: the result is not its, whoever has the path.
    EXPECT_EQ(FindMixTrackForResult(tracks, 9, "/music/a.mp3"), -1);
    // An id that no track has does not fall back to the path, even though two tracks would match
    // it.
    EXPECT_EQ(FindMixTrackForResult(tracks, 5, "/music/a.mp3"), -1);
    // With id 0 the path alone decides, and the first of the two matching tracks is returned.
    EXPECT_EQ(FindMixTrackForResult(tracks, 0, "/music/a.mp3"), 0);
    EXPECT_EQ(FindMixTrackForResult(tracks, 0, "/music/A.mp3"), -1);  // byte for byte
    EXPECT_EQ(FindMixTrackForResult({}, 0, "/music/a.mp3"), -1);
}

}  // namespace
}  // namespace qrtn
