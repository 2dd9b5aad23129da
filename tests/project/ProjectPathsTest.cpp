/*
 * Pins down how the path of a media file is written into a project and found again when the
 * project is read. The first tests compare plain strings: making a path relative to the project's
 * folder, joining it back, and finding that folder. The fixture's tests then look up real files
 * under a temporary home, where the answer depends on what exists on disk and on the order of the
 * tries. The recurring question is when a backslash separates folders and when it is part of a
 * Linux name.
 */
#include "project/ProjectPaths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/LogCapture.h"
#include "support/TempHome.h"

namespace qrtn::ProjectIO {
namespace {

// A path becomes relative only if it shares a whole folder name below the root with the project's
// folder; otherwise it stays absolute. /home/dj/Music/a.mp3 and /home/dj/Mixes share /home/dj, so
// one ".." leaves Mixes and "Music/a.mp3" follows. Drive and share paths stay absolute even inside
// the folder, but get forward slashes.
TEST(ProjectPathsTest, MakeRelativePath) {
    struct Case {
        const char* what;
        const char* path;
        const char* folder;
        const char* written;
    };
    // Linux paths are split at "/" alone: "dj\Mixes\a.mp3" is a single name under /home, so two
    // ".." lead from /home/dj/Mixes to /home and the name follows whole.
    const std::vector<Case> cases = {
        {"inside", "/home/dj/Mixes/a.mp3", "/home/dj/Mixes", "a.mp3"},
        {"inside, folder with slash", "/home/dj/Mixes/sub/a.mp3", "/home/dj/Mixes/", "sub/a.mp3"},
        {"sibling", "/home/dj/Music/a.mp3", "/home/dj/Mixes", "../Music/a.mp3"},
        {"two levels up", "/home/dj/a.mp3", "/home/dj/Mixes/2024", "../../a.mp3"},
        {"common name prefix is no common folder", "/home/dj/Mixes2/a.mp3", "/home/dj/Mixes", "../Mixes2/a.mp3"},
        {"other mount", "/media/usb/Music/a.mp3", "/home/dj/Mixes", "/media/usb/Music/a.mp3"},
        {"only the root shared", "/a.mp3", "/home", "/a.mp3"},
        {"differs only in case", "/home/dj/mixes/a.mp3", "/home/dj/Mixes", "../mixes/a.mp3"},
        {"Windows drive path", "C:\\Music\\a.mp3", "/home/dj/Mixes", "C:/Music/a.mp3"},
        {"Windows path, same letters", "C:/Mixes/a.mp3", "C:/Mixes", "C:/Mixes/a.mp3"},
        {"Windows share", "\\\\server\\share\\a.mp3", "/home/dj", "//server/share/a.mp3"},
        {"a backslash is part of a Linux name", "/home/dj/Mixes/AC\\DC - Back.mp3", "/home/dj/Mixes",
         "AC\\DC - Back.mp3"},
        {"... of a folder's name too", "/home/dj\\Mixes\\a.mp3", "/home/dj/Mixes", "../../dj\\Mixes\\a.mp3"},
        {"... of the project folder's", "/home/AC\\DC/x/a.mp3", "/home/AC\\DC/Mixes", "../x/a.mp3"},
        {"no folder", "/home/dj/a.mp3", "", "/home/dj/a.mp3"},
        {"relative folder of a bare target", "/home/dj/a.mp3", ".", "/home/dj/a.mp3"},
    };
    for (const Case& c : cases) EXPECT_EQ(MakeRelativePath(c.path, c.folder), c.written) << c.what;
}

// Each ".." removes the name before it and has no effect at the root. For "x/../../../a.mp3" in
// /p, x and p are removed, the third ".." finds nothing left, and /a.mp3 remains. An absolute
// Linux path ignores the base and keeps even its "/./".
TEST(ProjectPathsTest, ResolveRelativePath) {
    struct Case {
        const char* path;
        const char* base;
        const char* resolved;
    };
    const std::vector<Case> cases = {
        {"../Tracks/a.mp3", "/mixes/set1", "/mixes/Tracks/a.mp3"},
        {"..\\Tracks\\a.mp3", "/mixes/set1", "/mixes/Tracks/a.mp3"},
        {"x/../../../a.mp3", "/p", "/a.mp3"},
        {"../../../../a.mp3", "/", "/a.mp3"},
        {"./a.mp3", "/p", "/p/a.mp3"},
        {"a//b.mp3", "/p/", "/p/a/b.mp3"},
        {"a.mp3", ".", "a.mp3"},
        {"/abs/./a.mp3", "/p", "/abs/./a.mp3"},
        {"C:\\Music\\a.mp3", "/p", "C:/Music/a.mp3"},
        {"x/../../a.mp3", "C:/P", "C:/a.mp3"},
        {"", "/p", "/p"},
        {"../x/a.mp3", "/home/AC\\DC/Mixes", "/home/AC\\DC/x/a.mp3"},  // the folder's "\\" is a name's
    };
    for (const Case& c : cases) EXPECT_EQ(ResolveRelativePath(c.path, c.base), c.resolved) << c.path << " in " << c.base;
}

// A bare file name gives "." and a file in the root gives "/", so neither ends up with an empty
// folder.
TEST(ProjectPathsTest, ProjectDirOf) {
    EXPECT_EQ(ProjectDirOf("/home/dj/set.qrtx"), "/home/dj");
    EXPECT_EQ(ProjectDirOf("/home/AC\\DC/set.qrtx"), "/home/AC\\DC") << "a backslash is part of a Linux name";
    EXPECT_EQ(ProjectDirOf("set.qrtx"), ".");
    EXPECT_EQ(ProjectDirOf("/set.qrtx"), "/");
}

class ResolveMediaPathTest : public test::TempHomeTest {
protected:
    // googletest builds the fixture anew for each test, so the lines checked here come from the
    // running test.
    test::LogCapture log;
};

TEST_F(ResolveMediaPathTest, TriesAsStoredThenRelativeThenBesideTheProject) {
    const std::string root = home.Root();
    test::WriteFileBytes(root + "/Mixes/Tracks/a.mp3", "a");
    test::WriteFileBytes(root + "/Mixes/Set1/b.mp3", "b");
    std::filesystem::create_directories(root + "/Mixes/Set1/folder.mp3");
    const std::string project = root + "/Mixes/Set1";

    EXPECT_EQ(ResolveMediaPath(root + "/Mixes/Tracks/a.mp3", project), root + "/Mixes/Tracks/a.mp3");
    // Has to stay ahead of the relative lookup below, which itself logs a line with "Resolved".
    EXPECT_FALSE(log.Contains("Resolved")) << "a path that exists as stored is taken silently";

    EXPECT_EQ(ResolveMediaPath("..\\Tracks\\a.mp3", project), root + "/Mixes/Tracks/a.mp3");
    EXPECT_TRUE(log.Contains("Resolved relative path: ..\\Tracks\\a.mp3 -> " + root + "/Mixes/Tracks/a.mp3"));

    // Written on Windows, or before the tree moved: found beside the project.
    EXPECT_EQ(ResolveMediaPath("C:\\Old\\b.mp3", project), project + "/b.mp3");
    EXPECT_TRUE(log.Contains("Found file next to project: " + project + "/b.mp3"));

    EXPECT_EQ(ResolveMediaPath("C:\\Old\\gone.mp3", project), "C:/Old/gone.mp3");
    EXPECT_TRUE(log.Contains("Audio file not found: C:/Old/gone.mp3"));

    // A folder or a pipe is not a file, and an empty path names the project's folder.
    EXPECT_EQ(ResolveMediaPath("folder.mp3", project), "folder.mp3");
    // Asserted, because without the pipe the next check would pass merely for want of any such
    // file.
    ASSERT_EQ(::mkfifo((project + "/pipe.mp3").c_str(), 0600), 0);
    EXPECT_EQ(ResolveMediaPath("pipe.mp3", project), "pipe.mp3") << "a pipe is never taken as the audio file";
    EXPECT_EQ(ResolveMediaPath("", project), "");

    // The same project after the whole tree moved: the relative path still resolves.
    std::filesystem::rename(root + "/Mixes", root + "/Moved");
    EXPECT_EQ(ResolveMediaPath("../Tracks/a.mp3", root + "/Moved/Set1"), root + "/Moved/Tracks/a.mp3");
}

// Each step tries the path as written, then with "\\" as a separator; the missing road keeps a
// Linux name's bytes so that the next save does not lose them.
TEST_F(ResolveMediaPathTest, AsWrittenFirstThenBackslashAsSeparator) {
    const std::string root = home.Root();
    const std::string project = root + "/Mixes";
    // To Linux "AC\DC - Back.mp3" is one file name inside Tracks, while the next line makes "DC -
    // Back.mp3" inside a folder AC. With both on disk, the returned path shows which reading was
    // tried first.
    test::WriteFileBytes(project + "/Tracks/AC\\DC - Back.mp3", "linux name");
    test::WriteFileBytes(project + "/Tracks/AC/DC - Back.mp3", "folder AC");
    test::WriteFileBytes(project + "/Tracks/b.mp3", "b");
    test::WriteFileBytes(project + "/c\\d.mp3", "beside");
    const struct {
        const char* what;
        std::string stored;
        std::string resolved;
    } cases[] = {
        {"absolute, as written", project + "/Tracks/AC\\DC - Back.mp3", project + "/Tracks/AC\\DC - Back.mp3"},
        {"relative, as written", "Tracks/AC\\DC - Back.mp3", project + "/Tracks/AC\\DC - Back.mp3"},
        {"relative, Windows separators", "Tracks\\b.mp3", project + "/Tracks/b.mp3"},
        {"relative, Windows, both exist", "Tracks\\AC\\DC - Back.mp3", project + "/Tracks/AC/DC - Back.mp3"},
        {"beside the project, name as written", "/gone/c\\d.mp3", project + "/c\\d.mp3"},
        {"missing Linux name keeps its bytes", "/gone/AC\\DC.mp3", "/gone/AC\\DC.mp3"},
        {"missing Windows path in / form", "C:\\Music\\x.mp3", "C:/Music/x.mp3"},
    };
    for (const auto& c : cases) EXPECT_EQ(ResolveMediaPath(c.stored, project), c.resolved) << c.what;
}

}  // namespace
}  // namespace qrtn::ProjectIO
