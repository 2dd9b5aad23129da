/*
 * Checks how selecting tracks and clips in a mix keeps three values in step: the primary track,
 * the set of track indices and the set of clip ids. The tests edit the selection through the model
 * and compare all three after a step. They also check that an attached controller takes the edits
 * over, and that the audition queries compare track ids with the selected indices.
 */
#include <gtest/gtest.h>

#include <set>

#include "model/MixModel.h"
#include "model/SelectionController.h"
#include "support/MixBuilder.h"

namespace qrtn {
namespace {

using test::MixBuilder;
using Ids = std::set<std::int32_t>;

// Six tracks; track 1 has clips 2 and 3, every other track one clip (ids 1, 4, 5, 6, 7).
class MixSelectionTest : public ::testing::Test {
protected:
    // The listener is added after the tracks, so building the mix is not counted. From track 2 on,
    // the clip id is the track index plus 2, because track 1 holds two clips.
    MixSelectionTest() {
        MixBuilder b(model);
        b.Track({.duration = 100})
            .Track({.duration = 100, .start = 80, .items = {{.start = 80, .length = 40}, {.start = 120, .length = 40, .offset = 40}}});
        for (int i = 2; i < 6; ++i) b.Track({.duration = 100, .start = 80.0f * static_cast<float>(i)});
        model.changeListeners.push_back([this] { ++notifications; });
    }
    void Expect(std::int32_t primary, const Ids& tracks, const Ids& items, const char* why = "") {
        SCOPED_TRACE(why);
        EXPECT_EQ(model.doc.selectedIndex, primary);
        EXPECT_EQ(model.doc.selectedTracks, tracks);
        EXPECT_EQ(model.doc.selectedItems, items);
    }

    MixModel model;
    int notifications = 0;
};

TEST_F(MixSelectionTest, SelectTrackReplacesOrExtends) {
    model.SetItemSelection({1, 2});  // a marquee over tracks 0 and 1
    model.SelectTrack(2, false);
    Expect(2, {2}, {4});
    model.SelectTrack(1, true);
    Expect(1, {1, 2}, {2, 3, 4});
    // The marquee counts as well: three selection edits, three notifications.
    EXPECT_EQ(notifications, 3);
    EXPECT_EQ(model.revision, 1u) << "selection never raises the revision";
    EXPECT_FALSE(model.CanUndo()) << "nor makes an undo entry";
    EXPECT_EQ(model.lastChangeKind, MixChangeKind::Selection);
}

TEST_F(MixSelectionTest, RangeKeepsEarlierTracksButNotTheirClips) {
    model.SelectTrack(0, false);
    // The ends may come in either order. Tracks 2 to 5 join track 0, but the clips become those of
    // the range alone, so clip 1 drops out.
    model.SelectTrackRange(5, 2);
    Expect(2, {0, 2, 3, 4, 5}, {4, 5, 6, 7});
    model.SelectTrackRange(4, 9);
    Expect(9, {0, 2, 3, 4, 5}, {6, 7}, "only existing tracks join; the primary is the second argument");
}

TEST_F(MixSelectionTest, ItemSelections) {
    model.SelectTrack(3, false);
    model.SelectItem(99);
    Expect(3, {3}, {99}, "an unknown clip id is selected alone, the tracks stay");
    model.SelectItem(3);
    Expect(1, {1}, {3});
    // Clips 5 and 1 lie on tracks 3 and 0, and the smaller index becomes the primary. The unknown
    // 42 stays in the set but adds no track.
    model.SetItemSelection({5, 1, 42});
    Expect(0, {0, 3}, {1, 5, 42});
    model.SetItemSelection({});
    Expect(-1, {}, {});
    model.SetSelectedIndex(1);
    Expect(1, {1}, {2, 3});
    model.SetSelectedIndex(-1);
    Expect(-1, {}, {});
}

TEST_F(MixSelectionTest, ToggleKeepsATrackWhileOneOfItsClipsIsSelected) {
    model.ToggleItemSelection(2);
    model.ToggleItemSelection(3);
    model.ToggleItemSelection(4);
    Expect(2, {1, 2}, {2, 3, 4});
    model.ToggleItemSelection(3);
    Expect(2, {1, 2}, {2, 4}, "clip 2 still holds track 1");
    model.ToggleItemSelection(4);
    Expect(1, {1}, {2}, "the primary falls to the smallest remaining track");
    model.ToggleItemSelection(2);
    Expect(-1, {}, {});
}

TEST_F(MixSelectionTest, AttachedControllerReceivesTheEdits) {
    SelectionState state;
    SelectionController controller(&model, &state);
    model.selectionController = &controller;
    model.SelectTrack(1, false);
    EXPECT_EQ(state.primaryIndex, 1);
    EXPECT_EQ(state.itemIds, (Ids{2, 3}));
    // The model's own selection stays at its defaults, since the edit went to the controller's
    // state.
    Expect(-1, {}, {});
}

TEST_F(MixSelectionTest, AuditionQueries) {
    model.SetSelectedIndex(2);
    EXPECT_FALSE(model.SelectionTouchesAuditionPair()) << "no audition state";
    EXPECT_FALSE(model.SelectionTouchesAuditionPreview());
    AuditionState audition;
    model.auditionState = &audition;
    audition.leftTrackId = 3;  // track index 2
    audition.rightTrackId = 4;
    audition.previewTrackId = 3;
    EXPECT_FALSE(model.SelectionTouchesAuditionPair()) << "inactive";
    audition.active = true;
    EXPECT_TRUE(model.SelectionTouchesAuditionPair());
    EXPECT_TRUE(model.SelectionTouchesAuditionPreview());
    // Id 6 is track index 5, which is not selected yet. Selecting it below turns the answer round.
    audition.previewTrackIds = {6};
    EXPECT_FALSE(model.SelectionTouchesAuditionPreview()) << "a non-empty id list replaces the single id";
    audition.rightTrackId = -1;  // an anchor alone
    EXPECT_TRUE(model.SelectionTouchesAuditionPair());
    model.SetSelectedIndex(5);
    EXPECT_FALSE(model.SelectionTouchesAuditionPair());
    EXPECT_TRUE(model.SelectionTouchesAuditionPreview());
}

}  // namespace
}  // namespace qrtn
