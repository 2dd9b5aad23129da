#include "interchange/LocationCodec.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "interchange/ImportedRecords.h"
#include "interchange/NmlMusicalKey.h"
#include "platform/Mounts.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;

// A machine whose system disk is labelled "system" and which has a USB stick labelled
// "MY STICK" (udev escapes the space in the link name) and an unlabelled data disk.
class LocationCodecTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        sys = home.Root() + "/system";
        test::WriteFileBytes(sys + "/proc/self/mountinfo",
                             "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
                             "23 22 0:21 / /proc rw shared:5 - proc proc rw\n"
                             "40 22 8:17 / /media/ana/MY\\040STICK rw shared:40 - vfat /dev/sdb1 rw\n"
                             "43 22 8:33 / /mnt/data rw shared:43 - ext4 /dev/sdc1 rw\n");
        fs::create_directories(sys + "/dev/disk/by-label");
        fs::create_symlink("../../sdb1", sys + "/dev/disk/by-label/MY\\x20STICK");
        fs::create_symlink("../../sda2", sys + "/dev/disk/by-label/system");
        volumes = VolumeLabels::Read(sys);
    }

    std::string sys;
    VolumeLabels volumes;
};

TEST_F(LocationCodecTest, ReadsLabelsOfMountedVolumes) {
    ASSERT_NE(volumes.MountPointOf("MY STICK"), nullptr);
    EXPECT_EQ(*volumes.MountPointOf("MY STICK"), "/media/ana/MY STICK");
    ASSERT_NE(volumes.MountPointOf("system"), nullptr);
    EXPECT_EQ(*volumes.MountPointOf("system"), "/");
    EXPECT_EQ(volumes.MountPointOf("my stick"), nullptr) << "labels compare byte for byte";
    EXPECT_EQ(VolumeLabels().MountPointOf("MY STICK"), nullptr);
}

TEST_F(LocationCodecTest, DecodesEveryFormOfLocation) {
    struct Case {
        std::string location;
        std::string path;     // expected path when accepted
        bool refused = false;
        bool local = true;    // expected IsLocalAbsolutePath
    };
    const Case cases[] = {
        // The prefixes, in any letter case; the root "/" stays.
        {"file://localhost/Users/a/b.mp3", "/Users/a/b.mp3"},
        {"FILE://LocalHost/Users/a/b.mp3", "/Users/a/b.mp3"},
        {"file:///home/ana/a.mp3", "/home/ana/a.mp3"},
        {"File:///home/ana/a.mp3", "/home/ana/a.mp3"},
        {"/home/ana/plain.mp3", "/home/ana/plain.mp3"},
        // Escapes: a literal '%', '#', '?', an escaped separator and UTF-8 sequences.
        {"file:///m/100%25%20sure.mp3", "/m/100% sure.mp3"},
        {"file:///m/a%23b%3Fc.mp3", "/m/a#b?c.mp3"},
        {"file:///m/x%2Fy.mp3", "/m/x/y.mp3"},
        {"file:///m/Caf%C3%A9%20%E2%99%AB.mp3", "/m/Caf\xC3\xA9 \xE2\x99\xAB.mp3"},
        {"file:///m/caf%c3%a9.mp3", "/m/caf\xC3\xA9.mp3"},
        {"file:///m/100%.mp3", "/m/100%.mp3"},
        {"file:///m/a%zz.mp3", "/m/a%zz.mp3"},
        {"file:///m/end%4", "/m/end%4"},
        {"file:///m/end%41", "/m/endA"},
        // Case is kept everywhere.
        {"file:///Music/MiXeD.MP3", "/Music/MiXeD.MP3"},
        // Windows: drive letters and UNC paths stay text with "/" and never resolve.
        {"file://localhost/C:/My%20Music/a.mp3", "C:/My Music/a.mp3", false, false},
        {"file:///C:/a.mp3", "C:/a.mp3", false, false},
        {"C:\\Music\\a.mp3", "C:/Music/a.mp3", false, false},
        {"C:/My%20Music/x.mp3", "C:/My Music/x.mp3", false, false},
        {"\\\\server\\share\\a.mp3", "//server/share/a.mp3", false, false},
        {"file://server/share/a.mp3", "//server/share/a.mp3", false, false},
        {"music/a.mp3", "music/a.mp3", false, false},
        // macOS volumes: a mounted label maps to its mount point, an unknown one stays.
        {"file://localhost/Volumes/MY%20STICK/Set/a.mp3", "/media/ana/MY STICK/Set/a.mp3"},
        {"/Volumes/MY STICK", "/media/ana/MY STICK"},
        {"file://localhost/Volumes/system/x.mp3", "/x.mp3"},
        {"file://localhost/Volumes/my%20stick/a.mp3", "/Volumes/my stick/a.mp3"},
        {"file://localhost/Volumes/Other/a.mp3", "/Volumes/Other/a.mp3"},
        // Refused: a decoded NUL. A Linux name is bytes: one that is not UTF-8 is kept.
        {"file:///m/a%00b.mp3", "", true},
        {"file:///m/%FF%FE.mp3", "/m/\xFF\xFE.mp3"},
        {"file:///m/%C3.mp3", "/m/\xC3.mp3"},
        {"", "", false, false},
    };
    for (const Case& c : cases) {
        const DecodedLocation d = DecodeFileUrl(c.location, volumes);
        EXPECT_EQ(d.Refused(), c.refused) << c.location << ": " << d.refusal;
        EXPECT_EQ(d.path, c.path) << c.location;
        if (!c.refused) {
            EXPECT_EQ(IsLocalAbsolutePath(d.path), c.local) << c.location;
        }
    }
    EXPECT_EQ(PercentDecode("a%20b"), "a b");
    EXPECT_EQ(PercentDecode("%00"), std::string(1, '\0')) << "PercentDecode itself passes bytes through";
}

TEST_F(LocationCodecTest, MapsNmlLocations) {
    struct Case {
        std::string volume, dir, file, path;
        bool local;
    };
    const Case cases[] = {
        {"C:", "/:Music/:House/:", "a.mp3", "C:/Music/House/a.mp3", false},
        {"Macintosh HD", "/:Users/:ana/:Music/:", "b.mp3", "/Users/ana/Music/b.mp3", true},
        {"MY STICK", "/:Set/::", "c.mp3", "/media/ana/MY STICK/Set/c.mp3", true},
        {"my stick", "/:Set/:", "c.mp3", "/Set/c.mp3", true},
        {"system", "/:opt/:", "d.mp3", "/opt/d.mp3", true},
        {"", "/:home/:ana/:", "e%20f.mp3", "/home/ana/e%20f.mp3", true},
        {"Macintosh HD", "/:Volumes/:MY STICK/:", "g.mp3", "/media/ana/MY STICK/g.mp3", true},
        {"\\\\server\\share", "/:Music/:", "a.mp3", "//server/share/Music/a.mp3", false},
    };
    for (const Case& c : cases) {
        const DecodedLocation d = TraktorLocationToPath(c.volume, c.dir, c.file, volumes);
        EXPECT_FALSE(d.Refused()) << c.volume << c.dir << c.file;
        EXPECT_EQ(d.path, c.path) << c.volume << c.dir << c.file;
        EXPECT_EQ(IsLocalAbsolutePath(d.path), c.local) << d.path;
    }
    EXPECT_EQ(TraktorLocationToPath("Macintosh HD", "/:a/:", "\xFF.mp3", volumes).path, "/a/\xFF.mp3");
}

// "\" is a legal byte in a Linux name and a separator in a path written on Windows: the path as
// written wins when it names a file, the one with "/" when only that one does, and when neither
// does, an escaped "%5C" and an NML name keep the byte (what our own exports write) while a raw
// "\" in a URL or a plain path separates.
TEST_F(LocationCodecTest, BackslashesStayWhereTheFileHasThem) {
    const std::string m = home.Root() + "/m";
    fs::create_directories(m + "/AC");
    test::WriteFileBytes(m + "/AC\\DC - Back.mp3", "x");        // the name holds "\"
    test::WriteFileBytes(m + "/AC/DC - Sep.mp3", "x");            // only the separated path exists
    struct Case {
        std::string what;
        DecodedLocation decoded;
        std::string path;
    };
    const Case cases[] = {
        {"escaped, file here", DecodeFileUrl(EncodeFileUrl(m + "/AC\\DC - Back.mp3"), volumes), m + "/AC\\DC - Back.mp3"},
        {"escaped, nothing here", DecodeFileUrl(EncodeFileUrl(m + "/Gone\\Name.mp3"), volumes), m + "/Gone\\Name.mp3"},
        {"escaped, only separated here", DecodeFileUrl(EncodeFileUrl(m + "/AC\\DC - Sep.mp3"), volumes), m + "/AC/DC - Sep.mp3"},
        {"raw, file here", DecodeFileUrl("file://" + m + "/AC\\DC%20-%20Back.mp3", volumes), m + "/AC\\DC - Back.mp3"},
        {"raw, nothing here", DecodeFileUrl("file://" + m + "/Gone\\Name.mp3", volumes), m + "/Gone/Name.mp3"},
        {"plain, file here", MapImportedPath(m + "/AC\\DC - Back.mp3", volumes), m + "/AC\\DC - Back.mp3"},
        {"plain, nothing here", MapImportedPath(m + "\\Gone\\Name.mp3", volumes), m + "/Gone/Name.mp3"},
        {"drive path", DecodeFileUrl("file://localhost/C:/AC%5CDC.mp3", volumes), "C:/AC/DC.mp3"},
        {"nml, file here", TraktorLocationToPath("", PathToTraktorLocation(m + "/AC\\DC - Back.mp3", volumes).dir,
                                                 "AC\\DC - Back.mp3", volumes), m + "/AC\\DC - Back.mp3"},
        {"nml, nothing here", TraktorLocationToPath("", "/:x/:", "Gone\\Name.mp3", volumes), "/x/Gone\\Name.mp3"},
        {"nml, only separated here", TraktorLocationToPath("", PathToTraktorLocation(m + "/x", volumes).dir,
                                                           "AC\\DC - Sep.mp3", volumes), m + "/AC/DC - Sep.mp3"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.decoded.Refused()) << c.what;
        EXPECT_EQ(c.decoded.path, c.path) << c.what;
    }
}

TEST(MusicalKeyTables, NmlValuesAreZeroBasedMajorThenMinor) {
    const char* expected[24] = {"8B", "3B", "10B", "5B", "12B", "7B", "2B", "9B", "4B", "11B", "6B", "1B",
                                "5A", "12A", "7A", "2A", "9A", "4A", "11A", "6A", "1A", "8A", "3A", "10A"};
    for (int v = 0; v < 24; ++v) {
        EXPECT_EQ(NmlMusicalKeyToCamelot(v), expected[v]) << v;
        EXPECT_EQ(CamelotToNmlMusicalKey(expected[v]), v) << expected[v];
    }
    EXPECT_EQ(NmlMusicalKeyToCamelot(21), TonalityToCamelot("Am"));
    EXPECT_EQ(CamelotToNmlMusicalKey("Am"), 21);
    EXPECT_EQ(NmlMusicalKeyToCamelot(-1), "");
    EXPECT_EQ(NmlMusicalKeyToCamelot(24), "");
    EXPECT_EQ(CamelotToNmlMusicalKey("13A"), -1);
}

TEST(MusicalKeyTables, TonalityNamesAndCamelotInEitherCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"Am", "8A"},  {"F#m", "11A"}, {"Gbm", "11A"}, {"Bm", "10A"}, {"Db", "3B"}, {"C#", "3B"},
        {"C", "8B"},   {"B", "1B"},    {"E", "12B"},   {"8A", "8A"},  {"8a", "8A"}, {"12b", "12B"},
        {"m", ""},     {"Cb", ""},     {"am", ""},     {"Amin", ""},  {"13A", ""},  {"", ""},
    };
    for (const auto& [text, camelot] : cases) EXPECT_EQ(TonalityToCamelot(text), camelot) << text;
}

}  // namespace
}  // namespace qrtn
