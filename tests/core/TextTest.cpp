/*
 * Pins down the text helpers with tables of inputs and exact results: conversion between UTF-8 and
 * UTF-16, lower-casing, search, path comparison, file names, number formatting and cutting by
 * bytes. Decoding comes in three kinds: a lax one that puts in U+FFFD, a strict one that fails,
 * and a lossless one that carries invalid bytes through and back. Search folds both sides before
 * comparing, whereas path comparison does not unify composed and decomposed letters. Lower-casing
 * depends on a locale that is read once and kept, so the test that changes it also restores it.
 */
#include "core/Text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "platform/Unicode.h"

namespace qrtn {
namespace {

// Takes bytes as numbers, so a sample may hold zero or invalid bytes without the pitfalls of
// escapes in literals.
std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s.push_back(static_cast<char>(c));
    return s;
}

// Writes each UTF-16 unit as four hex digits, so a failure shows lone surrogates and other
// unprintable units. One unit needs six bytes of buf: four digits, the space and the terminator.
std::string Hex(const std::u16string& s) {
    std::string out;
    char buf[8];
    for (char16_t c : s) {
        std::snprintf(buf, sizeof buf, "%04X ", static_cast<unsigned>(c));
        out += buf;
    }
    return out;
}

TEST(TextCodecTest, LaxAndStrictDecodingTable) {
    struct Case {
        std::string in;
        std::u16string lax;
        // Also fixes the strict output: the lax result when true, an empty string when false.
        bool strictOk;
    };
    // How many U+FFFD appear depends on how far a sequence was still valid. E2 82 is a proper
    // start of a three-byte form, so before 41 the two bytes give one mark together. After E0 a
    // byte of 80 is not allowed, so E0 80 AF breaks at once and gives three. ED A0 80 breaks in
    // the same way, since ED may be followed by 9F at most.
    const Case cases[] = {
        {"", u"", true},
        {"abc", u"abc", true},
        {Bytes({0x61, 0x00, 0x62}), u"a", true},                       // ends at the zero byte
        {Bytes({0xC3, 0x28}), u"\uFFFD(", false},                      // truncated two-byte form
        {Bytes({0xC3, 0xA9}), u"\u00E9", true},
        {Bytes({0xE2, 0x82, 0xAC}), u"\u20AC", true},
        {Bytes({0xF0, 0x9F, 0x8E, 0xB5}), u"\U0001F3B5", true},        // surrogate pair out
        {Bytes({0xC0, 0x80}), u"\uFFFD\uFFFD", false},                 // overlong zero
        {Bytes({0xE0, 0x80, 0xAF}), u"\uFFFD\uFFFD\uFFFD", false},     // overlong slash
        {Bytes({0xED, 0xA0, 0x80}), u"\uFFFD\uFFFD\uFFFD", false},     // encoded surrogate
        {Bytes({0xF4, 0x90, 0x80, 0x80}), u"\uFFFD\uFFFD\uFFFD\uFFFD", false},  // above U+10FFFF
        {Bytes({0xE2, 0x82}), u"\uFFFD", false},                       // cut at the end
        {Bytes({0xE2, 0x82, 0x41}), u"\uFFFDA", false},                // one U+FFFD per maximal subpart
        {Bytes({0x80, 0xBF}), u"\uFFFD\uFFFD", false},                 // lone continuation bytes
        {Bytes({0xFF, 0x41}), u"\uFFFDA", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Hex(Utf8ToWide(c.in)), Hex(c.lax)) << "lax: " << c.in;
        // The old content shows that a success replaces the output and a failure empties it.
        std::u16string strict = u"junk";
        EXPECT_EQ(TryUtf8ToWide(c.in, strict), c.strictOk) << "strict: " << c.in;
        EXPECT_EQ(Hex(strict), c.strictOk ? Hex(c.lax) : "") << "strict output: " << c.in;
    }
}

TEST(TextCodecTest, EncodingTable) {
    struct Case {
        std::u16string in;
        std::string out;
    };
    // Encoding stops at a zero unit and writes a lone surrogate as EF BF BD. In D83C D83C DFB5 the
    // first unit is alone, while the other two form a pair: 0x10000 + (0x3C << 10) + 0x3B5 =
    // 0x1F3B5.
    const Case cases[] = {
        {u"", ""},
        {u"abc", "abc"},
        {std::u16string(u"a\0b", 3), "a"},
        {u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC"},
        {u"\U0001F3B5", "\xF0\x9F\x8E\xB5"},
        {std::u16string(1, char16_t(0xD800)), "\xEF\xBF\xBD"},
        {std::u16string{char16_t(0xDC00), u'x'}, "\xEF\xBF\xBDx"},
        {std::u16string{char16_t(0xD83C), char16_t(0xD83C), char16_t(0xDFB5)}, "\xEF\xBF\xBD\xF0\x9F\x8E\xB5"},
    };
    for (const Case& c : cases) EXPECT_EQ(WideToUtf8(c.in), c.out) << Hex(c.in);
}

// Names that are bytes: each byte of an invalid sequence is U+DC80 + byte, valid text is
// ordinary UTF-16, and every byte string comes back whole.
TEST(TextCodecTest, LosslessFormKeepsEveryByte) {
    struct Case {
        std::string in;
        std::u16string wide;
    };
    // Byte E9 becomes the unit DCE9, its value added to DC00. E2 82 before 41 gives two units
    // here, where the lax decoder merges them into one mark, because each byte has to be restored.
    const Case cases[] = {
        {"Caf\xE9", u"Caf\xDCE9"},
        {Bytes({0xC3, 0xA9, 0xFF}), u"\u00E9\xDCFF"},
        {Bytes({0xE2, 0x82, 0x41}), u"\xDCE2\xDC82" u"A"},
        {Bytes({0xED, 0xA0, 0xBD}), u"\xDCED\xDCA0\xDCBD"},  // an encoded surrogate stays bytes
        {Bytes({0xF0, 0x9F, 0x8E, 0xB5, 0x80}), u"\U0001F3B5\xDC80"},
        {Bytes({0xC0, 0x80}), u"\xDCC0\xDC80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Hex(Utf8ToWideLossless(c.in)), Hex(c.wide)) << c.in;
        EXPECT_EQ(WideToUtf8Lossless(c.wide), c.in) << Hex(c.wide);
    }
    // Lone surrogates outside the byte range are U+FFFD; a pair is one code point.
    EXPECT_EQ(WideToUtf8Lossless(std::u16string{char16_t(0xDC7F), char16_t(0xD800), u'x'}),
              "\xEF\xBF\xBD\xEF\xBF\xBDx");
    // DC80 alone would stand for the byte 80, but after a high surrogate it completes a pair:
    // 0x10000 + 0xF000 + 0x80 = U+1F080.
    EXPECT_EQ(WideToUtf8Lossless(std::u16string{char16_t(0xD83C), char16_t(0xDC80)}), "\xF0\x9F\x82\x80");
    std::string every;
    for (int b = 1; b < 256; ++b) every += static_cast<char>(b);
    EXPECT_EQ(WideToUtf8Lossless(Utf8ToWideLossless(every)), every);
    // Index 0x7F holds byte 80, as the string starts at byte 1. The appended tail is therefore 80
    // to FF, which puts a second run of invalid bytes right after the first.
    EXPECT_EQ(WideToUtf8Lossless(Utf8ToWideLossless(every + every.substr(0x7F))), every + every.substr(0x7F));
}

TEST(TextCaseTest, LowerCasingKeepsLengthAndFollowsTheLocale) {
    struct Case {
        std::string in, out;
    };
    // Length here means UTF-16 units, not bytes: the capital sharp s takes three bytes and its
    // small form two, yet both are one unit.
    const Case cases[] = {
        {"", ""},
        {"ABC Def", "abc def"},
        {"ÀÉÎÕÜ", "àéîõü"},
        {"ΣΑΣ", "σασ"},          // simple mapping: no final sigma
        {"ДЖЕЙ", "джей"},
        {"STRASSE ẞ", "strasse ß"},
        {"İ", "i"},                // dotted capital I maps to i everywhere
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // Deseret, a surrogate pair
    };
    const char* saved = std::getenv("LC_ALL");
    setenv("LC_ALL", "en_US.UTF-8", 1);
    // The locale is kept after its first use, so changing LC_ALL has no effect until it is read
    // again. The Turkish step below shows both sides of this: "I" still gives a dotted i before
    // the second reading and a dotless one after it.
    platform::RereadCollationLocale();
    for (const Case& c : cases) EXPECT_EQ(ToLowerUtf8(c.in), c.out) << c.in;
    setenv("LC_ALL", "tr_TR.UTF-8", 1);
    EXPECT_EQ(ToLowerUtf8("I"), "i") << "the locale was decided before";
    platform::RereadCollationLocale();
    EXPECT_EQ(ToLowerUtf8("I"), "ı") << "Turkish dotless i";
    // An LC_ALL that was not set is removed again, not set to an empty value. The reading that
    // follows puts later tests back on the original locale.
    if (saved) setenv("LC_ALL", saved, 1); else unsetenv("LC_ALL");
    platform::RereadCollationLocale();
    // Invalid input is decoded the lax way before it is lowered, so C3 turns into U+FFFD and the
    // bracket stays.
    EXPECT_EQ(ToLowerUtf8(Bytes({0xC3, 0x28})), "\xEF\xBF\xBD(");
}

TEST(TextCaseTest, NfcAndContainsIgnoreCase) {
    EXPECT_EQ(NormalizeNfc(u"e\u0301"), u"\u00E9");
    EXPECT_EQ(NormalizeNfc(u"\u00E9"), u"\u00E9");
    EXPECT_EQ(NormalizeNfc(u""), u"");
    EXPECT_EQ(NormalizeNfc(u"\u212B"), u"\u00C5");  // angstrom sign

    struct Case {
        std::string text, needle;
        bool found;
    };
    // Both sides are composed and lowered before the search, so e plus a combining acute meets a
    // capital É as the same é. A bare e stays different, spaces are compared as they stand, and an
    // empty needle is found in any text.
    const Case cases[] = {
        {"", "", true},
        {"anything", "", true},
        {"", "x", false},
        {"Café del Mar", "CAFÉ", true},
        {"Cafe\xCC\x81", "\xC3\x89", true},  // e + combining acute matches É
        {"Cafe", "café", false},             // no accent folding
        {"Drum and Bass", "and b", true},
        {"DJ Set", "dj  set", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ContainsIgnoreCase(c.text, c.needle), c.found) << c.text << " / " << c.needle;
        // Folds kept between searches give the same answer for a non-empty needle and text.
        if (!c.needle.empty() && !c.text.empty()) {
            // Callers that search repeatedly can keep the folded strings; this form must then
            // agree with the one that folds on each call.
            EXPECT_EQ(ContainsFolded(FoldForSearch(c.text), FoldForSearch(c.needle)), c.found) << c.text;
        }
    }
}

TEST(TextPathTest, PathEqualityAndFileNames) {
    struct Case {
        std::string a, b;
        bool exact, ignoreCase;
    };
    // Slash and backslash count as the same character; nothing else about a path is tidied up, so
    // doubled separators, "." parts and a trailing separator make a difference. In the row with
    // "abcdefghij" both paths have 17 bytes and differ at index 7, where an h faces a slash, so a
    // length check alone cannot settle it.
    const Case cases[] = {
        {"", "", true, true},
        {"", "a", false, false},
        {"/music/a.mp3", "/music/a.mp3", true, true},
        {"/music/a.mp3", "\\music\\a.mp3", true, true},
        {"/music/a.mp3", "\\music\\b.mp3", false, false},
        {"C:/Music/a.mp3", "c:\\MUSIC\\A.MP3", false, true},
        {"/m/Track.mp3", "/m/track.mp3", false, true},  // two files on Linux
        {"C:\\Music\\", "C:\\Music", false, false},
        {"/m//a.mp3", "/m/a.mp3", false, false},
        {"/m/./a.mp3", "/m/a.mp3", false, false},
        {"/m/\xC3\xA9.mp3", "/m/e\xCC\x81.mp3", false, false},  // NFC and NFD differ
        {"/m/\xC3\x89.mp3", "/m/\xC3\xA9.mp3", false, true},
        // Longer than one compared word: separators and the differing byte in every position.
        {"/home/dj/Music/Artist 12 - Title.flac", "\\home\\dj\\Music\\Artist 12 - Title.flac", true, true},
        {"/home/dj/Music/Artist 12 - Title.flac", "/home/dj/Music/Artist 13 - Title.flac", false, false},
        {"/home/dj/Music/a/b.flac", "/home/dj/Music\\a\\c.flac", false, false},
        {"/home/dj/Music/a/b.flac", "/home/dj/Music\\a\\b.flac", true, true},
        {"/home/dj/Music/x.flac", "/home/dj/Music/x.flaC", false, true},
        {"abcdefghij/x.flac", "abcdefg/ij/x.flac", false, false},  // a separator only on one side
        {"abcdefg\\ij/x.flac", "abcdefg/ij/x.flac", true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PathsEqual(c.a, c.b), c.exact) << c.a << " vs " << c.b;
        EXPECT_EQ(PathsEqualIgnoreCase(c.a, c.b), c.ignoreCase) << c.a << " vs " << c.b;
    }

    struct Name {
        std::string path, name;
    };
    const Name names[] = {{"C:\\Music\\a.mp3", "a.mp3"}, {"dir/", ""}, {"a.mp3", "a.mp3"},
                          {"", ""}, {"/home/dj/set/b.flac", "b.flac"}, {"x\\y/z", "z"}};
    // The name is what follows the last separator of either kind, so a path ending in one has an
    // empty name.
    for (const Name& n : names) EXPECT_EQ(GetFileName(n.path), n.name) << n.path;
}

TEST(TextPathTest, SanitizeFileNameTable) {
    struct Case {
        std::string title, name;
    };
    // Forbidden characters and control bytes turn into underscores, while spaces and dots are
    // trimmed from both ends. The tab in "\tx\t" is replaced, not trimmed. Device names are
    // matched without regard to case on the part before the first dot, so "Com1.mix.wav" gets a
    // leading underscore, but com0, com10 and "con x" do not.
    const Case cases[] = {
        {"", "untitled"},
        {"   ", "untitled"},
        {"...", "untitled"},
        {"a:b?c", "a_b_c"},
        {"\tx\t", "_x_"},
        {" .name. ", "name"},
        {"con", "_con"},
        {"Com1.mix.wav", "_Com1.mix.wav"},
        {"LPT9", "_LPT9"},
        {"com10", "com10"},
        {"con x", "con x"},
        {"com0", "com0"},
        {"a/b\\c|d\"e*f<g>h", "a_b_c_d_e_f_g_h"},
        {"del\x7F", "del\x7F"},
        {"Ünïcødé – Mix", "Ünïcødé – Mix"},
    };
    for (const Case& c : cases) EXPECT_EQ(SanitizeFileName(c.title), c.name) << c.title;
    EXPECT_EQ(SanitizeFileName(std::string(300, 'x')).size(), 300u) << "no length limit";
}

TEST(TextNumberTest, FixedNotationAsPrintfWritesIt) {
    // std::to_chars with a precision rounds the exact binary value, which makes it a fair
    // yardstick. It writes no terminator, so the string is built from the start and the returned
    // end. The largest double needs 309 digits before the point, so 400 bytes suffice.
    const auto reference = [](double v, int decimals) {
        char digits[400];
        return std::string(digits,
                           std::to_chars(digits, digits + sizeof digits, v, std::chars_format::fixed, decimals).ptr);
    };
    // Ties at the sixth decimal (exact in binary), signed zeros, float edges, values past the
    // integer path and values that are no float.
    const double cases[] = {0.0, -0.0, 0.5, 1.5, 2.5, 0.0000005, 0.0000015, 0.0000025, -0.0000005,
                            1e-9, -1e-9, 0.1, 173.0099945068359375, 16777216.0, 999999.9999995,
                            static_cast<double>(std::numeric_limits<float>::max()),
                            static_cast<double>(std::numeric_limits<float>::denorm_min()), 9.99e11, 1.1e12, 0.1 + 0.2,
                            1.0 / 3.0, std::numeric_limits<double>::infinity(), std::nan("")};
    for (const double v : cases) {
        EXPECT_EQ(FormatFixed(v), reference(v, 6)) << v;
        EXPECT_EQ(FormatFixed(v, 2), reference(v, 2)) << v;
    }
    // A fixed seed repeats the same sequence on each run, so a failure can be reproduced.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> spread(-5000.0f, 5000.0f);
    std::uniform_int_distribution<int> exponent(-40, 40);
    for (int i = 0; i < 20000; ++i) {
        // Scaling by powers of two from -40 to 40 spreads the values from ones that print as zero
        // up to about 5.5e15, well beyond the range of the table.
        const float f = std::ldexp(spread(random), exponent(random));
        // ASSERT ends the test at the first mismatch, which avoids thousands of similar failures.
        ASSERT_EQ(FormatFixed(f), reference(f, 6)) << f;
    }
    std::string out = "x=";
    AppendFixed(out, 1.25f);
    EXPECT_EQ(out, "x=1.250000");
}

TEST(TextCutTest, CutNeverSplitsACharacter) {
    struct Case {
        std::string text;
        size_t max;
        std::string cut;
    };
    // The limit counts bytes. With "a" and a two-byte character, a limit of 2 falls inside that
    // character, so the cut moves back to 1. In a run of continuation bytes there is no character
    // start to move back to, and the cut stays at the limit.
    const Case cases[] = {
        {"abc", 3, "abc"},
        {"abc", 2, "ab"},
        {"a\xC3\xA9", 2, "a"},                  // the 2-byte character would be split
        {"a\xC3\xA9", 3, "a\xC3\xA9"},
        {"\xF0\x9F\x8E\xB5x", 3, ""},         // a 4-byte character cut anywhere inside
        {"\xF0\x9F\x8E\xB5x", 4, "\xF0\x9F\x8E\xB5"},
        {"\x80\x80\x80\x80\x80", 3, "\x80\x80\x80"},  // no character at all: cut where it stands
        {"", 0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(CutUtf8(c.text, c.max), c.cut) << c.text << " at " << c.max;
}

}  // namespace
}  // namespace qrtn
