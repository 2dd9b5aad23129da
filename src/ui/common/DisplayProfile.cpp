/*
 * Rates how crowded the display is and keeps the result as one process-wide integer. Detect
 * collects three facts from the environment, GLFW and the DRM folder and passes them to
 * DetectFrom, which classifies, stores and logs them; Density only reads the stored value. A probe
 * that finds nothing yields a neutral fact instead of an error, so detection ends with a level in
 * each case. The stored integer has no lock.
 */
#include "ui/common/DisplayProfile.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/Log.h"
#include "platform/FileRead.h"

namespace qrtn {
namespace {

int& StoredDensity() {
    static int density = static_cast<int>(DisplayDensity::Roomy);
    return density;
}

const char* DensityName(DisplayDensity d) {
    switch (d) {
        case DisplayDensity::Medium: return "Medium";
        case DisplayDensity::Compact: return "Compact";
        // Roomy shares the return below, which also covers a value outside the enumeration.
        case DisplayDensity::Roomy: break;
    }
    return "Roomy";
}

}  // namespace

DisplayDensity ClassifyDisplay(const DisplayDensityFacts& f) {
    // Remote comes first because the diagonal is read from this machine's connectors, not from the
    // screen that shows the session.
    if (f.remote) return DisplayDensity::Medium;
    // The lower bound keeps 0, meaning unknown, from counting as a small screen. A 14 inch panel
    // is Compact even at 96 dpi; a 24 inch one is Roomy up to 120, Medium from 121 to 143 and
    // Compact from 144.
    if (f.diagonalInches > 0.0 && f.diagonalInches <= 16.0) return DisplayDensity::Compact;
    if (f.dpi <= 120) return DisplayDensity::Roomy;
    if (f.dpi < 144) return DisplayDensity::Medium;
    return DisplayDensity::Compact;
}

std::optional<double> EdidDiagonalInches(std::span<const std::uint8_t> edid) {
    if (edid.size() < 23) return std::nullopt;
    const int h = edid[21];
    const int v = edid[22];
    if (h <= 2 || h >= 200 || v <= 2 || v >= 200) return std::nullopt;
    // An image of 34 by 19 cm gives sqrt(1517) = 38.9 cm, or 15.3 inches.
    return std::sqrt(static_cast<double>(h * h + v * v)) / 2.54;
}

double SmallestMonitorDiagonal(const std::string& drmFolder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    double smallest = 0.0;
    // With the error code a missing folder ends the loop at once instead of throwing; a failure
    // midway keeps the smallest found so far.
    for (fs::directory_iterator it(drmFolder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string bytes;
        // A connector without a monitor has an empty file; EDID blocks are 128 or 256 bytes
        // (more with extensions), and only the first block is read.
        if (!platform::ReadSmallFile((it->path() / "edid").string(), 64 * 1024, bytes)) continue;
        const auto diagonal = EdidDiagonalInches(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), std::min<size_t>(bytes.size(), 256)));
        if (diagonal && (smallest == 0.0 || *diagonal < smallest)) smallest = *diagonal;
    }
    return smallest;
}

bool IsRemoteDisplay(const char* display, const char* sshConnection) {
    if (sshConnection == nullptr || *sshConnection == '\0' || display == nullptr) return false;
    // ":0" has its colon at the start, so no host part, and is local.
    const char* colon = std::strrchr(display, ':');
    return colon != nullptr && colon != display;
}

int DisplayDpi(GLFWwindow* window) {
    float xs = 0.0f, ys = 0.0f;
    if (window != nullptr) {
        glfwGetWindowContentScale(window, &xs, &ys);
    } else if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
        glfwGetMonitorContentScale(monitor, &xs, &ys);
    }
    // Without a window or monitor the scale stays 0 and the range check turns it into 96. A scale
    // of 1.5 gives 144.
    const double dpi = 96.0 * static_cast<double>(xs);
    if (!std::isfinite(dpi) || dpi < 1.0 || dpi > 10000.0) return 96;
    return static_cast<int>(std::lround(dpi));
}

void DisplayProfile::Detect(GLFWwindow* window) {
    DisplayDensityFacts facts;
    facts.remote = IsRemoteDisplay(std::getenv("DISPLAY"), std::getenv("SSH_CONNECTION"));
    facts.dpi = DisplayDpi(window);
    facts.diagonalInches = SmallestMonitorDiagonal(kDrmFolder);
    DetectFrom(facts);
}

void DisplayProfile::DetectFrom(const DisplayDensityFacts& facts) {
    const DisplayDensity level = ClassifyDisplay(facts);
    StoredDensity() = static_cast<int>(level);
    std::string line = std::string("DisplayProfile: density=") + DensityName(level) + " dpi=" + std::to_string(facts.dpi);
    if (facts.diagonalInches > 0.0) {
        char diagonal[32];
        std::snprintf(diagonal, sizeof diagonal, "%.1f\"", facts.diagonalInches);
        line += std::string(" diagonal=") + diagonal;
    } else {
        line += " diagonal=unknown";
    }
    if (facts.remote) line += " (remote session)";
    Log(kLogInfo, line);
}

int DisplayProfile::Density() { return StoredDensity(); }

}  // namespace qrtn
