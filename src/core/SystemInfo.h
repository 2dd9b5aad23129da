#pragma once
// A description of the machine for the bug report and its preview: as text lines for the user
// and as one compact JSON object for the upload.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qrtn {

// The version of project() in the top CMakeLists.txt.
extern const char kAppVersion[];

struct SystemInfo {
    std::string osVersion;
    std::string cpuName;
    int32_t cpuLogicalCores = 0;
    uint64_t ramTotalMB = 0;
    uint64_t ramAvailableMB = 0;
    int32_t primaryDpi = 96;
    std::string primaryResolution;  // "1920x1080"; empty until the window layer says
    std::string audioDevice;
    std::string appVersion;
    std::string buildDate;  // "Mmm dd yyyy hh:mm:ss" as the compiler gives it
    std::string machineIdHashShort;
    std::string locale;
};

// What the window layer knows of the screen. dpi below 1 means unknown.
struct DisplayFacts {
    int dpi = 0;
    std::string resolution;
};

// The window layer installs this once it has a display; window may be null (then the primary
// screen is meant). Until then the display is reported as 96 DPI with no resolution.
using DisplayFactsProvider = std::function<DisplayFacts(void* window)>;
void SetDisplayFactsProvider(DisplayFactsProvider provider);

SystemInfo CollectSystemInfo(void* window, std::string_view audioDevice);

// Eight lines joined by CR LF, without a line break after the last.
std::string FormatSystemInfoText(const SystemInfo& info);

// One line of JSON with the members in a fixed order.
std::string FormatClientMetaJson(const SystemInfo& info);

// The text escaped for the inside of a JSON string; bytes from 0x20 up are copied unchanged.
std::string JsonEscapeString(std::string_view text);

// The processor's brand, "(unknown CPU)" when it has none.
std::string GetCpuName();
// The brand out of CPUID's 48 bytes: ended at the first zero byte, blanks trimmed.
std::string CpuNameFromBrand(std::string_view brandBytes);

// "Linux <kernel release> (<distribution>)", "Linux (unknown)" when uname fails.
std::string GetOsVersionString();

// The first 8 bytes of the identifier's SHA-256 as 16 lower-case hexadecimal digits; empty when
// the hash fails.
std::string HashMachineId(std::string_view identifier);

// The machine's identifier as this program uses it: a keyed hash of the system's machine id, so
// that it cannot be matched with what other programs derive from it; empty without a machine id.
std::string AppMachineIdentifier();

// Dark window frames are the desktop's choice here: always kDarkTitleBarNotSupported.
inline constexpr int kDarkTitleBarNotSupported = 95;  // ENOTSUP
int EnableDarkTitleBar(void* window);

}  // namespace qrtn
