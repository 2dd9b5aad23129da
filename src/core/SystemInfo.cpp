/*
 * Gathers facts about the machine into one SystemInfo and renders it as CR LF text or as a JSON
 * object. CollectSystemInfo queries the platform layer and calls the installed display provider;
 * both formatters read only the struct they are given. That provider is the sole mutable state
 * here, kept behind a mutex, and must be installed before collecting for real screen values to
 * appear. The machine id is keyed first and hashed afterwards, so the raw id never enters the
 * struct.
 */
#include "core/SystemInfo.h"

#include <mutex>

#include "core/Locale.h"
#include "platform/Sha256.h"
#include "platform/SystemFacts.h"
#include "platform/Unicode.h"

namespace qrtn {

const char kAppVersion[] = QRTN_VERSION;

namespace {

// The program's own key for its machine identifier.
constexpr std::string_view kMachineIdKey = "Quarrytone machine identifier 2f6c1d0e";

struct DisplayHook {
    std::mutex mutex;
    DisplayFactsProvider provider;
};

// Constructed on first use, which C++ makes thread-safe, so a provider can be installed even while
// other static objects are still being initialised.
DisplayHook& Hook() {
    static DisplayHook hook;
    return hook;
}

// The opening brace alone has size 1, so the first member gets no comma and later ones do. The key
// is written as it stands and must need no escaping; only the value is escaped.
void AppendMember(std::string& out, const char* key, const std::string& value) {
    if (out.size() > 1) out.push_back(',');
    out.append("\"").append(key).append("\":\"").append(JsonEscapeString(value)).append("\"");
}

// Callers cast to long long or unsigned long long because other integer types convert equally well
// to both overloads, which would make the call ambiguous.
void AppendMember(std::string& out, const char* key, long long value) {
    if (out.size() > 1) out.push_back(',');
    out.append("\"").append(key).append("\":").append(std::to_string(value));
}

void AppendMember(std::string& out, const char* key, unsigned long long value) {
    if (out.size() > 1) out.push_back(',');
    out.append("\"").append(key).append("\":").append(std::to_string(value));
}

}  // namespace

void SetDisplayFactsProvider(DisplayFactsProvider provider) {
    DisplayHook& hook = Hook();
    std::lock_guard lock(hook.mutex);
    hook.provider = std::move(provider);
}

SystemInfo CollectSystemInfo(void* window, std::string_view audioDevice) {
    SystemInfo info;
    info.osVersion = GetOsVersionString();
    info.cpuName = GetCpuName();
    info.cpuLogicalCores = platform::LogicalProcessorCount();
    if (const auto memory = platform::QueryMemory()) {
        // A shift by 20 divides by 1048576 and rounds down: 8589934592 bytes give 8192. A failed
        // query leaves both values 0.
        info.ramTotalMB = memory->totalBytes >> 20;
        info.ramAvailableMB = memory->availableBytes >> 20;
    }
    DisplayFacts display;
    {
        DisplayHook& hook = Hook();
        std::lock_guard lock(hook.mutex);
        // The provider runs with the non-recursive mutex held, so it must not call
        // SetDisplayFactsProvider or CollectSystemInfo itself. With no provider, dpi stays 0 and
        // becomes 96 below.
        if (hook.provider) display = hook.provider(window);
    }
    info.primaryDpi = display.dpi >= 1 ? display.dpi : 96;
    info.primaryResolution = display.resolution;
    info.audioDevice = std::string(audioDevice);
    info.appVersion = kAppVersion;
    info.buildDate = __DATE__ " " __TIME__;
    const std::string identifier = AppMachineIdentifier();
    // Skipped without an identifier, since a hash of nothing would be the same on each such
    // machine and look like a real id.
    if (!identifier.empty()) info.machineIdHashShort = HashMachineId(identifier);
    info.locale = Locale::Instance().languageCode;
    return info;
}

std::string FormatSystemInfoText(const SystemInfo& info) {
    std::string text;
    text += "OS: " + info.osVersion + "\r\n";
    text += "CPU: " + info.cpuName + " (" + std::to_string(info.cpuLogicalCores) + " cores)\r\n";
    text += "RAM: " + std::to_string(info.ramTotalMB) + " MB (free " + std::to_string(info.ramAvailableMB) + " MB)\r\n";
    text += "Display: " + info.primaryResolution + " @ " + std::to_string(info.primaryDpi) + " DPI\r\n";
    text += "Audio: " + (info.audioDevice.empty() ? std::string("(unknown)") : info.audioDevice) + "\r\n";
    text += "App: " + info.appVersion + " (" + info.buildDate + ")\r\n";
    text += "Machine ID: " + info.machineIdHashShort + "\r\n";
    text += "Locale: " + info.locale;
    return text;
}

std::string FormatClientMetaJson(const SystemInfo& info) {
    std::string out = "{";
    AppendMember(out, "osVersion", info.osVersion);
    AppendMember(out, "cpuName", info.cpuName);
    AppendMember(out, "cpuLogicalCores", static_cast<long long>(info.cpuLogicalCores));
    AppendMember(out, "ramTotalMB", static_cast<unsigned long long>(info.ramTotalMB));
    AppendMember(out, "ramAvailableMB", static_cast<unsigned long long>(info.ramAvailableMB));
    AppendMember(out, "primaryDpi", static_cast<long long>(info.primaryDpi));
    AppendMember(out, "primaryResolution", info.primaryResolution);
    AppendMember(out, "audioDevice", info.audioDevice);
    AppendMember(out, "appVersion", info.appVersion);
    AppendMember(out, "buildDate", info.buildDate);
    AppendMember(out, "machineIdHashShort", info.machineIdHashShort);
    AppendMember(out, "locale", info.locale);
    out.push_back('}');
    return out;
}

std::string JsonEscapeString(std::string_view text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        switch (c) {
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "\\u00";
                    out.push_back(kDigits[(c >> 4) & 0xF]);
                    out.push_back(kDigits[c & 0xF]);
                } else {
                    out.push_back(c);
                }
        }
    }
    return out;
}

std::string CpuNameFromBrand(std::string_view brandBytes) {
    const size_t zero = brandBytes.find('\0');
    if (zero != std::string_view::npos) brandBytes = brandBytes.substr(0, zero);
    const size_t first = brandBytes.find_first_not_of(" \t");
    if (first == std::string_view::npos) return "(unknown CPU)";
    const size_t last = brandBytes.find_last_not_of(" \t\r\n");
    // The leading trim skips blanks and tabs only, so text made of nothing but CR or LF passes the
    // check above and is caught here.
    if (last == std::string_view::npos || last < first) return "(unknown CPU)";
    return std::string(brandBytes.substr(first, last - first + 1));
}

std::string GetCpuName() {
    const auto brand = platform::CpuBrandBytes();
    return brand ? CpuNameFromBrand(*brand) : "(unknown CPU)";
}

std::string GetOsVersionString() {
    const std::string release = platform::KernelRelease();
    if (release.empty()) return "Linux (unknown)";
    const std::string distribution = platform::OsPrettyName();
    return distribution.empty() ? "Linux " + release : "Linux " + release + " (" + distribution + ")";
}

std::string HashMachineId(std::string_view identifier) {
    const auto digest = platform::Sha256(identifier);
    return digest ? platform::LowerHexText(std::span(digest->data(), 8)) : std::string();
}

std::string AppMachineIdentifier() {
    const std::string raw = platform::RawMachineId();
    if (raw.empty()) return {};
    // Changing the key changes the identifier of each machine, and with it the short hash in
    // reports.
    const auto keyed = platform::HmacSha256(kMachineIdKey, raw);
    return keyed ? platform::LowerHexText(*keyed) : std::string();
}

int EnableDarkTitleBar(void* /*window*/) { return kDarkTitleBarNotSupported; }

}  // namespace qrtn
