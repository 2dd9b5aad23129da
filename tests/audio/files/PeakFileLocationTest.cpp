#include "audio/files/PeakFileLocation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "audio/files/PeakFileIo.h"
#include "audio/files/PeakFileTestSupport.h"
#include "core/FileIdentity.h"
#include "core/Settings.h"

namespace qrtn {
namespace {

using ::testing::HasSubstr;

class PeakFileLocationTest : public test::PeakFileTest {
protected:
    std::string FingerprintName(const std::string& audio) {
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(ComputeAudioFingerprint(audio)));
        return PeaksFolder() + "/" + std::filesystem::path(audio).filename().string() + "_" + hex + ".qrtnpk";
    }
    void Touch(const std::string& path) { test::WriteFileBytes(path, "x"); }
};

TEST_F(PeakFileLocationTest, CandidatesAreTriedInOrder) {
    const std::string audio = Music("track.mp3");
    test::WriteFakeAudio(audio, 5000);
    const std::string sidecar = audio + ".qrtnpk";
    const std::string legacy = Music("track.qrtnpk");
    const std::string fingerprint = FingerprintName(audio);
    const std::string stem = PeaksFolder() + "/track.qrtnpk";

    // Nothing exists: the fingerprint name is the one to create.
    EXPECT_EQ(ResolveCachePath(audio), fingerprint);
    EXPECT_EQ(FingerprintCachePath(audio), fingerprint);
    Touch(stem);
    EXPECT_EQ(ResolveCachePath(audio), stem);
    Touch(fingerprint);
    EXPECT_EQ(ResolveCachePath(audio), fingerprint);
    Touch(legacy);
    EXPECT_EQ(ResolveCachePath(audio), legacy);
    Touch(sidecar);
    EXPECT_EQ(ResolveCachePath(audio), sidecar);

    const CacheLocation loc = ResolveCacheLocation(audio);
    EXPECT_EQ(loc.kind, CacheFileKind::Sidecar);
    EXPECT_EQ(loc.writePath, fingerprint);
    EXPECT_EQ(loc.audioSize, 5000u);
}

TEST_F(PeakFileLocationTest, EmptyPathsAndNulBytes) {
    EXPECT_EQ(ResolveCachePath(""), "");
    EXPECT_EQ(FingerprintCachePath(""), "");
    EXPECT_EQ(GetFileSize64(""), 0);
    EXPECT_EQ(StripNulBytes(std::string("a\0b\0", 4)), "ab");
    const std::string audio = Music("x.wav");
    test::WriteFakeAudio(audio, 10);
    EXPECT_EQ(GetFileSize64(std::string("\0", 1) + audio), 10);
    EXPECT_EQ(GetFileSize64(Music("missing.wav")), 0);
}

TEST_F(PeakFileLocationTest, WithoutFingerprintTheCacheStaysBesideTheAudio) {
    // Two missing audio files of one name in different folders: a stem name in the shared
    // folder would give both the same cache file.
    const std::string a = Music("a/track.mp3");
    const std::string b = Music("b/track.mp3");
    EXPECT_EQ(FingerprintCachePath(a), a + ".qrtnpk");
    EXPECT_EQ(FingerprintCachePath(b), b + ".qrtnpk");
    EXPECT_EQ(ResolveCachePath(a), a + ".qrtnpk");
}

TEST_F(PeakFileLocationTest, ExtensionlessAudioAndBesideLocation) {
    const std::string audio = Music("track");
    test::WriteFakeAudio(audio, 100);
    Touch(audio + ".qrtnpk");
    EXPECT_EQ(ResolveCachePath(audio), audio + ".qrtnpk");
    EXPECT_EQ(ResolveCacheLocation(audio).kind, CacheFileKind::Sidecar);

    Settings::SetPeakFileLocation(1);
    const std::string other = Music("other.wav");
    test::WriteFakeAudio(other, 100);
    EXPECT_EQ(FingerprintCachePath(other), other + ".qrtnpk");
    EXPECT_EQ(ResolveCachePath(other), other + ".qrtnpk");
}

// The snapshot may answer "maybe" too often, never "no" where a cache name exists; a folder
// walk hands it the names it listed, which are then all it looks at beside the audio file.
TEST_F(PeakFileLocationTest, CacheNameSnapshotSaysNoOnlyWhereNoCacheNameExists) {
    const std::string audio = Music("a\\b.mp3");  // a backslash is part of the name here
    test::WriteFakeAudio(audio, 5000);
    const auto listed = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(Music(""))) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    };
    const struct {
        const char* name;
        std::string cachePath;
    } cases[] = {
        {"sidecar", audio + ".qrtnpk"},
        {"legacy", Music("a\\b.qrtnpk")},
        {"stem in the peak folder", Settings::GetPeakFilePath(audio, 0)},
        {"fingerprint in the peak folder", Settings::GetPeakFilePath(audio, ComputeAudioFingerprint(audio))},
    };
    std::filesystem::create_directories(PeaksFolder());
    EXPECT_FALSE(CacheNameSnapshot().MayHaveCache(audio));
    EXPECT_FALSE(CacheNameSnapshot().MayHaveCache(audio, listed()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Touch(c.cachePath);
        EXPECT_TRUE(CacheNameSnapshot().MayHaveCache(audio));
        EXPECT_TRUE(CacheNameSnapshot().MayHaveCache(audio, listed()));
        std::filesystem::remove(c.cachePath);
    }
    // A folder under the sidecar name is found by a look-up, so it counts in a listing too.
    std::filesystem::create_directory(audio + ".qrtnpk");
    EXPECT_TRUE(CacheNameSnapshot().MayHaveCache(audio, listed()));
    // Beside the audio file only the listed names are looked at.
    EXPECT_FALSE(CacheNameSnapshot().MayHaveCache(audio, std::vector<std::string>{"a\\b.mp3"}));
    EXPECT_FALSE(CacheNameSnapshot().MayHaveCache("", listed()));
}

TEST_F(PeakFileLocationTest, CleanupDeletesOnlySupersededFilesAndLogsTheOutcome) {
    const std::string old = Music("old.qrtnpk");
    Touch(old);
    CleanupLegacyCacheFile(old, old);
    CleanupLegacyCacheFile(old, "");
    EXPECT_TRUE(PeakPathExists(old)) << "equal or empty paths delete nothing";
    CleanupLegacyCacheFile(old, Music("new.qrtnpk"));
    EXPECT_FALSE(PeakPathExists(old));
    EXPECT_THAT(LogText(), HasSubstr("INFO  | AudioCache: cleaned up legacy " + old));

    // A folder cannot be unlinked: the failure is logged as such.
    const std::string folder = Music("folder.qrtnpk");
    std::filesystem::create_directories(folder);
    CleanupLegacyCacheFile(folder, Music("new.qrtnpk"));
    EXPECT_TRUE(PeakPathExists(folder));
    EXPECT_THAT(LogText(), HasSubstr("WARN  | AudioCache: failed to clean up legacy " + folder + " (errno="));
}

}  // namespace
}  // namespace qrtn
