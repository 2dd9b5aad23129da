/*
 * Checks the journal that lets a conversion cut short be finished later instead of repeated. The
 * text tests turn entries into JSON and back and feed the parser damaged variants. The file tests
 * record entries, load them again through a new journal object on the same path, and pass the
 * journal to the real converter. An entry is Pending while the WAV is not finished and Done
 * afterwards; the converter may reuse a WAV only while the entry still matches both the MP3 and
 * the WAV on disk.
 */
#include "maintenance/ConversionJournal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "audio/files/PeakFileLoad.h"
#include "audio/files/PeakFileLocation.h"
#include "core/FileIdentity.h"
#include "maintenance/Mp3Fixtures.h"
#include "maintenance/Mp3ToWavConverter.h"
#include "support/AudioFixtures.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using State = ConversionJournalEntry::State;

// The state is left at its default, which is Pending. The numbers sit at the edges: the size is
// the largest unsigned 64-bit value, the time is negative, and the inode is above the signed
// 64-bit range, so a detour through a double or a signed integer would change them.
ConversionJournalEntry Pending(const std::string& mp3, const std::string& final) {
    ConversionJournalEntry e;
    e.mp3Path = mp3;
    e.mp3Size = 18446744073709551615ull;
    e.mp3ModifiedNs = -5;
    e.tempPath = "/m/a.wav.tmp-Abc123";
    e.finalPath = final;
    e.device = 2049;
    e.inode = 9223372036854775809ull;
    // The damage cases find this number in the text as "1234" in quotes, so the two places must
    // change together.
    e.wavSize = 1234;
    return e;
}

ConversionJournalEntry Done(const std::string& mp3, const std::string& wav) {
    ConversionJournalEntry e;
    e.state = State::Done;
    e.mp3Path = mp3;
    e.mp3Size = 7;
    e.wavPath = wav;
    e.wavSize = 44;
    // Has its top bit set, so it does not fit a signed 64-bit integer.
    e.wavFingerprint = 0xfedcba9876543210ull;
    return e;
}

TEST(ConversionJournalText, RoundTripKeepsEveryByteAndNumber) {
    // The paths hold a lone byte E9, which is not valid UTF-8, as well as quotes and a newline,
    // because file names on Linux are plain bytes. The last entry shows that an MP3 path without
    // an extension is accepted too.
    const std::vector<ConversionJournalEntry> entries = {
        Pending("/m/a.mp3", "/m/a (12).wav"),
        Done("/m/caf\xe9 \"q\"\n.MP3", "/m/caf\xe9 \"q\"\n.wav"),
        Done("/m/noext", "/m/noext (999).wav"),
    };
    std::string warning;
    EXPECT_EQ(ParseConversionJournal(SerializeConversionJournal(entries), &warning), entries);
    EXPECT_EQ(warning, "");
    EXPECT_TRUE(ParseConversionJournal(SerializeConversionJournal({})).empty());
}

// A damaged or hostile journal describes nothing it could be trusted with: an entry that names
// a WAV other than one of the converter's names for its MP3, or with a member of the wrong
// type, is left out; a text that is not the journal gives nothing at all.
TEST(ConversionJournalText, DamagedOrHostileTextIsNotTrusted) {
    const std::string good = SerializeConversionJournal({Pending("/m/a.mp3", "/m/a.wav")});
    // Makes one change to a text that is otherwise valid, so each case fails for a single reason.
    // A pattern that does not occur fails the test instead of passing the text on unchanged. The
    // quotes in a pattern matter: with its closing quote, "/m/a.wav" does not match the temporary
    // path that begins the same way.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    // For /m/a.mp3 the accepted names are a.wav and a (n).wav in the same folder: 12 and 999 pass
    // in the round trip above, while 1000 and the zero-padded 01 are refused here. Numbers must be
    // strings of digits that fit 64 bits; 18446744073709551616 is one more than the largest.
    // Changing only the state to done fails as well, since a pending entry names no finished WAV.
    const struct {
        std::string text;
        bool refusedWhole;
    } cases[] = {
        {"", true},
        {"[]", true},
        {"{\"version\": 2, \"entries\": []}", true},
        {"{\"version\": \"1\", \"entries\": []}", true},
        {"{\"version\": 1, \"entries\": {}}", true},
        {good.substr(0, good.size() / 2), true},
        {replaced("\"/m/a.wav\"", "\"/etc/passwd\""), false},
        {replaced("\"/m/a.wav\"", "\"/m/b.wav\""), false},
        {replaced("\"/m/a.wav\"", "\"/m/a (1000).wav\""), false},
        {replaced("\"/m/a.wav\"", "\"/m/a (01).wav\""), false},
        {replaced("\"/m/a.wav\"", "\"/other/a.wav\""), false},
        {replaced("\"/m/a.wav\"", "\"a.wav\""), false},
        {replaced("\"/m/a.mp3\"", "\"m/a.mp3\""), false},
        {replaced("\"/m/a.mp3\"", "17"), false},
        {replaced("\"1234\"", "1234"), false},
        {replaced("\"1234\"", "\"12x\""), false},
        {replaced("\"1234\"", "\"-1\""), false},
        {replaced("\"1234\"", "\"18446744073709551616\""), false},
        {replaced("\"pending\"", "\"done\""), false},
        {replaced("\"pending\"", "\"finished\""), false},
        {replaced("\"inode\"", "\"inodes\""), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string warning;
        EXPECT_TRUE(ParseConversionJournal(c.text, &warning).empty());
        EXPECT_NE(warning, "");
        // When only an entry is bad, the rest of the journal is still read and the warning gives
        // the number left out.
        if (!c.refusedWhole) EXPECT_EQ(warning, "1 damaged entries left out");
    }
}

class ConversionJournalTest : public test::TempHomeTest {
protected:
    std::string Music(const std::string& name) const { return home.Root() + "/music/" + name; }
    // Lies outside the music folder, so listings of that folder show only what the conversions
    // left there.
    std::string JournalPath() const { return home.Root() + "/journal.json"; }

    Mp3ToWavConverter::Result Convert(const std::string& mp3, ConversionJournal& journal) {
        std::atomic<bool> cancel{false};
        // The options carry a plain pointer to the journal, so the caller keeps ownership and sees
        // the new entries in the same object afterwards.
        return Mp3ToWavConverter::Convert(mp3, cancel, {}, {.journal = &journal});
    }
};

TEST_F(ConversionJournalTest, DamagedFileIsIgnoredWithAWarningAndVanishedMp3sAreDropped) {
    test::WriteFileBytes(Music("here.mp3"), "x");
    {
        ConversionJournal journal(JournalPath());
        EXPECT_TRUE(journal.Entries().empty());
        ASSERT_TRUE(journal.Record(Done(Music("here.mp3"), Music("here.wav"))));
        // Recording does not check that the MP3 exists; the entry is dropped when the journal is
        // next loaded.
        ASSERT_TRUE(journal.Record(Done(Music("gone.mp3"), Music("gone.wav"))));
        ASSERT_TRUE(journal.Record(Pending(Music("here.mp3"), Music("here (1).wav"))));
        // The third Record replaced the first one's Done entry, because entries are keyed by the
        // MP3 path.
        EXPECT_EQ(journal.Find(Music("here.mp3"))->state, State::Pending) << "one entry per MP3";
    }
    ConversionJournal reloaded(JournalPath());
    ASSERT_EQ(reloaded.Entries().size(), 1u);
    EXPECT_EQ(reloaded.Entries()[0].finalPath, Music("here (1).wav"));
    EXPECT_EQ(ParseConversionJournal(test::ReadFileBytes(JournalPath())).size(), 1u) << "the drop was not written";

    test::WriteFileBytes(JournalPath(), "{\"version\": 1, \"entries\": [");
    test::LogCapture log;
    EXPECT_TRUE(ConversionJournal(JournalPath()).Entries().empty());
    EXPECT_THAT(log.Text(), HasSubstr("WARN  | ConversionJournal: ignoring parts of '" + JournalPath() + "': not JSON"));
}

// A batch killed after naming a WAV but before saving its cache: the next conversion of that MP3
// finishes the same WAV (its cache written) without converting again. A WAV that no entry
// describes, or one changed since, is never taken over: the MP3 is converted anew.
TEST_F(ConversionJournalTest, InterruptedConversionIsFinishedNotRepeated) {
    QRTN_REQUIRE_TOOLS("lame");
    ASSERT_TRUE(test::MakeMp3(home.Root() + "/music", {.name = "a.mp3", .seconds = 1.5}));
    ASSERT_TRUE(test::WriteAnalysedCache(Music("a.mp3")));
    ConversionJournal journal(JournalPath());
    const Mp3ToWavConverter::Result first = Convert(Music("a.mp3"), journal);
    ASSERT_EQ(first.status, Mp3ToWavConverter::Status::Ok);
    const std::optional<ConversionJournalEntry> done = journal.Find(Music("a.mp3"));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->state, State::Done);
    EXPECT_EQ(done->wavPath, Music("a.wav"));
    EXPECT_EQ(done->wavFingerprint, ComputeSourceFingerprint(Music("a.wav")));

    // As the kill leaves it: the pending entry, the named WAV, no cache for it.
    struct stat st {};
    ASSERT_EQ(::stat(Music("a.wav").c_str(), &st), 0);
    // Starting from the finished entry keeps the MP3's details and the WAV's size and fingerprint
    // valid. Only the fields that tell a pending entry from a done one are changed, with the
    // device and inode taken from the real file.
    ConversionJournalEntry pending = *done;
    pending.state = State::Pending;
    pending.finalPath = Music("a.wav");
    pending.wavPath.clear();
    pending.tempPath = Music("a.wav.tmp-Abc123");
    pending.device = st.st_dev;
    pending.inode = st.st_ino;
    ASSERT_TRUE(journal.Record(pending));
    // remove returns true only if the file was there, so this also proves that the first
    // conversion had written the cache.
    ASSERT_TRUE(fs::remove(FingerprintCachePath(Music("a.wav"))));
    {
        // A new object reads the entry back from disk, as a restarted program would.
        ConversionJournal next(JournalPath());
        test::LogCapture log;
        const Mp3ToWavConverter::Result r = Convert(Music("a.mp3"), next);
        EXPECT_EQ(r.status, Mp3ToWavConverter::Status::Ok) << r.error;
        EXPECT_EQ(r.wavPath, Music("a.wav"));
        struct stat after {};
        ASSERT_EQ(::stat(Music("a.wav").c_str(), &after), 0);
        // Another file put under the same name while this one exists would have a different inode.
        EXPECT_EQ(after.st_ino, st.st_ino) << "converted again";
        AudioAnalysisCache cache;
        EXPECT_TRUE(LoadAudioCache(Music("a.wav"), cache) && cache.hasAnalysis) << "the cache was not written";
        EXPECT_EQ(next.Find(Music("a.mp3"))->state, State::Done);
        EXPECT_THAT(log.Text(), HasSubstr("Mp3ToWavConverter: finished earlier conversion"));
    }
    // Neither a temporary file nor an a (1).wav may be left behind.
    EXPECT_THAT(test::FolderNames(home.Root() + "/music"), ElementsAre("a.mp3", "a.wav"));

    // The same WAV, its content changed in place (same size): the user's now.
    {
        std::string bytes = test::ReadFileBytes(Music("a.wav"));
        // XOR with a nonzero value always changes the byte. The size stays the same, so only the
        // content can show that the file is no longer the one recorded.
        bytes[100] = static_cast<char>(bytes[100] ^ 0x55);
        test::WriteFileBytes(Music("a.wav"), bytes);
    }
    ConversionJournal later(JournalPath());
    EXPECT_EQ(Convert(Music("a.mp3"), later).wavPath, Music("a (1).wav"));
    // No entry at all: a.wav and a (1).wav are left alone.
    later.Forget(Music("a.mp3"));
    // With a.wav and a (1).wav both taken, the next free number is 2.
    EXPECT_EQ(Convert(Music("a.mp3"), later).wavPath, Music("a (2).wav"));
    // The MP3 changed since its entry was written.
    ::utimensat(AT_FDCWD, Music("a.mp3").c_str(), nullptr, 0);
    // utimensat without times sets the modification time to now. The MP3's bytes and size stay the
    // same, so it is the recorded time that makes the entry stale.
    EXPECT_EQ(Convert(Music("a.mp3"), later).wavPath, Music("a (3).wav"));
    // A pending entry whose file was changed in place after the kill.
    const std::optional<ConversionJournalEntry> last = later.Find(Music("a.mp3"));
    ASSERT_TRUE(last);
    ASSERT_EQ(::stat(Music("a (3).wav").c_str(), &st), 0);
    pending = *last;
    pending.state = State::Pending;
    pending.finalPath = last->wavPath;
    pending.device = st.st_dev;
    pending.inode = st.st_ino;
    ASSERT_TRUE(later.Record(pending));
    {
        std::string bytes = test::ReadFileBytes(Music("a (3).wav"));
        bytes[100] = static_cast<char>(bytes[100] ^ 0x55);
        // Adding in to an output stream opens the existing file without emptying it, so the bytes
        // are overwritten in place and the inode stays.
        std::ofstream(Music("a (3).wav"), std::ios::binary | std::ios::in) << bytes;
    }
    ASSERT_EQ(::stat(Music("a (3).wav").c_str(), &st), 0);
    // Makes sure that the entry still points at this very file. The new name a (4).wav below is
    // then due to the changed content and not to a different inode.
    ASSERT_EQ(st.st_ino, pending.inode);
    EXPECT_EQ(Convert(Music("a.mp3"), later).wavPath, Music("a (4).wav"));
}

}  // namespace
}  // namespace qrtn
