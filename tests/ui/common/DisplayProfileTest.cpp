/*
 * Checks how a display is sorted into the Roomy, Medium or Compact density and where the facts for
 * that come from. The facts are a remote flag, a dpi value and a diagonal in inches, the last read
 * from EDID blocks in a folder tree with one folder per connector. ClassifyDisplay turns the facts
 * into a density, and DetectFrom also stores it for the whole process and logs a line. The tests
 * build their own EDID bytes and folders, so that just the last one needs a display.
 */
#include "ui/common/DisplayProfile.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "support/LogCapture.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using D = DisplayDensity;

// The rules apply in order: remote gives Medium; a known diagonal up to 16.0 gives Compact;
// otherwise the dpi decides, with Roomy up to 120, Medium from 121 to 143 and Compact from 144. A
// diagonal of 0 means unknown and must not count as a small screen.
TEST(DisplayProfile, ClassificationTable) {
    struct Case {
        const char* what;
        DisplayDensityFacts facts;
        D expected;
    };
    const Case cases[] = {
        {"remote whatever the rest", {true, 200, 13.3}, D::Medium},
        {"remote at 96", {true, 96, 0.0}, D::Medium},
        {"13.3 inch laptop at 96 dpi", {false, 96, 13.3}, D::Compact},
        {"exactly 16.0 inch", {false, 96, 16.0}, D::Compact},
        {"16.1 inch falls to the dpi", {false, 96, 16.1}, D::Roomy},
        {"96 dpi", {false, 96, 0.0}, D::Roomy},
        {"120 dpi", {false, 120, 0.0}, D::Roomy},
        {"121 dpi", {false, 121, 0.0}, D::Medium},
        {"143 dpi", {false, 143, 0.0}, D::Medium},
        {"144 dpi", {false, 144, 0.0}, D::Compact},
        {"27 inch at 144 dpi", {false, 144, 27.0}, D::Compact},
    };
    for (const Case& c : cases) EXPECT_EQ(ClassifyDisplay(c.facts), c.expected) << c.what;
}

// A 128-byte EDID block with the image size in centimetres.
std::vector<std::uint8_t> Edid(int h, int v, size_t length = 128) {
    std::vector<std::uint8_t> b(length, 0);
    const std::uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::copy(std::begin(header), std::end(header), b.begin());
    // The two size bytes sit at 21 and 22, so a block needs at least 23 bytes to hold both.
    if (length > 22) {
        b[21] = static_cast<std::uint8_t>(h);
        b[22] = static_cast<std::uint8_t>(v);
    }
    // The last byte brings the sum of all 128 to a multiple of 256. For 29 x 17 the header gives
    // 1530 and the size 46, in total 1576, which leaves 40, so the byte is 216. The outer
    // remainder turns 256 into 0 when nothing is left over.
    int sum = 0;
    for (size_t i = 0; i + 1 < std::min<size_t>(length, 128); ++i) sum += b[i];
    if (length >= 128) b[127] = static_cast<std::uint8_t>((256 - sum % 256) % 256);
    return b;
}

TEST(DisplayProfile, DiagonalFromEdidBlocks) {
    // The square root of 29² + 17² is 33.6 cm, and divided by 2.54 that is 13.23 inches.
    EXPECT_NEAR(*EdidDiagonalInches(Edid(29, 17)), 13.23, 0.01);  // a 13.3 inch panel
    EXPECT_NEAR(*EdidDiagonalInches(Edid(60, 34)), 27.15, 0.01);
    EXPECT_FALSE(EdidDiagonalInches(Edid(0, 0))) << "a projector without an image size";
    // A side of 2 or 200 cm is refused as implausible, while 3 and 199 in the same block are still
    // accepted.
    EXPECT_FALSE(EdidDiagonalInches(Edid(2, 30)));
    EXPECT_FALSE(EdidDiagonalInches(Edid(200, 30)));
    EXPECT_TRUE(EdidDiagonalInches(Edid(3, 199)));
    EXPECT_FALSE(EdidDiagonalInches(Edid(29, 17, 22))) << "too short";
    EXPECT_TRUE(EdidDiagonalInches(Edid(29, 17, 23)));
}

TEST(DisplayProfile, SmallestDiagonalOverTheConnectors) {
    test::TempHome home;
    const std::string drm = home.Root() + "/drm";
    auto write = [&](const std::string& connector, const std::vector<std::uint8_t>& bytes) {
        test::WriteFileBytes(drm + "/" + connector + "/edid", std::string(bytes.begin(), bytes.end()));
    };
    // Zero stands for unknown, the same value that ClassifyDisplay passes over.
    EXPECT_EQ(SmallestMonitorDiagonal(drm), 0.0) << "no folder";
    write("card0-HDMI-A-1", Edid(60, 34));   // 27 inch
    write("card0-DP-1", {});                 // nothing connected
    write("card0-DP-2", Edid(0, 0));          // projector
    EXPECT_NEAR(SmallestMonitorDiagonal(drm), 27.15, 0.01);
    // A smaller panel joins the larger monitor and wins, which makes the whole setup Compact at 96
    // dpi.
    write("card0-eDP-1", Edid(31, 17));      // 14 inch
    EXPECT_NEAR(SmallestMonitorDiagonal(drm), 13.92, 0.01);
    EXPECT_EQ(ClassifyDisplay({false, 96, SmallestMonitorDiagonal(drm)}), D::Compact);
}

// Both signs are needed: a display name with a host before the colon and a non-empty ssh value. A
// null pointer or an empty text for either counts as not remote in the cases here.
TEST(DisplayProfile, RemoteMeansAnSshSessionShowingOnAForwardedDisplay) {
    const char* ssh = "10.0.0.2 50000 10.0.0.1 22";
    EXPECT_TRUE(IsRemoteDisplay("localhost:10.0", ssh));
    EXPECT_FALSE(IsRemoteDisplay(":0", ssh)) << "ssh into a machine whose own screen is used";
    EXPECT_FALSE(IsRemoteDisplay("localhost:10.0", nullptr));
    EXPECT_FALSE(IsRemoteDisplay("localhost:10.0", ""));
    EXPECT_FALSE(IsRemoteDisplay(nullptr, ssh));
}

TEST(DisplayProfile, StoresTheLevelAndLogsOneLine) {
    test::TempHome home;
    test::LogCapture log;
    // The level is static, so this holds only while no earlier test in the process has stored
    // another one.
    EXPECT_EQ(DisplayProfile::Density(), 0) << "Roomy before the first detection";
    struct Case {
        DisplayDensityFacts facts;
        int level;
        const char* line;
    };
    const Case cases[] = {
        {{false, 96, 0.0}, 0, "DisplayProfile: density=Roomy dpi=96 diagonal=unknown"},
        {{false, 96, 13.23}, 2, "DisplayProfile: density=Compact dpi=96 diagonal=13.2\""},
        {{true, 130, 27.16}, 1, "DisplayProfile: density=Medium dpi=130 diagonal=27.2\" (remote session)"},
    };
    for (const Case& c : cases) {
        DisplayProfile::DetectFrom(c.facts);
        EXPECT_EQ(DisplayProfile::Density(), c.level) << c.line;
        EXPECT_EQ(log.Lines().back(), c.line);
    }
    // Replaces the level of the last case, Medium, so that it does not carry over into later
    // tests.
    DisplayProfile::DetectFrom({});
}

// Depends on its surroundings: the display must report 96 dpi and no monitor size may be found.
// Detect needs GLFW running, so glfwTerminate comes after it.
TEST(DisplayProfile, UnderTheTestDisplayServerItIsRoomyAt96) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    ASSERT_EQ(glfwInit(), GLFW_TRUE) << "the display " << std::getenv("DISPLAY") << " refused the window library";
    test::TempHome home;
    test::LogCapture log;
    DisplayProfile::Detect(nullptr);
    glfwTerminate();
    EXPECT_EQ(DisplayProfile::Density(), 0);
    EXPECT_EQ(log.Lines().back(), "DisplayProfile: density=Roomy dpi=96 diagonal=unknown");
}

}  // namespace
}  // namespace qrtn
