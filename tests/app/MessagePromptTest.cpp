// The main loop's question pattern, and the hide-tracks confirmation built on it against a real
// library file.
#include "app/MessagePrompt.h"

#include <gtest/gtest.h>

#include "app/HideTracksFlow.h"
#include "core/MessageBox.h"
#include "library/MediaDb.h"
#include "library/TrackHiding.h"
#include "support/ScriptedMessageBox.h"
#include "support/SqliteTool.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

// A question goes from requested to shown to answered, and Step drives it. While another modal is
// open, Step neither shows the question nor drops it, so Pending stays true and the first Step
// after the modal closes puts it up.
TEST(MessagePrompt, AsksWhenTheBoxIsFreeAndAnswersOnce) {
    test::ScriptedMessageBox box;
    MessagePrompt prompt;
    box.otherModalOpen = true;
    ASSERT_TRUE(prompt.Request("Go?", "Title", kMessageBoxYesNo, kMessageBoxIconQuestion));
    EXPECT_FALSE(prompt.Request("Other?", "Title", kMessageBoxYesNo, kMessageBoxIconQuestion)) << "one at a time";
    EXPECT_FALSE(prompt.Step(box));
    EXPECT_TRUE(box.shown.empty()) << "not asked over another modal";
    EXPECT_TRUE(prompt.Pending());
    box.otherModalOpen = false;
    EXPECT_FALSE(prompt.Step(box));
    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(box.shown[0].text, "Go?");
    EXPECT_FALSE(prompt.Step(box)) << "no answer yet";
    box.Answer(kMessageBoxResultYes);
    EXPECT_EQ(prompt.Step(box), kMessageBoxResultYes);
    EXPECT_FALSE(prompt.Step(box)) << "the answer comes once";
    EXPECT_FALSE(prompt.Busy());
    EXPECT_EQ(box.shown.size(), 1u);
}

// Two requests run in turn over one library file, the first refused and the second accepted, on
// different tracks. That way the last check also proves that the refused /m/a.mp3 was not hidden
// later along with /m/b.mp3.
TEST(HideTracksFlow, HidesOnlyAfterYes) {
    test::TempHome home;
    const std::string path = home.Root() + "/library.db";
    MediaDb db;
    ASSERT_TRUE(db.Open(path));
    ASSERT_TRUE(test::RunSqliteScript(path, "INSERT INTO tracks (filePath, hidden) VALUES ('/m/a.mp3', 0), "
                                            "('/m/b.mp3', 0);"));
    LibraryDeleteOps ops;
    ops.Init({&db, {}});
    test::ScriptedMessageBox box;
    std::vector<std::string> after;
    HideTracksFlow flow(ops, box, [&after](const std::vector<std::string>& paths) { after = paths; });
    // Reads the library file through the SQLite helper instead of through db, so the checks see
    // what was stored and not what the open library object holds.
    const auto hidden = [&] { return test::SqliteQuery(path, "SELECT filePath FROM tracks WHERE hidden = 1;"); };

    flow.Request({"/m/a.mp3"});
    flow.Step();
    ASSERT_EQ(box.shown.size(), 1u);
    box.Answer(kMessageBoxResultNo);
    flow.Step();
    // The callback fills this list, so an empty one means that no path was reported as hidden
    // after the No.
    EXPECT_TRUE(after.empty());
    EXPECT_EQ(hidden(), "");

    flow.Request({"/m/b.mp3"});
    flow.Step();
    box.Answer(kMessageBoxResultYes);
    flow.Step();
    EXPECT_EQ(after, std::vector<std::string>{"/m/b.mp3"});
    EXPECT_NE(hidden().find("/m/b.mp3"), std::string::npos);
    EXPECT_EQ(hidden().find("/m/a.mp3"), std::string::npos);
}

}  // namespace
}  // namespace qrtn
