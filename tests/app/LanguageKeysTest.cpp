// Every text the program looks up exists in every language file: the keys at the lookup call
// sites in the sources, and the keys the program builds from its tables at run time (each
// table that builds keys is listed here).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "app/BatchMp3Flow.h"
#include "app/MainMenuBar.h"
#include "core/Locale.h"
#include "support/SourceTree.h"
#include "support/TempHome.h"
#include "ui/dialogs/FileFilters.h"
#include "ui/dialogs/ImGuiHelpPanel.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk, without newline translation. A file that cannot
// be opened yields an empty string, not a test failure.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The literal keys of Tr("...") and TrW(u"...") calls under src/.
std::set<std::string> LiteralKeys() {
    std::set<std::string> keys;
    // Group 1 is the key between the quotes. Because \s also matches a newline, a key on the line
    // after the parenthesis is found too. A literal containing a backslash, or a key passed as a
    // variable, does not match, so keys of the second kind have to come from TableKeys.
    const std::regex call(R"(\bTrW?\(\s*u?"([^"\\]+)\")");
    for (const auto& entry : fs::recursive_directory_iterator(test::SourceDir() + "/src")) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".cpp" && ext != ".h") continue;
        const std::string text = ReadAll(entry.path());
        // The iterator refers to both text and call without copying them, so both must outlive the
        // loop. The set folds repeated uses of a key into one entry.
        for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) keys.insert((*it)[1]);
    }
    return keys;
}

// The keys built from tables at run time.
std::set<std::string> TableKeys() {
    std::set<std::string> keys;
    for (const FileFilterList* list : FileFilters::AllLists())
        for (const FileFilterPair& pair : *list) keys.insert(pair.labelKey);
    for (const MainMenuBar::Menu menu : MainMenuBar::kMenus) keys.insert(MainMenuBar::MenuKey(menu));
    for (const char* key : ImGuiHelpPanel::kTabLabelKeys) keys.insert(key);
    // The bound is fixed: a status numbered above 8 is not visited until it is raised.
    for (std::int32_t status = 0; status <= 8; ++status) {
        const auto code = static_cast<Mp3ToWavConverter::Status>(status);
        keys.insert(BatchMp3ToWav::ReportTagKey(code));
        // A status without an error text returns null here, and building a std::string from null
        // is undefined, hence the test before the insert.
        if (const char* key = BatchMp3ToWav::ReportErrorKey(code)) keys.insert(key);
    }
    return keys;
}

// Reads one file directly, without the program folder. A failed load is reported with its path but
// does not stop the test.
Locale LoadFile(const std::string& path) {
    Locale file;
    EXPECT_TRUE(file.LoadJsonFile(path)) << path;
    return file;
}

// Compares three views of the texts: en.json and de.json read on their own, and German loaded the
// way the program does it. A German text present in the file but gone from the third was rejected
// while loading.
TEST(LanguageKeys, EveryLookedUpKeyHasATextInEveryLanguage) {
    std::set<std::string> keys = LiteralKeys();
    // Without this a scan that matched nothing would leave only the table keys to check, and the
    // test could still pass.
    ASSERT_GT(keys.size(), 40u);  // the scan found the call sites
    for (const std::string& key : TableKeys()) keys.insert(key);
    const std::string lang = test::SourceDir() + "/lang/";
    const Locale en = LoadFile(lang + "en.json");
    const Locale de = LoadFile(lang + "de.json");
    Locale loaded;
    loaded.SetProgramFolder(test::SourceDir());
    ASSERT_TRUE(loaded.LoadLanguage("de"));
    for (const std::string& key : keys) {
        const auto english = en.texts.find(key);
        ASSERT_NE(english, en.texts.end()) << key << " is not in en.json";
        EXPECT_FALSE(english->second.empty()) << key;
        const auto german = de.texts.find(key);
        ASSERT_NE(german, de.texts.end()) << key << " is not in de.json";
        // Placeholders in the same order, so that loading keeps the German text.
        EXPECT_EQ(Locale::ExtractFormatSpecs(german->second), Locale::ExtractFormatSpecs(english->second)) << key;
        EXPECT_EQ(std::string(loaded.Tr(key.c_str())), german->second) << key << " was dropped when loading de.json";
    }
}

// Changes three placeholders in a copy of the German file: one to another type, one to %n, and one
// with an extra %s. Each of these texts must be refused on its own, so that Tr falls back to the
// key, while the others stay German.
TEST(LanguageKeys, AHostileTranslationShowsTheKeyAndNeverFormats) {
    test::TempHome home;
    const std::string folder = home.Root() + "/program";
    fs::create_directories(folder + "/lang");
    const std::string lang = test::SourceDir() + "/lang/";
    fs::copy_file(lang + "en.json", folder + "/lang/en.json");
    std::string german = ReadAll(lang + "de.json");
    struct Swap {
        std::string key;
        std::string from;
        std::string to;
    } swaps[] = {
        {"analyzer.analyze_missing_started_fmt", "%d", "%s"},
        {"lib.dlg.hide_track_one", "%s", "%n"},
        {"lib.dlg.hide_chains_note", "%d", "%d %s"},
    };
    for (const Swap& swap : swaps) {
        const size_t at = german.find("\"" + swap.key + "\"");
        ASSERT_NE(at, std::string::npos) << swap.key;
        // at is the opening quote of the key, so adding the key's length and 2 lands just past the
        // closing quote, and the search cannot match inside the key itself.
        const size_t placeholder = german.find(swap.from, at + swap.key.size() + 2);
        ASSERT_NE(placeholder, std::string::npos) << swap.key;
        german.replace(placeholder, swap.from.size(), swap.to);
    }
    // The stream is a temporary, closed and flushed at the end of this statement, so LoadLanguage
    // below reads the complete file.
    std::ofstream(folder + "/lang/de.json", std::ios::binary) << german;
    Locale loaded;
    loaded.SetProgramFolder(folder);
    ASSERT_TRUE(loaded.LoadLanguage("de"));
    for (const Swap& swap : swaps) EXPECT_STREQ(loaded.Tr(swap.key.c_str()), swap.key.c_str());
    EXPECT_STREQ(loaded.Tr("dialog.cancel"), "Abbrechen");  // the rest stays
}

}  // namespace
}  // namespace qrtn
