/*
 * Checks how Locale finds, reads, filters and looks up translations. LoadLanguage takes a code,
 * picks a file from several folders reached from the program folder, fills a narrow and a wide
 * table from it, and drops translations whose printf conversions do not fit the English text. Tr
 * then returns the translation, or the key itself when there is none. SetProgramFolder has to come
 * before that, and the fixture sees to it. The first two tests cover static helpers without any
 * files, and the last runs over the language files in the source tree.
 */
#include "core/Locale.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/Settings.h"
#include "support/LogCapture.h"
#include "support/SourceTree.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// A signature has one entry for each conversion, joined by bars, and names the kind of argument:
// integers give %I, floating-point numbers %F. Flags, width, precision and length are dropped, so
// %5i and %lld are both %I, and %*d shows nothing of its extra int. An escaped percent gives no
// entry, so %%%d counts as one conversion. What can't be read, such as a trailing percent or the
// length lh, gives %?.
TEST(LocaleFormatSpecsTest, SignatureTable) {
    const struct {
        const char* text;
        const char* signature;
    } cases[] = {
        {"%d of %s", "%I|%S"},
        {"%5i of %-20s", "%I|%S"},
        {"%.1f dB", "%F"},
        {"100%%", ""},
        {"%%%d", "%I"},
        {"100%", "|%?"},
        {"%s %", "%S|%?"},
        {"%-", "%?"},
        {"%5.", "%?"},
        {"%lld %zu %hhx %ju %td %Lf", "%I|%I|%I|%I|%I|%F"},
        {"%+ #08.3f", "%F"},
        {"%a %A %e %E %g %G %F", "%F|%F|%F|%F|%F|%F|%F"},
        {"%o %u %x %X", "%I|%I|%I|%I"},
        {"%c%p%n", "%C|%P|%N"},
        // glibc's own flags and forms: ' and I are flags, "*" and "*n$" are widths.
        {"%*d", "%I"},
        {"%'d %'s %Id %In", "%I|%S|%I|%N"},
        {"%1$'-*2$.*3$lld", "%I"},
        {"%qd %Zu %C %S %m", "%I|%I|%C|%S|%?"},
        {"%lhd", "%?"},
        {"%q", "%?"},
        {"no conversions", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Locale::ExtractFormatSpecs(c.text), c.signature) << c.text;
}

TEST(LocaleJsonStringTest, EscapesAndStoppingPoints) {
    const struct {
        std::string input;
        bool ok;
        std::string out;
        size_t end;
    } cases[] = {
        {"\"abc\" rest", true, "abc", 5},
        {"abc", false, "", 0},
        {"", false, "", 0},
        {"\"\\u00e9\"", true, "\xC3\xA9", 8},
        {"\"\\ud83d\\ude00\"", true, "\xF0\x9F\x98\x80", 14},
        {"\"\\ud83d\"", true, "\xED\xA0\xBD", 8},
        {"\"\\ud83d\\u0041\"", true, "\xED\xA0\xBD" "A", 14},
        {"\"\\q\\b\"", true, "qb", 6},
        {"\"\\n\\r\\t\\/\\\\\\\"\"", true, "\n\r\t/\\\"", 14},
        {"\"\\u12\"", true, "12", 6},
        {"\"\\u4Fzz!\"", true, "\x4F!", 9},
        {"\"unterminated", true, "unterminated", 13},
        {"\"ends with \\", true, "ends with \\", 12},
    };
    for (const auto& c : cases) {
        size_t pos = 0;
        // The old content shows that a successful call replaces out instead of adding to it. What
        // out holds after a failure is not checked.
        std::string out = "old";
        // The cursor refers to pos, so the call moves it and the final value can be compared
        // below, for failures as well.
        EXPECT_EQ(Locale::ParseJsonString(JsonCursor{pos, c.input}, out), c.ok) << c.input;
        if (c.ok) {
            EXPECT_EQ(out, c.out) << c.input;
        }
        EXPECT_EQ(pos, c.end) << c.input;
    }
}

// Each test gets its own home and Locale, with the program folder at app/bin inside that home, so
// the language folders it searches are the ones the test fills.
class LocaleTest : public test::TempHomeTest {
protected:
    LocaleTest() {
        // The program's own folder always exists; "../../lang" is resolved through it.
        fs::create_directories(Bin());
        locale.SetProgramFolder(Bin());
    }
    std::string Bin() const { return home.Root() + "/app/bin"; }
    std::string Lang() const { return Bin() + "/lang/"; }
    // Two levels above app/bin is the root of the home, so this is where "../../lang" ends up.
    std::string UpperLang() const { return home.Root() + "/lang/"; }
    // The folder must end in a slash, since the code and the extension are appended directly.
    void Write(const std::string& folder, const std::string& code, const std::string& json) {
        test::WriteFileBytes(folder + code + ".json", json);
    }
    std::string LogText() { return log.Text(); }
    test::LogCapture log{0};
    Locale locale;
};

TEST_F(LocaleTest, LoaderToleranceAndStoppingPoints) {
    const std::string path = home.Root() + "/t.json";
    // The loader reads pairs of strings until something does not fit and keeps what it has: the
    // number given for b ends the reading, so c is lost too. A comma between pairs is optional, a
    // byte order mark is skipped, and a repeated key takes its last value. Even a missing closing
    // brace is accepted, but a file that yields no pair counts as not loaded.
    const struct {
        std::string json;
        bool loads;
        std::vector<std::pair<std::string, std::string>> entries;
    } cases[] = {
        {"{\"a\":\"1\" \"b\":\"2\",}", true, {{"a", "1"}, {"b", "2"}}},
        {"\xEF\xBB\xBF{ \"a\" : \"1\" }", true, {{"a", "1"}}},
        {"{\"a\":\"1\",\"b\":5,\"c\":\"3\"}", true, {{"a", "1"}}},
        {"{\"a\":\"1\",\"a\":\"2\"}", true, {{"a", "2"}}},
        {"{\"a\":\"1\" // comment\n}", true, {{"a", "1"}}},
        {"{\"a\" \"1\"}", false, {}},
        {"{}", false, {}},
        {"  \r\n\t ", false, {}},
        {"", false, {}},
        {"[\"a\",\"b\"]", false, {}},
        {"not a language file", false, {}},
        {"{5:\"x\"}", false, {}},
        {"{\"e\":\"caf\\u00e9\"", true, {{"e", "caf\xC3\xA9"}}},
    };
    for (const auto& c : cases) {
        test::WriteFileBytes(path, c.json);
        Locale l;
        // An old entry in each table shows whether a load replaced the tables, merged into them or
        // left them alone.
        l.texts["stale"] = "x";
        l.wideTexts[u"stale"] = u"x";
        EXPECT_EQ(l.LoadJsonFile(path), c.loads) << c.json;
        // A file that is not one leaves the old tables whole, not emptied.
        const size_t expected = c.loads ? c.entries.size() : 1;
        EXPECT_EQ(l.texts.size(), expected) << c.json;
        EXPECT_EQ(l.wideTexts.size(), expected) << c.json;
        EXPECT_STREQ(l.Tr("stale"), c.loads ? "stale" : "x") << c.json;
        for (const auto& [key, value] : c.entries) EXPECT_STREQ(l.Tr(key.c_str()), value.c_str()) << c.json;
    }
    Locale l;
    // The file at path still holds the text of the last row, the one without a closing brace.
    ASSERT_TRUE(l.LoadJsonFile(path));
    EXPECT_EQ(l.wideTexts.at(u"e"), u"caf\u00e9");
    // A file that cannot be opened leaves the tables as they were.
    EXPECT_FALSE(l.LoadJsonFile(home.Root() + "/missing.json"));
    // The path of a folder has to fail in the same way as that of a missing file.
    EXPECT_FALSE(l.LoadJsonFile(home.Root()));
    EXPECT_STREQ(l.Tr("e"), "caf\xC3\xA9");
}

TEST_F(LocaleTest, TrReturnsTheKeyPointerWhenAbsent) {
    Write(Lang(), "en", "{\"dialog.ok\":\"OK\",\"lang.name\":\"English\"}");
    ASSERT_TRUE(locale.LoadLanguage("en"));
    const char* key = "menu.missing";
    // This compares pointers, not text: for an absent key the caller gets its own pointer back,
    // which is valid only as long as the key is.
    EXPECT_EQ(locale.Tr(key), key);
    EXPECT_STREQ(locale.Tr(nullptr), "");
    EXPECT_STREQ(locale.Tr("dialog.ok"), "OK");
    const char16_t* wideKey = u"menu.missing";
    EXPECT_EQ(locale.TrW(wideKey), wideKey);
    EXPECT_EQ(std::u16string(locale.TrW(u"dialog.ok")), u"OK");
    EXPECT_EQ(locale.languageCode, "en");
}

// A translation may use fewer conversions than English, as plain does, or another precision, as
// gain does, because printf then still reads matching arguments. tracks would read an int as a
// string, and de.only has a conversion but no English text to compare it with.
TEST_F(LocaleTest, UnsafeTranslationsAreDropped) {
    Write(Lang(), "en",
          "{\"lang.name\":\"English\",\"tracks\":\"%d tracks\",\"count\":\"%d tracks\","
          "\"plain\":\"%d tracks\",\"gain\":\"%.1f dB\",\"pct\":\"100%%\",\"en.only\":\"%s here\","
          "\"en.n\":\"%d%n\",\"star\":\"%*d items\",\"star.ok\":\"%-*d items\"}");
    Write(Lang(), "de",
          "{\"lang.name\":\"Deutsch\",\"tracks\":\"%s Spuren\",\"count\":\"%i Spuren\","
          "\"plain\":\"Spuren\",\"gain\":\"%.2f dB\",\"pct\":\"100%%\",\"de.only\":\"Nur %s\","
          "\"de.text\":\"Nur Text\",\"sneaky\":\"%n\",\"star\":\"%*s Dinge\","
          "\"star.ok\":\"%*d Dinge\"}");
    ASSERT_TRUE(locale.LoadLanguage("de"));
    EXPECT_EQ(locale.languageCode, "de");
    const char* tracks = "tracks";
    EXPECT_EQ(locale.Tr(tracks), tracks);
    EXPECT_STREQ(locale.Tr("count"), "%i Spuren");
    EXPECT_STREQ(locale.Tr("plain"), "Spuren");
    EXPECT_STREQ(locale.Tr("gain"), "%.2f dB");
    EXPECT_STREQ(locale.Tr("de.text"), "Nur Text");
    EXPECT_STREQ(locale.Tr("de.only"), "de.only");
    EXPECT_STREQ(locale.Tr("sneaky"), "sneaky");
    EXPECT_STREQ(locale.Tr("star"), "star") << "same signature, different arguments";
    EXPECT_STREQ(locale.Tr("star.ok"), "%*d Dinge");
    EXPECT_EQ(locale.wideTexts.count(u"tracks"), 0u);
    // A dropped key has to leave both tables, so their sizes stay equal.
    EXPECT_EQ(locale.wideTexts.size(), locale.texts.size());

    const std::string log = LogText();
    // The 11 counts the entries of the file before the check. Of these tracks, de.only, sneaky and
    // star are the 4 dropped by it.
    EXPECT_THAT(log, HasSubstr("Locale: loaded de (11 strings)"));
    EXPECT_THAT(log, HasSubstr("Locale: format-spec mismatch in de[tracks]: en=\"%I\" vs de=\"%S\" "
                               "\xE2\x80\x94 dropping translation to avoid printf UB."));
    EXPECT_THAT(log, HasSubstr("ERROR | Locale: format specs without English text in de[de.only]"));
    EXPECT_THAT(log, HasSubstr("ERROR | Locale: %n conversion in de[sneaky]"));
    EXPECT_THAT(log, HasSubstr("WARN  | Locale: 4 de strings disabled (format-spec mismatch)."));

    // English itself is not compared with anything, but %n is never kept.
    ASSERT_TRUE(locale.LoadLanguage("en"));
    EXPECT_STREQ(locale.Tr("en.only"), "%s here");
    EXPECT_STREQ(locale.Tr("en.n"), "en.n");
}

// The comparison has to look past the signature at length modifiers, argument positions and star
// widths, since these decide which types printf reads. %*d and %.*d both take two ints and may
// replace each other, whereas swapping the positions of %1$s and %2$d would read an int as a
// string pointer.
TEST_F(LocaleTest, EqualSignaturesThatTakeOtherArgumentsAreDropped) {
    const struct {
        const char* english;
        const char* translation;
        bool kept;
    } cases[] = {
        {"%s by %s", "%ls von %s", false},  // a wide string read from a narrow one
        {"%d tracks", "%lld Spuren", false},
        {"%f dB", "%Lf dB", false},
        {"%1$s: %2$d", "%2$s: %1$d", false},
        {"%1$d", "%1$n", false},
        {"%d", "%*n", false},
        {"%'d", "%'s", false},  // the flag must not hide the conversion
        {"%Id", "%In", false},
        {"%'d tracks", "%'d Spuren", true},
        {"%Id", "%d", true},
        {"%1$s: %2$d", "%1$s : %2$d", true},
        {"%*d items", "%.*d Dinge", true},
        {"%5.1f dB", "%.2f dB", true},
        {"%d tracks", "%i Spuren", true},
    };
    // The rows become members k0, k1 and so on in both files. Each ends in a comma, the last one
    // included, which the loader accepts.
    std::string en = "{", de = "{";
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string key = "\"k" + std::to_string(i) + "\":";
        en += key + "\"" + cases[i].english + "\",";
        de += key + "\"" + cases[i].translation + "\",";
    }
    Write(Lang(), "en", en + "}");
    Write(Lang(), "de", de + "}");
    ASSERT_TRUE(locale.LoadLanguage("de"));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string key = "k" + std::to_string(i);
        // A dropped translation shows up as its own key, so the row's kept flag selects which of
        // the two texts to expect.
        EXPECT_STREQ(locale.Tr(key.c_str()), cases[i].kept ? cases[i].translation : key.c_str())
            << cases[i].english << " / " << cases[i].translation;
    }
    // The line shows what differs, not two equal signatures.
    EXPECT_THAT(LogText(), HasSubstr("mismatch in de[k1]: en=\"%I\" vs de=\"%llI\""));
}

TEST_F(LocaleTest, WithoutEnglishEveryConversionIsDropped) {
    // This home has no English file, so there is nothing to check %d against. Text without
    // conversions can't misread an argument and stays.
    Write(Lang(), "fr", "{\"a\":\"%d pistes\",\"b\":\"Pistes\"}");
    ASSERT_TRUE(locale.LoadLanguage("fr"));
    EXPECT_STREQ(locale.Tr("a"), "a");
    EXPECT_STREQ(locale.Tr("b"), "Pistes");
}

TEST_F(LocaleTest, FolderFallbackAndFailures) {
    // The files are added from the least to the most preferred folder and none is removed, so each
    // load shows that the new one wins over those already there. The order of preference is lang
    // below the program folder, then the shared folder, then "../../lang".
    Write(UpperLang(), "en", "{\"lang.name\":\"English (dev tree)\"}");
    ASSERT_TRUE(locale.LoadLanguage("en"));
    EXPECT_STREQ(locale.Tr("lang.name"), "English (dev tree)");
    // Installed: the program in <prefix>/bin, its language files under <prefix>/share.
    Write(home.Root() + "/app/share/quarrytone/lang/", "en", "{\"lang.name\":\"English (installed)\"}");
    ASSERT_TRUE(locale.LoadLanguage("en"));
    EXPECT_STREQ(locale.Tr("lang.name"), "English (installed)");
    Write(Lang(), "en", "{\"lang.name\":\"English\"}");
    ASSERT_TRUE(locale.LoadLanguage("en"));
    EXPECT_STREQ(locale.Tr("lang.name"), "English");

    // Nothing to load: false, the old tables and code stay.
    EXPECT_FALSE(locale.LoadLanguage("xx"));
    EXPECT_THAT(LogText(), HasSubstr("WARN  | Locale: failed to load xx.json"));
    EXPECT_EQ(locale.languageCode, "en");
    EXPECT_STREQ(locale.Tr("lang.name"), "English");

    // A code never leads out of the language folders.
    test::WriteFileBytes(home.Root() + "/app/secret.json", "{\"lang.name\":\"secret\"}");
    // The codes hold a slash or a backslash, consist of dots or are empty. Each refusal must also
    // leave the English table in place.
    for (const char* code : {"../secret", "..\\secret", "", "..", "."}) {
        EXPECT_FALSE(locale.LoadLanguage(code)) << code;
        EXPECT_STREQ(locale.Tr("lang.name"), "English") << code;
    }
}

TEST_F(LocaleTest, ListLanguagesUsesTheFirstFolderThatHasAny) {
    // The literal is split because the a that follows is a hex digit and would be read as part of
    // the escape.
    Write(UpperLang(), "fr", "{\"lang.name\":\"Fran\xC3\xA7" "ais\"}");
    EXPECT_THAT(locale.ListLanguages(), testing::SizeIs(1));
    EXPECT_EQ(locale.ListLanguages()[0].name, u"Fran\u00e7ais");

    // Once the folder below the program has languages, fr from the other one must vanish, since
    // folders are not merged. de has no lang.name and is listed under its code. The empty object,
    // the file without a code, the folder named like a language file and the text file must stay
    // out.
    Write(Lang(), "de", "{\"menu.file\":\"Datei\"}");
    Write(Lang(), "en", "{\"lang.name\":\"English\"}");
    Write(Lang(), "broken", "{}");
    Write(Lang(), "", "{\"lang.name\":\"no code\"}");
    fs::create_directories(Lang() + "dir.json");
    test::WriteFileBytes(Lang() + "notes.txt", "{\"lang.name\":\"no\"}");
    // Copied into pairs so that code and name are compared together, in whatever order they are
    // listed.
    std::vector<std::pair<std::string, std::u16string>> listed;
    for (const auto& info : locale.ListLanguages()) listed.emplace_back(info.code, info.name);
    EXPECT_THAT(listed, UnorderedElementsAre(std::pair<std::string, std::u16string>{"de", u"de"},
                                             std::pair<std::string, std::u16string>{"en", u"English"}));
}

TEST_F(LocaleTest, LanguageChoiceFile) {
    const std::string path = home.AppDataFolder() + "/language.txt";
    // No file has been written yet, so the default comes back.
    EXPECT_EQ(Locale::ReadLanguageChoice(), "en");
    // The code is the first word between blanks and line breaks. What follows it is ignored, and a
    // file without a word gives en just as a missing one does.
    const struct {
        std::string content;
        const char* code;
    } cases[] = {{"de\n", "de"}, {"de  ", "de"}, {" de fr", "de"}, {"\r\n\tpt_BR\r\n", "pt_BR"},
                 {"", "en"},     {" \r\n\t", "en"}};
    for (const auto& c : cases) {
        test::WriteFileBytes(path, c.content);
        EXPECT_EQ(Locale::ReadLanguageChoice(), c.code) << c.content;
    }
    Locale::SaveLanguageChoice("fr");
    EXPECT_EQ(test::ReadFileBytes(path), "fr");
    EXPECT_EQ(Locale::ReadLanguageChoice(), "fr");
    // The language choice has to lie in the same folder as the settings file.
    EXPECT_EQ(fs::path(Settings::GetSettingsPath()).parent_path(), fs::path(path).parent_path());
}

// The language files that ship with the program.
TEST_F(LocaleTest, ShippedLanguageFilesRoundTrip) {
    const std::string source = test::SourceDir();
    // With the source tree as the program folder, its own lang folder is the first place searched.
    locale.SetProgramFolder(source);
    ASSERT_TRUE(locale.LoadLanguage("en"));
    EXPECT_STREQ(locale.Tr("lang.name"), "English");
    // A copy, because the loop below loads one language after another into locale, while the key
    // check needs the English table throughout.
    Locale english = locale;

    const auto languages = locale.ListLanguages();
    std::vector<std::string> codes;
    for (const auto& info : languages) codes.push_back(info.code);
    EXPECT_THAT(codes, testing::IsSupersetOf({"en", "de"}));
    for (const auto& info : languages) {
        // Loading the file directly skips the comparison with English, so raw holds its full
        // content and a difference from locale means that a translation was dropped.
        Locale raw;
        ASSERT_TRUE(raw.LoadJsonFile(source + "/lang/" + info.code + ".json")) << info.code;
        ASSERT_TRUE(locale.LoadLanguage(info.code)) << info.code;
        // Every key is one English has, and nothing is dropped by the format check.
        EXPECT_EQ(locale.texts, raw.texts) << info.code << ": translations were dropped";
        for (const auto& [key, text] : raw.texts)
            EXPECT_TRUE(english.texts.contains(key)) << info.code << " has a key English lacks: " << key;
        // at throws when the key is missing, so a shipped file without lang.name fails here.
        EXPECT_EQ(info.name, locale.wideTexts.at(u"lang.name")) << info.code;
    }
    ASSERT_TRUE(locale.LoadLanguage("de"));
    EXPECT_STREQ(locale.Tr("lang.name"), "Deutsch");
    // The log covers the whole test, so an error from any language loaded in the loop counts as
    // well.
    EXPECT_THAT(LogText(), Not(HasSubstr("ERROR")));
}

}  // namespace
}  // namespace qrtn
