#pragma once
// How crowded the display is, so that dialogs can be made smaller on small or dense screens.
// Interface thread only.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

struct GLFWwindow;

namespace qrtn {

enum class DisplayDensity : int { Roomy = 0, Medium = 1, Compact = 2 };

// What the probes found.
struct DisplayDensityFacts {
    bool remote = false;
    int dpi = 96;
    double diagonalInches = 0.0;  // the smallest monitor's; 0 when unknown
};

// First match wins: remote, a known diagonal of at most 16 inches, then the DPI.
DisplayDensity ClassifyDisplay(const DisplayDensityFacts& facts);

// The diagonal in inches from an EDID block's image size (bytes 21 and 22, centimetres);
// none when the block is short or a size is not between 2 and 200 exclusive.
std::optional<double> EdidDiagonalInches(std::span<const std::uint8_t> edid);

// The smallest diagonal over the connectors' "edid" files under drmFolder; 0 when none.
double SmallestMonitorDiagonal(const std::string& drmFolder);

// A session shown over the network: an SSH session whose display has a host part, as X11
// forwarding sets it ("localhost:10.0").
bool IsRemoteDisplay(const char* display, const char* sshConnection);

// 96 × the content scale of the window (of the primary monitor without a window); 96 when
// neither can be read.
int DisplayDpi(GLFWwindow* window);

class DisplayProfile {
public:
    // Probes the display, stores the level and logs it.
    static void Detect(GLFWwindow* window);
    // The same with the facts given, for the window-free parts of the program and the tests.
    static void DetectFrom(const DisplayDensityFacts& facts);
    // The stored level (DisplayDensity as int); Roomy before the first detection.
    static int Density();

    static constexpr const char* kDrmFolder = "/sys/class/drm";
};

}  // namespace qrtn
