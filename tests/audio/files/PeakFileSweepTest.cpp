/*
 * Pins down how cache files are classified by name and which of them a sweep sorts out.
 * ParsePeakFileName turns a file name into a kind, a lower-cased source name and, where present, a
 * fingerprint. The Entry helper joins that result with a folder and a write time, and SplitEntries
 * divides such entries into stale ones, superseded by another cache or by changed audio, and
 * orphaned ones, whose audio is gone. Entries in neither list are kept. The inputs are literals,
 * so the tests need no files on disk.
 */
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
    // Matching ignores case and the source name comes back lower-cased. A fingerprint needs a
    // non-empty name, an underscore and 16 hex digits, so the g in the third row rules it out; the
    // extension left is then .mp3_0123456789abcdeg, which is no audio extension, and the kind
    // falls to Other.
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
        // A leftover value shows that the parser resets its output, even for the names it rejects.
        parsed.sourceName = "stale";
        EXPECT_EQ(ParsePeakFileName(c.name, parsed), c.ok) << c.name;
        EXPECT_EQ(parsed.nameKind, c.kind) << c.name;
        EXPECT_EQ(parsed.sourceName, c.sourceName) << c.name;
        EXPECT_EQ(parsed.bareStem, c.bareStem) << c.name;
        EXPECT_EQ(parsed.fingerprint, c.fingerprint) << c.name;
    }
    for (const char* ext : {".wav", ".mp3", ".flac", ".m4a", ".aiff", ".aif"}) EXPECT_TRUE(IsAudioExtension(ext)) << ext;
    // Only lower-case extensions with their dot match, so a caller has to lower-case the extension
    // first.
    for (const char* ext : {".ogg", ".MP3", "mp3", ""}) EXPECT_FALSE(IsAudioExtension(ext)) << ext;
}

// The defaults describe a file beside its existing audio; peak folder entries pass false and true
// instead. A name that does not parse fails the running test here.
PeakGc::PeakEntry Entry(const std::string& folder, const std::string& fileName, std::int64_t time,
                        bool audioBeside = true, bool inPeakFolder = false) {
    PeakGc::PeakEntry e;
    e.folder = folder;
    e.path = folder + "/" + fileName;
    EXPECT_TRUE(ParsePeakFileName(fileName, e.name)) << fileName;
    e.lastWriteTime = time;
    e.inPeakFolder = inPeakFolder;
    e.audioBeside = audioBeside;
    return e;
}

TEST(PeakFileSweep, BesideTheAudio) {
    const std::string fp1 = "a.mp3_0000000000000001.qrtnpk";
    const std::string fp2 = "a.mp3_0000000000000002.qrtnpk";
    // An older fingerprint file next to a sidecar is stale; a newer one stays.
    auto r = PeakGc::SplitEntries({Entry("/m", fp1, 5), Entry("/m", fp2, 20), Entry("/m", "a.mp3.qrtnpk", 10)}, {}, {});
    // The sidecar of time 10 is no reason to drop the fingerprint file of time 20, and is itself
    // kept too.
    EXPECT_THAT(r.stale, ElementsAre("/m/" + fp1));
    EXPECT_THAT(r.orphaned, IsEmpty());

    // Two fingerprint files of equal time: the greater fingerprint stays.
    r = PeakGc::SplitEntries({Entry("/m", fp2, 7), Entry("/m", fp1, 7)}, {}, {});
    EXPECT_THAT(r.stale, ElementsAre("/m/" + fp1));
    // With different times the newer file stays, even though its fingerprint is the smaller one.
    r = PeakGc::SplitEntries({Entry("/m", fp1, 8), Entry("/m", fp2, 7)}, {}, {});
    EXPECT_THAT(r.stale, ElementsAre("/m/" + fp2));

    // Audio gone: everything is orphaned.
    r = PeakGc::SplitEntries({Entry("/z", fp1, 1, false), Entry("/m", "a.qrtnpk", 1, false), Entry("/a", "b.wav.qrtnpk", 1, false)}, {}, {});
    EXPECT_THAT(r.stale, IsEmpty());
    // The stem-named file comes first although /a sorts before /m; the files with a source name
    // follow by folder, /a and then /z.
    EXPECT_THAT(r.orphaned, ElementsAre("/m/a.qrtnpk", "/a/b.wav.qrtnpk", "/z/" + fp1)) << "groups in folder order";

    // A music folder holding Song.mp3, its sidecar and an older fingerprint copy: the copy is
    // stale, the sidecar kept; without the audio both are orphaned.
    const std::string fp = "song.mp3_00000000000000ab.qrtnpk";
    // Both files fall in one group because the source name of each is lower-cased to song.mp3.
    r = PeakGc::SplitEntries({Entry("/m", "Song.mp3.qrtnpk", 10), Entry("/m", fp, 5)}, {}, {});
    EXPECT_THAT(r.stale, ElementsAre("/m/" + fp));
    EXPECT_THAT(r.orphaned, IsEmpty());
    r = PeakGc::SplitEntries({Entry("/m", "Song.mp3.qrtnpk", 10, false), Entry("/m", fp, 5, false)}, {}, {});
    EXPECT_THAT(r.stale, IsEmpty());
    EXPECT_THAT(r.orphaned, ElementsAre("/m/Song.mp3.qrtnpk", "/m/" + fp));
}

// A stem-named file may be the only cache of its track: it is old only when another cache of
// the same audio file exists, or when nothing it could belong to does.
TEST(PeakFileSweep, StemNamedFilesAreKeptUnlessSupersededOrOwnerless) {
    const std::string p = "/peaks";
    struct Case {
        const char* what;
        std::vector<PeakGc::PeakEntry> entries;
        // live lists known tracks with a path and a fingerprint, liveNames bare names only; the
        // mixonly case shows that a name in the set is enough to keep a file.
        std::vector<PeakGc::LiveTrack> live;
        std::set<std::string> liveNames;
        std::vector<std::string> stale, orphaned;
    };
    const std::vector<Case> cases = {
        {"a lone song.qrtnpk beside song.mp3 is kept", {Entry("/m", "song.qrtnpk", 1, true)}, {}, {}, {}, {}},
        {"with song.mp3.qrtnpk beside it, it is stale",
         {Entry("/m", "song.qrtnpk", 1, true), Entry("/m", "song.mp3.qrtnpk", 2, true)}, {}, {},
         {"/m/song.qrtnpk"}, {}},
        {"no audio of that stem beside it: orphaned", {Entry("/m", "song.qrtnpk", 1, false)}, {}, {}, {},
         {"/m/song.qrtnpk"}},
        {"a sidecar in another folder does not supersede it",
         {Entry("/m", "song.qrtnpk", 1, true), Entry("/n", "song.mp3.qrtnpk", 2, true)}, {}, {}, {}, {}},
        {"in the peak folder for a live track: kept", {Entry(p, "song.qrtnpk", 1, false, true)},
         {{"song.mp3", "/m/song.mp3", 0}}, {"song.mp3"}, {}, {}},
        {"a track of the open mix counts as live", {Entry(p, "mixonly.qrtnpk", 1, false, true)}, {}, {"mixonly.wav"}, {},
         {}},
        {"in the peak folder beside a fingerprint cache of its audio: stale",
         {Entry(p, "song.qrtnpk", 1, false, true), Entry(p, "song.mp3_00000000000000ab.qrtnpk", 2, false, true)},
         {{"song.mp3", "/m/song.mp3", 0}}, {"song.mp3"}, {p + "/song.qrtnpk"}, {}},
        {"in the peak folder with no live track of that stem: orphaned", {Entry(p, "gone.qrtnpk", 1, false, true)},
         {{"song.mp3", "/m/song.mp3", 0}}, {"song.mp3"}, {}, {p + "/gone.qrtnpk"}},
    };
    for (const Case& c : cases) {
        const auto r = PeakGc::SplitEntries(c.entries, c.live, c.liveNames);
        EXPECT_EQ(r.stale, c.stale) << c.what;
        EXPECT_EQ(r.orphaned, c.orphaned) << c.what;
    }
}

TEST(PeakFileSweep, MoveActionByWriteTime) {
    using PeakGc::MoveAction;
    // The arguments are whether the target exists, the source's write time and the target's. Only
    // a strictly newer source replaces an existing target, so 10 against 9 replaces and 9 against
    // 9 does not.
    EXPECT_EQ(PeakGc::ChooseMoveAction(false, 5, 9), MoveAction::Move);
    EXPECT_EQ(PeakGc::ChooseMoveAction(true, 10, 9), MoveAction::Replace);
    EXPECT_EQ(PeakGc::ChooseMoveAction(true, 9, 9), MoveAction::Drop) << "equal times drop the source";
    EXPECT_EQ(PeakGc::ChooseMoveAction(true, 0, 9), MoveAction::Drop) << "a vanished source reads as time 0";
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
    // A fingerprint of 0 means not known. The a.mp3 file is kept through x.mp3, whose fingerprint
    // 0xaa equals the one in the file name, so a renamed track keeps its cache.
    const std::vector<PeakGc::LiveTrack> live = {
        {"x.mp3", "/m/x.mp3", 0xaa}, {"b.mp3", "/m/b.mp3", 0x99}, {"c.mp3", "/m/c.mp3", 0}, {"f.mp3", "/m/f.mp3", 0}};
    const auto r = PeakGc::SplitEntries(entries, live, {"e.mp3"});
    // b.mp3 is live with 0x99 while the file name says 0xbb, so the file describes other content.
    // c.mp3 has no known fingerprint to compare with, and its file is kept.
    EXPECT_THAT(r.stale, ElementsAre(p + "/b.mp3_00000000000000bb.qrtnpk"));
    // f.mp3 is live by name and stays; g.mp3, d.mp3 and the stem old match no track. The
    // stem-named file is again listed first.
    EXPECT_THAT(r.orphaned,
                ElementsAre(p + "/old.qrtnpk", p + "/d.mp3_00000000000000dd.qrtnpk", p + "/g.mp3.qrtnpk"));
}

}  // namespace
}  // namespace qrtn
