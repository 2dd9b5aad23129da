/*
 * Checks how files are identified: by fingerprint, size, modified time, name and normalised path.
 * The tests write real files into a temporary home and compare the results with values worked out
 * here, using a separate hash and explicit byte ranges. The fingerprint tests also cover rewritten
 * files and the cooperation with the process-wide access registry, where a pending delete turns a
 * fingerprint into zero. Zero is the common answer for whatever is not a readable regular file.
 */
#include "core/FileIdentity.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/FileAccessRegistry.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;
using test::WriteFileBytes;

// FNV-1a 64 of a byte string, written independently of the code under test.
std::uint64_t Fnv(const std::string& bytes) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    // The bytes must be unsigned. A signed char above 0x7F would be sign-extended and flip the
    // upper bits of the hash as well.
    for (const unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

// Shifts instead of copying memory, so the result does not depend on the byte order of the
// machine. 65536, for example, gives the bytes 00 00 01 00 and four more zeros.
std::string LittleEndian64(std::uint64_t v) {
    std::string out;
    for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

// Deterministic bytes that differ from window to window.
std::string Content(std::size_t size, std::uint32_t seed = 1) {
    std::string out(size, '\0');
    std::uint32_t x = seed;
    for (char& c : out) {
        x = x * 1664525u + 1013904223u;
        // Takes the top byte, since the low bits of such a generator repeat after short periods
        // and would make windows of the file look alike.
        c = static_cast<char>(x >> 24);
    }
    return out;
}

class FileIdentityTest : public test::TempHomeTest {
protected:
    std::string Dir() const { return home.Root() + "/music"; }
    // Writes the bytes under the test folder and returns the full path, so that a call can be
    // nested in the function under test.
    std::string Make(const std::string& name, const std::string& bytes) const {
        const std::string path = Dir() + "/" + name;
        WriteFileBytes(path, bytes);
        return path;
    }
};

TEST_F(FileIdentityTest, FingerprintHashesSizeThenFirstAndLastWindow) {
    struct Case {
        std::size_t size;
        // The parts of the file that enter the hash, in hashing order. Ranges may overlap.
        std::vector<std::pair<std::size_t, std::size_t>> hashedRanges;  // [begin, end)
    };
    const Case cases[] = {
        {0, {}},
        {1, {{0, 1}}},
        {65536, {{0, 65536}}},                  // the tail window starts only above 64 KiB
        {65537, {{0, 65536}, {1, 65537}}},      // windows overlap: shared bytes count twice
        {100000, {{0, 65536}, {34464, 100000}}},
        {300000, {{0, 65536}, {234464, 300000}}},
    };
    for (const Case& c : cases) {
        const std::string bytes = Content(c.size);
        const std::string path = Make("f" + std::to_string(c.size) + ".mp3", bytes);
        // Rebuilds the hashed stream by hand: eight size bytes, then each window. For 100000 bytes
        // the last window begins at 100000 - 65536 = 34464.
        std::string stream = LittleEndian64(c.size);
        for (const auto& [begin, end] : c.hashedRanges) stream += bytes.substr(begin, end - begin);
        EXPECT_EQ(ComputeSourceFingerprint(path), Fnv(stream)) << "size " << c.size;
        EXPECT_EQ(ComputeAudioFingerprint(path), Fnv(stream)) << "size " << c.size;
    }
    // An empty file is the hash of its eight zero size bytes alone.
    EXPECT_EQ(ComputeSourceFingerprint(Make("empty.wav", "")), 0xa8c7f832281a39c5ULL);
}

TEST_F(FileIdentityTest, FingerprintFollowsSizeAndEndsButNotTheMiddle) {
    const std::string base = Content(300000, 7);
    const std::uint64_t original = ComputeSourceFingerprint(Make("original.flac", base));
    ASSERT_NE(original, 0u);

    auto variant = [&](const std::string& name, std::string bytes) {
        return ComputeSourceFingerprint(Make(name, bytes));
    };
    std::string middle = base;
    // Offset 150000 lies between the end of the first window at 65536 and the start of the last at
    // 300000 - 65536 = 234464, so this byte is never hashed.
    middle[150000] = static_cast<char>(middle[150000] ^ 0x55);
    EXPECT_EQ(variant("middle.flac", middle), original) << "a middle change must keep it";
    EXPECT_EQ(variant("renamed copy.flac", base), original);

    std::string head = base;
    // Byte 10 lies in the first window and the last byte in the tail window, so changing a single
    // bit in either must show.
    head[10] = static_cast<char>(head[10] ^ 1);
    EXPECT_NE(variant("head.flac", head), original);
    std::string tail = base;
    tail.back() = static_cast<char>(tail.back() ^ 1);
    EXPECT_NE(variant("tail.flac", tail), original);
    EXPECT_NE(variant("appended.flac", base + '\0'), original) << "one appended byte must change it";
}

// Fingerprints are remembered per file stamp: a file rewritten in place (same path and inode,
// same size, an old settled time each time) is read again, never answered from memory.
TEST_F(FileIdentityTest, FingerprintFollowsARewriteInPlace) {
    const std::string first = Content(200000, 5);
    const std::string path = Make("rewritten.flac", first);
    // Opens without truncating and writes from offset 0, which keeps the inode and the size. The
    // time is then set to an old fixed value. An ASSERT in here leaves only the lambda, not the
    // test.
    const auto rewrite = [&](const std::string& bytes, time_t seconds) {
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
        // The first entry leaves the access time alone, the second sets the modified time.
        const timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    // Writes the same bytes again merely to give the file an old time before its first fingerprint
    // is taken.
    rewrite(first, 1'600'000'000);
    const std::uint64_t before = ComputeSourceFingerprint(path);
    EXPECT_EQ(ComputeAudioFingerprint(path), before);
    std::string second = first;
    second[5] = static_cast<char>(second[5] ^ 1);
    // Path, inode and size are unchanged and the modified time is 100 seconds later. A remembered
    // fingerprint must not be returned now.
    rewrite(second, 1'600'000'100);
    const std::uint64_t after = ComputeSourceFingerprint(path);
    EXPECT_NE(after, before);
    // Being different is not enough: the new value must be the hash of the new bytes. The tail
    // starts at 200000 - 65536 = 134464.
    EXPECT_EQ(after, Fnv(LittleEndian64(200000) + second.substr(0, 65536) + second.substr(200000 - 65536)));
}

TEST_F(FileIdentityTest, FingerprintIsZeroWithoutARegularReadableFile) {
    fs::create_directories(Dir() + "/folder.mp3");
    const std::string fifo = Dir() + "/pipe.mp3";
    // Opening a pipe for reading normally blocks until a writer appears. The functions must notice
    // that it is no regular file, or this test would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {std::string(), Dir() + "/missing.mp3", Dir() + "/folder.mp3", fifo}) {
        EXPECT_EQ(ComputeSourceFingerprint(path), 0u) << path;
        EXPECT_EQ(ComputeAudioFingerprint(path), 0u) << path;
    }
}

TEST_F(FileIdentityTest, FingerprintIsZeroWhileADeleteIsPendingAndGivesItsTokenBack) {
    const std::string path = Make("track.mp3", Content(1000));
    const std::uint64_t expected = ComputeSourceFingerprint(path);
    ASSERT_NE(expected, 0u);
    auto& registry = FileAccessRegistry::Instance();
    {
        const DeleteAccessResult claim = registry.TryAcquireForDelete(path, 0);
        ASSERT_EQ(claim.status, DeleteAccessStatus::Granted);
        // The mark makes the registry refuse a token, and without a token the file is not read,
        // even though its fingerprint was computed just before.
        EXPECT_EQ(ComputeSourceFingerprint(path), 0u);
        EXPECT_EQ(ComputeAudioFingerprint(path), 0u);
    }
    EXPECT_EQ(ComputeSourceFingerprint(path), expected);
    const auto state = registry.Inspect(path);
    ASSERT_TRUE(state.has_value());
    // Both the successful and the refused calls must leave the count balanced. A token left behind
    // would block later deletes of this file.
    EXPECT_EQ(state->tokenCount, 0);
    EXPECT_FALSE(state->deletePending);
}

TEST_F(FileIdentityTest, AudioFingerprintDropsZeroBytesFromThePath) {
    const std::string path = Make("track.mp3", Content(5000));
    std::string withZeros = Dir() + "/tr";
    // Appended as a single character, because a literal with a zero byte would be cut off there.
    // Without its two zero bytes the path reads track.mp3 again.
    withZeros += '\0';
    withZeros += "ack.mp3";
    withZeros += '\0';
    EXPECT_EQ(ComputeAudioFingerprint(withZeros), ComputeSourceFingerprint(path));
    // Rules out that the comparison above held only because both sides failed and returned zero.
    EXPECT_NE(ComputeAudioFingerprint(withZeros), 0u);
}

TEST_F(FileIdentityTest, QueriesAnswerFilesAndRefuseEverythingElse) {
    const std::string file = Make("a.wav", "12345");
    fs::create_directories(Dir() + "/sub");
    // Links are followed, so this one reports the five bytes of its target, while the dangling one
    // counts as missing.
    fs::create_symlink(file, Dir() + "/link.wav");
    fs::create_symlink(Dir() + "/gone.wav", Dir() + "/dangling.wav");
    struct Case {
        std::string path;
        bool exists;
        std::uint64_t size;
    };
    const Case cases[] = {
        {file, true, 5},
        {Dir() + "/link.wav", true, 5},
        {Dir() + "/dangling.wav", false, 0},
        {Dir() + "/sub", false, 0},
        {Dir() + "/missing.wav", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileExists(c.path), c.exists) << c.path;
        EXPECT_EQ(GetFileSizeUtf8(c.path), c.size) << c.path;
        // The time is checked only where it must be zero. The existing files were just written and
        // have no fixed time to compare with.
        if (!c.exists) {
            EXPECT_EQ(GetFileModifiedTimeUnix(c.path), 0) << c.path;
        }
    }
}

TEST_F(FileIdentityTest, ModifiedTimeIsUnixSecondsAndZeroBefore1970) {
    const std::string file = Make("dated.mp3", "x");
    struct Case {
        std::int64_t setTo;
        std::int64_t expected;
    };
    const Case cases[] = {
        {1'000'000'000, 1'000'000'000},
        {0, 0},
        {-1, 0},                 // one second before 1970
        {-11'644'473'600, 0},    // 1601-01-01, the start of the Windows file time
    };
    for (const Case& c : cases) {
        // The extra half second shows that fractions are dropped: 1000000000.5 is reported as
        // 1000000000. With -1 the time is half a second before the epoch, and the answer is still
        // 0.
        const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(c.setTo), 500'000'000}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << c.setTo;
        EXPECT_EQ(GetFileModifiedTimeUnix(file), c.expected) << c.setTo;
    }
}

TEST_F(FileIdentityTest, SourceIdentityOfFileMissingFileAndFolder) {
    const std::string bytes = Content(70000, 3);
    const std::string file = Make("Artist - Title.mp3", bytes);
    const timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

    const SourceIdentity id = BuildSourceIdentity(file);
    EXPECT_EQ(id.originalFilePath, file);
    EXPECT_EQ(id.fileName, "Artist - Title.mp3");
    EXPECT_EQ(id.fileSize, 70000u);
    EXPECT_EQ(id.modifiedTimeUtc, 1'600'000'000u);
    EXPECT_EQ(id.audioFingerprint, ComputeSourceFingerprint(file));
    EXPECT_NE(id.audioFingerprint, 0u);
    // Duration, sample rate and channels stay at zero, since building an identity from a path does
    // not fill them in.
    EXPECT_EQ(id.duration, 0.0);
    EXPECT_EQ(id.sampleRate, 0);
    EXPECT_EQ(id.channels, 0);

    // No such file exists here, so the backslashes are taken as separators and turned round. Path
    // and name are still filled in, while size, time and fingerprint stay zero.
    const SourceIdentity missing = BuildSourceIdentity("D:\\Music\\Set\\gone.flac");
    EXPECT_EQ(missing.originalFilePath, "D:/Music/Set/gone.flac");
    EXPECT_EQ(missing.fileName, "gone.flac");
    EXPECT_EQ(missing.fileSize, 0u);
    EXPECT_EQ(missing.modifiedTimeUtc, 0u);
    EXPECT_EQ(missing.audioFingerprint, 0u);

    // A Linux name may hold "\\": the saved identity keeps it when the file has it.
    const std::string backslash = Make("AC\\DC - Back.mp3", bytes);
    const SourceIdentity named = BuildSourceIdentity(backslash);
    EXPECT_EQ(named.originalFilePath, backslash);
    EXPECT_EQ(named.fileName, "AC\\DC - Back.mp3");
    EXPECT_EQ(named.fileSize, 70000u);
    // Whether the file exists decides: an existing name keeps its backslash, while the missing
    // path on the next line gets forward slashes.
    EXPECT_EQ(LocalPathForm(backslash), backslash);
    EXPECT_EQ(LocalPathForm(Dir() + "\\gone\\x.mp3"), Dir() + "/gone/x.mp3");

    fs::create_directories(Dir() + "/folder");
    // A folder has a name but is no file, so it gets the same zeros as a missing path.
    const SourceIdentity folder = BuildSourceIdentity(Dir() + "/folder");
    EXPECT_EQ(folder.fileName, "folder");
    EXPECT_EQ(folder.fileSize, 0u);
    EXPECT_EQ(folder.modifiedTimeUtc, 0u);
    EXPECT_EQ(folder.audioFingerprint, 0u);
}

TEST(FileIdentityText, SlashesNamesAndPathConversions) {
    EXPECT_EQ(ToForwardSlashes("C:\\a\\b/c.mp3"), "C:/a/b/c.mp3");
    EXPECT_EQ(ToForwardSlashes(""), "");
    // The name is whatever follows the last separator of either kind, so a path that ends in one
    // has an empty name.
    const std::pair<const char*, const char*> names[] = {
        {"/m/a.mp3", "a.mp3"}, {"C:\\m\\b.flac", "b.flac"}, {"c.wav", "c.wav"}, {"/m/", ""}, {"", ""}};
    for (const auto& [path, name] : names) EXPECT_EQ(FileNameOfPath(path), name) << path;

    // Linux file names are bytes: nothing is replaced or cut, not even at a zero byte.
    const std::string odd = std::string("/m/\xFF\xFE") + '\0' + "x";
    // The bytes FF and FE are not valid UTF-8, so a conversion that validated or replaced text
    // would change them. The round trip must return the same bytes, including the zero and what
    // follows it.
    EXPECT_EQ(PathToUtf8(Utf8ToPath(odd)), odd);
    EXPECT_EQ(PathToUtf8(Utf8ToPath("/m/Café.mp3")), "/m/Café.mp3");
    EXPECT_TRUE(Utf8ToPath("").empty());
    EXPECT_EQ(PathToUtf8(fs::path()), "");
}

}  // namespace
}  // namespace qrtn
