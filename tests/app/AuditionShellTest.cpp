// The program's one audition state and controller: built at start-up, pointed to by the model,
// and a reorder while audition is on answered by the pair check at the start of the next frame.
#include <gtest/gtest.h>

#include "core/Settings.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "app/AppCore.h"
#include "app/Application.h"
#include "ui/library/ImGuiAuditionPanel.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/QuitWithoutSaving.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

// The hook runs after a frame: frame 1 arms a pair and reorders the tracks, frame 2 reads what
// became of it. It stores what it sees in locals, and the expectations run once RunApplication has
// returned.
TEST(AuditionShellTest, StartUpBuildsTheStateAndAReorderDropsAPairThatNoLongerHolds) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    test::TempHome home;
    // With ALSA_CONFIG_PATH set, ALSA reads this file as its configuration. The default device is
    // then hardware card 99, a number ordinary machines lack, so the result doesn't hang on the
    // machine's sound output. It must be set before RunApplication.
    test::WriteFileBytes(home.Root() + "/asound.conf", "pcm.!default { type hw card 99 }\n");
    setenv("ALSA_CONFIG_PATH", (home.Root() + "/asound.conf").c_str(), 1);
    Settings::SetWizardCompleted(true);  // no first-launch wizard over the frames

    bool stateAtStart = false;
    bool defaults = false;
    std::pair<std::int32_t, std::int32_t> armed;
    std::int32_t leftAfterReorder = 0;
    ApplicationHooks hooks;
    hooks.afterFrame = [&](AppCore& core, std::uint64_t frame) {
        AuditionState* state = core.mix.auditionState;
        if (frame == 1) {
            stateAtStart = state != nullptr;
            // Quits at once, since the lines below dereference the state. Both flags then stay
            // false and the expectations fail instead of the run crashing.
            if (state == nullptr) {
                test::QuitWithoutSaving(core);
                return;
            }
            // Read before the builder and the arming below change the state.
            defaults = !state->active && state->leftTrackId == -1 && state->rightTrackId == -1 &&
                       state->previewTrackId == -1 && state->label.empty() && state->eventTime == -1.0;
            test::MixBuilder b(core.mix);
            b.MasterBpm(120.0f).Track(test::At120(0.0f)).Track(test::At120(176.0f)).Track(test::At120(352.0f));
            // The pair is held by track id, not by position. After the swap the left track is
            // still at index 0 but the right one has moved from 1 to 2, so the two are no longer
            // neighbours.
            state->active = true;
            state->leftTrackId = core.mix.doc.tracks[0].trackId;
            state->rightTrackId = core.mix.doc.tracks[1].trackId;
            // Taken before the swap, to prove that the pair held as {0, 1} first; without it a
            // cleared pair in frame 2 would show nothing.
            armed = core.mix.GetAuditionPairIndices();
            // An ordinary track lands between the pair.
            std::swap(core.mix.doc.tracks[1], core.mix.doc.tracks[2]);
            core.mix.NotifyChange(MixChangeKind::TrackOrder, -1);
        } else if (frame == 2) {
            // Frame 1 is too early to look, because the id set there would still stand.
            leftAfterReorder = state->leftTrackId;
            test::QuitWithoutSaving(core);
        }
    };
    const char* argv[] = {"quarrytone"};
    EXPECT_EQ(RunApplication(1, argv, hooks), 0);
    // The environment belongs to the whole process, so the setting would otherwise reach later
    // tests.
    unsetenv("ALSA_CONFIG_PATH");
    EXPECT_TRUE(stateAtStart) << "the model points to the one audition state from start-up on";
    EXPECT_TRUE(defaults);
    EXPECT_EQ(armed, (std::pair<std::int32_t, std::int32_t>{0, 1}));
    EXPECT_EQ(leftAfterReorder, -1) << "the pair check ran at the start of the next frame";
}

// The audition column's accept and reject: each needs a pair; accept keeps and leaves audition,
// reject cancels and leaves it.
TEST(AuditionShellTest, AcceptAndRejectActOnlyWithAPair) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    test::TempHome home;
    test::WriteFileBytes(home.Root() + "/asound.conf", "pcm.!default { type hw card 99 }\n");
    setenv("ALSA_CONFIG_PATH", (home.Root() + "/asound.conf").c_str(), 1);
    Settings::SetWizardCompleted(true);
    bool wired = false;
    bool stayedWithoutPair = false;
    bool acceptLeft = false;
    bool rejectLeft = false;
    test::LogCapture log;
    ApplicationHooks hooks;
    hooks.afterFrame = [&](AppCore& core, std::uint64_t frame) {
        ImGuiAuditionPanel* panel = core.panels.audition;
        AuditionState* state = core.mix.auditionState;
        // Needs the builder's two tracks in place, and is called again before the reject because
        // the accept has already ended audition.
        const auto arm = [&] {
            state->active = true;
            state->leftTrackId = core.mix.doc.tracks[0].trackId;
            state->rightTrackId = core.mix.doc.tracks[1].trackId;
        };
        if (frame == 1) {
            wired = panel != nullptr && panel->onAccept && panel->onReject;
            if (!wired || state == nullptr) return test::QuitWithoutSaving(core);
            test::MixBuilder b(core.mix);
            b.MasterBpm(120.0f).Track(test::At120(0.0f)).Track(test::At120(176.0f));
            state->active = true;  // audition on, no pair yet
            panel->onAccept();
            panel->onReject();
            // Still true only if neither callback left audition while both ids were unset.
            stayedWithoutPair = core.mix.IsAuditionActive();
            arm();
            panel->onAccept();
            acceptLeft = !core.mix.IsAuditionActive() && state->leftTrackId == -1;
            arm();
            panel->onReject();
            rejectLeft = !core.mix.IsAuditionActive();
            test::QuitWithoutSaving(core);
        }
    };
    const char* argv[] = {"quarrytone"};
    EXPECT_EQ(RunApplication(1, argv, hooks), 0);
    unsetenv("ALSA_CONFIG_PATH");
    ASSERT_TRUE(wired);
    EXPECT_TRUE(stayedWithoutPair);
    // The escapes are the UTF-8 bytes of a long dash; the space after them ends the last hex
    // escape.
    EXPECT_TRUE(log.Contains("Audition: Accept ignored \xE2\x80\x94 no pair selected."));
    EXPECT_TRUE(log.Contains("Audition: Reject ignored \xE2\x80\x94 no pair selected."));
    EXPECT_TRUE(acceptLeft);
    EXPECT_TRUE(rejectLeft);
    // Both actions leave audition off, so the log lines are what tells keeping from cancelling.
    EXPECT_TRUE(log.Contains("Audition: kept preview track, exited"));
    EXPECT_TRUE(log.Contains("Audition: cancelled, removed preview track"));
}

}  // namespace
}  // namespace qrtn
