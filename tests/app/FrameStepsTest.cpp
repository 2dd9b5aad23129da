// The window-free steps of the frame: the audition-mode flag following the audition's selection,
// what the workspace is told before it draws, and the dialog pumps' audition sync.
#include "app/FrameSteps.h"

#include <gtest/gtest.h>

#include "audio/engine/AudioEngine.h"
#include "model/MixModel.h"
#include "support/MixBuilder.h"
#include "ui/workspace/ImGuiWorkspace.h"

namespace qrtn {
namespace {

class FrameStepsTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::MixBuilder(mix).MasterBpm(120.0f).Track(test::At120(0.0f)).Track(test::At120(176.0f)).Track(
            test::At120(352.0f));
        mix.auditionState = &audition;
    }
    std::int32_t Id(int index) const { return mix.doc.tracks[static_cast<std::size_t>(index)].trackId; }

    MixModel mix;
    AuditionState audition;
};

// The audition as the controller leaves it, and the flag the sync must leave behind, from both
// starting values of the flag.
TEST_F(FrameStepsTest, AuditionModeFollowsAPairOrAnAnchor) {
    struct Case {
        const char* name;
        bool active;
        int left;   // track index, -1 none
        int right;  // track index, -1 none
        bool expected;
    };
    const Case cases[] = {
        {"no audition", false, -1, -1, false},
        {"pair", true, 0, 1, true},
        {"anchor of an active audition", true, 2, -1, true},
        {"anchor of an ended audition", false, 2, -1, false},
        {"active without a track", true, -1, -1, false},
        {"pair whose track left the mix", true, 0, 7, false},
    };
    for (const Case& c : cases) {
        for (bool before : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (before ? ", flag on" : ", flag off"));
            audition = AuditionState{};
            audition.active = true;
            mix.SetAuditionMode(before);
            audition.active = c.active;
            audition.leftTrackId = c.left >= 0 ? Id(c.left) : -1;
            audition.rightTrackId = c.right >= 7 ? 9999 : (c.right >= 0 ? Id(c.right) : -1);
            SyncAuditionMode(mix);
            EXPECT_EQ(mix.IsAuditionModeOn(), c.expected);

            DialogPumps pumps;
            pumps.runProcessDialogs = false;
            pumps.mix = &mix;
            audition.active = true;
            mix.SetAuditionMode(!c.expected);
            audition.active = c.active;
            RunDialogPumps(pumps);
            EXPECT_EQ(mix.IsAuditionModeOn(), c.expected) << "the pumps sync the flag too";
        }
    }
}

TEST_F(FrameStepsTest, TheWorkspaceIsToldThePairAndWhoOwnsTheKeyboard) {
    AudioEngine engine;
    ImGuiWorkspace workspace(&mix, &engine);
    audition.active = true;
    audition.leftTrackId = Id(2);
    audition.rightTrackId = Id(1);
    SyncAuditionMode(mix);
    FeedWorkspace(workspace, mix, false, false);
    EXPECT_TRUE(workspace.pairHighlight);
    EXPECT_EQ(workspace.pairTrackA, 2);
    EXPECT_EQ(workspace.pairTrackB, 1);
    EXPECT_FALSE(workspace.keyboardBlocked);
    for (auto [editor, library] : {std::pair{true, false}, std::pair{false, true}}) {
        FeedWorkspace(workspace, mix, editor, library);
        EXPECT_TRUE(workspace.keyboardBlocked) << editor << library;
    }

    // The pair's right track left the mix: -1 for both, and without a pair nothing is lit.
    audition = AuditionState{};
    SyncAuditionMode(mix);
    FeedWorkspace(workspace, mix, false, false);
    EXPECT_FALSE(workspace.pairHighlight);
    EXPECT_EQ(workspace.pairTrackA, -1);
    EXPECT_EQ(workspace.pairTrackB, -1);
}

}  // namespace
}  // namespace qrtn
