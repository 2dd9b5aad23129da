/*
 * Checks that a project can be written out without its paths and file names. AnonymizeProjectJson
 * gets hand-written fragments whose results are compared byte for byte.
 * WriteAnonymizedProjectSnapshot then runs on a built mix in a temporary home, and the file it
 * leaves is searched for text that must be gone and text that must survive.
 */
#include "project/ProjectSnapshot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/MixModel.h"
#include "project/ProjectWriter.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

TEST(ProjectSnapshotTest, AnonymizeProjectJson) {
    struct Case {
        const char* what;
        std::string text;
        std::string anonymised;
    };
    // Labels number the filepath strings from 0, and an empty path takes a number too. The
    // sourceIdentity members after a path share its label. A number as value, the word inside
    // another string and an unterminated string come back unchanged.
    const std::vector<Case> cases = {
        {"three tracks, layout kept",
         "{\r\n  \"tracks\": [\r\n    {\"filepath\": \"/a/x.mp3\"},\r\n    {\"filepath\" :\t\"y.mp3\"},\r\n"
         "    {\"filepath\":\r\n\"\"}\r\n  ]\r\n}\r\n",
         "{\r\n  \"tracks\": [\r\n    {\"filepath\": \"[track-0]\"},\r\n    {\"filepath\" :\t\"[track-1]\"},\r\n"
         "    {\"filepath\":\r\n\"[track-2]\"}\r\n  ]\r\n}\r\n"},
        {"escaped quote inside the value", R"({"filepath": "/a/\"b\\\"c.mp3", "n": 1})",
         R"({"filepath": "[track-0]", "n": 1})"},
        {"the word inside other strings", R"({"name": "filepath", "cue": "my filepath", "filepath": 3})",
         R"({"name": "filepath", "cue": "my filepath", "filepath": 3})"},
        {"a value that looks like a key", R"({"a": "filepath", "b": "x"})", R"({"a": "filepath", "b": "x"})"},
        {"identity takes its track's label",
         R"({"filepath": "/m/a.mp3", "sourceIdentity": {"originalFilePath": "/m/a.mp3", "fileName": "a.mp3"}}, )"
         R"({"filepath": "b.mp3", "sourceIdentity": {"originalFilePath": "C:\\b.mp3", "fileName": "b.mp3"}})",
         R"({"filepath": "[track-0]", "sourceIdentity": {"originalFilePath": "[track-0]", "fileName": "[track-0]"}}, )"
         R"({"filepath": "[track-1]", "sourceIdentity": {"originalFilePath": "[track-1]", "fileName": "[track-1]"}})"},
        {"unterminated string", "{\"filepath\": \"/a/b", "{\"filepath\": \"/a/b"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(AnonymizeProjectJson(c.text), c.anonymised) << c.what;
}

class ProjectSnapshotFileTest : public test::TempHomeTest {
protected:
    test::LogCapture log;
};

TEST_F(ProjectSnapshotFileTest, SnapshotCarriesNoPathOrFileName) {
    MixModel m;
    test::MixBuilder(m)
        .Track({.path = "/home/secret-user/Music/Private Name.flac", .cues = {{1.0, 0, "filepath"}}})
        .Track({.start = 200, .path = "/home/secret-user/Music/Other.flac"});
    for (MixTrack& t : m.doc.tracks) {
        t.sourceIdentity.originalFilePath = t.filepath;
        t.sourceIdentity.fileName = "Private Name.flac";
        // A cue has to be manual to reach the file, because the writer drops automatic cues that
        // are neither locked nor edited. Without this the check on the cue name would fail.
        for (TrackCue& cue : t.cueMarkers.mutate()) cue.source = kCueSourceManual;
    }
    const std::string path = home.Root() + "/report/snapshot.qrtx";
    // This also brings the report folder into being; the last check shows that a snapshot into a
    // folder that does not exist fails.
    test::WriteFileBytes(path, "");
    std::string error;
    ASSERT_TRUE(WriteAnonymizedProjectSnapshot(m, path, error)) << error;
    const std::string text = test::ReadFileBytes(path);
    EXPECT_EQ(text.find("secret-user"), std::string::npos);
    EXPECT_EQ(text.find("Private"), std::string::npos);
    EXPECT_NE(text.find("\"filepath\": \"[track-1]\""), std::string::npos);
    EXPECT_NE(text.find("\"name\": \"filepath\""), std::string::npos) << "a cue name is not a path";
    EXPECT_TRUE(log.Contains("Anonymized snapshot saved: " + path));

    // An empty mix yields the writer's text unchanged.
    MixModel empty;
    const std::string plain = ProjectIO::SerializeProject(empty, {});
    EXPECT_EQ(AnonymizeProjectJson(plain), plain);

    // The mix is the same as before, so the folder alone causes the failure, and the message names
    // the temporary file rather than the target.
    EXPECT_FALSE(WriteAnonymizedProjectSnapshot(m, home.Root() + "/none/s.qrtx", error));
    EXPECT_EQ(error, "Failed to open temp file for writing: " + home.Root() + "/none/s.qrtx.tmp");
}

}  // namespace
}  // namespace qrtn
