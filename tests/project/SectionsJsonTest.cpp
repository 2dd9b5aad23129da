/*
 * Pins down the text form of track sections in both directions: what SerializeSectionsJson writes
 * and what ParseSectionsJson accepts, including damaged text and text from other writers. The
 * first two tests run tables of cases, with parsed results flattened by Describe so that a whole
 * list compares as one string. The later tests chain both functions into a round trip, repeat that
 * under a German locale, and parse a file written by python3.
 */
#include "project/SectionsJson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/AudioFixtures.h"
#include "support/GermanLocale.h"
#include "support/MixBuilder.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

// type, start, end of each section, for readable comparisons.
std::string Describe(const std::vector<TrackSection>& sections) {
    // Each section ends in a blank, so expected strings do too, and an empty list gives "". %g
    // keeps six significant digits, so finer differences in time don't show.
    std::string text;
    for (const TrackSection& s : sections) {
        char one[96];
        // snprintf takes its decimal point from the C locale, so these strings suit tests that run
        // with a point; the locale test compares section values instead.
        std::snprintf(one, sizeof one, "%d:%g-%g#%d ", s.type, static_cast<double>(s.startTime),
                      static_cast<double>(s.endTime), s.sectionNumber);
        text += one;
    }
    return text;
}

TEST(SectionsJsonTest, WritesTheCompactText) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        std::vector<TrackSection> sections;
        const char* text;
    };
    // Times carry six decimals, so 0.1f, which widens to about 0.1000000015, still reads 0.100000.
    // With nothing left to store the result is empty text, not "[]".
    const std::vector<Case> cases = {
        {"one drop", {test::MakeSection(kSectionDrop, 10.0f, 20.25f)}, R"([{"t":2,"s":10.000000,"e":20.250000}])"},
        {"none", {}, ""},
        {"two, in list order",
         {test::MakeSection(kSectionIntro, 0.0f, 32.5f), test::MakeSection(kSectionDrop, 32.5f, 64.0f)},
         R"([{"t":1,"s":0.000000,"e":32.500000},{"t":2,"s":32.500000,"e":64.000000}])"},
        {"the 32-bit value widened", {test::MakeSection(kSectionBreakdown, 0.1f, 1.0f)},
         R"([{"t":3,"s":0.100000,"e":1.000000}])"},
        {"times that are not finite are left out",
         {test::MakeSection(1, nan, 5.0f), test::MakeSection(2, 5.0f, 9.0f), test::MakeSection(3, 9.0f, inf)},
         R"([{"t":2,"s":5.000000,"e":9.000000}])"},
        {"only such sections", {test::MakeSection(1, nan, nan)}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(SerializeSectionsJson(c.sections), c.text) << c.what;

    // Only type and times are stored.
    TrackSection rich = test::MakeSection(kSectionDrop, 1.0f, 2.0f);
    // Values that differ from the defaults would show up in the exact text if one of these fields
    // were ever written.
    rich.sectionNumber = 7;
    rich.confidence = 0.9f;
    rich.name[0] = 'x';
    EXPECT_EQ(SerializeSectionsJson(std::vector<TrackSection>{rich}), R"([{"t":2,"s":1.000000,"e":2.000000}])");
}

// Two kinds of fault matter here. Broken structure, such as a missing "e", a stray 7 or a cut-off
// object, ends the reading and keeps the sections finished before it. A bad value drops only its
// own section, and reading goes on with the next.
TEST(SectionsJsonTest, ReadsTolerantlyAndDropsWhatMakesNoSense) {
    struct Case {
        const char* what;
        std::string text;
        const char* sections;  // Describe() of the result
    };
    // A kept section has type 1 to 3, a start of at least 0 and a finite end after the start. A
    // value that isn't a number counts as 0, which is harmless for a start but fatal for a type:
    // "s":"x" with "e":5 gives 0-5, while "t":"2" becomes type 0 and is dropped. 1e39 fits a
    // double but not a float, so that section goes as well.
    const std::vector<Case> cases = {
        {"empty text", "", ""},
        {"empty list", "[]", ""},
        {"no '[' first", R"({"t":1,"s":0,"e":16})", ""},
        {"blank before '['", R"( [{"t":1,"s":0,"e":16}])", ""},
        {"own text", R"([{"t":1,"s":0.000000,"e":32.500000},{"t":2,"s":32.500000,"e":64.000000}])",
         "1:0-32.5#1 2:32.5-64#1 "},
        {"a later object without \"e\"", R"([{"t":1,"s":0,"e":16},{"t":2,"s":16}])", "1:0-16#1 "},
        {"an object without \"e\" stops reading, though a later one has it",
         R"([{"t":1,"s":0},{"t":2,"s":16,"e":30}])", ""},
        {"cut off", R"([{"t":1,"s":0,"e":16},{"t":2,"s":16,"e":3)", "1:0-16#1 "},
        {"cut off inside a string", R"([{"t":1,"s":0,"e":16},{"t":2,"n":"ab)", "1:0-16#1 "},
        {"python json.dumps", R"([{"t": 1, "s": 0.0, "e": 16.5}, {"t": 2, "s": 16.5, "e": 48.0}])",
         "1:0-16.5#1 2:16.5-48#1 "},
        {"python json.dumps, sort_keys and indent",
         "[\n  {\n    \"e\": 16.5,\n    \"s\": 0.0,\n    \"t\": 1\n  },\n  {\n    \"e\": 48.0,\n"
         "    \"s\": 16.5,\n    \"t\": 2\n  }\n]",
         "1:0-16.5#1 2:16.5-48#1 "},
        {"blanks before colons and commas", "[ { \"s\" : 4 , \"t\" : 3 , \"e\" : 8 } , {\"t\":1,\"s\":8,\"e\":9} ]",
         "3:4-8#1 1:8-9#1 "},
        {"other members, nested, with brackets in strings",
         R"([{"t":2,"name":"Drop } {\"e\":1}","meta":{"e":99,"list":[1,{"s":3}]},"s":1,"e":2}])", "2:1-2#1 "},
        {"a repeated member: the first counts", R"([{"t":2,"s":1,"e":2,"e":0}])", "2:1-2#1 "},
        {"exponent, sign and integer type written as a real", R"([{"t":2.0,"s":+1e1,"e":2.5E1}])",
         "2:10-25#1 "},
        {"a number that does not parse is 0", R"([{"t":1,"s":"x","e":5},{"t":1,"s":null,"e":6}])",
         "1:0-5#1 1:0-6#1 "},
        {"invalid sections are dropped, the rest kept",
         R"([{"t":1,"s":NaN,"e":5},{"t":1,"s":0,"e":Infinity},{"t":2,"s":20,"e":10},{"t":2,"s":5,"e":5},)"
         R"({"t":3,"s":-1,"e":4},{"t":0,"s":1,"e":2},{"t":4,"s":1,"e":2},{"t":"2","s":1,"e":2},)"
         R"({"t":1,"s":1e39,"e":2e39},{"t":1,"s":0,"e":1e400},{"t":99999999999,"s":1,"e":2},)"
         R"({"t":2,"s":30,"e":40}])",
         "2:30-40#1 "},
        {"hex and inf spellings are not numbers here", R"([{"t":1,"s":0x10,"e":inf},{"t":1,"s":0x10,"e":3}])",
         "1:0-3#1 "},
        {"no comma between objects", R"([{"t":1,"s":0,"e":1} {"t":2,"s":1,"e":2}])", "1:0-1#1 2:1-2#1 "},
        {"junk where an object should be", R"([{"t":1,"s":0,"e":1},7,{"t":2,"s":1,"e":2}])", "1:0-1#1 "},
        {"a bare member name", R"([{"t":1,s:0,"e":1}])", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Describe(ParseSectionsJson(c.text)), c.sections) << c.what;
}

TEST(SectionsJsonTest, RoundTripKeepsTypeAndTimesOnly) {
    // Exact float comparison works after six decimals: neighbours of 31.999f lie about 0.0000019
    // apart and rounding shifts it by at most 0.0000005, so the same float comes back. The other
    // times are exact in binary and in six decimals.
    std::vector<TrackSection> sections = {test::MakeSection(kSectionIntro, 0.0f, 31.999f), test::MakeSection(kSectionDrop, 31.999f, 95.5f),
                                          test::MakeSection(kSectionBreakdown, 95.5f, 128.125f)};
    sections[1].sectionNumber = 5;
    sections[1].startBar = 16;
    sections[1].avgEnergy = 0.7f;
    const std::vector<TrackSection> back = ParseSectionsJson(SerializeSectionsJson(sections));
    // Must stop the test on a mismatch, because the loop indexes sections by the size of back.
    ASSERT_EQ(back.size(), 3u);
    for (size_t i = 0; i < back.size(); ++i) {
        TrackSection expected = test::MakeSection(sections[i].type, sections[i].startTime, sections[i].endTime);
        EXPECT_EQ(back[i], expected) << i;  // number 1, everything else 0
    }
}

TEST(SectionsJsonTest, GermanLocaleChangesNothing) {
    // Declared before the locale, which is built from its root, and therefore destroyed after it.
    test::TempHome home;
    test::GermanLocale german(home.Root());
    const std::vector<TrackSection> sections = {test::MakeSection(kSectionDrop, 10.0f, 20.25f),
                                                test::MakeSection(kSectionBreakdown, 20.25f, 1234.5f)};
    const std::string text = SerializeSectionsJson(sections);
    EXPECT_EQ(text, R"([{"t":2,"s":10.000000,"e":20.250000},{"t":3,"s":20.250000,"e":1234.500000}])");
    // Whole sections compare equal because MakeSection leaves the unstored fields at the values
    // the parser fills in.
    EXPECT_EQ(ParseSectionsJson(text), sections);
    // A decimal comma is no decimal point here, whatever the locale says.
    EXPECT_TRUE(ParseSectionsJson(R"([{"t":2,"s":10,5,"e":20,25}])").empty());
    // The same times with points do parse. With commas, the 5 after "10," stands where a member
    // name belongs, so reading ends before any section is complete.
    EXPECT_EQ(ParseSectionsJson(R"([{"t":2,"s":10.5,"e":20.25}])"),
              std::vector<TrackSection>{test::MakeSection(kSectionDrop, 10.5f, 20.25f)});
}

// Text that another program wrote into the library: python's json module, read back as it is.
TEST(SectionsJsonTest, ReadsWhatPythonWrites) {
    QRTN_REQUIRE_TOOLS("python3");
    test::TempHome home;
    const std::string file = home.Root() + "/sections.json";
    // With -c, sys.argv[0] is "-c" itself, so the path arrives as argv[1]. The doubled backslash
    // leaves \t for python to turn into a tab.
    ASSERT_TRUE(test::RunToolOk(
        {"python3", "-c",
         "import json, sys\n"
         "sections = [{'t': 1, 's': 0.0, 'e': 32.5, 'label': 'Intro'}, {'e': 96.25, 't': 2, 's': 32.5},\n"
         "            {'s': 96.25, 'e': 128, 't': 3}]\n"
         "with open(sys.argv[1], 'w') as f:\n"
         "    f.write(json.dumps(sections, indent='\\t', sort_keys=True, ensure_ascii=True))\n",
         file}));
    // Sorted keys put "e" first, "label" is skipped, and the integer 128 reads like a real.
    EXPECT_EQ(Describe(ParseSectionsJson(test::ReadFileBytes(file))), "1:0-32.5#1 2:32.5-96.25#1 3:96.25-128#1 ");
}

}  // namespace
}  // namespace qrtn
