// The Rekordbox XML and Traktor NML readers: real-form fixtures read field by field, the
// formats' rules as tables of small documents, and the failures that append nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "interchange/RekordboxXml.h"
#include "interchange/TraktorNml.h"
#include "support/LogCapture.h"
#include "support/SourceTree.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;

std::string Fixture(const std::string& name) { return test::SourceDir() + "/tests/data/interchange/" + name; }

// Times are in seconds. An end of 0 means there is none, and slot -1 means the cue has no hot cue
// number.
struct CueWant {
    double start;
    double end;
    int slot;
    std::string name;
    bool isLoop;
};

// Order counts: cues are compared by position, in the order the document gives them. Times get a
// tolerance because some are converted from milliseconds or computed from a length. The ASSERT
// leaves only this helper, so the calling test goes on after a wrong count.
void ExpectCues(const ImportedTrack& t, const std::vector<CueWant>& want) {
    ASSERT_EQ(t.cues.size(), want.size()) << t.filePath;
    for (std::size_t i = 0; i < want.size(); ++i) {
        const ImportedCue& c = t.cues[i];
        EXPECT_NEAR(c.start, want[i].start, 1e-9) << t.filePath << " cue " << i;
        EXPECT_NEAR(c.end, want[i].end, 1e-9) << t.filePath << " cue " << i;
        EXPECT_EQ(c.slot, want[i].slot) << t.filePath << " cue " << i;
        EXPECT_EQ(c.name, want[i].name) << t.filePath << " cue " << i;
        EXPECT_EQ(c.isLoop, want[i].isLoop) << t.filePath << " cue " << i;
        EXPECT_EQ(c.color, 0) << t.filePath << " cue " << i;
    }
}

// Writes a playlist tree as text, one node a line: two blanks per level, "+" for a folder or "-"
// for a list, the name, then the paths in brackets. A list A with one track inside a folder F
// gives "+F" and below it "  -A [/x.mp3]". One string comparison thus covers nesting, order,
// repeated tracks and nodes that should not be there.
std::string Describe(const std::vector<ImportedPlaylist>& list, int depth = 0) {
    std::string out;
    for (const ImportedPlaylist& p : list) {
        out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + (p.isFolder ? "+" : "-") + p.name;
        for (const std::string& path : p.trackPaths) out += " [" + path + "]";
        out += "\n" + Describe(p.children, depth + 1);
    }
    return out;
}

// A machine with a USB stick labelled "DJ STICK" mounted under /media.
class XmlCollectionReadersTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        const std::string sys = home.Root() + "/system";
        // The label is found in two steps: the by-label link names the device sdb1, and mountinfo
        // says where sdb1 is mounted. Both sources escape the blank, each in its own way: \040 in
        // mountinfo, \x20 in the link's name. The doubled backslashes put these escapes into the
        // files as text.
        test::WriteFileBytes(sys + "/proc/self/mountinfo",
                             "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
                             "40 22 8:17 / /media/ana/DJ\\040STICK rw shared:40 - exfat /dev/sdb1 rw\n");
        fs::create_directories(sys + "/dev/disk/by-label");
        // Relative to dev/disk/by-label the target is dev/sdb1, which is not created here, so the
        // link dangles and only its text can lead to the device.
        fs::create_symlink("../../sdb1", sys + "/dev/disk/by-label/DJ\\x20STICK");
        // Reads below the made-up root, so the disks of the machine running the tests have no
        // influence.
        volumes = VolumeLabels::Read(sys);
    }

    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = home.Root() + "/" + name;
        test::WriteFileBytes(path, bytes);
        return path;
    }

    // Filled by SetUp before each test and handed to the reader calls, which use it to map volume
    // names to mount points.
    VolumeLabels volumes;
};

// ---- Rekordbox XML ----

TEST_F(XmlCollectionReadersTest, RekordboxMacExportFieldByField) {
    test::LogCapture log;
    std::vector<ImportedTrack> tracks(1);  // the caller's own record stays first
    tracks[0].filePath = "/already/there.mp3";
    std::vector<ImportedPlaylist> playlists;
    std::string error = "untouched";
    const std::string path = Fixture("rekordbox-macos.xml");
    ASSERT_TRUE(RekordboxIO::ParseXml(path, volumes, tracks, playlists, error)) << error;
    EXPECT_EQ(error, "untouched");
    // Five records from the file after the caller's own.
    ASSERT_EQ(tracks.size(), 6u) << "no Location is skipped; a Linux name that is not UTF-8 is bytes";
    EXPECT_EQ(tracks[0].filePath, "/already/there.mp3");

    const ImportedTrack& a = tracks[1];
    // Holds "#", "%" and "?", which have a meaning of their own in a URL. In the path they must be
    // plain characters that cut nothing off.
    const std::string cafe = "/Users/ana/Music/Caf\xC3\xA9 Del Mar #50%?.mp3";
    EXPECT_EQ(a.filePath, cafe);
    EXPECT_EQ(a.title, "Caf\xC3\xA9 Del Mar");
    EXPECT_EQ(a.artist, "Energy 52");
    EXPECT_EQ(a.album, "Caf\xC3\xA9 Del Mar");
    EXPECT_EQ(a.genre, "Trance");
    EXPECT_EQ(a.label, "Hooj");
    EXPECT_EQ(a.comment, "peak & \"time\"");
    EXPECT_DOUBLE_EQ(a.bpm, 132.0);
    EXPECT_EQ(a.key, "8A");
    EXPECT_DOUBLE_EQ(a.duration, 332.0);
    EXPECT_EQ(a.bitrate, 320);
    EXPECT_EQ(a.sampleRate, 44100);
    EXPECT_EQ(a.color, 0xFF0000);
    EXPECT_FALSE(a.locked);
    EXPECT_DOUBLE_EQ(a.firstBeatTime, 0.025);
    EXPECT_EQ(a.source, "rekordbox");
    // A mark can be a loop with or without a slot: the third has an end but slot -1, the fourth
    // has both.
    ExpectCues(a, {{0.025, 0, -1, "", false},
                   {60.025, 0, 0, "Drop", false},
                   {90.025, 97.297, -1, "", true},
                   {100.0, 104.0, 2, "Loop B", true}});

    const ImportedTrack& b = tracks[2];
    const std::string dawn = "/Users/ana/Music/\xE5\xA4\x9C\xE6\x98\x8E\xE3\x81\x91.flac";
    EXPECT_EQ(b.filePath, dawn);
    EXPECT_EQ(b.title, "\xE5\xA4\x9C\xE6\x98\x8E\xE3\x81\x91");
    EXPECT_EQ(b.key, "9A") << "a Camelot code in lower case";
    EXPECT_EQ(b.color, 0x0000FF);
    EXPECT_DOUBLE_EQ(b.firstBeatTime, 1.0) << "a TEMPO at 0 lets the next one set the anchor";
    EXPECT_DOUBLE_EQ(b.bpm, 90.5);
    EXPECT_EQ(b.sampleRate, 48000);
    EXPECT_TRUE(b.cues.empty());

    const std::string stick = "/media/ana/DJ STICK/Contents/Stick Tune.wav";
    EXPECT_EQ(tracks[3].filePath, stick) << "a macOS volume maps to the mounted volume of that label";
    EXPECT_EQ(tracks[3].key, "12B");
    EXPECT_EQ(tracks[3].color, 0);

    const std::string bytes = "/Users/ana/Music/bad\xFFname.mp3";
    EXPECT_EQ(tracks[4].filePath, bytes);
    const std::string kept = "/Users/Ana/MUSIC/Case Kept.MP3";
    EXPECT_EQ(tracks[5].filePath, kept) << "the prefix in any case, the path's case kept";
    EXPECT_EQ(tracks[5].key, "12A");

    // The top node of the file does not show up, only what is in it. Friday lists one track twice
    // and both stay, in list order. The list by location may name a file that the collection does
    // not have, and empty lists and folders are kept.
    EXPECT_EQ(Describe(playlists), "+Sets\n"
                                   "  -Friday [" + cafe + "] [" + dawn + "] [" + cafe + "] [" + bytes + "] [" + stick + "]\n"
                                   "  -Empty\n"
                                   "-By location [" + cafe + "] [/Users/ana/Music/not in collection.mp3]\n"
                                   "+Empty folder\n");

    EXPECT_EQ(test::CountOf(log.Text(), "RekordboxIO: skipped"), 0) << log.Text();
    // The track count includes the caller's record, and the 3 are Friday, Empty and By location:
    // folders are not counted.
    EXPECT_TRUE(log.Contains("RekordboxIO: Parsed 6 tracks, 3 playlists from " + path)) << log.Text();
}

TEST_F(XmlCollectionReadersTest, RekordboxWindowsExportKeepsDrivePathsAsText) {
    std::vector<ImportedTrack> tracks;
    std::vector<ImportedPlaylist> playlists;
    std::string error;
    ASSERT_TRUE(RekordboxIO::ParseXml(Fixture("rekordbox-windows.xml"), volumes, tracks, playlists, error)) << error;
    ASSERT_EQ(tracks.size(), 3u);
    // Drive and network paths get forward slashes and no leading slash before the drive letter,
    // and percent-encoded UTF-8 is decoded.
    const std::string sunrise = "C:/Users/J\xC3\xBCrgen/Music/Sunrise (Original Mix).mp3";
    EXPECT_EQ(tracks[0].filePath, sunrise);
    EXPECT_EQ(tracks[0].artist, "J\xC3\xBCrgen");
    EXPECT_EQ(tracks[0].key, "11A");
    EXPECT_EQ(tracks[0].color, 0xFFA500);
    EXPECT_EQ(tracks[0].bitrate, 192);
    EXPECT_DOUBLE_EQ(tracks[0].duration, 403.0);
    EXPECT_DOUBLE_EQ(tracks[0].firstBeatTime, 0.049);
    ExpectCues(tracks[0], {{32.049, 0, -1, "", false}, {160.377, 0, 1, "Break", false}});
    EXPECT_EQ(tracks[1].filePath, "//nas/music/Network.mp3");
    EXPECT_EQ(tracks[1].key, "3B");
    EXPECT_EQ(tracks[2].filePath, "D:/DJ/Other drive.m4a");
    EXPECT_EQ(tracks[2].key, "11A");
    // The order is that of the playlist: third, first and second track of the collection.
    EXPECT_EQ(Describe(playlists),
              "-Warm up [D:/DJ/Other drive.m4a] [" + sunrise + "] [//nas/music/Network.mp3]\n");
}

// One document with a single TRACK: what goes into it, then the values its record must have. A
// case spells out the defaults too (0, empty text, no cues), so a value set by mistake fails.
struct RbTrackCase {
    const char* what;
    std::string attributes;  // of the TRACK beside its Location
    std::string children;
    double bpm;
    double firstBeatTime;
    std::string key;
    int color;
    std::vector<CueWant> cues;
    int warnings;  // lines naming an unusable number
};

TEST_F(XmlCollectionReadersTest, RekordboxTrackRules) {
    // The warning count is per document and not per number: the last case has three unusable
    // numbers, nan, 1e999 and inf, and logs one line. Numbers are read from the front, so "
    // 128.5xyz" gives 128.5, while plain text such as "fast" gives 0 without a warning. An
    // unusable Start drops the cue, but an unusable End only becomes 0 and the mark stays a loop
    // through its type.
    const std::vector<RbTrackCase> cases = {
        {"first non-zero TEMPO wins", "", "<TEMPO Inizio=\"0.025\"/><TEMPO Inizio=\"1.000\"/>", 0, 0.025, "", 0, {}, 0},
        {"a zero TEMPO lets the next one set it", "", "<TEMPO Inizio=\"0\"/><TEMPO Inizio=\"1.000\"/>", 0, 1.0, "", 0,
         {}, 0},
        {"a TEMPO without Inizio counts for nothing", "", "<TEMPO Bpm=\"120\"/><TEMPO Inizio=\"2.5\"/>", 0, 2.5, "", 0,
         {}, 0},
        {"nan and 1e999 are absent", "AverageBpm=\"nan\"", "<TEMPO Inizio=\"1e999\"/><TEMPO Inizio=\"3\"/>", 0, 3.0, "",
         0, {}, 1},
        {"1e999 tempo", "AverageBpm=\"1e999\"", "", 0, 0, "", 0, {}, 1},
        {"leading number, blanks skipped", "AverageBpm=\" 128.5xyz\"", "", 128.5, 0, "", 0, {}, 0},
        {"text without a number is 0, silently", "AverageBpm=\"fast\"", "", 0, 0, "", 0, {}, 0},
        {"Tonality names", "Tonality=\"Db\"", "", 0, 0, "3B", 0, {}, 0},
        {"Tonality Camelot", "Tonality=\"8A\"", "", 0, 0, "8A", 0, {}, 0},
        {"Tonality Camelot lower case", "Tonality=\"12b\"", "", 0, 0, "12B", 0, {}, 0},
        {"Tonality unknown", "Tonality=\"Amin\"", "", 0, 0, "", 0, {}, 0},
        {"Colour #RRGGBB", "Colour=\"#FF0000\"", "", 0, 0, "", 0xFF0000, {}, 0},
        {"Colour 0xRRGGBB", "Colour=\"0XFF007f\"", "", 0, 0, "", 0xFF007F, {}, 0},
        {"Colour without prefix", "Colour=\"FF0000\"", "", 0, 0, "", 0, {}, 0},
        {"Colour too short", "Colour=\"#F00\"", "", 0, 0, "", 0, {}, 0},
        {"Colour not hexadecimal", "Colour=\"0xFG0000\"", "", 0, 0, "", 0, {}, 0},
        {"cue types", "",
         "<POSITION_MARK Type=\"4\" Start=\"10\" End=\"14\"/><POSITION_MARK Type=\"0\" Start=\"20\" Num=\"2\"/>"
         "<POSITION_MARK Name=\"fade\" Type=\"1\" Start=\"5\" Num=\"-1\"/><POSITION_MARK Start=\"7\"/>",
         0, 0, "", 0,
         {{10, 14, -1, "", true}, {20, 0, 2, "", false}, {5, 0, -1, "fade", false}, {7, 0, -1, "", false}}, 0},
        {"a cue without a usable start is dropped", "",
         "<POSITION_MARK Start=\"nan\" Num=\"1\"/><POSITION_MARK Start=\"1e999\"/>"
         "<POSITION_MARK Start=\"3\" End=\"inf\" Type=\"4\"/>",
         0, 0, "", 0, {{3, 0, -1, "", true}}, 1},
    };
    for (const RbTrackCase& c : cases) {
        // A new capture for each case, so the count below does not include lines of earlier ones.
        test::LogCapture log;
        const std::string doc = "<DJ_PLAYLISTS><COLLECTION><TRACK Location=\"file://localhost/m/a.mp3\" " +
                                c.attributes + ">" + c.children + "</TRACK></COLLECTION></DJ_PLAYLISTS>";
        std::vector<ImportedTrack> tracks;
        std::vector<ImportedPlaylist> playlists;
        std::string error;
        ASSERT_TRUE(RekordboxIO::ReadXml(doc, volumes, tracks, playlists, error)) << c.what << ": " << error;
        // Stops here if no record was read, since the next line takes the first one.
        ASSERT_EQ(tracks.size(), 1u) << c.what;
        const ImportedTrack& t = tracks[0];
        EXPECT_EQ(t.filePath, "/m/a.mp3") << c.what;
        EXPECT_DOUBLE_EQ(t.bpm, c.bpm) << c.what;
        EXPECT_DOUBLE_EQ(t.firstBeatTime, c.firstBeatTime) << c.what;
        EXPECT_EQ(t.key, c.key) << c.what;
        EXPECT_EQ(t.color, c.color) << c.what;
        ExpectCues(t, c.cues);
        EXPECT_EQ(test::CountOf(log.Text(), "not finite or out of range as absent"), c.warnings) << c.what << log.Text();
    }
}

TEST_F(XmlCollectionReadersTest, RekordboxPlaylistTree) {
    // In "Moved up", key 2 resolves to two-b, the later of two tracks with that id. Keys 0 and -3
    // find nothing although tracks with those ids exist, 7 belongs to a track without Location,
    // and one entry has no key. A ROOT node vanishes at this depth too and its children move up.
    // Type 2 goes with all it contains, and a NODE without Type counts as a folder.
    const std::string doc =
        "<DJ_PLAYLISTS><COLLECTION>"
        "<TRACK TrackID=\"1\" Location=\"file://localhost/m/one.mp3\"/>"
        "<TRACK TrackID=\"2\" Location=\"file://localhost/m/two-a.mp3\"/>"
        "<TRACK TrackID=\"2\" Location=\"file://localhost/m/two-b.mp3\"/>"
        "<TRACK TrackID=\"0\" Location=\"file://localhost/m/zero.mp3\"/>"
        "<TRACK TrackID=\"-3\" Location=\"file://localhost/m/negative.mp3\"/>"
        "<TRACK Location=\"file://localhost/m/none.mp3\"/>"
        "<TRACK TrackID=\"7\"/>"
        "</COLLECTION><PLAYLISTS>"
        "<NODE Type=\"0\" Name=\"ROOT\">"
        "<NODE Type=\"0\" Name=\"Outer\">"
        "<NODE Type=\"0\" Name=\"ROOT\"><NODE Type=\"1\" Name=\"Moved up\" KeyType=\"0\">"
        "<TRACK Key=\"2\"/><TRACK Key=\"0\"/><TRACK Key=\"-3\"/><TRACK Key=\"7\"/><TRACK/><TRACK Key=\"1\"/>"
        "</NODE></NODE>"
        "<NODE Type=\"2\" Name=\"Skipped\"><NODE Type=\"1\" Name=\"Inside skipped\"/></NODE>"
        "<NODE Type=\"1\" Name=\"By location\" KeyType=\"1\">"
        "<TRACK Key=\"file://localhost/C:/a%20b.mp3\"/><TRACK Key=\"file://localhost/x%FF.mp3\"/></NODE>"
        "</NODE>"
        "<NODE Name=\"No type is a folder\"/>"
        "<OTHER Type=\"1\" Name=\"not a node\"/>"
        "</NODE>"
        "<NODE Type=\"0\" Name=\"Top\"><NODE Type=\"1\" Name=\"Second root child\"/></NODE>"
        "</PLAYLISTS></DJ_PLAYLISTS>";
    test::LogCapture log;
    std::vector<ImportedTrack> tracks;
    std::vector<ImportedPlaylist> playlists;
    std::string error;
    ASSERT_TRUE(RekordboxIO::ReadXml(doc, volumes, tracks, playlists, error)) << error;
    EXPECT_EQ(tracks.size(), 6u) << "both tracks of id 2, ids 0 and -3 and no id are read; no Location is not";
    // Folders keep their place even without children, and the second node below PLAYLISTS is read
    // like the first. The list with KeyType 1 takes its paths from the keys, although neither path
    // is in the collection.
    EXPECT_EQ(Describe(playlists), "+Outer\n"
                                   "  -Moved up [/m/two-b.mp3] [/m/one.mp3]\n"
                                   "  -By location [C:/a b.mp3] [/x\xFF.mp3]\n"
                                   "+No type is a folder\n"
                                   "+Top\n"
                                   "  -Second root child\n");
}

// ---- Traktor NML ----

TEST_F(XmlCollectionReadersTest, TraktorCollectionFieldByField) {
    test::LogCapture log;
    std::vector<ImportedTrack> tracks;
    // One list is there beforehand, to show that the reader appends to playlists as it does to
    // tracks.
    std::vector<ImportedPlaylist> playlists(1);
    playlists[0].name = "caller's";
    std::string error = "untouched";
    const std::string path = Fixture("traktor-collection.nml");
    ASSERT_TRUE(TraktorIO::ParseNml(path, volumes, tracks, playlists, error)) << error;
    EXPECT_EQ(error, "untouched");
    ASSERT_EQ(tracks.size(), 5u) << "the entry without LOCATION is dropped";

    const ImportedTrack& a = tracks[0];
    const std::string cafe = "/Users/ana/Music/Caf\xC3\xA9 Del Mar.mp3";
    EXPECT_EQ(a.filePath, cafe) << "the start-up disk's volume name maps to /";
    EXPECT_EQ(a.title, "Caf\xC3\xA9 Del Mar");
    EXPECT_EQ(a.artist, "Energy 52");
    EXPECT_EQ(a.album, "Caf\xC3\xA9 Del Mar");
    EXPECT_EQ(a.genre, "Trance");
    EXPECT_EQ(a.label, "Hooj");
    EXPECT_EQ(a.comment, "peak & time");
    EXPECT_EQ(a.bitrate, 320) << "BITRATE is in bit/s";
    EXPECT_DOUBLE_EQ(a.duration, 331.65) << "PLAYTIME_FLOAT before PLAYTIME";
    EXPECT_DOUBLE_EQ(a.bpm, 132.0);
    EXPECT_EQ(a.key, "8A") << "MUSICAL_KEY 21 is A minor";
    EXPECT_TRUE(a.locked);
    EXPECT_EQ(a.sampleRate, 0);
    EXPECT_EQ(a.color, 0);
    // Traktor times are in milliseconds, so this START was 25.012. A grid marker gives the first
    // beat and does not appear among the cues below.
    EXPECT_DOUBLE_EQ(a.firstBeatTime, 0.025012);
    EXPECT_EQ(a.source, "traktor");
    // Fade and load marks come through as plain cues with their names, and only the loop gets an
    // end. A mark without a hot cue number has slot -1.
    ExpectCues(a, {{60.025, 0, 1, "Drop", false},
                   {1.0, 0, -1, "Fade In", false},
                   {320.0, 0, -1, "Fade Out", false},
                   {2.0, 0, 2, "Load", false},
                   {90.0, 97.272727273, 3, "Loop 8", true}});

    const std::string sunrise = "C:/Music/House/Sunrise.mp3";
    EXPECT_EQ(tracks[1].filePath, sunrise);
    EXPECT_FALSE(tracks[1].locked);
    EXPECT_EQ(tracks[1].bitrate, 192);
    EXPECT_DOUBLE_EQ(tracks[1].duration, 403.0) << "PLAYTIME alone";
    EXPECT_EQ(tracks[1].key, "8A");
    // The opposite of the Rekordbox reader, where the first TEMPO that is not zero sets the beat.
    EXPECT_DOUBLE_EQ(tracks[1].firstBeatTime, 1.0495) << "the last grid marker wins";
    EXPECT_TRUE(tracks[1].cues.empty());

    const std::string stick = "/media/ana/DJ STICK/Contents/Stick Tune.wav";
    EXPECT_EQ(tracks[2].filePath, stick) << "a volume label maps to its mount point";
    EXPECT_EQ(tracks[2].key, "8B") << "MUSICAL_KEY 0 is C major and wins over INFO KEY";
    EXPECT_EQ(tracks[2].bitrate, 1411);
    // Same path as the second record: entries are not merged by path, so a caller can get one file
    // twice.
    EXPECT_EQ(tracks[3].filePath, sunrise);
    EXPECT_EQ(tracks[3].title, "Sunrise (duplicate)") << "both entries of one primary key are read";
    EXPECT_EQ(tracks[4].filePath, "/Users/ana/Loops/Loop 1.wav");

    // Friday and Gigs keep the file's order after the caller's list, and an empty folder stays.
    EXPECT_EQ(Describe(playlists), "-caller's\n"
                                   "-_RECORDINGS [/Users/ana/Loops/Loop 1.wav]\n"
                                   "+Gigs\n"
                                   "  -Friday [" + cafe + "] [" + sunrise + "] [" + stick + "]\n"
                                   "  +Empty\n");
    const std::string text = log.Text();
    EXPECT_EQ(test::CountOf(text, "INFO KEY"), 1) << "only the Em entry disagrees with its value:\n" << text;
    EXPECT_EQ(test::CountOf(text, "INFO KEY \"Em\" but MUSICAL_KEY 0 (8B)"), 1) << text;
    // The 3 lists are the caller's own, _RECORDINGS and Friday. As in the Rekordbox log line, what
    // the vector held before counts and folders do not.
    EXPECT_TRUE(log.Contains("TraktorIO: Parsed 5 tracks, 3 playlists from " + path)) << text;
}

// The location is fixed, so the cases differ only in attributes and children. "/:" separates
// folders in DIR; with the volume in front and the file name behind, the path is C:/m/a.mp3.
std::string NmlWithEntry(const std::string& entryAttributes, const std::string& children) {
    return "<NML VERSION=\"19\"><COLLECTION><ENTRY " + entryAttributes +
           "><LOCATION DIR=\"/:m/:\" FILE=\"a.mp3\" VOLUME=\"C:\"/>" + children + "</ENTRY></COLLECTION></NML>";
}

// Uses EXPECT because a fatal ASSERT needs a function that returns void. If nothing was read the
// caller gets a default record, so its comparisons fail instead of reading past the end.
ImportedTrack ReadOneEntry(const VolumeLabels& volumes, const std::string& attributes, const std::string& children) {
    std::vector<ImportedTrack> tracks;
    std::vector<ImportedPlaylist> playlists;
    std::string error;
    EXPECT_TRUE(TraktorIO::ReadNml(NmlWithEntry(attributes, children), volumes, tracks, playlists, error)) << error;
    EXPECT_EQ(tracks.size(), 1u) << children;
    return tracks.empty() ? ImportedTrack() : tracks[0];
}

TEST_F(XmlCollectionReadersTest, TraktorMusicalKeysAreZeroBased) {
    // 0 to 11 are the major keys upwards from C and 12 to 23 the minor ones: 0 is C major, 8B, and
    // 21 = 12 + 9 is A minor, 8A. Values outside 0 to 23 or without a number give no key. With two
    // elements the last one decides even when it is unusable, so 21 followed by 30 gives none.
    // INFO KEY alone sets nothing.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<MUSICAL_KEY VALUE=\"0\"/>", "8B"},   {"<MUSICAL_KEY VALUE=\"1\"/>", "3B"},
        {"<MUSICAL_KEY VALUE=\"11\"/>", "1B"},  {"<MUSICAL_KEY VALUE=\"12\"/>", "5A"},
        {"<MUSICAL_KEY VALUE=\"21\"/>", "8A"},  {"<MUSICAL_KEY VALUE=\"23\"/>", "10A"},
        {"<MUSICAL_KEY VALUE=\"24\"/>", ""},    {"<MUSICAL_KEY VALUE=\"-1\"/>", ""},
        {"<MUSICAL_KEY/>", ""},                 {"<MUSICAL_KEY VALUE=\"none\"/>", ""},
        {"<MUSICAL_KEY VALUE=\"99999999999\"/>", ""},
        {"<MUSICAL_KEY VALUE=\"21\"/><MUSICAL_KEY VALUE=\"30\"/>", ""},
        {"<INFO KEY=\"Am\"/>", ""},
    };
    for (const auto& [children, key] : cases) EXPECT_EQ(ReadOneEntry(volumes, "", children).key, key) << children;
}

TEST_F(XmlCollectionReadersTest, TraktorInfoKeyTextsAgreeingWithTheValueLogNothing) {
    // Five spellings that must count as equal to the value: a note name, Camelot in either case,
    // the "1m" notation, and a name with a sharp.
    for (const char* text : {"Am", "8A", "8a", "1m", "C#m"}) {
        test::LogCapture log;
        // C sharp minor is one step above C minor, which is 12, hence 13 and Camelot 12A. The
        // other four texts mean A minor, 21.
        const int value = std::string(text) == "C#m" ? 13 : 21;
        const ImportedTrack t =
            ReadOneEntry(volumes, "", "<INFO KEY=\"" + std::string(text) + "\"/><MUSICAL_KEY VALUE=\"" +
                                          std::to_string(value) + "\"/>");
        EXPECT_EQ(t.key, value == 21 ? "8A" : "12A") << text;
        EXPECT_FALSE(log.Contains("INFO KEY")) << text << ": " << log.Text();
    }
    // In this notation m stands for Camelot's A and d for B, and the number is 7 lower, wrapping
    // at 12: 6 + 7 = 13 becomes 1, and 12 + 7 = 19 becomes 7. Numbers outside 1 to 12 give an
    // empty text.
    EXPECT_EQ(TraktorIO::KeyTextToCamelot("6m"), "1A");
    EXPECT_EQ(TraktorIO::KeyTextToCamelot("12d"), "7B");
    EXPECT_EQ(TraktorIO::KeyTextToCamelot("13m"), "");
    EXPECT_EQ(TraktorIO::KeyTextToCamelot("0d"), "");
}

TEST_F(XmlCollectionReadersTest, TraktorEntryRules) {
    struct Case {
        const char* what;
        std::string attributes;
        std::string children;
        double duration;
        int bitrate;
        double firstBeatTime;
        bool locked;
        std::vector<CueWant> cues;
        int warnings;
    };
    // BITRATE is divided by 1000 and cut, so 1999 gives 1. Cue times are divided by 1000 as well:
    // START 60000 with LEN 4000 is a loop from 60 to 64. Either a length or type 5 makes a loop,
    // so type 5 with LEN 0 is a loop without an end. Only the exact name "n.n." drops a cue. An
    // unusable LEN counts as none and leaves a plain cue.
    const std::vector<Case> cases = {
        {"bit rate remainder dropped", "", "<INFO BITRATE=\"1999\"/>", 0, 1, 0, false, {}, 0},
        {"both play times", "", "<INFO PLAYTIME_FLOAT=\"245.5\" PLAYTIME=\"246\"/>", 245.5, 0, 0, false, {}, 0},
        {"PLAYTIME alone", "", "<INFO PLAYTIME=\"246\"/>", 246, 0, 0, false, {}, 0},
        {"unusable PLAYTIME_FLOAT", "", "<INFO PLAYTIME_FLOAT=\"nan\" PLAYTIME=\"246\"/>", 246, 0, 0, false, {}, 1},
        {"LOCK 1", "LOCK=\"1\"", "", 0, 0, 0, true, {}, 0},
        {"LOCK 0", "LOCK=\"0\"", "", 0, 0, 0, false, {}, 0},
        {"grid marker", "", "<CUE_V2 TYPE=\"4\" START=\"1234.5\" HOTCUE=\"0\"/>", 0, 0, 1.2345, false, {}, 0},
        {"unusable grid marker keeps the earlier one", "",
         "<CUE_V2 TYPE=\"4\" START=\"500\"/><CUE_V2 TYPE=\"4\" START=\"1e999\"/>", 0, 0, 0.5, false, {}, 1},
        {"hot cue, not a loop", "", "<CUE_V2 TYPE=\"0\" START=\"60000\" LEN=\"0\" HOTCUE=\"3\"/>", 0, 0, 0, false,
         {{60, 0, 3, "", false}}, 0},
        {"LEN makes a loop", "", "<CUE_V2 TYPE=\"0\" START=\"60000\" LEN=\"4000\"/>", 0, 0, 0, false,
         {{60, 64, -1, "", true}}, 0},
        {"type 5 is a loop without LEN", "", "<CUE_V2 TYPE=\"5\" START=\"60000\" LEN=\"0\"/>", 0, 0, 0, false,
         {{60, 0, -1, "", true}}, 0},
        {"n.n. dropped, look-alikes kept", "",
         "<CUE_V2 NAME=\"n.n.\" TYPE=\"0\" START=\"1000\" HOTCUE=\"1\"/><CUE_V2 NAME=\"N.N.\" START=\"2000\"/>"
         "<CUE_V2 NAME=\"n.n. 2\" TYPE=\"5\" START=\"3000\" LEN=\"1000\"/>",
         0, 0, 0, false, {{2, 0, -1, "N.N.", false}, {3, 4, -1, "n.n. 2", true}}, 0},
        {"cue without a usable START dropped", "",
         "<CUE_V2 START=\"nan\" HOTCUE=\"1\"/><CUE_V2 START=\"5000\" LEN=\"inf\"/>", 0, 0, 0, false,
         {{5, 0, -1, "", false}}, 1},
    };
    for (const Case& c : cases) {
        test::LogCapture log;
        const ImportedTrack t = ReadOneEntry(volumes, c.attributes, c.children);
        EXPECT_EQ(t.filePath, "C:/m/a.mp3") << c.what;
        EXPECT_DOUBLE_EQ(t.duration, c.duration) << c.what;
        EXPECT_EQ(t.bitrate, c.bitrate) << c.what;
        EXPECT_DOUBLE_EQ(t.firstBeatTime, c.firstBeatTime) << c.what;
        EXPECT_EQ(t.locked, c.locked) << c.what;
        ExpectCues(t, c.cues);
        // One line per document here too: the last case has two unusable numbers, nan and inf, and
        // expects 1.
        EXPECT_EQ(test::CountOf(log.Text(), "not finite or out of range as absent"), c.warnings) << c.what << log.Text();
    }
}

TEST_F(XmlCollectionReadersTest, TraktorPlaylistTree) {
    // Both paths of "Moved up" come from its first ENTRY, which has two keys. The keys in the
    // second do not match, as a key must equal volume, DIR and FILE exactly, with its case and the
    // "/:" separators. A folder named _LOOPS is dropped with its contents, but a playlist of that
    // name stays.
    const std::string doc =
        "<NML VERSION=\"19\"><COLLECTION>"
        "<ENTRY TITLE=\"one\"><LOCATION DIR=\"/:m/:\" FILE=\"one.mp3\" VOLUME=\"C:\"/></ENTRY>"
        "<ENTRY TITLE=\"no location\"/>"
        "</COLLECTION><PLAYLISTS><NODE TYPE=\"FOLDER\" NAME=\"$ROOT\"><SUBNODES>"
        "<NODE TYPE=\"FOLDER\" NAME=\"Outer\"><SUBNODES>"
        "<NODE TYPE=\"FOLDER\" NAME=\"$ROOT\"><SUBNODES><NODE TYPE=\"PLAYLIST\" NAME=\"Moved up\"><PLAYLIST>"
        "<ENTRY><PRIMARYKEY TYPE=\"TRACK\" KEY=\"C:/:m/:one.mp3\"/><PRIMARYKEY KEY=\"C:/:m/:one.mp3\"/></ENTRY>"
        "<ENTRY><PRIMARYKEY KEY=\"c:/:m/:one.mp3\"/><PRIMARYKEY KEY=\"C:/m/one.mp3\"/><PRIMARYKEY/></ENTRY>"
        "</PLAYLIST></NODE></SUBNODES></NODE>"
        "<NODE TYPE=\"FOLDER\" NAME=\"_LOOPS\"><SUBNODES><NODE TYPE=\"PLAYLIST\" NAME=\"hidden\"><PLAYLIST><ENTRY>"
        "<PRIMARYKEY KEY=\"C:/:m/:one.mp3\"/></ENTRY></PLAYLIST></NODE></SUBNODES></NODE>"
        "<NODE TYPE=\"PLAYLIST\" NAME=\"_LOOPS\"><PLAYLIST><ENTRY><PRIMARYKEY KEY=\"C:/:m/:one.mp3\"/></ENTRY>"
        "</PLAYLIST></NODE>"
        "<NODE TYPE=\"PLAYLIST\" NAME=\"Unresolved\"><PLAYLIST><ENTRY><PRIMARYKEY KEY=\"C:/:m/:two.mp3\"/></ENTRY>"
        "</PLAYLIST></NODE>"
        "<NODE TYPE=\"PLAYLIST\" NAME=\"Empty\"><PLAYLIST/></NODE>"
        "<NODE TYPE=\"SMARTLIST\" NAME=\"Smart\"><SMARTLIST/></NODE>"
        "<NODE NAME=\"No type\"/>"
        "<NODE TYPE=\"FOLDER\"/>"
        "</SUBNODES></NODE>"
        "</SUBNODES></NODE></PLAYLISTS></NML>";
    std::vector<ImportedTrack> tracks;
    std::vector<ImportedPlaylist> playlists;
    std::string error;
    ASSERT_TRUE(TraktorIO::ReadNml(doc, volumes, tracks, playlists, error)) << error;
    EXPECT_EQ(tracks.size(), 1u);
    // Lists that end up without a track, here Unresolved and Empty, are left out, while the
    // Rekordbox reader keeps an empty one. So are the smart list and the node without a type,
    // which Rekordbox would take for a folder. The last line is a folder without a name.
    EXPECT_EQ(Describe(playlists), "+Outer\n"
                                   "  -Moved up [C:/m/one.mp3] [C:/m/one.mp3]\n"
                                   "  -_LOOPS [C:/m/one.mp3]\n"
                                   "  +\n");
}

// ---- Failures of both readers ----

TEST_F(XmlCollectionReadersTest, FailuresAppendNothingAndLogNothing) {
    // Entities built from entities: b expands to eight times a, 80 characters, and more levels
    // would multiply that further. Both readers refuse the document because it declares entities
    // at all, so the size does not matter.
    const std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>";
    struct Case {
        const char* what;
        bool nml;
        std::string bytes;  // empty with missing: no file at all
        bool missing;
        std::string error;  // expected start of the error
    };
    // An empty file has an error of its own only in the Rekordbox reader; the NML reader gets as
    // far as the missing root. Root names are compared with their case. The UTF-16 document is
    // given with its length, 14 bytes, because the constructor without one would stop at the first
    // NUL.
    const std::vector<Case> cases = {
        {"missing file", false, "", true, "Cannot open file: "},
        {"missing NML file", true, "", true, "Cannot open file: "},
        {"empty file", false, "", false, "File is empty"},
        {"empty NML file", true, "", false, "Not a Traktor NML file (expected NML root)"},
        {"declaration only", false, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", false,
         "Not a Rekordbox XML file (expected DJ_PLAYLISTS root)"},
        {"root in other case", false, "<dj_playlists/>", false, "Not a Rekordbox XML file (expected DJ_PLAYLISTS root)"},
        {"NML root in a Rekordbox read", false, "<NML/>", false, "Not a Rekordbox XML file (expected DJ_PLAYLISTS root)"},
        {"Rekordbox root in an NML read", true, "<DJ_PLAYLISTS/>", false, "Not a Traktor NML file (expected NML root)"},
        {"repeated attribute", false, "<DJ_PLAYLISTS>\n<COLLECTION>\n<TRACK Name=\"a\" Name=\"b\"/>", false,
         "XML parse error: "},
        {"mismatched end tag", true, "<NML>\n<COLLECTION>\n</ENTRY>\n</NML>", false, "NML parse error: "},
        {"truncated", true, "<NML VERSION=\"19\"><COLLECTION><ENTRY TITLE=\"", false, "NML parse error: "},
        {"entities", false, laughs + "<DJ_PLAYLISTS a=\"&b;\"/>", false, "XML parse error: documents that declare"},
        {"entities in NML", true, laughs + "<NML a=\"&b;\"/>", false, "NML parse error: documents that declare"},
        {"UTF-16", true, std::string("\xFF\xFE<\0N\0M\0L\0/\0>\0", 14), false, "NML parse error: UTF-16"},
    };
    for (const Case& c : cases) {
        test::LogCapture log;
        const std::string path = c.missing ? home.Root() + "/nothing.xml" : Write("case.xml", c.bytes);
        // Filled vectors, so that a reader that cleared them, or appended what it had read before
        // the failure, is caught.
        std::vector<ImportedTrack> tracks(2);
        tracks[0].filePath = "/a.mp3";
        std::vector<ImportedPlaylist> playlists(1);
        playlists[0].name = "mine";
        std::string error;
        const bool ok = c.nml ? TraktorIO::ParseNml(path, volumes, tracks, playlists, error)
                              : RekordboxIO::ParseXml(path, volumes, tracks, playlists, error);
        EXPECT_FALSE(ok) << c.what;
        // With position 0, rfind matches only at the start, so this tests for a prefix and leaves
        // the rest of the message open.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.what << ": " << error;
        if (c.missing) {
            EXPECT_EQ(error, "Cannot open file: " + path);
        }
        // Parse errors also have to say where they occurred. The other errors concern the whole
        // file and carry no position.
        if (c.error.find("parse error") != std::string::npos) {
            EXPECT_NE(error.find(", column "), std::string::npos) << c.what << ": " << error;
        }
        EXPECT_EQ(tracks.size(), 2u) << c.what;
        EXPECT_EQ(tracks[0].filePath, "/a.mp3") << c.what;
        ASSERT_EQ(playlists.size(), 1u) << c.what;
        EXPECT_EQ(playlists[0].name, "mine") << c.what;
        // The caller learns of a failure through the return value and error alone; a log line with
        // either reader's name would report it twice.
        EXPECT_FALSE(log.Contains("RekordboxIO") || log.Contains("TraktorIO")) << c.what << ": " << log.Text();
    }
}

}  // namespace
}  // namespace qrtn
