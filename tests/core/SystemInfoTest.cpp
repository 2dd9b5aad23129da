/*
 * Covers the system report: how facts are gathered, how raw CPU, os-release and machine
 * identifiers are cleaned up, and how the result is written as text and as JSON. The formatting
 * tests feed a fixed SystemInfo, so their output can be compared byte for byte on any machine. The
 * collecting tests read the real machine and therefore check ranges, fallbacks and relations
 * between values. Display facts come through a process-wide hook, which the last test sets and
 * must clear again.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "core/Locale.h"
#include "core/SystemInfo.h"
#include "platform/Launcher.h"
#include "platform/SystemFacts.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using namespace std::string_literals;

// The CPU name carries quotes and a backslash, and the audio device carries control bytes, a
// two-byte character and DEL, so that the JSON writer has something to escape. Tests that compare
// whole layouts replace these fields with simple ones first.
SystemInfo SampleInfo() {
    SystemInfo info;
    info.osVersion = "Linux 6.1.0-18-amd64 (Debian GNU/Linux 12 (bookworm))";
    info.cpuName = "Intel(R) Core(TM) i7 \"quoted\" \\ back";
    info.cpuLogicalCores = 8;
    info.ramTotalMB = 32011;
    info.ramAvailableMB = 20480;
    info.primaryDpi = 144;
    info.primaryResolution = "2560x1440";
    info.audioDevice = "Built-in \x01\t\xc3\xa9 Audio\x7f";
    info.appVersion = "6.0.4";
    info.buildDate = "Mar  7 2025 21:04:09";
    info.machineIdHashShort = "0123456789abcdef";
    info.locale = "de";
    return info;
}

TEST(SystemInfoTest, JsonEscapeStringTable) {
    // The first input is split after \x01 because a hex escape takes in as many hex digits as
    // follow, and the next letter is an e. The s suffix on "\0x" keeps the zero byte, where a
    // plain literal would end at it.
    const std::pair<std::string, std::string> cases[] = {
        {"a\tb\"c\\d\x01" "e\xc3\xa9", "a\\tb\\\"c\\\\d\\u0001e\xc3\xa9"},
        {"\b\f\n\r", "\\b\\f\\n\\r"},
        {"\x1f\x7f/", "\\u001f\x7f/"},  // DEL and the slash stay as they are
        {"\0x"s, "\\u0000x"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(JsonEscapeString(in), out) << in;
}

TEST(SystemInfoTest, TextLayoutHasEightCrLfLines) {
    SystemInfo info = SampleInfo();
    info.audioDevice = "Speakers";
    EXPECT_EQ(FormatSystemInfoText(info),
              "OS: Linux 6.1.0-18-amd64 (Debian GNU/Linux 12 (bookworm))\r\n"
              "CPU: Intel(R) Core(TM) i7 \"quoted\" \\ back (8 cores)\r\n"
              "RAM: 32011 MB (free 20480 MB)\r\n"
              "Display: 2560x1440 @ 144 DPI\r\n"
              "Audio: Speakers\r\n"
              "App: 6.0.4 (Mar  7 2025 21:04:09)\r\n"
              "Machine ID: 0123456789abcdef\r\n"
              "Locale: de");
    info.audioDevice.clear();
    // The line breaks on both sides show that the placeholder fills the whole line.
    EXPECT_NE(FormatSystemInfoText(info).find("\r\nAudio: (unknown)\r\n"), std::string::npos);
}

TEST(SystemInfoTest, ClientMetaJsonIsOneCompactLineInFixedOrder) {
    SystemInfo info = SampleInfo();
    info.cpuName = "CPU";
    // An absent device stays an empty string in the JSON, whereas the text layout above prints
    // "(unknown)" for it.
    info.audioDevice.clear();
    EXPECT_EQ(FormatClientMetaJson(info),
              "{\"osVersion\":\"Linux 6.1.0-18-amd64 (Debian GNU/Linux 12 (bookworm))\",\"cpuName\":\"CPU\","
              "\"cpuLogicalCores\":8,\"ramTotalMB\":32011,\"ramAvailableMB\":20480,\"primaryDpi\":144,"
              "\"primaryResolution\":\"2560x1440\",\"audioDevice\":\"\",\"appVersion\":\"6.0.4\","
              "\"buildDate\":\"Mar  7 2025 21:04:09\",\"machineIdHashShort\":\"0123456789abcdef\",\"locale\":\"de\"}");
}

// Python's json module (a strict parser) reads back every member with its value and order.
TEST(SystemInfoTest, StrictParserReadsTheClientMeta) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 not installed";
    test::TempHome home;
    // Taken unsimplified, so the quotes, backslash and control bytes have to survive the escaping
    // and the parse.
    const SystemInfo info = SampleInfo();
    const std::string document = home.Root() + "/meta.json";
    const std::string output = home.Root() + "/out.txt";
    test::WriteFileBytes(document, FormatClientMetaJson(info));
    // A Python dict keeps the order in which members were parsed, so the joined lines show the
    // document's order. Writing encoded bytes keeps the output independent of the console
    // encoding.
    const std::string script =
        "import json, sys\n"
        "d = json.load(sys.stdin)\n"
        "sys.stdout.buffer.write('\\n'.join(k + '=' + str(v) for k, v in d.items()).encode('utf-8'))\n";
    // A document the parser rejects ends Python with a non-zero status, so the zero already proves
    // valid JSON.
    ASSERT_EQ(platform::RunProcess({"/usr/bin/python3", "-c", script}, document, output, platform::kKeepStderr), 0);
    EXPECT_EQ(test::ReadFileBytes(output),
              "osVersion=" + info.osVersion + "\ncpuName=" + info.cpuName +
                  "\ncpuLogicalCores=8\nramTotalMB=32011\nramAvailableMB=20480\nprimaryDpi=144"
                  "\nprimaryResolution=2560x1440\naudioDevice=" + info.audioDevice +
                  "\nappVersion=6.0.4\nbuildDate=Mar  7 2025 21:04:09\nmachineIdHashShort=0123456789abcdef\nlocale=de");
}

TEST(SystemInfoTest, CpuBrandIsCutAtZeroAndTrimmed) {
    // Pads a sample with zero bytes to 48, the length of the other two inputs, which fill it
    // completely. The name ends at the first zero if there is one, is then trimmed of spaces, tabs
    // and line ends, and becomes "(unknown CPU)" when nothing is left.
    auto brand = [](std::string text) {
        text.resize(48, '\0');
        return text;
    };
    const std::pair<std::string, std::string> cases[] = {
        {brand("       Intel(R) Xeon(R) CPU @ 2.20GHz"), "Intel(R) Xeon(R) CPU @ 2.20GHz"},
        {brand("\t AMD Ryzen 7 5800X 8-Core Processor  \t\r\n"), "AMD Ryzen 7 5800X 8-Core Processor"},
        {std::string(48, ' '), "(unknown CPU)"},
        {brand(""), "(unknown CPU)"},
        {brand("Name\0after zero"s), "Name"},
        {std::string(47, 'x') + "y", std::string(47, 'x') + "y"},  // no zero byte at all
    };
    for (const auto& [raw, name] : cases) EXPECT_EQ(CpuNameFromBrand(raw), name) << raw;
    EXPECT_FALSE(GetCpuName().empty());
}

TEST(SystemInfoTest, MachineIdHashIsTheDigestPrefixAndTheSystemIdIsKeyed) {
    EXPECT_EQ(HashMachineId(""), "e3b0c44298fc1c14");
    // The SHA-256 digest of "abc" begins with these 16 hex digits, which are its first 8 bytes.
    EXPECT_EQ(HashMachineId("abc"), "ba7816bf8f01cfea");
    const std::string raw = platform::RawMachineId();
    // Without a system identifier the derived values stay empty, so that such machines do not all
    // report one shared hash.
    if (raw.empty()) {
        EXPECT_EQ(AppMachineIdentifier(), "");
        EXPECT_EQ(CollectSystemInfo(nullptr, "").machineIdHashShort, "");
        return;
    }
    const std::string ours = AppMachineIdentifier();
    EXPECT_EQ(ours.size(), 64u);
    EXPECT_EQ(ours, AppMachineIdentifier()) << "not stable";
    // Nobody can match the reported value with the plain hash of the system's identifier.
    EXPECT_NE(HashMachineId(ours), HashMachineId(raw));
    // The reported value goes through two steps: the application's own identifier is derived from
    // the system's, and the prefix of that one's digest is reported.
    EXPECT_EQ(CollectSystemInfo(nullptr, "").machineIdHashShort, HashMachineId(ours));
}

TEST(SystemInfoTest, OsReleasePrettyName) {
    // The key has to be PRETTY_NAME itself, as NAME alone gives nothing. Double or single quotes
    // are stripped, backslash escapes are undone, and the last line needs no newline.
    const std::pair<std::string, std::string> cases[] = {
        {"NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME=Plain\n", "Plain"},
        {"PRETTY_NAME='Single quoted'\n", "Single quoted"},
        {"PRETTY_NAME=\"Say \\\"hi\\\" \\\\o/\"", "Say \"hi\" \\o/"},
        {"NAME=Only\n", ""},
        {"", ""},
    };
    for (const auto& [text, name] : cases) EXPECT_EQ(platform::PrettyNameFromOsRelease(text), name) << text;
}

TEST(SystemInfoTest, CollectsFactsWithFallbacksAndTheDisplayHook) {
    // The hook outlives a test, so it is cleared first to get the values used without a display:
    // 96 DPI and no resolution.
    SetDisplayFactsProvider(nullptr);
    SystemInfo info = CollectSystemInfo(nullptr, "Out");
    EXPECT_EQ(info.primaryDpi, 96);
    EXPECT_EQ(info.primaryResolution, "");
    EXPECT_EQ(info.audioDevice, "Out");
    EXPECT_EQ(info.appVersion, "6.0.4");
    // The day is two characters wide and padded with a space, as in "Mar  7 2025", hence the space
    // or digit in the pattern.
    EXPECT_TRUE(std::regex_match(info.buildDate, std::regex(R"([A-Z][a-z]{2} [ \d]\d \d{4} \d\d:\d\d:\d\d)"))) << info.buildDate;
    EXPECT_EQ(info.osVersion.rfind("Linux ", 0), 0u) << info.osVersion;
    EXPECT_GE(info.cpuLogicalCores, 1);
    EXPECT_GT(info.ramTotalMB, 0u);
    EXPECT_LE(info.ramAvailableMB, info.ramTotalMB);
    EXPECT_EQ(info.locale, Locale::Instance().languageCode);

    // Starts as a value that is neither null nor the address passed later, so a match proves the
    // hook was called with that window.
    void* seenWindow = reinterpret_cast<void*>(1);
    SetDisplayFactsProvider([&](void* window) {
        seenWindow = window;
        return DisplayFacts{120, "1920x1080"};
    });
    int window = 0;
    info = CollectSystemInfo(&window, "");
    EXPECT_EQ(seenWindow, &window);
    EXPECT_EQ(info.primaryDpi, 120);
    EXPECT_EQ(info.primaryResolution, "1920x1080");
    SetDisplayFactsProvider([](void*) { return DisplayFacts{0, "800x600"}; });
    EXPECT_EQ(CollectSystemInfo(nullptr, "").primaryDpi, 96) << "an unknown DPI falls back to 96";
    // The hook is cleared so that later tests in this process start without a display.
    SetDisplayFactsProvider(nullptr);
    EXPECT_EQ(EnableDarkTitleBar(nullptr), kDarkTitleBarNotSupported);
}

}  // namespace
}  // namespace qrtn
