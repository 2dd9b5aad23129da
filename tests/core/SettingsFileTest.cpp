/*
 * Checks how Settings turns an ini file into UTF-16LE and how its generic accessors treat that
 * file. The tests plant raw bytes, run a Settings call and compare the raw bytes or the value read
 * back, so the encoding on disk is checked apart from what the getters return. Conversion is
 * called directly for loose files and through GetSettingsPath for the real settings file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/Settings.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

// Takes the array by reference so that zero bytes inside the literal count. N includes the closing
// zero: "a\0b" has N = 4 and gives three bytes.
template <size_t N>
std::string Bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

// UTF-16LE bytes after FF FE for an ASCII or Latin-1 byte text.
std::string Le(std::string_view latin1) {
    std::string out = "\xFF\xFE";
    // Each byte becomes one code unit with a zero high byte, E9 giving E9 00. UTF-8 text must not
    // be passed in, as its multi-byte characters would come out as several units.
    for (char c : latin1) {
        out += c;
        out += '\0';
    }
    return out;
}

using SettingsConversionTest = test::TempHomeTest;

TEST_F(SettingsConversionTest, ConvertsOrLeavesEachKindOfFileByteForByte) {
    const std::string same = "<unchanged>";
    // The case outside the BMP, worked out: F0 9F 98 80 is U+1F600; less 0x10000 that leaves F600,
    // whose upper ten bits give D83D and lower ten DE00, stored as 3D D8 00 DE. A plain literal
    // stops at its first zero byte, so texts with zeros go through Bytes.
    const struct {
        const char* name;
        std::string input;
        std::string expected;
    } cases[] = {
        {"UTF-8 without BOM", "[A]\r\nk=\xC3\xA9\r\n", Le("[A]\r\nk=\xE9\r\n")},
        {"UTF-8 with BOM", "\xEF\xBB\xBF[A]\nk=v", Le("[A]\nk=v")},
        {"UTF-8 outside the BMP", "k=\xF0\x9F\x98\x80", Bytes("\xFF\xFEk\0=\0\x3D\xD8\x00\xDE")},
        {"UTF-8 with zero bytes", Bytes("a\0b"), Le(Bytes("a\0b"))},
        {"UTF-8 BOM alone", "\xEF\xBB\xBF", same},
        {"UTF-8 BOM, invalid body", "\xEF\xBB\xBFk=\xE9", same},
        {"ANSI without BOM", "[A]\r\nk=caf\xE9\r\n", same},
        {"overlong UTF-8", "k=\xC0\xAF", same},
        {"UTF-8 surrogate", "k=\xED\xA0\x80", same},
        {"UTF-16LE", Bytes("\xFF\xFEk\0=\0"), same},
        {"UTF-16BE even", Bytes("\xFE\xFF\0k\0=\xD8\x3D\xDE\x00"), Bytes("\xFF\xFEk\0=\0\x3D\xD8\x00\xDE")},
        {"UTF-16BE odd", Bytes("\xFE\xFF\0k\0"), same},
        {"UTF-16BE BOM alone", "\xFE\xFF", "\xFF\xFE"},
        {"empty", "", "\xFF\xFE"},
        {"one byte", "x", "\xFF\xFE"},
        {"two bytes", "ab", Le("ab")},
        {"two bytes of a UTF-8 BOM", "\xEF\xBB", same},
    };
    for (const auto& c : cases) {
        const std::string path = home.Root() + "/convert.ini";
        test::WriteFileBytes(path, c.input);
        Settings::ConvertFileToUtf16(path);
        // The marker stands for the case's own input, which saves writing the bytes twice.
        const std::string expected = c.expected == same ? c.input : c.expected;
        EXPECT_EQ(test::ReadFileBytes(path), expected) << c.name;
        // A second run leaves the result alone.
        Settings::ConvertFileToUtf16(path);
        EXPECT_EQ(test::ReadFileBytes(path), expected) << c.name << " (second pass)";
        EXPECT_FALSE(std::filesystem::exists(path + ".tmp")) << c.name;
    }
}

TEST_F(SettingsConversionTest, FilesOfOneMebibyteAndMoreAreLeftAlone) {
    const std::string path = home.Root() + "/big.ini";
    // The limit is exclusive: 1048576 bytes stay as they are, one byte less is converted and grows
    // to 2 + 2 * 1048575 = 2097152 bytes.
    const std::string atLimit(1024 * 1024, 'a');
    test::WriteFileBytes(path, atLimit);
    Settings::ConvertFileToUtf16(path);
    EXPECT_EQ(test::ReadFileBytes(path), atLimit);

    const std::string below(1024 * 1024 - 1, 'a');
    test::WriteFileBytes(path, below);
    Settings::ConvertFileToUtf16(path);
    const std::string converted = test::ReadFileBytes(path);
    EXPECT_EQ(converted.size(), 2 + 2 * below.size());
    EXPECT_EQ(converted.substr(0, 4), Le("a"));
}

TEST_F(SettingsConversionTest, MissingFileStaysMissingAndStaleTemporaryIsReplaced) {
    const std::string path = home.Root() + "/none.ini";
    Settings::ConvertFileToUtf16(path);
    EXPECT_FALSE(std::filesystem::exists(path));

    const std::string withTemp = home.Root() + "/t.ini";
    test::WriteFileBytes(withTemp, "k=v");
    test::WriteFileBytes(withTemp + ".tmp", "left over from a crash");
    Settings::ConvertFileToUtf16(withTemp);
    EXPECT_EQ(test::ReadFileBytes(withTemp), Le("k=v"));
    EXPECT_FALSE(std::filesystem::exists(withTemp + ".tmp"));
}

using SettingsFileTest = test::TempHomeTest;

TEST_F(SettingsFileTest, PathIsInTheAppFolderAndConvertedOnFirstAccessOnly) {
    const std::string expected = home.AppDataFolder() + "/settings.ini";
    // Must be written before GetSettingsPath runs, because that first access does the conversion.
    test::WriteFileBytes(expected, "[General]\r\nShowStartScreen=0\r\n");
    EXPECT_EQ(Settings::GetSettingsPath(), expected);
    EXPECT_EQ(test::ReadFileBytes(expected), Le("[General]\r\nShowStartScreen=0\r\n"));
    EXPECT_EQ(Settings::GetInt("General", "ShowStartScreen", 1), 0);
    // Later in the same run a UTF-8 file is read as it is, not converted again.
    test::WriteFileBytes(expected, "[General]\r\nShowStartScreen=2\r\n");
    // The default 1 differs from both stored values, so 0 and then 2 can only come from the file,
    // read anew each time.
    EXPECT_EQ(Settings::GetInt("General", "ShowStartScreen", 1), 2);
    EXPECT_EQ(test::ReadFileBytes(expected), "[General]\r\nShowStartScreen=2\r\n");
}

TEST_F(SettingsFileTest, GenericAccessorsWithoutAndWithFile) {
    const std::string path = Settings::GetSettingsPath();
    EXPECT_EQ(Settings::GetInt("Render", "Threads", 3), 3);
    EXPECT_EQ(Settings::GetString("Render", "Name"), "");
    EXPECT_FALSE(std::filesystem::exists(path));

    Settings::SetInt("Render", "Threads", -12);
    EXPECT_EQ(test::ReadFileBytes(path).substr(0, 2), "\xFF\xFE");
    // Section and key are found whatever their case.
    EXPECT_EQ(Settings::GetInt("render", "THREADS", 3), -12);
    Settings::SetString("Library", "Name", "Caf\xC3\xA9 \xF0\x9F\x8E\xB5");
    EXPECT_EQ(Settings::GetString("Library", "Name"), "Caf\xC3\xA9 \xF0\x9F\x8E\xB5");
    Settings::SetString("Library", "Long", std::string(5000, 'x'));
    // GetString returns at most 4095 bytes and cuts the rest without a sign of it.
    EXPECT_EQ(Settings::GetString("Library", "Long"), std::string(4095, 'x'));
    // A value with a line break would add keys to the file: it is not written.
    Settings::SetString("Library", "Name", "a\r\n[Debug]\r\nLogLevel=0");
    EXPECT_EQ(Settings::GetString("Library", "Name"), "Caf\xC3\xA9 \xF0\x9F\x8E\xB5");
    EXPECT_EQ(Settings::GetInt("Debug", "LogLevel", 1), 1);
}

TEST_F(SettingsFileTest, GenericSettersLeaveTheChangeCounter) {
    const int before = Settings::GetChangeCounter();
    Settings::SetInt("A", "B", 1);
    Settings::SetString("A", "C", "x");
    EXPECT_EQ(Settings::GetChangeCounter(), before);
}

}  // namespace
}  // namespace qrtn
