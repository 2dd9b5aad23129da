// The per-track edited flag: which edits set it, which clear it, and how undo treats it.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "model/MixModel.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using test::MixBuilder;

class TrackEdited : public test::TempHomeTest {
protected:
    // Track 0 [0, 240) one clip (id 1); track 1 a clip [200, 300) (id 2) and a short one
    // [320, 330) (id 3); track 2 from 300 (id 4).
    static void Build(MixModel& mm) {
        MixBuilder(mm)
            .Track({.duration = 240, .start = 0})
            .Track({.duration = 240, .start = 200, .items = {{200, 100, 0}, {320, 10, 120}}})
            .Track({.duration = 240, .start = 300});
        mm.GetTransitions();
        mm.ClearUndoHistory();
    }
    void Build() { Build(m); }
    static std::vector<bool> Flags(const MixModel& m) {
        std::vector<bool> out;
        for (std::int32_t i = 0; i < static_cast<std::int32_t>(m.GetTrackCount()); ++i) out.push_back(m.IsTrackEdited(i));
        return out;
    }

    test::LogCapture log{0};
    MixModel m;
};

TEST_F(TrackEdited, EditsOfTheBodySetItForTheTracksTheyChange) {
    struct Case {
        std::string what;
        std::function<void(MixModel&)> edit;
        std::vector<bool> expected;
    };
    const std::vector<Case> cases = {
        {"split", [](MixModel& mm) {
             mm.doc.selectedItems = {1};
             ASSERT_EQ(mm.SplitSelectedItemsAt(100.0f), 1);
         }, {true, false, false}},
        {"paste", [](MixModel& mm) {
             mm.doc.selectedItems = {2};
             mm.CopySelectedItemsToClipboard();
             mm.PasteItemsFromClipboard(350.0f);
         }, {false, true, false}},
        {"eat drag materialised", [](MixModel& mm) {
             // The short clip dropped into the middle of clip 2 leaves its right part as a chunk.
             mm.SubItemEat(3, 240.0f);
             ASSERT_FALSE(mm.gesture.transientChunks.empty());
             ASSERT_GE(mm.MaterializeTransientChunks(), 1);
         }, {false, true, false}},
        {"eat drag left unmaterialised", [](MixModel& mm) {
             mm.SubItemEat(3, 240.0f);
             mm.ResetDragState();
         }, {false, false, false}},
    };
    for (const Case& c : cases) {
        MixModel mm;
        Build(mm);
        c.edit(mm);
        EXPECT_EQ(Flags(mm), c.expected) << c.what;
    }
}

TEST_F(TrackEdited, UndoClearsItAndRedoSetsItAgain) {
    Build();
    m.doc.selectedItems = {1};
    ASSERT_EQ(m.SplitSelectedItemsAt(100.0f), 1);
    ASSERT_TRUE(m.IsTrackEdited(0));
    ASSERT_TRUE(m.Undo());
    EXPECT_FALSE(m.IsTrackEdited(0));
    ASSERT_TRUE(m.Redo());
    EXPECT_TRUE(m.IsTrackEdited(0));
}

TEST_F(TrackEdited, RollbackClearsItWithOrWithoutAMemento) {
    // A split records a memento; a paste records none, so the rollback falls back to a reset.
    Build();
    m.doc.selectedItems = {1};
    ASSERT_EQ(m.SplitSelectedItemsAt(100.0f), 1);
    m.RollbackTrackEdit(0);
    EXPECT_FALSE(m.IsTrackEdited(0));
    EXPECT_EQ(m.GetItemCountOnTrack(0), 1);

    m.doc.selectedItems = {2};
    m.CopySelectedItemsToClipboard();
    m.PasteItemsFromClipboard(350.0f);
    ASSERT_TRUE(m.IsTrackEdited(1));
    m.RollbackTrackEdit(1);
    EXPECT_FALSE(m.IsTrackEdited(1));

    // The flag alone on a whole body (nothing for the reset to do) is cleared all the same.
    m.doc.tracks[2].trackEdited = true;
    m.RollbackTrackEdit(2);
    EXPECT_FALSE(m.IsTrackEdited(2));

    for (const std::int32_t bad : {-1, 3, 1000}) EXPECT_FALSE(m.IsTrackEdited(bad)) << bad;
}

}  // namespace
}  // namespace qrtn
