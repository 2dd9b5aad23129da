/*
 * Feeds playlist and export text to ParseRekordboxTxt and ParseM3U and compares the records they
 * append to the caller's vector. Input comes either from fixtures in the source tree or from bytes
 * written under the temporary home, so encodings and line ends are exact. Log lines count as
 * results too, so a LogCapture has to exist before the reader runs. The M3U tests also build
 * folders, files and symbolic links, since the path an entry gets depends on what is on disk. A
 * smaller test calls the cell helpers ParseTotalTime and SplitTabs directly.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "interchange/M3uReader.h"
#include "interchange/RekordboxText.h"
#include "platform/Unicode.h"
#include "support/LogCapture.h"
#include "support/SourceTree.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

std::string Fixture(const std::string& name) { return test::SourceDir() + "/tests/data/interchange/" + name; }

// The UTF-16LE fixture's text as UTF-8.
std::string FixtureTextAsUtf8(const std::string& name) {
    const std::string bytes = test::ReadFileBytes(Fixture(name));
    std::u16string units;
    // Starts at 2 to step over the byte-order mark, and the i + 1 test drops an odd last byte. The
    // low byte comes first: E9 00 becomes 0x00E9. Without the unsigned char casts a signed char E9
    // would be negative and would set the high byte as well.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
        units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
    return platform::Utf16ToUtf8(units);
}

class RekordboxTextTest : public test::TempHomeTest {};

TEST_F(RekordboxTextTest, ReadsAUtf16ExportFieldByField) {
    test::LogCapture log;
    std::vector<ImportedTrack> tracks(1);  // the caller's own record stays first
    tracks[0].filePath = "/already/there.mp3";
    std::string error = "untouched";
    ASSERT_TRUE(ParseRekordboxTxt(Fixture("rekordbox-export.txt"), VolumeLabels(), tracks, error));
    EXPECT_EQ(error, "untouched");
    // Three records from the file plus the one the caller had.
    ASSERT_EQ(tracks.size(), 4u) << "rows without location, short rows and a refused location are skipped";
    EXPECT_EQ(tracks[0].filePath, "/already/there.mp3");

    const ImportedTrack& a = tracks[1];
    EXPECT_EQ(a.filePath, "/Users/ana/Music/Caf\xC3\xA9 Del Mar.mp3");
    EXPECT_EQ(a.title, "Caf\xC3\xA9 Del Mar");
    EXPECT_EQ(a.artist, "Energy 52");
    EXPECT_EQ(a.album, "Caf\xC3\xA9");
    EXPECT_EQ(a.genre, "Trance");
    EXPECT_EQ(a.label, "Hooj");
    EXPECT_EQ(a.comment, "peak time");
    EXPECT_EQ(a.bpm, 128.0);
    EXPECT_EQ(a.duration, 332.0) << "05:32 is five minutes and 32 seconds";
    EXPECT_EQ(a.key, "8A");
    EXPECT_EQ(a.bitrate, 320);
    EXPECT_EQ(a.sampleRate, 44100);
    EXPECT_EQ(a.source, "rekordbox");
    EXPECT_TRUE(a.cues.empty());

    const ImportedTrack& b = tracks[2];
    EXPECT_EQ(b.filePath, "C:/Music/a b.mp3");
    // The literal is split because a hex escape takes every hex digit that follows it: "\xAFc" and
    // "\xB8d" would each be read as one escape that is too large.
    EXPECT_EQ(b.title, "\xC3\x9Cn\xC3\xAF" "c\xC3\xB8" "d\xC3\xA9 \xE2\x99\xAB");
    // One hour, two minutes and three seconds: 3600 + 120 + 3.
    EXPECT_EQ(b.duration, 3723.0);
    EXPECT_EQ(b.key, "8A");
    EXPECT_EQ(b.bpm, 0.0);
    EXPECT_EQ(b.bitrate, 0);
    EXPECT_EQ(b.sampleRate, 48000);

    const ImportedTrack& c = tracks[3];
    EXPECT_EQ(c.filePath, "C:/My Music/x.mp3");
    EXPECT_EQ(c.bpm, 12.0) << "the leading number of '12x'";
    EXPECT_EQ(c.duration, 245.0);
    EXPECT_EQ(c.key, "Amin") << "a key that cannot be converted stays as written";

    const std::string text = log.Text();
    EXPECT_EQ(test::CountOf(text, "Collection import: bad BPM value, keeping 0"), 2) << "an empty cell and 'nan'";
    // None of the three kept records has a duration of 0, so this warning belongs to a row that
    // was not kept: the numbers of a dropped row are still read and still counted here.
    EXPECT_EQ(test::CountOf(text, "Collection import: bad duration value, keeping 0"), 1) << "'1e999'";
    EXPECT_EQ(test::CountOf(text, "Collection import: bad bitrate value, keeping 0"), 3);
    EXPECT_EQ(test::CountOf(text, "Collection import: bad sample rate value, keeping 0"), 2);
    EXPECT_EQ(test::CountOf(text, "ParseRekordboxTxt: skipped row 7"), 1) << "the location decoding to a NUL";
    // The logged number is the size of the whole vector, the caller's record included, and not the
    // number of rows read.
    EXPECT_TRUE(log.Contains("ParseRekordboxTxt: parsed 4 tracks from " + Fixture("rekordbox-export.txt")));
}

TEST_F(RekordboxTextTest, Utf8WithOrWithoutBomAndLfReadsTheSame) {
    // The UTF-16 fixture read here is the reference; the test above pins its field values, so this
    // one only has to show that the other encodings agree with it.
    std::vector<ImportedTrack> expected;
    std::string error;
    ASSERT_TRUE(ParseRekordboxTxt(Fixture("rekordbox-export.txt"), VolumeLabels(), expected, error));
    // This text has no byte-order mark, because FixtureTextAsUtf8 leaves it out. That makes it the
    // variant without a mark, and the loop below puts one in front for the other.
    std::string utf8 = FixtureTextAsUtf8("rekordbox-export.txt");
    std::string lf;
    for (char c : utf8)
        if (c != '\r') lf += c;
    // Three variants: CR LF without a mark, CR LF with the UTF-8 mark, and LF without a mark. They
    // are written to the same path one after the other, so each replaces the last.
    for (const std::string& bytes : {utf8, "\xEF\xBB\xBF" + utf8, lf}) {
        const std::string path = home.Root() + "/export.txt";
        test::WriteFileBytes(path, bytes);
        std::vector<ImportedTrack> tracks;
        ASSERT_TRUE(ParseRekordboxTxt(path, VolumeLabels(), tracks, error));
        // Must stop the test on a mismatch, because the loop indexes expected with the positions
        // of tracks.
        ASSERT_EQ(tracks.size(), expected.size());
        for (size_t i = 0; i < tracks.size(); ++i) {
            EXPECT_EQ(tracks[i].filePath, expected[i].filePath);
            EXPECT_EQ(tracks[i].title, expected[i].title);
            EXPECT_EQ(tracks[i].duration, expected[i].duration);
            EXPECT_EQ(tracks[i].key, expected[i].key);
        }
    }
}

TEST_F(RekordboxTextTest, RefusesFilesWithoutTracksOrLocationColumn) {
    // Written out below as UTF-16LE without a mark. Nothing then tells the reader that it is
    // UTF-16, so each letter is followed by a NUL byte and no column is named exactly "Location".
    const std::u16string utf16Header = u"Track Title\tLocation\r\nA\t/a.mp3\r\n";
    std::string noBom;
    for (char16_t c : utf16Header) {
        noBom += static_cast<char>(c & 0xFF);
        noBom += static_cast<char>(c >> 8);
    }
    // A lone byte-order mark, blank lines and no bytes at all give the same error. The last case
    // shows that the column name is compared with its case: "location" is not found.
    const struct {
        std::string bytes;
        std::string error;
    } cases[] = {
        {"\xFF\xFE", "Empty file"},
        {"\r\n\n\r\n", "Empty file"},
        {"", "Empty file"},
        {noBom, "No 'Location' column found in header"},
        {"Track Title\tlocation\nA\t/a.mp3\n", "No 'Location' column found in header"},
    };
    for (const auto& c : cases) {
        const std::string path = home.Root() + "/bad.txt";
        test::WriteFileBytes(path, c.bytes);
        // Two records are there beforehand, so that a failing read that cleared or extended the
        // vector would show.
        std::vector<ImportedTrack> tracks(2);
        std::string error;
        EXPECT_FALSE(ParseRekordboxTxt(path, VolumeLabels(), tracks, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(tracks.size(), 2u);
    }
    std::vector<ImportedTrack> tracks;
    std::string error;
    EXPECT_FALSE(ParseRekordboxTxt(home.Root() + "/missing.txt", VolumeLabels(), tracks, error));
    EXPECT_EQ(error, "Cannot open file: " + home.Root() + "/missing.txt");
}

// One to three parts separated by colons are read as seconds, minutes and hours: 1:02:03 is 3600 +
// 120 + 3 = 3723. A part after a colon needs two digits and stays below 60, so "5:7" and "5:60"
// are refused. A cell without colons may have a fraction and blanks around it; "1e999" is refused
// because it overflows a double.
TEST(RekordboxTextCells, TotalTimeAndTabs) {
    const struct {
        const char* cell;
        bool ok;
        double seconds;
    } cases[] = {
        {"05:32", true, 332}, {"5:32", true, 332}, {"1:02:03", true, 3723}, {" 245 ", true, 245},
        {"245.5", true, 245.5}, {"5:7", false, 0}, {"5:60", false, 0}, {"1:2:3:4", false, 0},
        {":30", false, 0},     {"", false, 0},      {"abc", false, 0},    {"1e999", false, 0},
    };
    for (const auto& c : cases) {
        double seconds = 0.0;
        EXPECT_EQ(ParseTotalTime(c.cell, seconds), c.ok) << c.cell;
        // The value is compared only on success; what a refused cell leaves in seconds is not part
        // of what is tested.
        if (c.ok) {
            EXPECT_EQ(seconds, c.seconds) << c.cell;
        }
    }
    // Three tabs make four cells, the empty ones in the middle and at the end included, so a cell
    // keeps its column position. An empty line is one empty cell, not none.
    EXPECT_EQ(SplitTabs(u"a\t\tb\t").size(), 4u);
    EXPECT_EQ(SplitTabs(u"").size(), 1u);
}

class M3uTest : public test::TempHomeTest {};

TEST_F(M3uTest, ReadsAWindows1252PlaylistWithCrLf) {
    test::LogCapture log;
    // Read from a folder of our own, so that relative entries have a known base.
    const std::string folder = home.Root() + "/Lists";
    const std::string path = folder + "/set.m3u";
    test::WriteFileBytes(path, test::ReadFileBytes(Fixture("windows.m3u")));
    std::vector<ImportedTrack> tracks;
    std::string error;
    ASSERT_TRUE(ParseM3U(path, VolumeLabels(), tracks, error));
    ASSERT_EQ(tracks.size(), 5u);
    // Without an artist in the list the field stays empty, and a title can come from the file
    // name, which loses only its last extension: "Best.Of.mp3" gives "Best.Of". The euro sign
    // tells Windows-1252 from Latin-1, where its byte 0x80 is a control character.
    const struct {
        std::string path, artist, title;
        double duration;
    } expected[] = {
        {folder + "/music/a.mp3", "Beyonc\xC3\xA9", "Crazy \xE2\x82\xAC", 245},
        {"C:/Music/b.mp3", "", "Some Name", 0},
        {home.Root() + "/other/c.mp3", "", "Name", 0},  // "..\\other" folded: one spelling per file
        {"C:/Music/Best.Of.mp3", "", "Best.Of", 0},
        {"//server/share/d.mp3", "", "d", 0},
    };
    for (size_t i = 0; i < tracks.size(); ++i) {
        EXPECT_EQ(tracks[i].filePath, expected[i].path) << i;
        EXPECT_EQ(tracks[i].artist, expected[i].artist) << i;
        EXPECT_EQ(tracks[i].title, expected[i].title) << i;
        EXPECT_EQ(tracks[i].duration, expected[i].duration) << i;
        EXPECT_EQ(tracks[i].source, "m3u");
        EXPECT_TRUE(tracks[i].album.empty() && tracks[i].bpm == 0.0 && tracks[i].key.empty());
    }
    // Four of the five records have duration 0 but only one warning is logged, so the other three
    // zeros are silent.
    EXPECT_EQ(test::CountOf(log.Text(), "Collection import: bad #EXTINF duration value, keeping 0"), 1);
    EXPECT_TRUE(log.Contains("ParseM3U: parsed 5 tracks from " + path));

    // The same lines with LF only give the same records.
    std::string lf;
    for (char c : test::ReadFileBytes(path))
        if (c != '\r') lf += c;
    // Overwrites the same path, so relative entries are joined to the same folder and the two
    // results can be compared.
    test::WriteFileBytes(path, lf);
    std::vector<ImportedTrack> again;
    ASSERT_TRUE(ParseM3U(path, VolumeLabels(), again, error));
    ASSERT_EQ(again.size(), tracks.size());
    for (size_t i = 0; i < again.size(); ++i) EXPECT_EQ(again[i].filePath + again[i].title, tracks[i].filePath + tracks[i].title);
}

TEST_F(M3uTest, ReadsAnUtf8PlaylistWithFileUrls) {
    test::LogCapture log;
    const std::string path = home.Root() + "/p/player.m3u8";
    test::WriteFileBytes(path, test::ReadFileBytes(Fixture("player.m3u8")));
    std::vector<ImportedTrack> tracks;
    std::string error;
    ASSERT_TRUE(ParseM3U(path, VolumeLabels(), tracks, error));
    ASSERT_EQ(tracks.size(), 5u) << "a line that is not UTF-8 is a Linux name of bytes";
    EXPECT_EQ(tracks[0].filePath, "/home/ana/Music/Caf\xC3\xA9.mp3");
    EXPECT_EQ(tracks[0].artist, "A");
    // The artist ends at the first " - "; the second one stays in the title.
    EXPECT_EQ(tracks[0].title, "B - C");
    EXPECT_EQ(tracks[0].duration, 200.0);
    // The default VolumeLabels names no volume, so the /Volumes path comes through unmapped, and a
    // percent sign can stand in the decoded name.
    EXPECT_EQ(tracks[1].filePath, "/Volumes/Other/x%.mp3");
    EXPECT_EQ(tracks[1].title, "Name Only");
    EXPECT_EQ(tracks[1].duration, 123.0) << "the leading number of '123 tvg-id=x'";
    EXPECT_EQ(tracks[2].filePath, home.Root() + "/p/sub/d.flac");
    EXPECT_EQ(tracks[2].title, "d");
    // The byte FF cannot occur in UTF-8. The entry is kept with that byte as it is, since a Linux
    // file name may hold it.
    EXPECT_EQ(tracks[3].filePath, home.Root() + "/p/bad\xFF.mp3");
    EXPECT_EQ(tracks[4].filePath, "/abs/Caf\xC3\xA9.wav");
    EXPECT_EQ(test::CountOf(log.Text(), "ParseM3U: skipped the entry"), 0);

    std::vector<ImportedTrack> none(1);
    EXPECT_FALSE(ParseM3U(home.Root() + "/nope.m3u", VolumeLabels(), none, error));
    EXPECT_EQ(error, "Cannot open file: " + home.Root() + "/nope.m3u");
    EXPECT_EQ(none.size(), 1u);
    // A playlist without entries succeeds and appends nothing, whereas ParseRekordboxTxt reports a
    // file without lines as an error.
    test::WriteFileBytes(home.Root() + "/empty.m3u", "#EXTM3U\n# nothing\n");
    EXPECT_TRUE(ParseM3U(home.Root() + "/empty.m3u", VolumeLabels(), none, error));
    EXPECT_EQ(none.size(), 1u);
}

// Relative entries are folded after the join, so that the library's "/h/Music/a.mp3" is found
// under one spelling; a "\\" is a separator unless the file has it in its name, and a ".m3u"
// entry that names a file as its bytes stand is not read as Windows-1252.
TEST_F(M3uTest, JoinedEntriesAreFoldedAndNamesKeepTheirBytes) {
    const std::string h = home.Root() + "/h";
    test::WriteFileBytes(h + "/Music/a.mp3", "x");
    // One file name with a backslash in it, not a folder AC with a file in it. The reader can tell
    // only by looking on disk, so the file has to exist before the playlist is read.
    test::WriteFileBytes(h + "/Music/AC\\DC - Back.mp3", "x");
    test::WriteFileBytes(h + "/Music/Caf\xE9.mp3", "x");  // a Latin-1 name on a Linux disk
    // The first three lines are spellings of one file: backslashes as separators, a "." step, and
    // an absolute path with "..". The next two name files that hold a backslash or the byte E9,
    // and the last names no file.
    const std::string lines = "..\\Music\\a.mp3\n../Music/./a.mp3\n" + h + "/Lists/../Music/a.mp3\n"
                              "../Music/AC\\DC - Back.mp3\n../Music/Caf\xE9.mp3\n../Music/Gone\xE9.mp3\n";
    for (const char* name : {"/Lists/set.m3u8", "/Lists/set.m3u"}) {
        test::WriteFileBytes(h + name, lines);
        std::vector<ImportedTrack> tracks;
        std::string error;
        ASSERT_TRUE(ParseM3U(h + name, VolumeLabels(), tracks, error)) << error;
        ASSERT_EQ(tracks.size(), 6u) << name;
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(tracks[i].filePath, h + "/Music/a.mp3") << name << " " << i;
        EXPECT_EQ(tracks[3].filePath, h + "/Music/AC\\DC - Back.mp3") << name;
        EXPECT_EQ(tracks[3].title, "AC\\DC - Back") << name << ": the backslash is part of the name";
        // Holds for .m3u as well: the raw name is found on disk, so E9 is not turned into C3 A9.
        EXPECT_EQ(tracks[4].filePath, h + "/Music/Caf\xE9.mp3") << name;
        // A name that is nowhere: a .m3u line is Windows-1252 text, a .m3u8 line bytes.
        EXPECT_EQ(tracks[5].filePath, h + (std::string(name).ends_with("8") ? "/Music/Gone\xE9.mp3" : "/Music/Gone\xC3\xA9.mp3"))
            << name;
    }
}

// A playlist whose folder is reached through a symbolic link: "../Music/a.mp3" is where the
// kernel goes from the link's target, so a join is folded only where the folded path is the
// same file or neither names anything.
TEST_F(M3uTest, EntriesAreFoldedOnlyWhereTheFoldNamesTheSameFile) {
    const std::string r = home.Root();
    struct Case {
        const char* what;
        bool kernels;  // a.mp3 beside the link's target folder
        bool lexical;  // a.mp3 where the text of the path leads
        bool linked;   // the playlist's folder is a link
        // Expected result: true for "/h/Music/a.mp3", false for the join left as
        // "/h/Lists/../Music/a.mp3".
        bool folded;
    };
    // With the link, h/Lists leads to deep/real/Lists, so ".." lands in deep/real and the kernel
    // opens deep/real/Music/a.mp3, while the text of the path folds to h/Music/a.mp3. If only the
    // second exists, folding would import a file the playlist does not reach. Without a link both
    // ways meet in h/Music.
    const Case cases[] = {
        {"both exist, different files", true, true, true, false},
        {"only the kernel's exists", true, false, true, false},
        {"only the lexical one exists", false, true, true, false},
        {"neither exists", false, false, true, true},
        {"no link, the file exists", false, true, false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string top = r + "/case" + std::to_string(n++);
        const std::string target = top + "/deep/real/Lists";
        std::filesystem::create_directories(target);
        std::filesystem::create_directories(top + "/h");
        if (c.linked) std::filesystem::create_directory_symlink(target, top + "/h/Lists");
        else std::filesystem::create_directories(top + "/h/Lists");
        // The two files differ in content, so the comparison of bytes below can tell which one a
        // path opens.
        if (c.kernels) test::WriteFileBytes(top + "/deep/real/Music/a.mp3", "kernel's");
        if (c.lexical) test::WriteFileBytes(top + "/h/Music/a.mp3", "lexical");
        for (const char* name : {"/h/Lists/set.m3u8", "/h/Lists/set.m3u"}) {
            test::WriteFileBytes(top + name, "../Music/a.mp3\n..\\Music\\a.mp3\n");
            std::vector<ImportedTrack> tracks;
            std::string error;
            ASSERT_TRUE(ParseM3U(top + name, VolumeLabels(), tracks, error)) << error;
            ASSERT_EQ(tracks.size(), 2u) << c.what;
            for (const ImportedTrack& t : tracks) {
                EXPECT_EQ(t.filePath, top + (c.folded ? "/h/Music/a.mp3" : "/h/Lists/../Music/a.mp3")) << c.what;
                // What the import reads is what the kernel reads under the playlist's own spelling.
                const std::string kernel = test::ReadFileBytes(top + "/h/Lists/../Music/a.mp3");
                // For the cases where the kernel finds nothing, this relies on ReadFileBytes
                // giving an empty string for a file that is not there.
                EXPECT_EQ(std::filesystem::exists(t.filePath) ? test::ReadFileBytes(t.filePath) : "", kernel) << c.what;
            }
        }
    }

    // A .m3u line that is not UTF-8 keeps its bytes when, read as the kernel reads it, it names a file.
    const std::string top = r + "/latin";
    std::filesystem::create_directories(top + "/deep/real/Lists");
    std::filesystem::create_directories(top + "/h");
    std::filesystem::create_directory_symlink(top + "/deep/real/Lists", top + "/h/Lists");
    // The file lies only beside the link's target. It is found through h/Lists/../Music and not
    // through h/Music, so the entry must keep its bytes and also stay unfolded.
    test::WriteFileBytes(top + "/deep/real/Music/Caf\xE9.mp3", "x");
    test::WriteFileBytes(top + "/h/Lists/set.m3u", "../Music/Caf\xE9.mp3\n");
    std::vector<ImportedTrack> tracks;
    std::string error;
    ASSERT_TRUE(ParseM3U(top + "/h/Lists/set.m3u", VolumeLabels(), tracks, error)) << error;
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].filePath, top + "/h/Lists/../Music/Caf\xE9.mp3");
}

}  // namespace
}  // namespace qrtn
