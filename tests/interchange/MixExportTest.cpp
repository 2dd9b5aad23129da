// The mix exporters: each document against its expected file for a three-track plan, valid
// against xmllint and the schemas, read back by our own readers, and failures that keep the
// previous file and say why.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/SystemInfo.h"
#include "interchange/M3uReader.h"
#include "interchange/MixExport.h"
#include "interchange/RekordboxXml.h"
#include "interchange/TraktorNml.h"
#include "support/GermanLocale.h"
#include "support/LogCapture.h"
#include "support/SmallDisk.h"
#include "support/SourceTree.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;

std::string MixData(const std::string& name) { return test::SourceDir() + "/tests/data/interchange/mix/" + name; }
std::string ExportData(const std::string& name) { return test::SourceDir() + "/tests/data/interchange/export/" + name; }

// Runs the command through the system shell with its output thrown away. Compare the result with 0
// only: other values are a wait status, not the plain exit code.
int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// A final newline adds no empty last line, so "a\nb\n" and "a\nb" both give two lines. Empty lines
// in between are kept.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', start)) {
        lines.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

void ExpectSameLines(const std::string& got, const std::string& want, const std::string& what) {
    const std::vector<std::string> g = Lines(got);
    const std::vector<std::string> w = Lines(want);
    for (size_t i = 0; i < std::max(g.size(), w.size()); ++i)
        EXPECT_EQ(i < g.size() ? g[i] : "<none>", i < w.size() ? w[i] : "<none>") << what << " line " << i + 1;
    // back() on an empty string is undefined, so this must stop the function first. It returns
    // from this helper only; the calling test goes on.
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), '\n') << what;
}

// Builds a cue as the library stores it, with time and hotSlot, where the readers return start and
// slot. Slot -1 means no hot-cue slot.
TrackCue Cue(double time, std::int32_t slot, std::string name, std::uint32_t color) {
    TrackCue cue;
    cue.time = time;
    cue.hotSlot = slot;
    cue.name = std::move(name);
    cue.color = color;
    return cue;
}

// An empty title, a zero tempo, a negative anchor, an orange cue, "&" and "'" in names, and a
// path with spaces and non-ASCII letters.
DjExportPlan ThreeTrackPlan() {
    DjExportPlan plan;
    plan.playlistName = "Set 'A' & B";
    DjExportTrack a;
    a.filePath = "/home/u/My Music/Café/intro mix.wav";
    a.artist = "A & B";
    a.key = "8A";
    a.bpm = 174.0f;
    a.duration = 214.5f;
    a.firstBeat = 0.25f;
    a.bitrateKbps = 320;
    a.userVerified = true;
    // The first cue has more decimals than milliseconds, a slot, quoted text and a colour; the
    // second has no slot, name or colour. Both must come back from the readers in this order.
    a.cues = {Cue(1.23456, 0, "Drop & 'go'", 0xFF8000), Cue(61.5, -1, "", 0)};
    DjExportTrack b;
    b.filePath = "/home/u/b.flac";
    b.title = "Rock & Roll's";
    b.artist = "Zed";
    b.key = "3B";
    b.firstBeat = 0.1f;
    b.sampleRate = 48000;
    DjExportTrack c;
    c.filePath = "/home/u/c.mp3";
    c.title = "Tune";
    c.bpm = 128.0f;
    c.duration = 241.4f;
    c.firstBeat = -0.5f;
    c.cues = {Cue(30.0, 2, "x<y>", 0x0000FF)};
    plan.tracks = {a, b, c};
    return plan;
}

class MixExportTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        // Exports get a folder of their own below the home, so a test can count its entries and
        // notice a leftover temporary.
        dir = home.Root() + "/out";
        fs::create_directories(dir);
    }
    std::string dir;
};

using ExportFn = bool (*)(const DjExportPlan&, const std::string&, std::string*);

// One row for each exporter, so the tests run the same checks over all of them. The name of the
// expected file also serves as the name of the written one, which gives each export its proper
// extension.
struct Format {
    const char* name;
    ExportFn exporter;
    const char* expected;
    const char* schema;  // null: no XML
};

// The order matters: the failure test below picks its expected messages by position in this list.
const std::vector<Format>& Formats() {
    static const std::vector<Format> formats = {
        {"Rekordbox XML", &RekordboxMixExporter::Export, "mix.xml", "rekordbox-mix.rng"},
        {"Traktor NML", &TraktorMixExporter::Export, "mix.nml", "traktor-mix.rng"},
        {"M3U", &M3uExporter::Export, "mix.m3u8", nullptr},
    };
    return formats;
}

TEST_F(MixExportTest, DocumentsMatchTheirExpectedFilesWhateverTheLocale) {
    // German number formatting writes a decimal comma, so an exporter that follows the locale
    // would give "174,0" and differ from the expected file. The object lives to the end of the
    // test and covers all three exports.
    test::GermanLocale german(home.Root() + "/locale");
    // Without this check the test would pass without proving anything on a machine where the
    // locale did not take effect.
    ASSERT_TRUE(german.CLibraryActive());
    const DjExportPlan plan = ThreeTrackPlan();
    for (const Format& f : Formats()) {
        const std::string target = dir + "/" + f.expected;
        test::LogCapture log;
        std::string error;
        ASSERT_TRUE(f.exporter(plan, target, &error)) << f.name << ": " << error;
        std::string want = test::ReadFileBytes(MixData(f.expected));
        // The placeholder "{version}" is 9 characters long. Filling it in here keeps the expected
        // files valid when the application version changes; a file without it is compared as it
        // stands.
        if (const size_t at = want.find("{version}"); at != std::string::npos) want.replace(at, 9, kAppVersion);
        ExpectSameLines(test::ReadFileBytes(target), want, f.name);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "a temporary was left";
        // Removes the target so the next format starts with an empty folder and the count of one
        // entry holds again.
        fs::remove(target);
    }
}

TEST_F(MixExportTest, LogLinesNameTheCountAndTarget) {
    const DjExportPlan plan = ThreeTrackPlan();
    test::LogCapture log;
    ASSERT_TRUE(RekordboxMixExporter::Export(plan, dir + "/m.xml"));
    ASSERT_TRUE(TraktorMixExporter::Export(plan, dir + "/m.nml"));
    // An empty plan is no error: the export succeeds and leaves a playlist of just the header
    // line.
    ASSERT_TRUE(M3uExporter::Export(DjExportPlan{}, dir + "/m.m3u"));
    EXPECT_TRUE(log.Contains("RekordboxMixExporter: Wrote source-tracks XML (3 tracks) " + dir + "/m.xml"));
    EXPECT_TRUE(log.Contains("TraktorMixExporter: Wrote source-tracks NML (3 tracks) " + dir + "/m.nml"));
    EXPECT_TRUE(log.Contains("M3uExporter: wrote 0 entries to " + dir + "/m.m3u"));
    EXPECT_EQ(test::ReadFileBytes(dir + "/m.m3u"), "#EXTM3U\n");
}

// Empty plans and hostile tags still give documents xmllint and the schemas accept.
TEST_F(MixExportTest, DocumentsAreValidForEveryPlan) {
    if (Shell("xmllint --version") != 0) GTEST_SKIP() << "xmllint is not installed";
    DjExportPlan hostile = ThreeTrackPlan();
    // The literal has nine bytes, so a length of 10 takes in its terminating NUL as well. XML 1.0
    // allows neither NUL nor 0x01, not even as a character reference, and 0xFF is not UTF-8, so
    // escaping alone cannot make this name valid.
    hostile.playlistName = std::string("P\x01<&>\"'\n\xFF", 10);
    // Here the ten bytes are all written out. The last one, 0xC3, opens a two-byte UTF-8 sequence
    // that never gets its second byte.
    hostile.tracks[0].title = std::string("T\x02\r\n\x1B[31m\xC3", 10);
    hostile.tracks[0].cues[0].name = "\x7F<\xFE>";
    hostile.tracks[1].filePath = "/m/x\x01y <&>\"'.mp3";
    hostile.tracks[2].key = "<not a key>";
    for (const DjExportPlan& plan : {DjExportPlan{}, ThreeTrackPlan(), hostile}) {
        for (const Format& f : Formats()) {
            if (f.schema == nullptr) continue;
            const std::string target = dir + "/" + f.expected;
            ASSERT_TRUE(f.exporter(plan, target, nullptr)) << f.name;
            // Well-formedness is checked on its own before the schema, so a failure tells broken
            // XML apart from a document with the wrong structure.
            EXPECT_EQ(Shell("xmllint --noout --nonet '" + target + "'"), 0) << f.name << " " << plan.tracks.size();
            EXPECT_EQ(Shell("xmllint --noout --nonet --relaxng '" + ExportData(f.schema) + "' '" + target + "'"), 0)
                << f.name << " " << plan.tracks.size();
        }
    }
}

// Our readers get the same paths, tempos, anchors, cues and order back.
TEST_F(MixExportTest, ReadersGetThePlanBack) {
    const DjExportPlan plan = ThreeTrackPlan();
    for (const Format& f : Formats()) {
        SCOPED_TRACE(f.name);
        const std::string target = dir + "/" + f.expected;
        ASSERT_TRUE(f.exporter(plan, target, nullptr));
        std::vector<ImportedTrack> tracks;
        std::vector<ImportedPlaylist> playlists;
        std::string error;
        bool read = false;
        if (f.schema == nullptr) {
            // With empty volume labels no path is mapped to a mount point, so the paths must come
            // back exactly as the plan had them.
            read = ParseM3U(target, VolumeLabels(), tracks, error);
        } else if (std::string(f.expected) == "mix.xml") {
            read = RekordboxIO::ParseXml(target, VolumeLabels(), tracks, playlists, error);
        } else {
            read = TraktorIO::ParseNml(target, VolumeLabels(), tracks, playlists, error);
        }
        ASSERT_TRUE(read) << error;
        ASSERT_EQ(tracks.size(), 3u);
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(tracks[i].filePath, plan.tracks[i].filePath);
        // The M3U reader returns tracks but no playlists, and the checks that follow need tempo,
        // anchors and cues, so this format ends with the paths.
        if (f.schema == nullptr) continue;
        ASSERT_EQ(playlists.size(), 1u);
        EXPECT_EQ(playlists[0].name, plan.playlistName);
        EXPECT_EQ(playlists[0].trackPaths, (std::vector<std::string>{plan.tracks[0].filePath, plan.tracks[1].filePath,
                                                                     plan.tracks[2].filePath}));
        EXPECT_DOUBLE_EQ(tracks[0].bpm, 174.0);
        EXPECT_DOUBLE_EQ(tracks[2].bpm, 128.0);
        EXPECT_NEAR(tracks[0].firstBeatTime, 0.25, 1e-6);
        EXPECT_EQ(tracks[2].firstBeatTime, 0.0) << "a negative anchor is not written";
        if (std::string(f.expected) == "mix.xml") EXPECT_EQ(tracks[0].key, "8A") << "the NML carries no key";
        ASSERT_EQ(tracks[0].cues.size(), 2u);
        // The tolerance of a millisecond leaves room for a rounded position: 1.235 would differ
        // from 1.23456 by 0.00044 and pass.
        EXPECT_NEAR(tracks[0].cues[0].start, 1.23456, 1e-3);
        EXPECT_EQ(tracks[0].cues[0].slot, 0);
        EXPECT_EQ(tracks[0].cues[0].name, "Drop & 'go'");
        EXPECT_NEAR(tracks[0].cues[1].start, 61.5, 1e-6);
        EXPECT_EQ(tracks[0].cues[1].slot, -1);
        ASSERT_EQ(tracks[2].cues.size(), 1u);
        EXPECT_EQ(tracks[2].cues[0].name, "x<y>");
        EXPECT_EQ(tracks[2].cues[0].slot, 2);
    }
}

TEST_F(MixExportTest, NamesAndLengthsOfTheTable) {
    struct Case {
        std::string artist, title, path;
        float duration;
        std::string m3uName;
        std::string titleOut;
    };
    // With an empty title the M3U entry falls back to the artist, then to the file name, then to
    // "track", while the title itself falls back to the file name alone. "/m/.mp3" has nothing
    // before its extension, which gives "track" and an empty title. In the last row each line
    // break becomes one space in the entry name, so "\r\n" leaves two, whereas the title keeps its
    // breaks.
    for (const Case& c : std::vector<Case>{
             {"Artist", "", "/m/a.mp3", 241.5f, "Artist", "a"},
             {"", "", "/m/Best.Of.mp3", 241.4f, "Best.Of", "Best.Of"},
             {"", "", "/m/.mp3", 0.0f, "track", ""},
             {"", "", "/m/noext", -3.0f, "noext", "noext"},
             {"A\nB", "T\r\n#EXTINF:1,x", "/m/t.mp3", 1.0f, "A B - T  #EXTINF:1,x", "T\r\n#EXTINF:1,x"},
         }) {
        DjExportTrack t;
        t.artist = c.artist;
        t.title = c.title;
        t.filePath = c.path;
        t.duration = c.duration;
        EXPECT_EQ(M3uEntryName(t), c.m3uName) << c.path;
        EXPECT_EQ(DjExportTitleArtist(t).first, c.titleOut) << c.path;
    }
    DjExportPlan plan;
    // Lengths round to the nearest second: 241.5 gives 242 and 241.4 gives 241. Zero and negative
    // lengths become -1 in the M3U but 1 in the Rekordbox XML.
    for (float d : {241.5f, 241.4f, 0.0f, -1.0f}) {
        DjExportTrack t;
        t.filePath = "/m/x.mp3";
        t.duration = d;
        plan.tracks.push_back(t);
    }
    const std::string m3u = M3uExporter::Format(plan);
    // Searching for the four entries as one string also pins their order and that nothing stands
    // between them.
    EXPECT_NE(m3u.find("#EXTINF:242,x\n/m/x.mp3\n#EXTINF:241,x\n/m/x.mp3\n#EXTINF:-1,x\n/m/x.mp3\n#EXTINF:-1,x\n"),
              std::string::npos);
    const std::string xml = RekordboxMixExporter::Format(plan);
    EXPECT_NE(xml.find("TotalTime=\"242\""), std::string::npos);
    EXPECT_NE(xml.find("TotalTime=\"241\""), std::string::npos);
    EXPECT_NE(xml.find("TotalTime=\"1\""), std::string::npos);
}

// A path holding a line break would add a playlist entry of its own: it is left out.
TEST_F(MixExportTest, PlaylistLinesStayLines) {
    DjExportPlan plan;
    DjExportTrack evil;
    evil.filePath = "/m/evil\n/etc/shadow.mp3";
    DjExportTrack ok;
    ok.filePath = "/m/ok.mp3";
    ok.duration = 10.0f;
    plan.tracks = {evil, ok};
    test::LogCapture log;
    // Leaving a track out does not fail the export. The log counts the entries written, 1, and not
    // the two tracks in the plan.
    ASSERT_TRUE(M3uExporter::Export(plan, dir + "/p.m3u"));
    EXPECT_EQ(test::ReadFileBytes(dir + "/p.m3u"), "#EXTM3U\n#EXTINF:10,ok\n/m/ok.mp3\n");
    EXPECT_TRUE(log.Contains("M3uExporter: left out 1 track(s) whose path holds a line break"));
    EXPECT_TRUE(log.Contains("M3uExporter: wrote 1 entries to " + dir + "/p.m3u"));
}

TEST_F(MixExportTest, M3uAndM3u8AreByteIdentical) {
    const DjExportPlan plan = ThreeTrackPlan();
    // The plan has "Café" in a path, so equal bytes also show that the extension does not change
    // the text encoding.
    ASSERT_TRUE(M3uExporter::Export(plan, dir + "/a.m3u"));
    ASSERT_TRUE(M3uExporter::Export(plan, dir + "/a.m3u8"));
    EXPECT_EQ(test::ReadFileBytes(dir + "/a.m3u"), test::ReadFileBytes(dir + "/a.m3u8"));
}

// An unwritable folder or a full disk leaves the previous file whole and returns the reason.
TEST_F(MixExportTest, FailuresKeepThePreviousFile) {
    const DjExportPlan plan = ThreeTrackPlan();
    for (const Format& f : Formats()) {
        std::string error;
        const std::string missing = dir + "/missing/" + f.expected;
        EXPECT_FALSE(f.exporter(plan, missing, &error)) << f.name;
        // The missing parent folder is not created, and the message carries the system's reason,
        // so a caller can show it as it is.
        EXPECT_EQ(error, "Cannot create file: " + missing + " (No such file or directory)") << f.name;
    }

    const std::string small = home.Root() + "/small";
    const test::SmallDisk disk(small, "8k");
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs mount here";
    DjExportPlan big = ThreeTrackPlan();
    // Brings the plan to 203 tracks, which takes even the M3U, the most compact of the three, past
    // the 8 kB disk. push_back may be given an element of the same vector, even when it has to
    // grow.
    for (int i = 0; i < 200; ++i) big.tracks.push_back(big.tracks[i % 3]);
    // One message for each entry of Formats(), in that order; the target path and the system's
    // reason are appended below.
    const std::vector<std::string> reasons = {"Failed writing Rekordbox XML (disk full?): ", "Write/flush error on ",
                                              "Write/flush error on "};
    for (size_t i = 0; i < Formats().size(); ++i) {
        const Format& f = Formats()[i];
        const std::string target = small + "/" + f.expected;
        // The old file is there before the export and takes up space itself. It must still hold
        // these bytes afterwards, so a failing export may not truncate or replace it.
        test::WriteFileBytes(target, "old file\n");
        test::LogCapture log;
        std::string error;
        EXPECT_FALSE(f.exporter(big, target, &error)) << f.name;
        EXPECT_EQ(error, reasons[i] + target + " (No space left on device)") << f.name;
        EXPECT_EQ(test::ReadFileBytes(target), "old file\n") << f.name;
        if (i == 0) EXPECT_TRUE(log.Contains("RekordboxMixExporter: write/flush error on " + target));
        // With the old file gone, whatever remains in the folder must be a temporary. Removing it
        // also gives the next format the same free space.
        fs::remove(target);
        EXPECT_TRUE(fs::is_empty(small)) << f.name << ": a temporary was left";
    }
}

}  // namespace
}  // namespace qrtn
