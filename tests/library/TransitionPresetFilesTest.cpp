// Transition preset files: the exact bytes, what a load refuses and what it says, the two
// kinds of save, the folder listing and its cache, and the names that may become files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "library/TransitionPresetFiles.h"
#include "platform/Launcher.h"
#include "support/EffectiveUser.h"
#include "support/LogCapture.h"
#include "support/SourceTree.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;
using namespace TransitionPresetIO;
using namespace std::string_literals;

// Checks the preset file code from two sides: byte strings are built or damaged by hand and given
// to Decode, while real files go through PresetPathForName, the save functions, Load and LoadAll
// in a temporary home. Golden files pin the layout, so a change made alike in Encode and Decode
// still fails. Many tests also compare the exact log lines, which the fixture gathers and strips
// of their time stamps. The preset cache outlives a single test, so the fixture clears it first,
// and a test that changes files must invalidate it before listing them afresh.
std::vector<AutomationNode> Nodes(std::initializer_list<AutomationNode> nodes) { return nodes; }

// The preset that tests/data/presets/make_golden.py writes into full.tpr.
TransitionPreset FullPreset() {
    // Lists 2 and 5 stay empty, so the encoding has to write zero counts between filled blocks.
    // The 11 nodes at 9 bytes, the 20-byte name, 8 header bytes, eight 2-byte counts and the
    // 4-byte CRC add up to the 147 bytes that a save logs.
    TransitionPreset p;
    p.name = "Drop Swap \xe2\x80\x93 \xe6\x97\xa5\xe6\x9c\xac";
    p.nodes[0] = Nodes({{0.0f, 0.5f, 0}, {0.5f, 0.25f, 2}, {1.0f, 0.0f, 1}});
    p.nodes[1] = Nodes({{0.25f, 0.125f, 0}});
    // Two nodes at the same time form a vertical step, so their order must survive. 255 is the
    // largest curve kind that fits the single byte in the file.
    p.nodes[3] = Nodes({{0.0f, 0.5f, 0}, {0.0f, 1.0f, 255}});
    p.nodes[4] = Nodes({{0.0f, 0.0f, 0}, {1.0f, 0.5f, 2}});
    p.nodes[6] = Nodes({{0.75f, 0.375f, 0}});
    p.nodes[7] = Nodes({{0.125f, 0.0625f, 1}, {0.875f, 0.9375f, 0}});
    return p;
}

std::string Golden(const std::string& name) { return test::ReadFileBytes(test::SourceDir() + "/tests/data/presets/" + name); }

// Seals a body by appending its CRC with the low byte first. A deliberately broken body needs this
// to get past the checksum and reach the check that a test is after.
std::string WithCrc(std::string body) {
    const std::uint32_t crc = ComputeCrc32(body);
    for (int shift = 0; shift < 32; shift += 8) body += static_cast<char>((crc >> shift) & 0xFF);
    return body;
}

// Drops the four CRC bytes at the end, so that a test can alter the rest and seal it again with
// WithCrc. The file must hold at least those four bytes.
std::string Body(const std::string& file) { return file.substr(0, file.size() - 4); }

// Leaves path out of the comparison, because a load fills it from the place it was given and not
// from the bytes. Lists are compared one by one so that a failure names the list.
void ExpectSamePreset(const TransitionPreset& a, const TransitionPreset& b, const std::string& what) {
    EXPECT_EQ(a.name, b.name) << what;
    for (std::size_t v = 0; v < kPresetVectorCount; ++v) EXPECT_EQ(a.nodes[v], b.nodes[v]) << what << ", list " << v;
}

class PresetFiles : public test::TempHomeTest {
protected:
    // The cache keeps its list until it is told otherwise, so without this a test could be served
    // presets from the home of an earlier test in the same process.
    void SetUp() override { InvalidateTransitionPresetCache(); }
    // Lines about preset files as "LEVEL | text".
    std::vector<std::string> PresetLines() {
        // Walks the log by its line ends; text after the last "\r\n" is not taken. Lines from
        // other parts of the program are dropped, so tests can compare the whole result exactly.
        std::vector<std::string> out;
        const std::string all = log.Text();
        for (std::size_t start = 0, end = all.find("\r\n"); end != std::string::npos;
             start = end + 2, end = all.find("\r\n", start)) {
            // "[YYYY-MM-DD HH:MM:SS.mmm] LEVEL | text"
            const std::string line = all.substr(start, end - start);
            // The stamp with its brackets and a blank takes 26 characters, the level 5 and the
            // separator 3, so the text starts at 34. The length check keeps substr from throwing
            // on a shorter line.
            if (line.size() < 34 || line.find("TransitionPresetIO::") == std::string::npos) continue;
            std::string level = line.substr(26, 5);
            // Levels are padded to five characters, so "INFO " becomes "INFO" while "ERROR" stays
            // as it is.
            level.erase(level.find_last_not_of(' ') + 1);
            out.push_back(level + " | " + line.substr(34));
        }
        return out;
    }
    // Lists every entry and not just .tpr files, so a leftover temporary shows up. The sort is
    // needed because directory_iterator promises no order.
    std::vector<std::string> FolderNames() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(PresetsFolder())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    test::LogCapture log{1};
    // Initialised after the base class, so the temporary home is already in place when the folder
    // is asked for. The call also leaves the directory existing, which the first test checks.
    const std::string folder = PresetsFolder();
};

TEST_F(PresetFiles, EncodingMatchesTheGoldenFilesAndZlib) {
    EXPECT_EQ(folder, home.DataHome() + "/Quarrytone/Presets");
    EXPECT_TRUE(fs::is_directory(folder));

    const std::string empty = Encode(TransitionPreset{}).value();
    // 4 bytes of magic, 2 of version, 2 of name length, eight 2-byte node counts and 4 of CRC make
    // 28.
    ASSERT_EQ(empty.size(), 28u);
    EXPECT_EQ(empty, Golden("empty.tpr")) << "the CRC of Python's zlib";
    EXPECT_EQ(Encode(FullPreset()).value(), Golden("full.tpr"));
    EXPECT_EQ(ComputeCrc32("123456789"), 0xCBF43926u) << "the check value of CRC-32";
    EXPECT_EQ(ComputeCrc32(""), 0u);

    // Every byte value, against zlib itself.
    std::string all;
    // 7 has no common factor with 256, so the first 256 steps already reach each byte value once.
    for (int i = 0; i < 1000; ++i) all += static_cast<char>((i * 7) & 0xFF);
    const std::string in = home.Root() + "/crc.bin";
    const std::string out = home.Root() + "/crc.txt";
    test::WriteFileBytes(in, all);
    ASSERT_EQ(platform::RunProcess({"/usr/bin/python3", "-c", "import sys, zlib; print(zlib.crc32(sys.stdin.buffer.read()))"},
                                   in, out),
              0);
    // Python's print ends the number with a newline, hence the one added here.
    EXPECT_EQ(test::ReadFileBytes(out), std::to_string(ComputeCrc32(all)) + "\n");

    TransitionPreset loaded;
    // Decode works on the bytes alone; the path is a label that it stores in the preset and names
    // in its log lines.
    ASSERT_TRUE(Decode(Golden("full.tpr"), "/x/full.tpr", loaded));
    ExpectSamePreset(loaded, FullPreset(), "golden file");
    EXPECT_EQ(loaded.path, "/x/full.tpr");
}

// Each broken file with the one line it logs, if any; out is never touched.
TEST_F(PresetFiles, LoadRefusesBrokenFiles) {
    const std::string full = Golden("full.tpr");
    const std::string body = Body(full);
    const std::string empty = Body(Golden("empty.tpr"));
    std::string crcFlipped = full;
    // Byte 20 lies inside the name, which fills bytes 8 to 27. The CRC is left as it was, so only
    // the checksum can notice.
    crcFlipped[20] ^= 0x01;
    std::string version2 = body;
    version2[4] = 2;
    // The first block's count 3 says 27 bytes follow.
    const std::size_t firstBlock = 8 + FullPreset().name.size();
    std::string countPastEnd = empty;
    // With an empty name the blocks start right after the 8 header bytes, so byte 8 is the low
    // byte of the first count.
    countPastEnd[8] = 1;  // the first block claims one node; none follow
    std::string nameTooLong = empty;
    // Byte 6 is the low byte of the name length. It now claims 30 bytes where only the 16 bytes of
    // counts follow.
    nameTooLong[6] = 30;
    // Overwrites time and value of the first node, which sits behind the block's 2-byte count:
    // time at offset 2, value at 6. Sealing the result again leaves the bad number as the only
    // reason to refuse it.
    const auto withNode = [&](float time, float value) {
        std::string b = body;
        std::memcpy(b.data() + firstBlock + 2, &time, 4);
        std::memcpy(b.data() + firstBlock + 6, &value, 4);
        return WithCrc(b);
    };
    // The name is two bytes long: a lead byte that asks for a continuation byte, then one that is
    // none. The 16 zeros are eight empty blocks, so all else is well formed. The s suffix keeps
    // the zero bytes inside the literal.
    std::string badName = "QTPR\x01\x00\x02\x00\xc3\x28"s + std::string(16, '\0');
    const float inf = std::numeric_limits<float>::infinity();
    const std::string nodeLine = "WARN | TransitionPresetIO::Load: node not finite or outside the window in /p/x.tpr";

    struct Case {
        const char* what;
        std::string bytes;
        std::string line;  // the one line logged; empty for none
    };
    // All but the first two cases carry a matching CRC, so each one tests the check behind the
    // checksum. "Block cut short" leaves 13 bytes, one node and four bytes of the next, where the
    // count of 3 needs 27.
    const std::vector<Case> cases = {
        {"11 bytes", full.substr(0, 11), ""},
        {"one flipped byte", crcFlipped, "WARN | TransitionPresetIO::Load: CRC mismatch in /p/x.tpr"},
        {"foreign magic", WithCrc("QTPX" + body.substr(4)), ""},
        {"version 2", WithCrc(version2), "WARN | TransitionPresetIO::Load: unsupported version 2"},
        {"name past the end", WithCrc(nameTooLong), ""},
        {"count past the end", WithCrc(countPastEnd), ""},
        {"block cut short", WithCrc(body.substr(0, firstBlock + 2 + 9 + 4)), ""},
        {"only seven blocks", WithCrc(empty.substr(0, empty.size() - 2)), ""},
        {"time not a number", withNode(std::numeric_limits<float>::quiet_NaN(), 0.5f), nodeLine},
        {"value infinite", withNode(0.5f, inf), nodeLine},
        {"time past the window", withNode(1.5f, 0.5f), nodeLine},
        {"time before the window", withNode(-0.01f, 0.5f), nodeLine},
        {"name not UTF-8", WithCrc(badName), "WARN | TransitionPresetIO::Load: name is not valid UTF-8 in /p/x.tpr"},
    };
    for (const Case& c : cases) {
        // The log grows over all cases, so the count taken here separates the lines of this case
        // from earlier ones.
        const std::size_t before = PresetLines().size();
        TransitionPreset out;
        out.name = "untouched";
        EXPECT_FALSE(Decode(c.bytes, "/p/x.tpr", out)) << c.what;
        EXPECT_EQ(out.name, "untouched") << c.what;
        const std::vector<std::string> lines = PresetLines();
        std::vector<std::string> added(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end());
        if (c.line.empty()) {
            EXPECT_TRUE(added.empty()) << c.what << ": " << (added.empty() ? "" : added[0]);
        } else {
            EXPECT_EQ(added, std::vector<std::string>{c.line}) << c.what;
        }
    }
}

TEST_F(PresetFiles, LoadAcceptsVersionZeroAndIgnoresTrailingBytes) {
    std::string v0 = Body(Golden("full.tpr"));
    v0[4] = 0;
    TransitionPreset p;
    ASSERT_TRUE(Decode(WithCrc(v0), "/p/v0.tpr", p));
    ExpectSamePreset(p, FullPreset(), "version 0");
    TransitionPreset q;
    // The extra bytes stand before the CRC and are covered by it. The checksum is therefore the
    // last four bytes of the file, not the four that follow the eighth block.
    ASSERT_TRUE(Decode(WithCrc(Body(Golden("full.tpr")) + "trailing bytes"), "/p/t.tpr", q));
    ExpectSamePreset(q, FullPreset(), "trailing bytes");
    TransitionPreset e;
    ASSERT_TRUE(Decode(Golden("empty.tpr"), "/p/e.tpr", e));
    EXPECT_TRUE(e.name.empty());
}

TEST_F(PresetFiles, SavesCreateReplaceAndNeverOverwriteExclusively) {
    const std::string path = PresetPathForName("Swap").path;
    ASSERT_EQ(path, folder + "/Swap.tpr");
    TransitionPreset p = FullPreset();
    // The curve kind is stored in one byte, so 0x1FF comes back as 0xFF. The expected preset is
    // adjusted to that further down before the two are compared.
    p.nodes[2] = Nodes({{0.5f, 0.5f, 0x1FF}});
    ASSERT_TRUE(SaveAtomic(path, p));
    TransitionPreset loaded;
    ASSERT_TRUE(Load(path, loaded));
    EXPECT_EQ(loaded.path, path);
    EXPECT_EQ(loaded.nodes[2][0].curve, 0xFF) << "the low byte of the curve kind";
    p.nodes[2][0].curve = 0xFF;
    ExpectSamePreset(loaded, p, "saved and loaded");

    // Replaced in place.
    TransitionPreset other;
    other.name = "Other";
    ASSERT_TRUE(SaveAtomic(path, other));
    ASSERT_TRUE(Load(path, loaded));
    EXPECT_EQ(loaded.name, "Other");

    // An existing file stays exactly as it was.
    const std::string before = test::ReadFileBytes(path);
    EXPECT_FALSE(SaveExclusive(path, FullPreset()));
    EXPECT_EQ(test::ReadFileBytes(path), before);
    const std::string fresh = folder + "/Fresh.tpr";
    ASSERT_TRUE(SaveExclusive(fresh, FullPreset()));
    EXPECT_EQ(test::ReadFileBytes(fresh), Golden("full.tpr"));

    // What a load would refuse is not saved.
    TransitionPreset broken;
    broken.nodes[0] = Nodes({{std::numeric_limits<float>::quiet_NaN(), 0.5f, 0}});
    EXPECT_FALSE(SaveAtomic(path, broken));
    EXPECT_FALSE(SaveExclusive(folder + "/Broken.tpr", broken));
    EXPECT_EQ(test::ReadFileBytes(path), before);

    EXPECT_EQ(FolderNames(), (std::vector<std::string>{"Fresh.tpr", "Swap.tpr"})) << "no temporaries are left";
    // The successful loads above add no line, so the list holds saves only. Error 17 is EEXIST on
    // Linux: the exclusive save fails at opening, before it could touch the existing file.
    EXPECT_EQ(PresetLines(), (std::vector<std::string>{
                                 "INFO | TransitionPresetIO::SaveAtomic: atomic-replaced '" + p.name + "'",
                                 "INFO | TransitionPresetIO::SaveAtomic: atomic-replaced 'Other'",
                                 "INFO | TransitionPresetIO::SaveExclusive: open failed (err=17) for " + path,
                                 "INFO | TransitionPresetIO::SaveExclusive: saved '" + FullPreset().name + "' (147 bytes)",
                                 "ERROR | TransitionPresetIO::SaveAtomic: cannot store '': a node is not a finite number "
                                 "inside the window",
                                 "ERROR | TransitionPresetIO::SaveExclusive: cannot store '': a node is not a finite "
                                 "number inside the window",
                             }));
}

TEST_F(PresetFiles, FailedSaveLeavesTheFileAndNoTemporary) {
    const std::string path = folder + "/Kept.tpr";
    ASSERT_TRUE(SaveAtomic(path, FullPreset()));
    // Mode 0555 still lets the folder be read and entered but forbids creating entries in it. Root
    // is not bound by mode bits, so the saves have to run as another user, who must be able to get
    // to the folder at all.
    test::LetEveryoneReach(folder, home.Root());
    ::chmod(folder.c_str(), 0555);
    {
        const test::EffectiveUser nobody;
        // The atomic save writes a temporary beside the target first, so it fails there and the
        // old file is not opened for writing. Write permission on the file itself would not help.
        EXPECT_FALSE(SaveAtomic(path, TransitionPreset{}));
        EXPECT_FALSE(SaveExclusive(folder + "/New.tpr", TransitionPreset{}));
    }
    ::chmod(folder.c_str(), 0700);
    EXPECT_EQ(test::ReadFileBytes(path), Golden("full.tpr"));
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"Kept.tpr"});
    const std::vector<std::string> lines = PresetLines();
    // Only the last two lines matter, as the first save logged one of its own. Error 13 is EACCES
    // on Linux, unlike the 17 of a file that already exists.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{"ERROR | TransitionPresetIO::SaveAtomic: mkostemp failed for " + path,
                                        "ERROR | TransitionPresetIO::SaveExclusive: open failed (err=13) for " + folder +
                                            "/New.tpr"}));
}

TEST_F(PresetFiles, LoadAllSkipsWhatDoesNotLoadAndKeepsNameOrder) {
    EXPECT_TRUE(LoadAll().empty());
    EXPECT_TRUE(PresetLines().empty()) << "an empty folder lists nothing and says nothing";

    TransitionPreset a;
    a.name = "A";
    TransitionPreset b;
    b.name = "B";
    // b is saved before a, so the order expected below cannot come from the order of creation.
    ASSERT_TRUE(SaveExclusive(folder + "/b.tpr", b));
    ASSERT_TRUE(SaveExclusive(folder + "/a.tpr", a));
    fs::create_directories(folder + "/x.tpr");
    test::WriteFileBytes(folder + "/junk.tpr", "not a preset at all");
    test::WriteFileBytes(folder + "/c.txt", Golden("full.tpr"));
    // Opening a pipe for reading normally blocks until a writer appears, so a listing that opened
    // it like a file would hang here instead of failing.
    ASSERT_EQ(::mkfifo((folder + "/pipe.tpr").c_str(), 0600), 0);

    const std::vector<TransitionPreset> all = LoadAll();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].name, "A");
    EXPECT_EQ(all[1].path, folder + "/b.tpr");
    EXPECT_TRUE(log.Contains("TransitionPresetIO::LoadAll: loaded 2 presets"));

    // The cache keeps its list until presets are said to have changed.
    EXPECT_EQ(ListTransitionPresetNames(), (std::vector<std::string>{"A", "B"}));
    // Delete removes the file but leaves the cache alone, so names and indexes stay steady for a
    // caller until it invalidates the cache. Afterwards B moves from index 1 to 0.
    ASSERT_TRUE(Delete(folder + "/a.tpr"));
    EXPECT_EQ(ListTransitionPresetNames(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(CachedTransitionPreset(1).value().name, "B");
    EXPECT_FALSE(CachedTransitionPreset(2).has_value());
    InvalidateTransitionPresetCache();
    EXPECT_EQ(CachedTransitionPreset(0).value().name, "B");
    EXPECT_EQ(ListTransitionPresetNames(), std::vector<std::string>{"B"});

    EXPECT_FALSE(Delete(folder + "/a.tpr"));
    EXPECT_FALSE(Delete(folder + "/x.tpr")) << "a folder is not a preset file";
    const std::vector<std::string> lines = PresetLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "INFO | TransitionPresetIO::Delete: " + folder + "/a.tpr"), 1);
    // Just the one real deletion is logged; the missing file and the folder return false without a
    // line.
    EXPECT_EQ(test::CountOf(log.Text(), "TransitionPresetIO::Delete:"), 1);
}

// The interface thread lists presets while another thread saves and deletes them: every
// list holds whole presets only, never a half-written one.
TEST_F(PresetFiles, ListingWhilePresetsChangeSeesOnlyWholePresets) {
    const std::vector<std::string> names = {"One", "Two", "Three"};
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 300; ++i) {
            TransitionPreset p = FullPreset();
            p.name = names[static_cast<std::size_t>(i) % names.size()];
            const std::string path = PresetPathForName(p.name).path;
            // Every fourth round deletes. With three names that reaches each in turn: round 3
            // deletes One, 7 Two, 11 Three.
            if (i % 4 == 3) {
                Delete(path);
            } else {
                SaveAtomic(path, p);
            }
        }
        done = true;
    });
    int lists = 0;
    // The second condition guarantees one listing even if the writer finishes before this loop
    // starts.
    while (!done || lists == 0) {
        // Without this the loop would read the cached list again and again and never meet the
        // writer on disk.
        InvalidateTransitionPresetCache();
        for (const std::string& name : ListTransitionPresetNames())
            ASSERT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
        ++lists;
    }
    writer.join();
    EXPECT_FALSE(log.Contains("CRC mismatch"));
    RecordProperty("lists", lists);
}

// Only names that stay one file of the presets folder pass; saves and deletes refuse any other path.
TEST_F(PresetFiles, HostileNamesAndPathsAreRefused) {
    struct Case {
        std::string name;
        const char* error;
    };
    // "../up" also holds a separator, yet reports the dot, so the dot is checked first. The
    // longest name, 240 bytes, becomes 244 with .tpr; a temporary adds .tmp- and at least the six
    // characters mkostemp fills in, reaching 255, the usual Linux limit for a file name.
    const std::vector<Case> cases = {
        {"", "the name is empty"},
        {"a/b", "the name contains a path separator"},
        {"../up", "the name begins with a dot"},
        {"..", "the name begins with a dot"},
        {".hidden", "the name begins with a dot"},
        {"back\\slash", "the name contains a path separator"},
        {"tab\there", "the name contains a control character"},
        {"new\nline", "the name contains a control character"},
        {"del\x7f", "the name contains a control character"},
        {"c1\xc2\x85", "the name contains a control character"},
        {"nul"s + '\0', "the name contains a control character"},
        {"latin1 \xe9", "the name is not valid UTF-8"},
        {"overlong \xc0\xaf", "the name is not valid UTF-8"},
        {std::string(241, 'a'), "the name is longer than 240 bytes"},
        {"Drop Swap \xe2\x80\x93 \xe6\x97\xa5\xe6\x9c\xac", ""},
        {"wait... drop", ""},
        {"caf\xc3\xa9 \xc2\xa0", ""},
        {std::string(240, 'a'), ""},
    };
    for (const Case& c : cases) {
        const PresetFilePath p = PresetPathForName(c.name);
        EXPECT_EQ(p.error, c.error) << c.name;
        // Exactly one of path and error is filled.
        EXPECT_EQ(p.path.empty(), *c.error != '\0') << c.name;
        if (!p.path.empty()) {
            EXPECT_EQ(p.path, folder + "/" + c.name + ".tpr");
            EXPECT_TRUE(SaveExclusive(p.path, TransitionPreset{})) << c.name;
        }
    }

    const std::string outside = home.Root() + "/outside.tpr";
    test::WriteFileBytes(outside, "keep");
    // The list covers an absolute path elsewhere, a way out through "..", a subfolder, a wrong
    // ending, a bare ending and a relative path. The s suffix gives the last element the same type
    // as the others, which the loop over a braced list needs.
    for (const std::string& path : {outside, folder + "/../outside.tpr", folder + "/sub/x.tpr", folder + "/x.txt",
                                    folder + "/.tpr", folder + "/..", "Presets/x.tpr"s}) {
        EXPECT_FALSE(SaveAtomic(path, TransitionPreset{})) << path;
        EXPECT_FALSE(SaveExclusive(path, TransitionPreset{})) << path;
        EXPECT_FALSE(Delete(path)) << path;
    }
    EXPECT_EQ(test::ReadFileBytes(outside), "keep");
    const std::vector<std::string> lines = PresetLines();
    const auto logged = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    EXPECT_TRUE(logged("ERROR | TransitionPresetIO::SaveAtomic: refusing " + outside + ": not in the presets folder"));
    EXPECT_TRUE(logged("ERROR | TransitionPresetIO::Delete: refusing " + folder + "/x.txt: not a .tpr file"));
    // This is where the path with ".." would have led, one level above the presets folder.
    EXPECT_FALSE(fs::exists(home.DataHome() + "/Quarrytone/outside.tpr"));
    EXPECT_EQ(FolderNames().size(), 4u) << "the names that passed, nothing else";

    // A preset another program saved under a name that could not be typed is listed and can
    // still be deleted where it lies.
    const std::string odd = folder + "/odd\x01 \xff.tpr";
    test::WriteFileBytes(odd, Golden("full.tpr"));
    const std::vector<TransitionPreset> all = LoadAll();
    // The four accepted names and the odd one. Upper case sorts first in byte order: "Drop", the
    // a's, "caf", "odd", "wait", which puts the odd file at index 3. The order follows the file
    // name, not the name stored inside.
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[3].path, odd) << "in byte order";
    // Delete checks where the path lies and how it ends, not the rules for typed names, so a file
    // that PresetPathForName would refuse can still be removed.
    EXPECT_TRUE(Delete(all[3].path));
    EXPECT_EQ(FolderNames().size(), 4u);
}

}  // namespace
}  // namespace qrtn
