/*
 * Feeds text to JsonParser and checks the tree, or the error text and byte offset, that comes
 * back, then checks the growing byte buffer JsonHeapBuffer on its own. Trees are mostly compared
 * as one string built by Dump, which keeps the tables short. The parser's table tests run their
 * rows through one parser, so a row also starts from whatever the rows before it left behind. No
 * test here reads a tree once the same parser has parsed again. The buffer tests pin exact sizes,
 * so a change to the growth rule shows up as changed numbers.
 */
#include "core/JsonParser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace qrtn {
namespace {

using namespace std::string_literals;

// A compact picture of a tree: objects {name:value,...}, arrays [a,b], double-quoted strings
// in double quotes and every other scalar (words, single-quoted strings) in angle brackets.
std::string Dump(const JsonElement* e) {
    // A missing tree prints as bare null, while the word null in the input prints as <null>, so a
    // failed parse can't pass for a parsed null.
    if (e == nullptr) return "null";
    if (e->IsScalar()) return e->isQuoted ? "\"" + std::string(e->text) + "\"" : "<" + std::string(e->text) + ">";
    std::string out = e->IsObject() ? "{" : "[";
    for (int32_t i = 0; i < e->ChildCount(); ++i) {
        if (i > 0) out += ",";
        if (e->IsObject()) out += std::string(e->NameAt(i)) + ":";
        out += Dump(e->ChildAt(i));
    }
    return out + (e->IsObject() ? "}" : "]");
}

// A row either succeeds or fails, and error decides which: when it is null, tree is compared and
// position is ignored. A row with an error needs no tree, since the parse must return null.
struct GrammarCase {
    std::string input;
    std::string tree;  // empty when the parse must fail
    const char* error = nullptr;
    int64_t position = 0;
};

TEST(JsonParserTest, GrammarTable) {
    // Text after the first complete value is ignored, so [1] ] parses. A bare word at the top
    // level needs a byte after it to end it: true with a newline parses, while true alone is an
    // unexpected end at offset 4. A quoted string ends itself. Offsets count from 0: in {"a" 1}
    // the brace, the three bytes of the name and the space fill 0 to 4, so the 1 standing where a
    // colon belongs is reported at 5.
    const GrammarCase cases[] = {
        {R"({"a":1})", R"({a:<1>})"},
        {R"({'a':'x',"b":"y"})", R"({a:<x>,b:"y"})"},
        {"[1,2,]", "[<1>,<2>]"},
        {"{a: true, b_c: -0.5e3, 'd': null,}", "{a:<true>,b_c:<-0.5e3>,d:<null>}"},
        {"[nan, -inf, 1e999, _x.y+z]", "[<nan>,<-inf>,<1e999>,<_x.y+z>]"},
        {"[] ", "[]"},
        {"{ \t\r\n}", "{}"},
        {"[[],{},[[]]]", "[[],{},[[]]]"},
        {"true\n", "<true>"},
        {"\"s\"", "\"s\""},
        {"{\"a\":1} garbage {", "{a:<1>}"},
        {"[1] ]", "[<1>]"},
        {"// c\n/* b */ [ /*x*/ 1 // y\n , /**/ 2 ]", "[<1>,<2>]"},
        {"{/*1*/a/*2*/:/*3*/1/*4*/,/*5*/}", "{a:<1>}"},
        {"/*/ [1]", "[<1>]"},
        {"[1, 2 ,\n// trailing\n]", "[<1>,<2>]"},
        {"\x01\x1f [1]", "[<1>]"},
        // Failures: kind and the byte offset where they were found.
        {"", "", "Unexpected EOF", 0},
        {"  // only a comment", "", "Unexpected EOF", 19},
        {"/* never closed [1]", "", "Unexpected EOF", 19},
        {"true", "", "Unexpected EOF", 4},
        {"[1", "", "Unexpected EOF", 2},
        {"[1,", "", "Unexpected EOF", 3},
        {"[1 ", "", "Unexpected EOF", 3},
        {"{\"a\"", "", "Unexpected EOF", 4},
        {"{\"a\":", "", "Unexpected EOF", 5},
        {"{\"a\":1 /* }", "", "Unexpected EOF", 11},
        {"\"abc", "", "Unexpected EOF", 4},
        {"[1 2]", "", "Syntax error", 3},
        {"{\"a\" 1}", "", "Syntax error", 5},
        {"{[1]:2}", "", "Syntax error", 1},
        {"{ {}:2}", "", "Syntax error", 2},
        {"[}", "", "Syntax error", 1},
        {"{]", "", "Syntax error", 1},
        {"[1}", "", "Syntax error", 2},
        {"#", "", "Syntax error", 0},
        {"[:]", "", "Syntax error", 1},
        {"[1,,2]", "", "Syntax error", 3},
        {"\xc3\xa9 ", "", "Syntax error", 0},
        {"\"a\nb\"", "", "Syntax error", 2},
        {"'a\rb'", "", "Syntax error", 2},
        {"[\"\\u12x4\"]", "", "Syntax error", 6},
        {"\"\\u12", "", "Unexpected EOF", 5},
        {"\"\\", "", "Unexpected EOF", 2},
    };
    JsonParser parser;
    for (const GrammarCase& c : cases) {
        const JsonElement* root = parser.Parse(c.input);
        if (c.error == nullptr) {
            EXPECT_EQ(Dump(root), c.tree) << "input: " << c.input
                                          << (parser.errorText ? " error: "s + parser.errorText : ""s);
            EXPECT_EQ(parser.errorText, nullptr) << c.input;
        } else {
            EXPECT_EQ(root, nullptr) << "input: " << c.input << " parsed as " << Dump(root);
            // Failing rows follow one another on the same parser, so the error text and position
            // have to be set anew by each parse.
            EXPECT_STREQ(parser.errorText, c.error) << "input: " << c.input;
            EXPECT_EQ(parser.errorPosition, c.position) << "input: " << c.input;
        }
    }
}

TEST(JsonParserTest, SevenByteObjectGivesOneUnquotedChild) {
    JsonParser parser;
    const JsonElement* root = parser.Parse(R"({"a":1})");
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(root->IsObject());
    ASSERT_EQ(root->ChildCount(), 1);
    const JsonElement* one = root->GetItemByName("a");
    ASSERT_NE(one, nullptr);
    // In the input a brace follows the 1 directly, so this exact C string match shows that the
    // element's text carries its own terminator.
    EXPECT_STREQ(one->text, "1");
    EXPECT_FALSE(one->isQuoted);
}

// A surrogate pair is joined as 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00): d83d and de00
// give 0x10000 + 0xF400 + 0x200 = 0x1F600, four bytes in UTF-8. A lone dce9 becomes the single
// byte E9, while dc7f lies just below that range and becomes U+FFFD. An unknown escape such as \q
// keeps its backslash.
TEST(JsonParserTest, EscapesDecode) {
    struct Case {
        std::string literal;  // the string as written, quotes included
        std::string decoded;
    };
    // The s suffix keeps literals with a NUL inside whole; without it the std::string would stop
    // at the NUL. A raw NUL, an escaped line break and the escape for U+0000 add nothing to the
    // decoded text.
    const Case cases[] = {
        {R"("\q")", "\\q"},
        {R"("\\")", "\\"},
        {R"("\u0041")", "A"},
        {R"("\u00e9\u00E9")", "\xc3\xa9\xc3\xa9"},
        {R"("\u20AC")", "\xe2\x82\xac"},
        // A surrogate pair is one code point; a lone surrogate is U+FFFD, except that
        // U+DC80..U+DCFF stand for the bytes of a name that is not UTF-8.
        {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
        {R"("\uD83D\uDE00x")", "\xf0\x9f\x98\x80x"},
        {R"("\ud83d")", "\xef\xbf\xbd"},
        {R"("\ud83dx\ude00")", "\xef\xbf\xbdx\xef\xbf\xbd"},
        {R"("\ud83d\u0041")", "\xef\xbf\xbd" "A"},
        {R"("\ude00\ud83d")", "\xef\xbf\xbd\xef\xbf\xbd"},
        {R"("\udc7f")", "\xef\xbf\xbd"},
        {R"("Caf\udce9 \udcff\udc80")", "Caf\xe9 \xff\x80"},
        {R"("\ud83d\udce9")", "\xf0\x9f\x93\xa9"},  // a pair, not a byte
        {R"("a\u0000b")", "ab"},
        {"\"a\\\nb\"", "ab"},
        {"\"a\\\r\nb\"", "ab"},
        {"\"a\\\rb\"", "ab"},
        {R"("\"\'\/\b\f\n\r\t")", "\"'/\b\f\n\r\t"},
        {R"('it\'s "x"')", "it's \"x\""},
        {"\"a\0b\"\n"s, "ab"},
        {"\"\\\0\"\n"s, "\\"},
        {"\"caf\xc3\xa9 \xff\"", "caf\xc3\xa9 \xff"},
        {R"("")", ""},
        {R"("C:\\Music\\a.mp3")", "C:\\Music\\a.mp3"},
    };
    JsonParser parser;
    for (const Case& c : cases) {
        const JsonElement* root = parser.Parse(c.literal);
        ASSERT_NE(root, nullptr) << "literal: " << c.literal << " error: " << parser.errorText;
        EXPECT_EQ(std::string(root->text), c.decoded) << "literal: " << c.literal;
        // isQuoted stands for double quotes, so the row written in single quotes must report
        // false.
        EXPECT_EQ(root->isQuoted, c.literal[0] == '"') << c.literal;
    }
}

// The limit counts containers that are open at the same time, arrays and objects alike. Exactly
// that many are accepted, and the next opening bracket is the error.
TEST(JsonParserTest, NestingBeyondTheLimitIsASyntaxErrorNotACrash) {
    const int limit = JsonParser::kMaxDepth;
    JsonParser parser;
    const std::string deepest(limit, '[');
    EXPECT_NE(parser.Parse(deepest + std::string(limit, ']')), nullptr) << parser.errorText;

    // The first limit brackets fill offsets 0 to limit - 1, so the one too many is found at offset
    // limit.
    EXPECT_EQ(parser.Parse(deepest + "[]" + std::string(limit, ']')), nullptr);
    EXPECT_STREQ(parser.errorText, "Syntax error");
    EXPECT_EQ(parser.errorPosition, limit);

    std::string objects;
    // Each level is the three bytes {a: and so the brace that goes one too deep stands at 3 *
    // limit. With 200000 levels and no cap, a parser that recurses for each level could run out of
    // stack.
    for (int i = 0; i < 200000; ++i) objects += "{a:";
    EXPECT_EQ(parser.Parse(objects), nullptr);
    EXPECT_STREQ(parser.errorText, "Syntax error");
    EXPECT_EQ(parser.errorPosition, 3 * limit);

    // The parser is still sound afterwards.
    EXPECT_EQ(Dump(parser.Parse("[1,{b:2}]")), "[<1>,{b:<2>}]");
}

// Names are compared whole and with case: a and A are two members, and b must not match the start
// of "b c". Of the two members named a, the first is found. An empty name is a real name, while a
// null one finds nothing.
TEST(JsonParserTest, MemberLookupIsExactAndFindsTheFirstDuplicate) {
    JsonParser parser;
    const JsonElement* root = parser.Parse(R"({"a":1, A:2, "a":3, 'b c':4, "":5})");
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->GetItemByName("a")->text, "1");
    EXPECT_STREQ(root->GetItemByName("A")->text, "2");
    EXPECT_STREQ(root->GetItemByName("b c")->text, "4");
    EXPECT_STREQ(root->GetItemByName("")->text, "5");
    EXPECT_EQ(root->GetItemByName("b"), nullptr);
    EXPECT_EQ(root->GetItemByName(nullptr), nullptr);

    // Only objects have names. On an array the text 0 is not taken as an index, NameAt gives null,
    // and ChildAt gives null past the end. A scalar answers a lookup with null too.
    const JsonElement* array = parser.Parse("[1]");
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->GetItemByName("0"), nullptr);
    EXPECT_EQ(array->NameAt(0), nullptr);
    EXPECT_EQ(array->ChildAt(1), nullptr);
    EXPECT_EQ(array->ChildAt(0)->GetItemByName("1"), nullptr);
}

// AsInt reads the leading integer and stops at the first other character instead of converting
// through a double: 1e-3 is 0.001 as a double but 1 as an int, and 1e999 has no finite double yet
// still gives 1. The comma in "1,5" ends the number for both, which leaves 1.
TEST(JsonParserTest, NumberAccessorsConvertInTheCLocale) {
    JsonParser parser;
    const JsonElement* root = parser.Parse(
        R"(["1.5", -0.5, 1e-3, +2, " 3", abc, nan, inf, 1e999, "1,5", 42, 3.9, 2147483648, -2147483648,
            9007199254740993, {}, true])");
    ASSERT_NE(root, nullptr);
    struct Case {
        int index;
        // nullopt stands for no usable number: a word, an object, nan, inf, or a value out of
        // range, as 2147483648 is for int32_t.
        std::optional<double> asDouble;
        std::optional<int32_t> asInt;
    };
    // index is the place in the array above. Element 14 is left out here and checked through
    // AsInt64 after the loop.
    const Case cases[] = {
        {0, 1.5, 1},
        {1, -0.5, 0},
        {2, 0.001, 1},
        {3, 2.0, 2},
        {4, 3.0, 3},
        {5, std::nullopt, std::nullopt},
        {6, std::nullopt, std::nullopt},
        {7, std::nullopt, std::nullopt},
        {8, std::nullopt, 1},
        {9, 1.0, 1},
        {10, 42.0, 42},
        {11, 3.9, 3},
        {12, 2147483648.0, std::nullopt},
        {13, -2147483648.0, INT32_MIN},
        {15, std::nullopt, std::nullopt},
        {16, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const JsonElement* e = root->ChildAt(c.index);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->AsDouble(), c.asDouble) << "element " << c.index << " " << e->Text();
        EXPECT_EQ(e->AsInt(), c.asInt) << "element " << c.index << " " << e->Text();
    }
    // 9007199254740993 is 2^53 + 1, which a double can't hold, so a conversion by way of double
    // would give a neighbouring number.
    EXPECT_EQ(root->ChildAt(14)->AsInt64(), int64_t{9007199254740993});
    EXPECT_TRUE(root->ChildAt(16)->IsTrue());
    EXPECT_FALSE(root->ChildAt(10)->IsTrue());

    // The fallback comes back both for a missing member and for one whose text does not convert,
    // so a caller can't tell the two apart from the result.
    const JsonElement* object = parser.Parse(R"({"t": 12.25, "n": 7, "bad": "x"})");
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->ItemDouble("t", -1), 12.25);
    EXPECT_EQ(object->ItemDouble("bad", -1), -1);
    EXPECT_EQ(object->ItemDouble("missing", -1), -1);
    EXPECT_EQ(object->ItemInt("n", -1), 7);
    EXPECT_EQ(object->ItemInt("missing", -1), -1);
}

TEST(JsonParserTest, PoolsAreReusedAcrossParsesAndFailures) {
    JsonParser parser;
    JsonElement* first = parser.Parse(R"({"a":[1,2,3],"b":{"c":"d"}})");
    ASSERT_NE(first, nullptr);
    parser.ReleaseElement(first);
    parser.ReleaseElement(first);  // a second release changes nothing
    parser.ReleaseElement(nullptr);

    // A second tree of another shape would show old children or names if released elements were
    // handed out again uncleared.
    JsonElement* second = parser.Parse(R"({"x":[true,false]})");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Dump(second), "{x:[<true>,<false>]}");
    parser.ReleaseElement(second);

    // The input ends with four containers open, so the parser has to give up a half-built tree,
    // and nothing of it may show in the next parse.
    EXPECT_EQ(parser.Parse(R"({"a":[1,{"b":[2,)"), nullptr);
    EXPECT_EQ(Dump(parser.Parse(R"([{"a":1},{"a":2}])")), "[{a:<1>},{a:<2>}]");
}

TEST(JsonParserTest, TextWithoutRoomInTheArenaBecomesErrorMarker) {
    JsonParser parser;
    ASSERT_NE(parser.Parse("[]  "), nullptr);  // an arena of four bytes, none used
    const std::string input = R"(["abcdef", x])";
    JsonElement* root = nullptr;
    // ParseValue is called directly, so the arena keeps the size the parse above gave it. The six
    // characters of abcdef don't fit in four bytes and the text is replaced by the marker, but
    // parsing goes on and x still fits. The returned pointer is just past the value, here the end
    // of the input.
    const char* after = parser.ParseValue(input.data(), input.data() + input.size(), &root);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after, input.data() + input.size());
    EXPECT_EQ(Dump(root), "[\"__error\",<x>]");
}

TEST(JsonParserTest, ParseDoesNotReadPastTheGivenLength) {
    const std::string buffer = "[1, 2]";
    JsonParser parser;
    // Five bytes leave out the closing bracket, though it lies in memory right after them; a
    // parser that looked further would succeed.
    EXPECT_EQ(parser.Parse(std::string_view(buffer.data(), 5)), nullptr);
    EXPECT_STREQ(parser.errorText, "Unexpected EOF");
    EXPECT_EQ(parser.errorPosition, 5);
}

// ---- JsonHeapBuffer ----

TEST(JsonHeapBufferTest, ResizeArithmetic) {
    // The steps of a case run on one buffer, so each starts from the sizes the step before it
    // left.
    struct Step {
        int32_t newSize;
        bool allowShrink;
        int32_t allocated;
        int32_t size;
    };
    struct Case {
        int32_t granularity;
        std::vector<Step> steps;
    };
    // An allocation is the new size plus slack, which is half that size but at least the
    // granularity: 10 + 128 = 138, and 1000 + 500 = 1500. With granularity 4096 the sum is cut to
    // a multiple of 4096, less 96: 5000 + 4096 = 9096 becomes 8192 - 96 = 8096. Without
    // allowShrink the memory is kept. With it, going from 1000 to 100 reallocates to 228, but 800
    // stays in its 1500. Size 0 with shrinking frees the block, and a negative size counts as 0.
    const Case cases[] = {
        {128, {{10, false, 138, 10}, {100, false, 138, 100}, {139, false, 267, 139}}},
        {4096, {{5000, false, 8096, 5000}}},
        // Page growth is clamped at 4 MiB.
        {4096, {{10000000, false, 14192544, 10000000}}},
        {128, {{1000, false, 1500, 1000}, {100, false, 1500, 100}}},
        {128, {{1000, false, 1500, 1000}, {100, true, 228, 100}}},
        {128, {{1000, false, 1500, 1000}, {800, true, 1500, 800}}},
        {128, {{10, false, 138, 10}, {0, true, 0, 0}}},
        {128, {{10, false, 138, 10}, {-5, false, 138, 0}}},
        {128, {{-5, false, 0, 0}}},
    };
    for (const Case& c : cases) {
        JsonHeapBuffer buffer(c.granularity);
        int step = 0;
        for (const Step& s : c.steps) {
            buffer.Resize(s.newSize, s.allowShrink);
            EXPECT_EQ(buffer.allocated(), s.allocated) << "granularity " << c.granularity << " step " << step;
            EXPECT_EQ(buffer.size(), s.size) << "granularity " << c.granularity << " step " << step;
            // The pointer is null just when nothing is allocated. A size of 0 with 138 bytes still
            // allocated keeps its pointer.
            EXPECT_EQ(buffer.data() == nullptr, s.allocated == 0) << "step " << step;
            ++step;
        }
    }
}

// Insert writes the source at an offset, moves as many old bytes from that offset behind it as the
// last argument says, and adds a NUL that counts in the size. Inserting XY at 1 with a tail of 2
// turns abc into aXYbc: 1 + 2 + 2 + 1 = 6 bytes.
TEST(JsonHeapBufferTest, InsertBuildsStrings) {
    // Built from pointer and size, because the terminator is part of what is compared and a plain
    // C string would drop it.
    auto text = [](const JsonHeapBuffer& b) { return std::string(b.data(), static_cast<size_t>(b.size())); };
    JsonHeapBuffer buffer(4);
    buffer.Insert(0, "abc", 3, 0);
    EXPECT_EQ(text(buffer), "abc\0"s);
    buffer.Insert(1, "XY", 2, 2);
    EXPECT_EQ(text(buffer), "aXYbc\0"s);
    // A source inside the buffer itself, across a reallocation.
    buffer.Insert(5, buffer.data(), 5, 0);
    EXPECT_EQ(text(buffer), "aXYbcaXYbc\0"s);
    // The size is cut to what the call keeps.
    buffer.Insert(2, "Z", 1, 0);
    EXPECT_EQ(text(buffer), "aXZ\0"s);

    // Refused calls change nothing.
    buffer.Insert(1, "x", 0, 0);
    buffer.Insert(-1, "x", 1, 0);
    buffer.Insert(1, "x", -1, 0);
    buffer.Insert(1, "x", 1, -1);
    buffer.Insert(1, nullptr, 1, 0);
    buffer.Insert(3, "x", 1, 2);  // the tail would run past the bytes in use
    EXPECT_EQ(text(buffer), "aXZ\0"s);

    // Unlike the null source with a length above, null with length 0 at offset 0 is accepted and
    // leaves just the terminator.
    buffer.Insert(0, nullptr, 0, 0);
    EXPECT_EQ(text(buffer), "\0"s);
}

TEST(JsonHeapBufferTest, PointerSlots) {
    // Room for two slots is reserved, 16 bytes with 8-byte pointers, but does not count as used.
    // The third pointer goes beyond that request.
    JsonHeapBuffer buffer(4096, 2);
    EXPECT_EQ(buffer.size(), 0);
    EXPECT_GE(buffer.allocated(), 16);
    int values[3] = {};
    for (int& v : values) EXPECT_EQ(buffer.AddPointer(&v), &v);
    // The size is in bytes, three pointers of 8 each, so this value holds for 64-bit builds.
    EXPECT_EQ(buffer.size(), 24);
    ASSERT_EQ(buffer.PointerCount(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(buffer.PointerAt(i), &values[i]);
    EXPECT_EQ(buffer.PointerAt(3), nullptr);
    EXPECT_EQ(buffer.PointerAt(-1), nullptr);
}

}  // namespace
}  // namespace qrtn
