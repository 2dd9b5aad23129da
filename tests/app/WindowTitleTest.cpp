// The window title: what it says for each state of the document, and that the window is told
// only when the text changes.
#include "app/WindowTitle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Locale.h"
#include "support/SourceTree.h"

namespace qrtn {
namespace {

// Each row feeds one TitleInputs to ComposeWindowTitle. The program name and the untitled word are
// passed in, so no language file has to be loaded here.
TEST(WindowTitleTest, TitleForEachDocumentState) {
    struct Case {
        const char* what;
        TitleInputs in;
        const char* title;
    };
    // The file's name loses its folder and only what follows its last dot: Summer.Mix.v2.qrtx
    // gives Summer.Mix.v2, while the dot in /home/dj/v1.2/mix belongs to the folder and cuts
    // nothing. Unsaved edits add two asterisks, or one once autosaved; the autosave flag without
    // edits adds none.
    const Case cases[] = {
        {"new clean mix", {"", false, false, false}, "Quarrytone 6.0.4"},
        {"untitled with tracks", {"", true, false, false}, "Quarrytone 6.0.4   Untitled"},
        {"first edit, not autosaved", {"", true, true, false}, "Quarrytone 6.0.4   Untitled  **"},
        {"edit autosaved", {"", true, true, true}, "Quarrytone 6.0.4   Untitled  *"},
        {"emptied but unsaved", {"", false, true, false}, "Quarrytone 6.0.4   Untitled  **"},
        {"saved project", {"/home/dj/sets/Friday.qrtx", true, false, false}, "Quarrytone 6.0.4   Friday"},
        {"saved project, autosave flag alone", {"/home/dj/sets/Friday.qrtx", true, false, true},
         "Quarrytone 6.0.4   Friday"},
        {"two dots", {"/home/dj/Summer.Mix.v2.qrtx", true, true, true}, "Quarrytone 6.0.4   Summer.Mix.v2  *"},
        {"dotted folder, no extension", {"/home/dj/v1.2/mix", false, true, false}, "Quarrytone 6.0.4   mix  **"},
        {"non-ASCII name", {"/home/dj/Ünïcödé Set.qrtx", true, false, false}, "Quarrytone 6.0.4   Ünïcödé Set"},
    };
    for (const Case& c : cases) EXPECT_EQ(ComposeWindowTitle(c.in, "Quarrytone", "Untitled"), c.title) << c.what;
}

// Keeps every call in order, so a repeated title would show up as an extra entry.
class RecordingSink final : public TitleSink {
public:
    void SetTitle(const std::string& utf8) override { titles.push_back(utf8); }
    std::vector<std::string> titles;
};

TEST(WindowTitleTest, TheWindowIsToldOnlyOfChanges) {
    Locale::Instance().SetProgramFolder(test::SourceDir());
    ASSERT_TRUE(Locale::Instance().LoadLanguage("en"));
    WindowTitle title;
    RecordingSink sink;
    TitleInputs in;
    // The first title must still reach the sink below, so a call without a window must not count
    // as having told it.
    EXPECT_FALSE(title.Update(nullptr, in)) << "no window yet";
    for (int frame = 0; frame < 50; ++frame) title.Update(&sink, in);
    // Both flags change before the next Update, so they produce one new title, not two.
    in.hasTracks = in.dirty = true;
    for (int frame = 0; frame < 50; ++frame) title.Update(&sink, in);
    in.autosaveWritten = true;
    title.Update(&sink, in);
    // 101 calls with the sink, 50 + 50 + 1, leave three entries, one for each distinct text.
    EXPECT_EQ(sink.titles, (std::vector<std::string>{"Quarrytone 6.0.4", "Quarrytone 6.0.4   Untitled  **",
                                                      "Quarrytone 6.0.4   Untitled  *"}));
    EXPECT_EQ(title.Last(), sink.titles.back());
}

}  // namespace
}  // namespace qrtn
