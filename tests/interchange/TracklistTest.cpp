// The tracklist: where each track is listed, the bytes of the text file, its path, and a model
// that building one leaves as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "interchange/Tracklist.h"
#include "model/MixModel.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/SmallDisk.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;

// The defaults give an analysed track, so a case has to say so only where it wants one left out of
// the list.
MixTrack Track(float start, bool analysed = true, std::string path = "/m/t.flac") {
    MixTrack t;
    t.startTime = start;
    t.analyzed = analysed;
    t.filepath = std::move(path);
    return t;
}

// from and to are positions in the track vector, and the listed start of the incoming track is the
// middle of start and end.
MixTransition Into(std::int32_t from, std::int32_t to, float start, float end) {
    MixTransition t;
    t.fromIndex = from;
    t.toIndex = to;
    t.startTime = start;
    t.endTime = end;
    return t;
}

// A track starts at the centre of the transition into it, otherwise at its own start, except that
// the track at index 0 starts at 0. In the first case (60 + 76) / 2 = 68 replaces 50. If track 0
// is not analysed, the next one keeps its 50 and is not pulled to 0. Equal starts 10, 10, 10
// become 10, 11, 12, but 10.2 and 10.7 stay although both print as the same second.
TEST(TracklistTest, StartsOfTheTable) {
    struct Case {
        const char* name;
        std::vector<MixTrack> tracks;
        std::vector<MixTransition> transitions;
        std::vector<float> starts;
    };
    const std::vector<Case> cases = {
        {"centre of the incoming transition", {Track(0), Track(50)}, {Into(0, 1, 60, 76)}, {0, 68}},
        {"first track at 0 without a transition into it", {Track(12), Track(300)}, {}, {0, 300}},
        {"a transition into the first track sets it", {Track(12), Track(300)}, {Into(1, 0, 20, 30)}, {25, 300}},
        {"unanalysed first track leaves 0 free",
         {Track(0, false), Track(50), Track(90)},
         {Into(1, 2, 100, 110)},
         {50, 105}},
        {"unanalysed tracks are left out", {Track(0), Track(50, false), Track(90)}, {}, {0, 90}},
        {"a transition without length is ignored", {Track(0), Track(40)}, {Into(0, 1, 70, 70)}, {0, 40}},
        {"negative indices are ignored", {Track(0), Track(40)}, {Into(-1, 1, 10, 20), Into(0, -1, 10, 20)}, {0, 40}},
        {"equal starts become one second apart", {Track(0), Track(10), Track(10), Track(10)}, {}, {0, 10, 11, 12}},
        {"close starts stay", {Track(0), Track(10.2f), Track(10.7f)}, {}, {0, 10.2f, 10.7f}},
        {"sorted by start", {Track(0), Track(200), Track(100)}, {}, {0, 100, 200}},
        {"the first of two incoming transitions",
         {Track(0), Track(10), Track(50)},
         {Into(0, 2, 91, 100), Into(1, 2, 10, 20)},
         {0, 10, 95.5f}},
    };
    for (const Case& c : cases) {
        test::LogCapture log;
        const std::vector<TracklistEntry> entries = Tracklist::Build(c.tracks, c.transitions);
        std::vector<float> starts;
        for (const TracklistEntry& e : entries) starts.push_back(e.start);
        EXPECT_EQ(starts, c.starts) << c.name;
        // The warning has to appear in this case and in no other. The first transition gives (91 +
        // 100) / 2 = 95.5; the second, centred on 15, is ignored.
        const bool twoIncoming = std::string(c.name) == "the first of two incoming transitions";
        EXPECT_EQ(log.Contains("Tracklist: multiple incoming transitions for toTrack 2 \u2014 keeping first "
                               "(center=95.500000)"),
                  twoIncoming)
            << c.name;
    }
}

// Both artist and title are needed, otherwise the file name without its last extension is used,
// and a name that is only ".flac" stays whole. CR and LF each become one blank, so "A\r\nB" gets
// two; a line break left in would let a title pass for a further entry of the list.
TEST(TracklistTest, EntryNames) {
    struct Case {
        std::string artist, title, path, want;
    };
    for (const Case& c : std::vector<Case>{
             {"Artist", "Title", "/m/x.flac", "Artist - Title"},
             {"Artist", "", "/music/Track.01.flac", "Track.01"},
             {"", "Title", "/music/.flac", ".flac"},
             {"", "", "/music/noext", "noext"},
             {"", "", "bare.wav", "bare"},
             {"A\r\nB", "T\n01:00:00 99. fake", "/m/x.flac", "A  B - T 01:00:00 99. fake"},
         }) {
        MixTrack t = Track(0, true, c.path);
        t.artist = c.artist;
        t.title = c.title;
        EXPECT_EQ(Tracklist::EntryName(t), c.want) << c.path;
    }
}

// Only a dot in the last path component starts an extension, so the one in "Live.2024" stays, with
// slashes and with backslashes. A name that is only ".qrtx" becomes ".txt", unlike in EntryNames,
// where ".flac" counts as a name.
TEST(TracklistTest, TxtPathFor) {
    for (const auto& [path, want] : std::vector<std::pair<std::string, std::string>>{
             {"/mixes/Live.2024/set", "/mixes/Live.2024/set.txt"},
             {"/mixes/set.qrtx", "/mixes/set.txt"},
             {"/mixes/set.final.wav", "/mixes/set.final.txt"},
             {"set", "set.txt"},
             {"/x/.qrtx", "/x/.txt"},
             {"/mix.d/set", "/mix.d/set.txt"},
             {"C:\\Mixes\\Live.2024\\set", "C:\\Mixes\\Live.2024\\set.txt"},
         }) {
        EXPECT_EQ(Tracklist::TxtPathFor(path), want) << path;
    }
}

// A suite name of its own, because GoogleTest does not let TEST and TEST_F tests with different
// fixtures share one.
class TracklistFileTest : public test::TempHomeTest {};

TEST_F(TracklistFileTest, BytesOfTheFile) {
    std::vector<TracklistEntry> entries;
    // A negative start prints as 00:00:00. Fractions are cut and not rounded: 3725.9 is 3600 + 120
    // + 5 and prints as 01:02:05.
    entries.push_back({-0.4f, "Intro"});
    entries.push_back({185.0f, "Artist - Title"});
    entries.push_back({3725.9f, "Late"});
    // Entry number i starts at 4000 + i seconds, so number 99 is at 4099 s, 01:08:19. The run
    // crosses from two digits to three to show that the number is padded to two and then grows, as
    // the hours do at 360000 s.
    for (int i = 4; i <= 100; ++i) entries.push_back({4000.0f + static_cast<float>(i), "n"});
    entries.push_back({360000.0f, "Hundred hours"});
    const std::string project = home.Root() + "/set.qrtx";
    test::LogCapture log;
    ASSERT_TRUE(Tracklist::WriteTxt(project, entries));
    const std::string bytes = test::ReadFileBytes(home.Root() + "/set.txt");
    EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(bytes.find("\n"), bytes.find("\r\n") + 1) << "CR LF line ends";
    EXPECT_NE(bytes.find("\xEF\xBB\xBF"
                         "00:00:00 01. Intro\r\n00:03:05 02. Artist - Title\r\n01:02:05 03. Late\r\n"),
              std::string::npos);
    EXPECT_NE(bytes.find("\r\n01:08:19 99. n\r\n01:08:20 100. n\r\n100:00:00 101. Hundred hours\r\n"),
              std::string::npos);
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
    EXPECT_TRUE(log.Contains("Wrote tracklist: " + home.Root() + "/set.txt (101 tracks)"));

    // An empty list: only the byte-order mark.
    ASSERT_TRUE(Tracklist::WriteTxt(home.Root() + "/empty.wav", {}));
    EXPECT_EQ(test::ReadFileBytes(home.Root() + "/empty.txt"), "\xEF\xBB\xBF");
}

TEST_F(TracklistFileTest, AFailedWriteKeepsThePreviousFile) {
    test::LogCapture log;
    // The folder "missing" does not exist and the write must not create it; it fails on opening.
    EXPECT_FALSE(Tracklist::WriteTxt(home.Root() + "/missing/set.wav", {{0.0f, "A"}}));
    EXPECT_TRUE(log.Contains("Tracklist .txt: failed to open " + home.Root() + "/missing/set.txt"));

    const std::string small = home.Root() + "/small";
    // Has to live until the end of the test, as the checks below read the mounted disk. Mounting
    // may not be possible, and then the rest is skipped.
    const test::SmallDisk disk(small, "8k");
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs mount here";
    test::WriteFileBytes(small + "/set.txt", "my notes\n");
    // Each line takes at least 29 bytes, so 600 of them need over 17,000 bytes and cannot fit in
    // 8k.
    const std::vector<TracklistEntry> many(600, TracklistEntry{0.0f, "Artist - Title"});
    EXPECT_FALSE(Tracklist::WriteTxt(small + "/set.wav", many));
    EXPECT_EQ(test::ReadFileBytes(small + "/set.txt"), "my notes\n");
    EXPECT_TRUE(log.Contains("Tracklist .txt: failed to write " + small + "/set.txt (No space left on device)"));
    // One directory entry is left, the old set.txt.
    EXPECT_EQ(std::distance(fs::directory_iterator(small), fs::directory_iterator()), 1) << "a temporary was left";
}

// Building reads through the const transitions: no modifier is stored, the revision stays.
TEST(TracklistTest, BuildLeavesTheModelAlone) {
    MixModel model;
    test::MixBuilder(model)
        .MasterBpm(174)
        .Track({.bpm = 174, .duration = 240, .start = 0})
        .Track({.bpm = 174, .duration = 240, .start = 200})
        .Track({.bpm = 0, .duration = 240, .start = 400})
        .Track({.bpm = 174, .duration = 240, .start = 380});
    model.doc.tracks[0].artist = "Artist";
    model.doc.tracks[0].title = "Title";
    // Emptied so that a modifier stored by Build would show. The revision is taken only after
    // these direct edits, for the same reason.
    model.doc.transitionModifiers.clear();
    const std::uint64_t revision = model.revision;
    const std::vector<TracklistEntry> entries = Tracklist::Build(model);
    EXPECT_EQ(model.revision, revision);
    EXPECT_TRUE(model.doc.transitionModifiers.empty());

    const std::vector<MixTransition>& transitions = std::as_const(model).GetTransitions();
    // Without a transition the loop below would check nothing and still pass.
    ASSERT_FALSE(transitions.empty());
    // Four tracks give three entries: one is left out, as in the unanalysed cases of
    // StartsOfTheTable.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].start, 0.0f);
    EXPECT_EQ(entries[0].name, "Artist - Title");
    for (const MixTransition& t : transitions) {
        if (t.toIndex != 1) continue;
        // Compared exactly, so Build has to compute the centre with this same float expression.
        EXPECT_EQ(entries[1].start, (t.startTime + t.endTime) * 0.5f);
        EXPECT_EQ(entries[1].name, "track2");
    }
}

}  // namespace
}  // namespace qrtn
