#include "audio/files/PeakFileSweep.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qrtn {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(PeakFileSweep, ParsesNames) {
    struct Case {
        const char* name;
        bool ok;
        PeakNameKind kind;
        const char* sourceName;
        const char* bareStem;
        std::uint64_t fingerprint;
    };
    const Case cases[] = {
        {"Track.MP3_0123456789ABCDEF.QRTNPK", true, PeakNameKind::Fingerprinted, "track.mp3", "", 0x0123456789abcdefull},
        {"_0123456789abcdef.qrtnpk", true, PeakNameKind::Other, "_0123456789abcdef", "_0123456789abcdef", 0},
        {"set.mp3_0123456789abcdeg.qrtnpk", true, PeakNameKind::Other, "set.mp3_0123456789abcdeg", "set.mp3_0123456789abcdeg", 0},
        {"a_0123456789abcdeg.mp3.qrtnpk", true, PeakNameKind::Sidecar, "a_0123456789abcdeg.mp3", "", 0},
        {"set_0123456789abcdeg.qrtnpk", true, PeakNameKind::Other, "set_0123456789abcdeg", "set_0123456789abcdeg", 0},
        {"Song.MP3.qrtnpk", true, PeakNameKind::Sidecar, "song.mp3", "", 0},
        {"song.aif.qrtnpk", true, PeakNameKind::Sidecar, "song.aif", "", 0},
        {"song.qrtnpk", true, PeakNameKind::Other, "song", "song", 0},
        {"song.ogg.qrtnpk", true, PeakNameKind::Other, "song.ogg", "song.ogg", 0},
        {".mp3.qrtnpk", true, PeakNameKind::Other, ".mp3", ".mp3", 0},
        {"song..qrtnpk", true, PeakNameKind::Other, "song.", "song.", 0},
        {".qrtnpk", false, PeakNameKind::Other, "", "", 0},
        {"song.qrtnpk.bak", false, PeakNameKind::Other, "", "", 0},
        {"song.mp3", false, PeakNameKind::Other, "", "", 0},
    };
    for (const Case& c : cases) {
        PeakFileName parsed;
        parsed.sourceName = "stale";
        EXPECT_EQ(ParsePeakFileName(c.name, parsed), c.ok) << c.name;
        EXPECT_EQ(parsed.nameKind, c.kind) << c.name;
        EXPECT_EQ(parsed.sourceName, c.sourceName) << c.name;
        EXPECT_EQ(parsed.bareStem, c.bareStem) << c.name;
        EXPECT_EQ(parsed.fingerprint, c.fingerprint) << c.name;
    }
    for (const char* ext : {".wav", ".mp3", ".flac", ".m4a", ".aiff", ".aif"}) EXPECT_TRUE(IsAudioExtension(ext)) << ext;
    for (const char* ext : {".ogg", ".MP3", "mp3", ""}) EXPECT_FALSE(IsAudioExtension(ext)) << ext;
}

PeakGc::PeakEntry Entry(const std::string& folder, const std::string& fileName, std::int64_t time,
                        bool audioBeside = true, bool inPeakFolder = false) {
    PeakGc::PeakEntry e;
    e.folder = folder;
    e.path = folder + "/" + fileName;
    EXPECT_TRUE(ParsePeakFileName(fileName, e.name)) << fileName;
    e.lastWriteTime = time;
    e.inPeakFolder = inPeakFolder;
    e.audioBeside = audioBeside && e.name.nameKind != PeakNameKind::Other;
    return e;
}

TEST(PeakFileSweep, BesideTheAudio) {
    const std::string fp1 = "a.mp3_0000000000000001.qrtnpk";
    const std::string fp2 = "a.mp3_0000000000000002.qrtnpk";
    // An older fingerprint file next to a sidecar is stale; a newer one stays.
    auto r = PeakGc::SplitEntries({Entry("/m", fp1, 5), Entry("/m", fp2, 20), Entry("/m", "a.mp3.qrtnpk", 10)}, {}, {});
    EXPECT_THAT(r.stale, ElementsAre("/m/" + fp1));
    EXPECT_THAT(r.orphaned, IsEmpty());

    // Two fingerprint files of equal time: the greater fingerprint stays.
    r = PeakGc::SplitEntries({Entry("/m", fp2, 7), Entry("/m", fp1, 7)}, {}, {});
    EXPECT_THAT(r.stale, ElementsAre("/m/" + fp1));
    r = PeakGc::SplitEntries({Entry("/m", fp1, 8), Entry("/m", fp2, 7)}, {}, {});
    EXPECT_THAT(r.stale, ElementsAre("/m/" + fp2));

    // Audio gone: everything is orphaned, except Other names, which are stale first.
    r = PeakGc::SplitEntries({Entry("/z", fp1, 1, false), Entry("/m", "a.qrtnpk", 1), Entry("/a", "b.wav.qrtnpk", 1, false)}, {}, {});
    EXPECT_THAT(r.stale, ElementsAre("/m/a.qrtnpk"));
    EXPECT_THAT(r.orphaned, ElementsAre("/a/b.wav.qrtnpk", "/z/" + fp1)) << "groups in folder order";
}

TEST(PeakFileSweep, InThePeakFolder) {
    const std::string p = "/peaks";
    const std::vector<PeakGc::PeakEntry> entries = {
        Entry(p, "a.mp3_00000000000000aa.qrtnpk", 1, false, true),  // fingerprint of a live track
        Entry(p, "b.mp3_00000000000000bb.qrtnpk", 1, false, true),  // b's content changed
        Entry(p, "c.mp3_00000000000000cc.qrtnpk", 1, false, true),  // c's fingerprint unknown
        Entry(p, "d.mp3_00000000000000dd.qrtnpk", 1, false, true),  // no such track
        Entry(p, "e.mp3_00000000000000ee.qrtnpk", 1, false, true),  // only in the name set
        Entry(p, "f.mp3.qrtnpk", 1, false, true),
        Entry(p, "g.mp3.qrtnpk", 1, false, true),
        Entry(p, "old.qrtnpk", 1, false, true),
    };
    const std::vector<PeakGc::LiveTrack> live = {
        {"x.mp3", "/m/x.mp3", 0xaa}, {"b.mp3", "/m/b.mp3", 0x99}, {"c.mp3", "/m/c.mp3", 0}, {"f.mp3", "/m/f.mp3", 0}};
    const auto r = PeakGc::SplitEntries(entries, live, {"e.mp3"});
    EXPECT_THAT(r.stale, ElementsAre(p + "/old.qrtnpk", p + "/b.mp3_00000000000000bb.qrtnpk"));
    EXPECT_THAT(r.orphaned, ElementsAre(p + "/d.mp3_00000000000000dd.qrtnpk", p + "/g.mp3.qrtnpk"));
}

}  // namespace
}  // namespace qrtn
