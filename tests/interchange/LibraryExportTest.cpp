// The library exports: each document against its expected file for a small library, the
// formats' value tables, well-formed and schema-valid output for hostile tags, the round trip
// through our own readers, and failures that keep the previous file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/SystemInfo.h"
#include "core/Text.h"
#include "interchange/ExchangeText.h"
#include "interchange/LibraryExport.h"
#include "interchange/M3uReader.h"
#include "interchange/RekordboxXml.h"
#include "interchange/TraktorNml.h"
#include "interchange/XmlReader.h"
#include "library/MediaDb.h"
#include "support/GermanLocale.h"
#include "support/LogCapture.h"
#include "support/SmallDisk.h"
#include "support/SourceTree.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;

// The folder holds both the expected documents and the RELAX NG schemas.
std::string ExportData(const std::string& name) { return test::SourceDir() + "/tests/data/interchange/export/" + name; }

// The tests fill this by position, so a field added or moved in the middle shifts the values of
// each row written below. Trailing fields may be left out and keep their defaults.
struct Row {
    std::string path;
    std::string title;
    std::string artist;
    std::string album;
    std::string genre;
    std::string label;
    std::string comment;
    double bpm = 0.0;
    std::string key;
    double duration = 0.0;
    int bitrate = 0;
    int sampleRate = 0;
    double firstBeatTime = 0.0;
    bool verified = false;
    bool hidden = false;
    // Dates in the form 2024-03-03T00:00:00 sort as text in the order of time, which is what makes
    // "newest file first" predictable for the rows below.
    std::string modified;
};

// Writes the row with bound parameters rather than through an SQL string, so quotes, line breaks
// and control bytes in the hostile rows reach the table as they are. The returned id is what the
// crates take as a member.
int64_t InsertRow(MediaDb& db, const Row& r) {
    sqlite3_stmt* s = nullptr;
    const char* sql =
        "INSERT INTO tracks (filePath, title, artist, album, genre, label, comment, bpm, key, duration, bitrate,"
        " sampleRate, firstBeatTime, userVerified, hidden, fileModified) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?);";
    EXPECT_EQ(sqlite3_prepare_v2(db.Handle(), sql, -1, &s, nullptr), SQLITE_OK);
    // SQLite numbers parameters from 1. The binds below must keep the order of the sixteen columns
    // in the statement, because nothing but this counter ties a value to its column.
    int i = 1;
    // The length is passed in bytes, so a zero byte inside a text does not end it early.
    // SQLITE_TRANSIENT makes SQLite take its own copy of the text.
    for (const std::string* text : {&r.path, &r.title, &r.artist, &r.album, &r.genre, &r.label, &r.comment})
        sqlite3_bind_text(s, i++, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
    sqlite3_bind_double(s, i++, r.bpm);
    sqlite3_bind_text(s, i++, r.key.data(), static_cast<int>(r.key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_double(s, i++, r.duration);
    sqlite3_bind_int(s, i++, r.bitrate);
    sqlite3_bind_int(s, i++, r.sampleRate);
    sqlite3_bind_double(s, i++, r.firstBeatTime);
    sqlite3_bind_int(s, i++, r.verified ? 1 : 0);
    sqlite3_bind_int(s, i++, r.hidden ? 1 : 0);
    sqlite3_bind_text(s, i++, r.modified.data(), static_cast<int>(r.modified.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE) << sqlite3_errmsg(db.Handle());
    sqlite3_finalize(s);
    // The id belongs to the latest insert on this connection, so it has to be read before another
    // row goes in.
    return sqlite3_last_insert_rowid(db.Handle());
}

// Splits at line feeds and keeps empty lines in between: "a\n\nb" gives "a", "" and "b". A final
// line feed adds no empty line, so "a\n" and "a" give the same result.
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
    // Lines() hides whether the last line was ended, so the final line feed is checked on its own.
    EXPECT_EQ(got.back(), '\n') << what;
}

// The result is 0 only if the command ran and ended with success; a program that is not installed
// gives another value. Callers quote their paths, since the string goes through the shell.
int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Three visible tracks (newest file first: a, b, c), a hidden one, a crate and a crate nested in it.
class LibraryExportTest : public test::TempHomeTest {
protected:
    // The database lies beside the output folder, not in it, so tests that count the entries of
    // that folder see nothing but exported files.
    void SetUp() override {
        ASSERT_TRUE(db.Open(home.Root() + "/library.db"));
        dir = home.Root() + "/out";
        fs::create_directories(dir);
    }

    void FillSmallLibrary() {
        // The path tests escaping: if its percent sign were written bare, a reader would decode
        // "%41" and get "100A.mp3". The tags hold XML metacharacters, a line break and a tab.
        Row a{"/home/u/My Music/a (1) #1 100%41.mp3", "Rock & Roll's", "A<B> \"C\"", "", "Drum & Bass", "Lbl",
              "line1\nline2\tx", 174.0, "8A", 299.75, 320, 44100, 0.125, true, false, "2024-03-03T00:00:00"};
        // This row has no artist, no tempo and a key in lower case. Its duration of 241.5 tells
        // rounding from cutting off: 242 against 241.
        Row b{"/home/u/Café/b.flac", "Intro", "", "Album B", "", "", "", 0.0, "3b", 241.5, 0, 48000, 0.0, false, false,
              "2024-02-02T00:00:00"};
        // Here the title is missing and "13A" lies outside the key range of 1 to 12, so the key
        // must come out as none. The duration of 241.4 falls just below the half second.
        Row c{"/home/u/c.wav", "", "Zed", "", "", "", "", 128.5, "13A", 241.4, 1411, 44100, 0.25, false, false,
              "2024-01-01T00:00:00"};
        // The hidden track has the newest date, so if it slipped into an export it would come
        // first and shift each track after it.
        Row h{"/home/u/hidden.mp3", "Hidden", "H", "", "", "", "", 120.0, "1A", 200.0, 320, 44100, 0.0, false, true,
              "2024-04-04T00:00:00"};
        const int64_t ia = InsertRow(db, a), ib = InsertRow(db, b), ic = InsertRow(db, c), ih = InsertRow(db, h);
        const int64_t warm = db.CreateCrate("Warm & Up", 0, "user");
        const int64_t peak = db.CreateCrate("Peak 'Time'", warm, "user");
        // The members are added as c, h, a, unlike the library order a, b, c, so a crate written
        // in library order instead of its own would be noticed. The hidden track sits in the
        // middle to show that leaving it out keeps the others in order.
        for (int64_t id : {ic, ih, ia}) ASSERT_TRUE(db.AddTrackToCrate(warm, id));
        ASSERT_TRUE(db.AddTrackToCrate(peak, ib));
    }

    MediaDb db;
    std::string dir;
};

TEST_F(LibraryExportTest, DocumentsMatchTheirExpectedFilesWhateverTheLocale) {
    FillSmallLibrary();
    // German writes a decimal comma, so a number formatted through the C locale would give "174,0"
    // instead of "174.0".
    test::GermanLocale german(home.Root() + "/locale");
    // Without this check the test would pass on a machine where the locale never took effect, and
    // would prove nothing.
    ASSERT_TRUE(german.CLibraryActive());
    struct Case {
        LibraryExportFormat format;
        std::string expected;
    };
    for (const Case& c : {Case{LibraryExportFormat::RekordboxXml, "library.xml"},
                          Case{LibraryExportFormat::TraktorNml, "library.nml"},
                          Case{LibraryExportFormat::M3u, "library.m3u8"}}) {
        LibraryExportJob job;
        job.format = c.format;
        job.target = dir + "/" + c.expected;
        const LibraryExportOutcome outcome = RunLibraryExport(job, &db, VolumeLabels(), nullptr);
        ASSERT_TRUE(outcome.ok) << c.expected << ": " << outcome.error;
        // The library holds four tracks; the hidden one is not counted.
        EXPECT_EQ(outcome.tracks, 3) << c.expected;
        std::string want = test::ReadFileBytes(ExportData(c.expected));
        // The expected files carry a placeholder of nine characters where the program's version
        // stands, so they need no change for a new release. An expected file without it is
        // compared as it is.
        if (const size_t at = want.find("{version}"); at != std::string::npos) want.replace(at, 9, kAppVersion);
        ExpectSameLines(test::ReadFileBytes(job.target), want, c.expected);
    }
}

TEST_F(LibraryExportTest, KeyAndLocationTables) {
    // The musical key numbers run in semitones from C: 0 to 11 for major and 12 to 23 for minor.
    // "8A" is A minor, so 12 + 9 = 21, and "12B" is E major, 4. Without a key the tonality is
    // empty and the number is -1, as 0 already means C major.
    struct KeyCase {
        const char* key;
        const char* tonality;
        int musicalKey;
    };
    // Musical names are keys too (the library's key parser takes them); anything else is none.
    for (const KeyCase& c : {KeyCase{"8A", "Am", 21}, {"8B", "C", 0}, {"12B", "E", 4}, {"3b", "Db", 1},
                             {"12a", "C#m", 13}, {"1A", "Abm", 20}, {"11B", "A", 9}, {"Am", "Am", 21},
                             {"13A", "", -1}, {"0B", "", -1}, {"8C", "", -1}, {"8", "", -1}, {"", "", -1},
                             {"...", "", -1}}) {
        EXPECT_EQ(RekordboxIO::KeyToTonality(c.key), c.tonality) << c.key;
        EXPECT_EQ(TraktorIO::KeyToMusicalKey(c.key), c.musicalKey) << c.key;
    }
    struct UrlCase {
        const char* path;
        const char* url;
    };
    // Escapes are made per UTF-8 byte, so "é" becomes "%C3%A9". The fourth row lists the
    // punctuation that stays as it is, the apostrophe and plus sign among them, while brackets and
    // the ampersand are escaped.
    for (const UrlCase& c : {UrlCase{"/home/u/a b.mp3", "file://localhost/home/u/a%20b.mp3"},
                             {"/m/Café #1/a (1)&[2].mp3", "file://localhost/m/Caf%C3%A9%20%231/a%20%281%29%26%5B2%5D.mp3"},
                             {"/m/100%41?.mp3", "file://localhost/m/100%2541%3F.mp3"},
                             {"/m/it's+x,y;z=1!~$@.mp3", "file://localhost/m/it's+x,y;z=1!~$@.mp3"},
                             {"C:/Music/a.mp3", "file://localhost/C:/Music/a.mp3"}}) {
        EXPECT_EQ(RekordboxIO::ToLocationUrl(c.path), c.url) << c.path;
        // The reader must decode exactly once: "100%2541" goes back to "100%41", and a second pass
        // would make it "100A".
        const DecodedLocation back = DecodeFileUrl(RekordboxIO::ToLocationUrl(c.path), VolumeLabels());
        EXPECT_EQ(back.path, c.path) << "read back";
    }
}

TEST_F(LibraryExportTest, TraktorLocationsRelativeToLabelledVolumes) {
    // The volumes are read from a small made-up system tree, so the test does not depend on the
    // disks of the machine.
    const std::string sys = home.Root() + "/system";
    // The mount table writes the space in the stick's name as octal \040, while the label link
    // below writes it as \x20. Both have to be decoded before the mount point matches a path and
    // the label reads "DJ STICK".
    test::WriteFileBytes(sys + "/proc/self/mountinfo",
                         "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
                         "40 22 8:17 / /media/ana/DJ\\040STICK rw shared:40 - exfat /dev/sdb1 rw\n");
    fs::create_directories(sys + "/dev/disk/by-label");
    // A label is tied to its mount point through the device: this link ends in sdb1, which the
    // mount table places at "/media/ana/DJ STICK". The link's target is not created in the tree,
    // so only its name can be used.
    fs::create_symlink("../../sdb1", sys + "/dev/disk/by-label/DJ\\x20STICK");
    fs::create_symlink("../../sda2", sys + "/dev/disk/by-label/root");
    const VolumeLabels volumes = VolumeLabels::Read(sys);
    struct Case {
        const char* path;
        const char* volume;
        const char* dir;
        const char* file;
    };
    // The root disk has a label too, yet paths on it are expected with an empty volume. "DJ
    // STICKER" begins with the stick's name but is another folder, so a mount point may match only
    // up to a slash. A drive letter serves as the volume itself, and a bare file name gets the
    // root folder "/:".
    for (const Case& c : {Case{"/home/u/a.mp3", "", "/:home/:u/:", "a.mp3"},
                          {"/media/ana/DJ STICK/Sets/b.mp3", "DJ STICK", "/:Sets/:", "b.mp3"},
                          {"/media/ana/DJ STICKER/c.mp3", "", "/:media/:ana/:DJ STICKER/:", "c.mp3"},
                          {"C:/Music/DJ/a.mp3", "C:", "/:Music/:DJ/:", "a.mp3"},
                          {"a.mp3", "", "/:", "a.mp3"}}) {
        const TraktorLocation l = PathToTraktorLocation(c.path, volumes);
        EXPECT_EQ(l.volume, c.volume) << c.path;
        EXPECT_EQ(l.dir, c.dir) << c.path;
        EXPECT_EQ(l.file, c.file) << c.path;
        // Only absolute paths are turned back; the drive letter and the bare name are checked in
        // one direction.
        if (c.path[0] == '/') {
            EXPECT_EQ(TraktorLocationToPath(l.volume, l.dir, l.file, volumes).path, c.path) << "read back";
        }
    }
}

TEST_F(LibraryExportTest, EscapingTables) {
    // One input with its three outputs: the XML attribute with the apostrophe escaped, the same
    // with it kept, and the plain text of a playlist line.
    struct Case {
        std::string in;
        std::string rekordbox;
        std::string traktor;
        std::string playlist;
    };
    // Tab, line feed and carriage return become character references, because an XML parser turns
    // the raw ones in an attribute into spaces; a playlist line gets the spaces directly. Other
    // control bytes below 0x20 are not allowed in XML 1.0 and are dropped, while 0x7F is allowed
    // and stays. Each broken UTF-8 byte becomes one U+FFFD, so the cut-off sequence E2 82 gives
    // two. U+FFFF is well-formed UTF-8 but no XML character, and is replaced as well.
    for (const Case& c : std::vector<Case>{
             {"Rock & Roll's", "Rock &amp; Roll&apos;s", "Rock &amp; Roll's", "Rock & Roll's"},
             {"<\"x\">", "&lt;&quot;x&quot;&gt;", "&lt;&quot;x&quot;&gt;", "<\"x\">"},
             {"a\tb\nc\rd", "a&#9;b&#10;c&#13;d", "a&#9;b&#10;c&#13;d", "a b c d"},
             {std::string("a\x01" "b\x1F" "c\x7F", 6), "abc\x7F", "abc\x7F", "abc\x7F"},
             {"x\xFFy", "x\xEF\xBF\xBDy", "x\xEF\xBF\xBDy", "x\xEF\xBF\xBDy"},
             {"\xC3\xA9\xE2\x82", "\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD", "\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD",
              "\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD"},
             {"\xEF\xBF\xBF", "\xEF\xBF\xBD", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
             {"\xF0\x9F\x8E\xB5 ok", "\xF0\x9F\x8E\xB5 ok", "\xF0\x9F\x8E\xB5 ok", "\xF0\x9F\x8E\xB5 ok"},
         }) {
        EXPECT_EQ(EscapeXmlAttribute(c.in, XmlApostrophe::Escape), c.rekordbox) << c.in;
        EXPECT_EQ(EscapeXmlAttribute(c.in, XmlApostrophe::Keep), c.traktor) << c.in;
        EXPECT_EQ(CleanPlaylistText(c.in), c.playlist) << c.in;
    }
}

// Only a dot in the last path component counts, so "my.folder/lib" gains an extension and keeps
// its folder. Of several dots the last one decides, a leading dot belongs to the name, and a
// closing dot is an empty extension that gets replaced.
TEST(ReplaceExtensionUtf8Test, AsAFilesystemPathReplacesIt) {
    struct Case {
        const char* path;
        const char* extension;
        const char* want;
    };
    for (const Case& c : {Case{"/e/lib.xml", ".m3u8", "/e/lib.m3u8"}, {"/e/lib", ".m3u8", "/e/lib.m3u8"},
                          {"/e/my.folder/lib", ".m3u", "/e/my.folder/lib.m3u"},
                          {"/e/lib.tar.gz", ".m3u", "/e/lib.tar.m3u"}, {"/e/.hidden", ".m3u", "/e/.hidden.m3u"},
                          {"/e/Café lib.nml", ".m3u", "/e/Café lib.m3u"}, {"/e/list.m3u8", ".m3u8", "/e/list.m3u8"},
                          {"/e/lib.", ".m3u", "/e/lib.m3u"}}) {
        EXPECT_EQ(ReplaceExtensionUtf8(c.path, c.extension), c.want) << c.path;
    }
}

// Tags with every kind of hostile byte still give documents that xmllint and the schemas accept.
TEST_F(LibraryExportTest, HostileTagsGiveValidDocuments) {
    if (Shell("xmllint --version") != 0) GTEST_SKIP() << "xmllint is not installed";
    FillSmallLibrary();
    // 0xFF in a stored tag reads as empty (the library refuses invalid UTF-8), so it is tested
    // through the escaping table; here the controls, a newline and the metacharacters.
    Row nasty{"/home/u/x\x01y <&>\"'.mp3", std::string("T\x01" "1\nA&<>\"'", 11), "\x1B[31mred", "al\x7F",
              "g\r", "l", "c", 140.0, "5A", 250.0, 320, 44100, 1.0, false, false, "2023-01-01T00:00:00"};
    // The title's length of 11 is its ten characters plus the literal's closing zero, so a NUL
    // byte is bound along with the other control bytes.
    const int64_t id = InsertRow(db, nasty);
    // Crate names are written into the documents too, so they get the same kind of bytes as the
    // tags.
    const int64_t crate = db.CreateCrate(std::string("C\x02<&>\"'\n", 9), 0, "user");
    ASSERT_TRUE(db.AddTrackToCrate(crate, id));
    for (const auto& [format, name, schema] :
         {std::tuple{LibraryExportFormat::RekordboxXml, "x.xml", "rekordbox.rng"},
          std::tuple{LibraryExportFormat::TraktorNml, "x.nml", "traktor.rng"}}) {
        LibraryExportJob job;
        job.format = format;
        job.target = dir + "/" + name;
        ASSERT_TRUE(RunLibraryExport(job, &db, VolumeLabels(), nullptr).ok);
        // Well-formedness is checked apart from the schema, so a failure shows whether the
        // escaping or the structure is at fault.
        EXPECT_EQ(Shell("xmllint --noout '" + job.target + "'"), 0) << name;
        EXPECT_EQ(Shell("xmllint --noout --relaxng '" + ExportData(schema) + "' '" + job.target + "'"), 0) << name;
    }
}


TEST_F(LibraryExportTest, ReadersGetTheSameTracksAndCratesBack) {
    FillSmallLibrary();
    // The default query leaves out the hidden track and gives the order the exports are expected
    // to use. The loops below pair stored and read tracks by index and rely on that.
    const std::vector<DbTrack> stored = db.GetTracks(TrackQuery{});
    ASSERT_EQ(stored.size(), 3u);
    struct Format {
        LibraryExportFormat format;
        const char* name;
    };
    for (const Format& f : {Format{LibraryExportFormat::RekordboxXml, "rt.xml"},
                            Format{LibraryExportFormat::TraktorNml, "rt.nml"}}) {
        LibraryExportJob job;
        job.format = f.format;
        job.target = dir + "/" + f.name;
        job.sidePath = ReplaceExtensionUtf8(job.target, ".m3u8");
        ASSERT_TRUE(RunLibraryExport(job, &db, VolumeLabels(), nullptr).ok);
        std::vector<ImportedTrack> tracks;
        std::vector<ImportedPlaylist> playlists;
        std::string error;
        // Both readers fill the same types, so one set of checks serves both formats.
        const bool read = f.format == LibraryExportFormat::RekordboxXml
                              ? RekordboxIO::ParseXml(job.target, VolumeLabels(), tracks, playlists, error)
                              : TraktorIO::ParseNml(job.target, VolumeLabels(), tracks, playlists, error);
        ASSERT_TRUE(read) << error;
        ASSERT_EQ(tracks.size(), stored.size()) << f.name;
        for (size_t i = 0; i < stored.size(); ++i) {
            const DbTrack& s = stored[i];
            const ImportedTrack& t = tracks[i];
            EXPECT_EQ(t.filePath, s.filePath) << f.name;
            EXPECT_EQ(t.title, s.title) << f.name;
            EXPECT_EQ(t.artist, s.artist) << f.name;
            EXPECT_EQ(t.album, s.album) << f.name;
            EXPECT_EQ(t.genre, s.genre) << f.name;
            EXPECT_EQ(t.label, s.label) << f.name;
            EXPECT_EQ(t.comment, s.comment) << f.name;
            // The key travels as a tonality or a number, so its spelling is not kept: "3b" is
            // written as Db or 1 and read back as "3B". "13A" is written as no key and comes back
            // empty.
            EXPECT_EQ(t.key, s.key == "13A" ? "" : s.key == "3b" ? "3B" : s.key) << f.name << " " << s.filePath;
            // Tempo and beat position pass through decimal text, hence a tolerance instead of
            // equality.
            EXPECT_NEAR(t.bpm, s.bpm, 1e-9) << f.name;
            EXPECT_NEAR(t.firstBeatTime, s.firstBeatTime, 1e-6) << f.name;
            // Only the NML file carries the verified mark, as its lock. From the Rekordbox file
            // each track must come back unlocked, even the verified one.
            EXPECT_EQ(t.locked, f.format == LibraryExportFormat::TraktorNml && s.userVerified) << f.name;
        }
        // Crates come back flat, hidden members left out; the reader drops an empty NML list.
        ASSERT_EQ(playlists.size(), 2u) << f.name;
        EXPECT_EQ(playlists[0].name, "Warm & Up");
        // The crate's own order survives: c before a, with the hidden track between them gone.
        EXPECT_EQ(playlists[0].trackPaths, (std::vector<std::string>{"/home/u/c.wav", "/home/u/My Music/a (1) #1 100%41.mp3"}));
        EXPECT_EQ(playlists[1].name, "Peak 'Time'");
        EXPECT_EQ(playlists[1].trackPaths, (std::vector<std::string>{"/home/u/Café/b.flac"}));

        // The playlist written beside the document lists the whole library, not the crates, so it
        // has three entries in library order.
        std::vector<ImportedTrack> listed;
        ASSERT_TRUE(ParseM3U(job.sidePath, VolumeLabels(), listed, error)) << error;
        ASSERT_EQ(listed.size(), 3u);
        for (size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(listed[i].filePath, stored[i].filePath);
        EXPECT_EQ(listed[0].artist, "A<B> \"C\"");
        // Track b has no artist, and a playlist entry names one in front of the title, so
        // "Unknown" comes back in place of the empty text.
        EXPECT_EQ(listed[1].artist, "Unknown");
    }
}

// "PARENT/CHILD@ATTRIBUTE" for every attribute of every element, and "PARENT/CHILD" for each element.
void CollectShape(XmlElement e, const std::string& parent, std::set<std::string>& shape) {
    // The path grows from the root down, as in "/DJ_PLAYLISTS", so the same element name under two
    // parents gives two entries. Repeated elements fall together in the set, which leaves the
    // structure without the number of tracks.
    const std::string path = parent + "/" + std::string(e.Name());
    shape.insert(path);
    // Attributes are looked up by name, not enumerated. One that is missing from this list is
    // never compared, so an attribute newly written by an exporter has to be added here to be
    // tested.
    static const std::vector<std::string> kNames = {
        "Version", "Name", "Company", "Entries", "TrackID", "Artist", "Album", "Genre", "Label", "Comments",
        "AverageBpm", "TotalTime", "BitRate", "SampleRate", "Tonality", "Location", "Inizio", "Bpm", "Metro",
        "Battito", "Type", "Count", "KeyType", "Key", "VERSION", "COMPANY", "PROGRAM", "ENTRIES", "TITLE", "ARTIST",
        "LOCK", "DIR", "FILE", "VOLUME", "VOLUMEID", "BITRATE", "GENRE", "COMMENT", "PLAYTIME", "PLAYTIME_FLOAT",
        "LABEL", "BPM", "BPM_QUALITY", "VALUE", "NAME", "DISPL_ORDER", "TYPE", "START", "LEN", "REPEATS", "HOTCUE",
        "COUNT", "UUID", "KEY"};
    for (const std::string& name : kNames)
        if (e.Attribute(name)) shape.insert(path + "@" + name);
    for (XmlElement child : e.Children()) CollectShape(child, path, shape);
}

// Bytes that do not parse fail the test here; without a root element the set stays empty.
std::set<std::string> ShapeOf(const std::string& bytes) {
    XmlDocument document;
    std::string error;
    EXPECT_EQ(document.Parse(bytes, error), XmlParseStatus::Ok) << error;
    std::set<std::string> shape;
    if (document.Root()) CollectShape(document.Root(), "", shape);
    return shape;
}

// Every element and attribute we write stands where the real programs' exports have it.
TEST_F(LibraryExportTest, StructureAsInRealExports) {
    FillSmallLibrary();
    struct Case {
        LibraryExportFormat format;
        const char* fixture;
    };
    for (const Case& c : {Case{LibraryExportFormat::RekordboxXml, "rekordbox-windows.xml"},
                          Case{LibraryExportFormat::TraktorNml, "traktor-collection.nml"}}) {
        LibraryExportJob job;
        job.format = c.format;
        job.target = dir + "/shape";
        ASSERT_TRUE(RunLibraryExport(job, &db, VolumeLabels(), nullptr).ok);
        const std::set<std::string> ours = ShapeOf(test::ReadFileBytes(job.target));
        const std::set<std::string> real =
            ShapeOf(test::ReadFileBytes(test::SourceDir() + "/tests/data/interchange/" + c.fixture));
        // The check goes one way: a real export may hold more than ours, but ours may hold nothing
        // that the real one lacks.
        for (const std::string& item : ours) EXPECT_TRUE(real.count(item) == 1) << c.fixture << ": " << item;
        // An empty shape would pass the loop above without a single comparison, so a minimum size
        // is required.
        EXPECT_GT(ours.size(), 20u);
    }
}

TEST_F(LibraryExportTest, EmptyLibraryAndNoLibrary) {
    std::string error;
    // No database and an empty database are told apart by their messages, and neither may leave a
    // file behind.
    EXPECT_FALSE(RekordboxIO::ExportXml(dir + "/a.xml", nullptr, error));
    EXPECT_EQ(error, "No database");
    EXPECT_FALSE(RekordboxIO::ExportXml(dir + "/a.xml", &db, error));
    EXPECT_EQ(error, "No tracks to export");
    EXPECT_FALSE(M3UIO::ExportTracks(dir + "/a.m3u", &db, false, error));
    EXPECT_EQ(error, "No tracks to export");
    EXPECT_FALSE(fs::exists(dir + "/a.xml"));
    EXPECT_FALSE(fs::exists(dir + "/a.m3u"));
    // Hidden tracks alone are an empty library too.
    InsertRow(db, Row{"/h/x.mp3", "x", "y", "", "", "", "", 0, "", 100, 0, 0, 0, false, true, ""});
    // The hidden row just added must not count as something to export.
    EXPECT_FALSE(RekordboxIO::ExportXml(dir + "/a.xml", &db, error));

    LibraryExportJob job;
    job.format = LibraryExportFormat::TraktorNml;
    job.target = dir + "/a.nml";
    job.sidePath = dir + "/a.m3u";
    // The two formats differ on an empty library: the NML export succeeds with a document of zero
    // entries, while the playlist is refused. The outcome therefore reports the parts separately,
    // with ok true, sideAttempted true and sideOk false.
    const LibraryExportOutcome outcome = RunLibraryExport(job, &db, VolumeLabels(), nullptr);
    EXPECT_TRUE(outcome.ok) << outcome.error;
    EXPECT_TRUE(outcome.sideAttempted);
    EXPECT_FALSE(outcome.sideOk);
    EXPECT_EQ(outcome.sideError, "No tracks to export");
    const std::string nml = test::ReadFileBytes(job.target);
    EXPECT_NE(nml.find("<COLLECTION ENTRIES=\"0\">"), std::string::npos);
    EXPECT_NE(nml.find("<SUBNODES COUNT=\"0\">"), std::string::npos);
    EXPECT_FALSE(fs::exists(job.sidePath));
}

// The playlist never gets a line from a tag or a path: names are cleaned, a path with a line
// break is left out with one WARN.
TEST_F(LibraryExportTest, PlaylistLinesStayLines) {
    // Left as it is, the title would put "/etc/passwd" on a line of its own, where a player would
    // take it for an entry. The carriage return and the line feed each become a space, hence the
    // two spaces in the expected text, and 200.4 seconds are written as 200.
    InsertRow(db, Row{"/m/ok.mp3", "T\r\n/etc/passwd", "A\nB", "", "", "", "", 0, "", 200.4, 0, 0, 0, false, false, "2"});
    // Cleaning a path would make it name another file, so such a track is left out instead.
    InsertRow(db, Row{"/m/evil\n/etc/shadow.mp3", "x", "y", "", "", "", "", 0, "", 200, 0, 0, 0, false, false, "1"});
    // The capture has to exist before the export runs, or its messages would be missed.
    test::LogCapture log;
    std::string error;
    ASSERT_TRUE(M3UIO::ExportTracks(dir + "/p.m3u", &db, false, error)) << error;
    EXPECT_EQ(test::ReadFileBytes(dir + "/p.m3u"), "#EXTM3U\n#EXTINF:200,A B - T  /etc/passwd\n/m/ok.mp3\n");
    EXPECT_TRUE(log.Contains("M3UIO: left out 1 track(s) whose path holds a line break"));
    EXPECT_TRUE(log.Contains("M3UIO: exported 1 tracks to " + dir + "/p.m3u (utf8=0)"));
}

// A failed write keeps the previous file whole and says why.
TEST_F(LibraryExportTest, FailuresKeepThePreviousFile) {
    FillSmallLibrary();
    std::string error;
    // The exporter does not create missing folders, and the message carries the system's reason.
    EXPECT_FALSE(RekordboxIO::ExportXml(dir + "/missing/folder/a.xml", &db, error));
    EXPECT_EQ(error, "Cannot create file: " + dir + "/missing/folder/a.xml (No such file or directory)");

    const std::string small = home.Root() + "/small";
    const test::SmallDisk disk(small, "8k");
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs mount here";
    test::WriteFileBytes(small + "/lib.xml", "old collection\n");
    // Enough rows that the document outgrows the disk.
    for (int i = 0; i < 40; ++i)
        InsertRow(db, Row{"/m/" + std::to_string(i) + ".mp3", std::string(200, 't'), "a", "", "", "", "", 0, "", 100,
                          0, 0, 0, false, false, ""});
    EXPECT_FALSE(RekordboxIO::ExportXml(small + "/lib.xml", &db, error));
    EXPECT_EQ(error, "Cannot write file: " + small + "/lib.xml (No space left on device)");
    EXPECT_EQ(test::ReadFileBytes(small + "/lib.xml"), "old collection\n");
    // The one entry allowed is the old lib.xml, so the partly written temporary must be gone even
    // though the disk was full.
    EXPECT_EQ(std::distance(fs::directory_iterator(small), fs::directory_iterator()), 1) << "a temporary was left";
}

TEST_F(LibraryExportTest, CancelLeavesNeitherFile) {
    FillSmallLibrary();
    test::WriteFileBytes(dir + "/lib.xml", "old\n");
    LibraryExportProgress progress;
    // The flag is set before the export starts, so the result does not depend on timing.
    progress.cancel = true;
    LibraryExportJob job;
    job.target = dir + "/lib.xml";
    job.sidePath = dir + "/lib.m3u8";
    const LibraryExportOutcome outcome = RunLibraryExport(job, &db, VolumeLabels(), &progress);
    // A cancelled export is not ok, but it is marked as cancelled so that a caller can tell it
    // from a failure.
    EXPECT_FALSE(outcome.ok);
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(test::ReadFileBytes(dir + "/lib.xml"), "old\n");
    EXPECT_FALSE(fs::exists(dir + "/lib.m3u8"));
    // The single entry is the old lib.xml, which also shows that no temporary was left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace qrtn
