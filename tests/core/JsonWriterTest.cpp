/*
 * Checks the JSON text that JsonWriter produces, first byte by byte and then by reading it back
 * with Python's json module and with JsonParser. The writer appends lines to one text and keeps
 * the nesting level in depth, which sets the indentation. The caller tells it with a flag whether
 * an entry is the last one, and so whether a comma follows, and has to match Begin calls with End
 * calls. Tests that look at warnings or need files use a fixture with a temporary home and a
 * captured log. The last one runs writer and parser under a German locale.
 */
#include "core/JsonWriter.h"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <locale>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/JsonParser.h"
#include "core/Log.h"
#include "platform/Launcher.h"
#include "support/GermanLocale.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using namespace std::string_literals;
using test::ReadFileBytes;
using test::WriteFileBytes;

// Returns nothing when the interpreter is absent or not executable, so that the caller can skip
// its test instead of failing.
std::optional<std::string> StrictPython() {
    for (const char* candidate : {"/usr/bin/python3"})
        if (access(candidate, X_OK) == 0) return std::string(candidate);
    return std::nullopt;
}

// ---- exact bytes ----

TEST(JsonWriterTest, SingleCallsWriteExactLines) {
    struct Case {
        int32_t depth;
        std::function<void(JsonWriter&)> call;
        std::string bytes;
        int32_t depthAfter;
    };
    // A Begin call indents at the current depth and then raises it. An End call lowers it first,
    // so EndObject at depth 3 indents by two levels, four spaces, and leaves 2. Floating-point
    // numbers get six decimals and no exponent: 1e-7 becomes 0.000000 and 1e21 is written out in
    // full. The smallest int is spelled as a difference because 2147483648 alone does not fit in
    // an int.
    const Case cases[] = {
        {2, [](JsonWriter& w) { w.WriteBool("a", true, false); }, "    \"a\": true,\n", 2},
        {0, [](JsonWriter& w) { w.WriteBool("b", false, true); }, "\"b\": false\n", 0},
        {1, [](JsonWriter& w) { w.EndArray(true); }, "]\n", 0},
        {3, [](JsonWriter& w) { w.EndObject(false); }, "    },\n", 2},
        {1, [](JsonWriter& w) { w.BeginObject("mix"); }, "  \"mix\": {\n", 2},
        {1, [](JsonWriter& w) { w.BeginArray("tracks"); }, "  \"tracks\": [\n", 2},
        {1, [](JsonWriter& w) { w.WriteInt("n", -2147483647 - 1, true); }, "  \"n\": -2147483648\n", 1},
        {1, [](JsonWriter& w) { w.WriteDouble("bpm", 174, false); }, "  \"bpm\": 174.000000,\n", 1},
        {1, [](JsonWriter& w) { w.WriteDouble("g", -8.5, true); }, "  \"g\": -8.500000\n", 1},
        {1, [](JsonWriter& w) { w.WriteDouble("t", 1e-7, true); }, "  \"t\": 0.000000\n", 1},
        {1, [](JsonWriter& w) { w.WriteDouble("t", 2.0000005, true); }, "  \"t\": 2.000001\n", 1},
        {1, [](JsonWriter& w) { w.WriteDouble("t", 1e21, true); }, "  \"t\": 1000000000000000000000.000000\n", 1},
        {1, [](JsonWriter& w) { w.WriteFloat("v", 0.1f, true); }, "  \"v\": 0.100000\n", 1},
        {1, [](JsonWriter& w) { w.WriteString("p", "C:\\Music\\a.mp3", true); },
         "  \"p\": \"C:\\\\Music\\\\a.mp3\"\n", 1},
        {0, [](JsonWriter& w) { w.WriteString("s", "a\tb", true); }, "\"s\": \"a\\tb\"\n", 0},
        {0, [](JsonWriter& w) { w.WriteString("s", "caf\xc3\xa9", true); }, "\"s\": \"caf\xc3\xa9\"\n", 0},
        {0, [](JsonWriter& w) { w.WriteString("we\"ird", "", true); }, "\"we\\\"ird\": \"\"\n", 0},
        // An unbalanced end never drives the depth below 0.
        {0, [](JsonWriter& w) { w.EndObject(true); }, "}\n", 0},
    };
    int index = 0;
    for (const Case& c : cases) {
        JsonWriter w;
        // Setting depth straight from the row lets a lone End call or an indented line be tested
        // without the calls that would normally lead there.
        w.depth = c.depth;
        c.call(w);
        EXPECT_EQ(w.Text(), c.bytes) << "case " << index;
        EXPECT_EQ(w.depth, c.depthAfter) << "case " << index;
        ++index;
    }
}

TEST(JsonWriterTest, EscapeCoversEveryControlCharacter) {
    // Newline, carriage return and tab have short escapes. Other control characters below 0x20,
    // backspace and form feed among them, take the four-digit form, and 0x7f stays as it is. A
    // byte that is not part of valid UTF-8 becomes 0xDC00 plus its value, so E9 gives dce9. Whole
    // sequences are judged: the cut-off F0 9F 98 is escaped byte by byte, and so is ED A0 BD,
    // which would encode a surrogate.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"tab\t", "tab\\t"},
        {"\n\r", "\\n\\r"},
        {"\"q\"", "\\\"q\\\""},
        {"a\\b", "a\\\\b"},
        {"\b\f", "\\u0008\\u000c"},
        {"\x01\x1f\x7f", "\\u0001\\u001f\x7f"},
        {"x\0y"s, "x\\u0000y"},
        {"\xc3\xa9\xf0\x9f\x98\x80", "\xc3\xa9\xf0\x9f\x98\x80"},
        // Bytes that are not UTF-8 travel as U+DC80 + byte.
        {"Caf\xe9", "Caf\\udce9"},
        {"\xe2\x82x\xff\xed\xa0\xbd", "\\udce2\\udc82x\\udcff\\udced\\udca0\\udcbd"},
        {"\xf0\x9f\x98", "\\udcf0\\udc9f\\udc98"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(JsonWriter::Escape(in), out) << in;
}

TEST(JsonWriterTest, DocumentDrivenByTheCaller) {
    JsonWriter w;
    // Opens the outer brace and raises depth to 1, which is why the version line below is indented
    // by two spaces.
    w.BeginDocument();
    w.WriteInt("version", 3, false);
    w.BeginObject("mix");
    w.WriteDouble("bpm", 174, false);
    w.BeginArray("empty");
    // An empty array still takes two lines, one for each bracket.
    w.EndArray(false);
    w.BeginArray("items");
    for (int id = 1; id <= 2; ++id) {
        // An array element has no name, and EndObject closes what BeginElement opened. Only the
        // second element is flagged as last, so the comma stands after the first.
        w.BeginElement();
        w.WriteInt("id", id, true);
        w.EndObject(id == 2);
    }
    w.EndArray(true);
    w.EndObject(true);
    w.EndDocument();
    EXPECT_EQ(w.Text(),
              "{\n"
              "  \"version\": 3,\n"
              "  \"mix\": {\n"
              "    \"bpm\": 174.000000,\n"
              "    \"empty\": [\n"
              "    ],\n"
              "    \"items\": [\n"
              "      {\n"
              "        \"id\": 1\n"
              "      },\n"
              "      {\n"
              "        \"id\": 2\n"
              "      }\n"
              "    ]\n"
              "  }\n"
              "}\n");
    EXPECT_EQ(w.depth, 0);
}

// The base fixture is constructed before log and destroyed after it, so the temporary home lasts
// at least as long as the capture.
class JsonWriterLogTest : public test::TempHomeTest {
protected:
    test::LogCapture log{1};
};

TEST_F(JsonWriterLogTest, NonFiniteNumbersAreWrittenAsZeroWithOneWarning) {
    JsonWriter w;
    w.WriteDouble("gain", std::nan(""), false);
    w.WriteFloat("peak", std::numeric_limits<float>::infinity(), false);
    w.WriteDouble("floor", -HUGE_VAL, false);
    // Small but finite: it prints the same 0.000000 as the sanitized values, so only the log tells
    // them apart.
    w.WriteDouble("tiny", 1e-7, true);
    EXPECT_EQ(w.Text(),
              "\"gain\": 0.000000,\n\"peak\": 0.000000,\n\"floor\": 0.000000,\n\"tiny\": 0.000000\n");
    const std::string text = log.Text();
    for (const char* name : {"gain", "peak", "floor"}) {
        const std::string line = "WARN  | JsonWriter: non-finite value for '"s + name + "' sanitized to 0\r\n";
        const size_t first = text.find(line);
        EXPECT_NE(first, std::string::npos) << name << " missing from:\n" << text;
        // The search resumes one past the first hit. If there was none, first is npos and first +
        // 1 wraps to 0, so the whole text is searched again without a hit and a missing line is
        // not also reported as a double.
        EXPECT_EQ(text.find(line, first + 1), std::string::npos) << name << " warned twice";
    }
    EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("'tiny'")));
}

// ---- strict third-party reader ----

// Every byte value from 1 to 127, quotes and backslashes, non-ASCII, bytes that are not
// UTF-8 and non-finite numbers: Python's json module must accept the text and give back the
// same strings (bytes that are not UTF-8 as Python's own file names carry them).
TEST_F(JsonWriterLogTest, StrictParserAcceptsTheOutput) {
    const std::optional<std::string> python = StrictPython();
    if (!python) GTEST_SKIP() << "python3 not installed";

    std::string allBytes;
    // Starts at 1 because the script below joins the strings with NUL bytes, and a NUL inside one
    // would look like a separator.
    for (int c = 1; c < 128; ++c) allBytes += static_cast<char>(c);
    const std::vector<std::string> strings = {
        allBytes,
        "C:\\Music\\\"quoted\" \\\\server\\share",
        "na\xc3\xafve \xe2\x80\x93 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
        "tab\tnl\ncr\rbs\bff\f",
        // A folder named in Latin-1 and other bytes that are not UTF-8 come back byte for byte.
        "/home/dj/Caf\xe9 \xff\xfe",
        "\xc3\xaf\xe9\xf0\x9f\x98 \xed\xa0\xbd\xc0\x80",
        "",
    };
    JsonWriter w;
    w.BeginDocument();
    w.BeginObject("strings");
    // The names run s0, s1 and so on, and the check with JsonParser at the end looks the strings
    // up by them.
    for (size_t i = 0; i < strings.size(); ++i)
        w.WriteString("s" + std::to_string(i), strings[i], i + 1 == strings.size());
    w.EndObject(false);
    w.BeginObject("numbers");
    // nan and inf are sanitized to 0. DBL_MIN is finite but vanishes in six decimals, while -0.0
    // keeps its sign. 1e300 is written out in full and must read back as the same double.
    w.WriteDouble("nan", std::nan(""), false);
    w.WriteDouble("inf", HUGE_VAL, false);
    w.WriteDouble("big", 1e300, false);
    w.WriteDouble("negativeZero", -0.0, false);
    w.WriteDouble("min", DBL_MIN, false);
    w.WriteFloat("floatMax", FLT_MAX, false);
    w.WriteDouble("bpm", 174, false);
    w.WriteInt("int", -7, false);
    w.WriteBool("flag", true, true);
    w.EndObject(false);
    w.WriteString("we\"ird\\name", "x", true);
    w.EndDocument();

    const std::string document = home.Root() + "/doc.json";
    const std::string output = home.Root() + "/out.bin";
    WriteFileBytes(document, w.Text());
    // The script prints raw bytes: the strings joined by one NUL, then two NULs and the numbers,
    // then two NULs and the member with the awkward name. The surrogateescape handler turns U+DC80
    // to U+DCFF back into single bytes. Python's dicts keep insertion order, so values come out in
    // the order they were written.
    const std::string script =
        "import json, sys\n"
        "d = json.load(sys.stdin)\n"
        "n = d['numbers']\n"
        "out = b'\\0'.join(v.encode('utf-8', 'surrogateescape') for v in d['strings'].values())\n"
        "out += b'\\0\\0' + ' '.join(repr(v) for v in n.values()).encode()\n"
        "out += b'\\0\\0' + d['we\"ird\\\\name'].encode()\n"
        "sys.stdout.buffer.write(out)\n";
    // The document file serves as the script's standard input and output collects what it prints.
    // On a nonzero result there is nothing worth comparing, hence the assertion.
    ASSERT_EQ(platform::RunProcess({*python, "-c", script}, document, output, platform::kKeepStderr), 0) << "python3 refused:\n" << w.Text();

    std::string expected;
    // The s suffix matters here too: a plain literal that begins with a NUL would turn into an
    // empty string and the separator would be lost.
    for (size_t i = 0; i < strings.size(); ++i) expected += (i ? "\0"s : ""s) + strings[i];
    expected += "\0\0"s + "0.0 0.0 1e+300 -0.0 0.0 3.4028234663852886e+38 174.0 -7 True";
    expected += "\0\0x"s;
    EXPECT_EQ(ReadFileBytes(output), expected);

    // Our own reader gives the same strings back.
    JsonParser parser;
    const JsonElement* root = parser.Parse(w.Text());
    ASSERT_NE(root, nullptr) << parser.errorText << " at " << parser.errorPosition;
    const JsonElement* read = root->GetItemByName("strings");
    ASSERT_NE(read, nullptr);
    for (size_t i = 0; i < strings.size(); ++i) {
        const JsonElement* s = read->GetItemByName(("s" + std::to_string(i)).c_str());
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->Text(), strings[i]) << "string " << i;
    }
    EXPECT_EQ(root->GetItemByName("numbers")->ItemDouble("big", 0), 1e300);
}

// ---- a German locale changes nothing ----

// A decimal comma everywhere: the C library gets the real de_DE locale when the system has it
// or localedef can build it into the test's home; C++ streams get a numpunct with a comma and
// full-stop grouping, as de_DE has. (A named std::locale built through LOCPATH leaks inside glibc.)
TEST_F(JsonWriterLogTest, GermanLocaleChangesNothing) {
    // Lives to the end of the test, so the parser and writer checks below run while it is in
    // force.
    test::GermanLocale german(home.Root());
    {
        // A new stream takes the global C++ locale, so this proves the setup. Without it the
        // checks below could pass without having tested anything.
        std::ostringstream plain;
        plain << 1234.5;
        ASSERT_EQ(plain.str(), "1.234,5") << "the German locale did not take effect";
    }
    // Whether the C library has switched depends on the system, so its own functions are checked
    // only when it has. The parser and writer checks run either way.
    if (german.CLibraryActive()) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.1f", 1.5);
        EXPECT_STREQ(buffer, "1,5");
        EXPECT_EQ(std::atof("2.5"), 2.0) << "atof reads only up to the full stop here";
    } else {
        std::printf("note: de_DE.UTF-8 unavailable; only the C++ locale has a decimal comma\n");
    }

    JsonParser parser;
    // A reader that followed the locale would stop at the full stop and take 1.5 for 1.
    const JsonElement* root = parser.Parse(R"({"a": 1.5, "b": -2.25e1, "c": "0.125", "d": 1234567})");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->ItemDouble("a", 0), 1.5);
    EXPECT_EQ(root->ItemDouble("b", 0), -22.5);
    EXPECT_EQ(root->ItemDouble("c", 0), 0.125);
    EXPECT_EQ(root->ItemInt("d", 0), 1234567);

    JsonWriter w;
    // Written by way of a stream in this locale, the number would gain grouping stops and a
    // decimal comma, and neither is valid in JSON.
    w.WriteDouble("bpm", 1234567.5, false);
    w.WriteFloat("v", 0.25f, false);
    w.WriteInt("n", 1234567, false);
    EXPECT_EQ(w.Text(), "\"bpm\": 1234567.500000,\n\"v\": 0.250000,\n\"n\": 1234567,\n");
    EXPECT_EQ(JsonWriter::FormatDouble(-0.5), "-0.500000");
}

}  // namespace
}  // namespace qrtn
