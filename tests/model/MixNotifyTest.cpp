#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/MixPathSet.h"
#include "model/MixModel.h"
#include "support/ModelInternals.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using test::MixBuilder;

// Which of the cached tracks' extents are marked stale, as a string of 0/1.
std::string DirtyBits(const MixModel& m) {
    std::string s;
    for (std::uint32_t i = 0; i < MixModelInternals::ExtentsDirty(m).bitCount; ++i) {
        const std::size_t w = i / 32;
        const bool set = w < MixModelInternals::ExtentsDirty(m).words.size() && (MixModelInternals::ExtentsDirty(m).words[w] >> (i % 32) & 1u) != 0;
        s += set ? '1' : '0';
    }
    return s;
}

void PrimeExtentsCache(MixModel& m, std::uint32_t count) {
    MixModelInternals::ExtentsCache(m).assign(count, TrackExtents{});
    MixModelInternals::ExtentsDirty(m).bitCount = count;
    MixModelInternals::ExtentsDirty(m).words.assign((count + 31) / 32, 0u);
}

class MixNotifyTest : public test::TempHomeTest {
protected:
    // Track 0's only item sits 1 s off where its offset puts it: a geometry violation that
    // every validation reports.
    void BuildBrokenMix() {
        MixBuilder(model)
            .Track({.duration = 200, .start = 0, .items = {{.start = 1, .length = 100}}})
            .Track({.duration = 200, .start = 150})
            .Track({.duration = 200, .start = 300});
    }
    int Validations() {
        int n = 0;
        for (const std::string& line : log.Lines()) {
            if (line.find("ValidateInvariants[NotifyChange]") != std::string::npos) ++n;
        }
        return n;
    }

    MixModel model;
    test::LogCapture log{0};
};

TEST_F(MixNotifyTest, EachKindRaisesRevisionInvalidatesAndValidatesByItsRules) {
    enum Extents { kAll, kCleared, kNone };
    struct Case {
        MixChangeKind kind;
        bool raisesRevision;
        Extents extents;
        bool validates;
    };
    const std::vector<Case> cases = {
        {MixChangeKind::General, true, kAll, true},        {MixChangeKind::Selection, false, kNone, false},
        {MixChangeKind::TrackAdded, true, kCleared, true}, {MixChangeKind::TrackRemoved, true, kCleared, true},
        {MixChangeKind::Transition, true, kAll, true},     {MixChangeKind::Items, true, kAll, true},
        {MixChangeKind::Automation, true, kAll, true},     {MixChangeKind::MuteSolo, true, kNone, false},
        {MixChangeKind::MasterBpm, true, kAll, true},      {MixChangeKind::TrackOrder, true, kCleared, true},
        {MixChangeKind::LoopRegion, false, kNone, false},  {MixChangeKind::TrackMarkers, true, kNone, false},
        {MixChangeKind::Loudness, true, kNone, false},
    };
    BuildBrokenMix();
    int calls = 0;
    model.changeListeners.push_back([&calls] { ++calls; });
    model.changeListeners.push_back(nullptr);  // empty slots are skipped
    for (const Case& c : cases) {
        const int kind = static_cast<int>(c.kind);
        PrimeExtentsCache(model, 3);
        const std::uint64_t revision = model.revision;
        const int validationsBefore = Validations();
        const int callsBefore = calls;
        model.NotifyChange(c.kind, -1);
        EXPECT_EQ(model.revision - revision, c.raisesRevision ? 1u : 0u) << "kind " << kind;
        EXPECT_EQ(model.lastChangeKind, c.kind);
        EXPECT_EQ(calls - callsBefore, 1) << "kind " << kind;
        const std::string expected = c.extents == kAll ? "111" : c.extents == kNone ? "000" : "";
        EXPECT_EQ(DirtyBits(model), expected) << "kind " << kind;
        if (c.extents == kCleared) {
            EXPECT_TRUE(MixModelInternals::ExtentsCache(model).empty()) << "kind " << kind;
        }
        EXPECT_EQ(Validations() > validationsBefore, c.validates) << "kind " << kind;
    }
}

TEST_F(MixNotifyTest, SuppressedNotificationTouchesNothing) {
    BuildBrokenMix();
    PrimeExtentsCache(model, 3);
    int calls = 0;
    model.changeListeners.push_back([&calls] { ++calls; });
    model.suppressNotify = true;
    model.NotifyChange(MixChangeKind::Items, 2);
    EXPECT_EQ(model.revision, 1u);
    EXPECT_EQ(model.lastChangeKind, MixChangeKind::General);
    EXPECT_EQ(model.lastChangeTrack, -1);
    EXPECT_EQ(DirtyBits(model), "000");
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(Validations(), 0);
}

TEST_F(MixNotifyTest, ValidationIsSkippedWhileDraggingOrWithValidationOff) {
    BuildBrokenMix();
    model.gesture.isInteractiveDrag = true;
    model.NotifyChange(MixChangeKind::Items, -1);
    model.gesture.isInteractiveDrag = false;
    model.suppressValidation = true;
    model.NotifyChange(MixChangeKind::General, -1);
    EXPECT_EQ(Validations(), 0);
    model.suppressValidation = false;
    // A listener that suppresses notifications also stops the validation of this call.
    model.changeListeners.push_back([this] { model.suppressNotify = true; });
    model.NotifyChange(MixChangeKind::General, -1);
    EXPECT_EQ(Validations(), 0);
}

TEST_F(MixNotifyTest, ListenerEditOfAnotherKindIsValidatedOnce) {
    BuildBrokenMix();
    bool edited = false;
    model.changeListeners.push_back([&] {
        if (!edited) {
            edited = true;
            model.NotifyChange(MixChangeKind::Items, -1);
        }
    });
    model.NotifyChange(MixChangeKind::Selection, -1);
    EXPECT_EQ(model.revision, 2u) << "the nested Items change counts, the selection does not";
    EXPECT_GT(Validations(), 0) << "the listener's Items edit is validated";
    const int first = Validations();
    model.NotifyChange(MixChangeKind::Selection, -1);
    EXPECT_EQ(Validations(), first);
}

TEST(MixNotify, AutomationInvalidatesOneTrackOrAll) {
    MixModel m;
    PrimeExtentsCache(m, 8);
    m.NotifyChange(MixChangeKind::Automation, 5);
    EXPECT_EQ(DirtyBits(m), "00000100");
    PrimeExtentsCache(m, 8);
    m.NotifyChange(MixChangeKind::Automation, 8);
    EXPECT_EQ(DirtyBits(m), "00000000") << "an index beyond the cached bits is ignored";
    m.NotifyChange(MixChangeKind::Automation, -1);
    EXPECT_EQ(DirtyBits(m), "11111111");
    EXPECT_EQ(m.lastChangeTrack, -1);
}

TEST(MixNotify, ThrottleDuringDragDropsCallsWithin16ms) {
    test::FakeClock clock;
    MixModel m;
    m.SetClock(&clock);
    int calls = 0;
    m.changeListeners.push_back([&calls] { ++calls; });
    m.gesture.isInteractiveDrag = true;
    m.gesture.throttleStampValid = false;

    m.NotifyChangeThrottled(MixChangeKind::Items, -1);
    EXPECT_EQ(calls, 1) << "the first notification of a drag passes";
    clock.AdvanceMs(10);
    MixModelInternals::MarkTransitionsCurrent(m);
    m.NotifyChangeThrottled(MixChangeKind::Items, -1);
    EXPECT_EQ(calls, 1) << "10 ms after the last delivery: dropped";
    EXPECT_FALSE(MixModelInternals::TransitionsCurrent(m)) << "a dropped call still marks the transitions dirty";
    clock.AdvanceMs(7);
    m.NotifyChangeThrottled(MixChangeKind::Items, -1);
    EXPECT_EQ(calls, 2) << "17 ms after the first: delivered";

    m.gesture.isInteractiveDrag = false;
    for (int i = 0; i < 3; ++i) m.NotifyChangeThrottled(MixChangeKind::Selection, -1);
    EXPECT_EQ(calls, 5) << "outside a drag every call is delivered";
}

TEST_F(MixNotifyTest, ListenerEditingTheModelIsBounded) {
    int outerCalls = 0;
    int nested = 0;
    // Edits once in response: the listeners hear about it once more, after the current round.
    model.changeListeners.push_back([&] {
        ++outerCalls;
        if (nested++ == 0) model.NotifyChange(MixChangeKind::Automation, -1);
    });
    model.NotifyChange(MixChangeKind::General, -1);
    EXPECT_EQ(outerCalls, 2);
    EXPECT_EQ(model.revision, 3u) << "both notifications count";
    EXPECT_EQ(model.notifyDepth, 0);

    // A listener that always edits again must not recurse or loop without end.
    MixModel looping;
    int rounds = 0;
    looping.changeListeners.push_back([&] {
        ++rounds;
        looping.NotifyChange(MixChangeKind::Items, -1);
    });
    looping.NotifyChange(MixChangeKind::General, -1);
    EXPECT_EQ(rounds, 8);
    EXPECT_TRUE(log.Contains("NotifyChange: listeners still changing the model after 8 rounds"));
    looping.changeListeners.clear();
    looping.NotifyChange(MixChangeKind::General, -1);
    EXPECT_EQ(looping.notifyDepth, 0);
}

TEST(MixPaths, PublishedWheneverTheTrackListOrAPathChanges) {
    MixModel m;
    MixPathSet paths;
    MixBuilder(m).Track({.path = "/music/a.flac"});
    m.SetPathSet(&paths);
    EXPECT_TRUE(paths.Contains("/music/a.flac")) << "attaching publishes at once";

    MixBuilder(m).Track({.duration = 240, .start = 200, .path = "/music/b.flac"});
    m.NotifyChange(MixChangeKind::TrackAdded);
    EXPECT_TRUE(paths.Contains("/music/b.flac"));

    m.doc.tracks[0].filepath = "/music/a-relinked.flac";
    m.NotifyChanged();
    EXPECT_FALSE(paths.Contains("/music/a.flac"));
    EXPECT_TRUE(paths.Contains("/music/a-relinked.flac"));

    // A bulk edit with notifications silenced still publishes, so a deleter never sees a file
    // of the mix as free.
    m.suppressNotify = true;
    m.doc.tracks.pop_back();
    m.doc.items.pop_back();
    m.NotifyChange(MixChangeKind::TrackRemoved);
    m.suppressNotify = false;
    EXPECT_FALSE(paths.Contains("/music/b.flac"));

    MixModel loaded;
    MixBuilder(loaded).Track({.path = "/music/c.flac"});
    m.CommitFrom(loaded);
    EXPECT_TRUE(paths.Contains("/music/c.flac")) << "a project open publishes without a notification";
    EXPECT_EQ(paths.Size(), 1u);

    m.SetPathSet(nullptr);
    m.ClearAll();
    EXPECT_EQ(paths.Size(), 1u) << "a detached set is left alone";
}

}  // namespace
}  // namespace qrtn
