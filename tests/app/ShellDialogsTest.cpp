// The shell dialogs' texts made at start and on request: the what's-new entries of a version and
// the clear-library question with the library's counts, in its bounded buffer.
#include <gtest/gtest.h>

#include <string>

#include "app/ShellDialogs.h"
#include "core/Locale.h"
#include "core/Text.h"
#include "library/MediaDb.h"
#include "support/EnglishTexts.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

// The texts of one test on top of the English ones.
class TextOverride {
public:
    TextOverride(const std::string& key, const std::string& text) : key_(key) {
        auto& texts = Locale::Instance().texts;
        if (auto it = texts.find(key); it != texts.end()) saved_ = it->second;
        texts[key] = text;
    }
    ~TextOverride() { Locale::Instance().texts[key_] = saved_; }

private:
    std::string key_;
    std::string saved_;
};

TEST(ShellDialogsTexts, WhatsNewHoldsTheVersionsChangelogElseTheNoChangelogNote) {
    const test::EnglishTexts english;
    const TextOverride changelog("whatsnew.9.9.1", "**Big release\nFaster\n\xE2\x80\x94 Loads quicker");
    ImGuiWhatsNewDialog dialog;
    ShellDialogs::LoadWhatsNewEntries(dialog, "9.9.1");
    ASSERT_EQ(dialog.Entries().size(), 1u);
    EXPECT_EQ(dialog.Entries()[0].version, "9.9.1");
    EXPECT_FALSE(dialog.Entries()[0].sections.empty());
    EXPECT_TRUE(dialog.Entries()[0].notes.empty());

    // A version without text in this language (the lookup gives back the key).
    ShellDialogs::LoadWhatsNewEntries(dialog, "9.9.2");
    ASSERT_EQ(dialog.Entries().size(), 1u);
    EXPECT_EQ(dialog.Entries()[0].version, "9.9.2");
    EXPECT_TRUE(dialog.Entries()[0].sections.empty());
    EXPECT_EQ(dialog.Entries()[0].notes, std::vector<std::string>{Tr("whatsnew.no_changelog")});
}

TEST(ShellDialogsTexts, ClearLibraryQuestionCountsTheLibraryWithinItsBuffer) {
    const test::TempHome home;
    const test::EnglishTexts english;
    MediaDb db;
    ASSERT_TRUE(db.Open(home.Root() + "/library.db"));
    ASSERT_TRUE(db.Exec(
        "INSERT INTO tracks (filePath, artist, title, bpm, hidden) VALUES ('/m/1.mp3', 'a', 'b', 174, 0),"
        " ('/m/2.mp3', 'a', 'c', 172, 0), ('/m/3.mp3', 'a', 'd', 170, 0);"
        "INSERT INTO watched_folders (folderPath) VALUES ('/m');"));
    const std::string text = ShellDialogs::ClearLibraryText(&db);
    EXPECT_NE(text.find("Tracks: 3\nProjects: 0\nWatched folders: 1\nCrates: 0"), std::string::npos) << text;
    EXPECT_NE(ShellDialogs::ClearLibraryText(nullptr).find("Tracks: 0\n"), std::string::npos);

    // A translation that runs past 1023 bytes is cut on a character's boundary.
    std::string longText;
    for (int i = 0; i < 600; ++i) longText += "\xC3\xBC";  // 1200 bytes of two-byte letters
    const TextOverride long_("settings.maint.confirm_clear_lib_msg", longText + " %d");
    const std::string cut = ShellDialogs::ClearLibraryText(&db);
    EXPECT_LE(cut.size(), 1023u);
    EXPECT_EQ(cut.size() % 2, 0u) << "no half letter at the end";
    EXPECT_EQ(cut, CutUtf8(cut, 1023));
}

}  // namespace
}  // namespace qrtn
