#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/MixPathSet.h"
#include "core/Settings.h"
#include "model/MixModel.h"
#include "support/ModelInternals.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using test::MixBuilder;

// Extents stored for the first count tracks as current for the mix as it stands.
void PrimeExtentsCache(const MixModel& m, std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) MixModelInternals::StoreExtents(m, i, TrackExtents{});
}

// How many of the first count tracks still have a current record.
int CurrentExtents(const MixModel& m, std::int32_t count) {
    int n = 0;
    for (std::int32_t i = 0; i < count; ++i) n += MixModelInternals::CachedExtents(m, i) != nullptr ? 1 : 0;
    return n;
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
    struct Case {
        MixChangeKind kind;
        bool raisesRevision;  // and so makes the cached extents stale
        bool validates;
    };
    const std::vector<Case> cases = {
        {MixChangeKind::General, true, true},       {MixChangeKind::Selection, false, false},
        {MixChangeKind::TrackAdded, true, true},    {MixChangeKind::TrackRemoved, true, true},
        {MixChangeKind::Transition, true, true},    {MixChangeKind::Items, true, true},
        {MixChangeKind::Automation, true, true},    {MixChangeKind::MuteSolo, true, false},
        {MixChangeKind::MasterBpm, true, true},     {MixChangeKind::TrackOrder, true, true},
        {MixChangeKind::LoopRegion, false, false},  {MixChangeKind::TrackMarkers, true, false},
        {MixChangeKind::Loudness, true, false},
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
        EXPECT_EQ(CurrentExtents(model, 3), c.raisesRevision ? 0 : 3) << "kind " << kind;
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
    EXPECT_EQ(CurrentExtents(model, 3), 3);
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

// Edits between notifications say so through the invalidation functions; the cache also
// notices a track count that changed without a notification.
TEST(MixNotify, ExtentsGoStaleWithEveryInvalidationButNotWithReads) {
    MixModel m;
    MixBuilder(m).Track({.duration = 100, .start = 0}).Track({.duration = 100, .start = 50});
    const std::vector<std::pair<const char*, std::function<void()>>> invalidations = {
        {"one track", [&m] { m.InvalidateTrackExtents(1); }},
        {"every track", [&m] { m.InvalidateAllTrackExtents(); }},
        {"the transitions", [&m] { m.InvalidateTransitions(); }},
        {"a track appended", [&m] { m.doc.tracks.push_back(m.doc.tracks.back()); }},
    };
    for (const auto& [what, invalidate] : invalidations) {
        PrimeExtentsCache(m, 2);
        m.GetTransitions();
        m.FindItemById(1);
        ASSERT_EQ(CurrentExtents(m, 2), 2) << what << ": reads keep the records";
        invalidate();
        EXPECT_EQ(CurrentExtents(m, 2), 0) << what;
    }
    PrimeExtentsCache(m, 2);
    m.InvalidateTrackExtents(-1);
    m.InvalidateTrackExtents(static_cast<std::int32_t>(m.GetTrackCount()));
    EXPECT_EQ(CurrentExtents(m, 2), 2) << "an index that names no track is ignored";
    TrackExtents e;
    e.start = 3.0f;
    e.hasItems = true;
    MixModelInternals::StoreExtents(m, 7, e);
    const TrackExtents* cached = MixModelInternals::CachedExtents(m, 7);
    ASSERT_NE(cached, nullptr) << "a record beyond the tracks is kept, as the cache grows on demand";
    EXPECT_FLOAT_EQ(cached->start, 3.0f);
    EXPECT_EQ(MixModelInternals::CachedExtents(m, -1), nullptr);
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
    EXPECT_FALSE(paths.Contains("/music/a-relinked.flac"));
    // The cache files the track may read join it, so no maintenance tool deletes them.
    EXPECT_TRUE(paths.Contains("/music/c.flac.qrtnpk"));
    EXPECT_TRUE(paths.Contains("/music/c.qrtnpk"));
    EXPECT_FALSE(paths.Contains("/music/a-relinked.flac.qrtnpk"));
    // A fingerprint learnt after the path was published names one more cache file of the track.
    const std::size_t beforeFingerprint = paths.Size();
    m.doc.tracks[0].sourceIdentity.audioFingerprint = 0x1234abcd5678ef01ULL;
    m.NotifyChanged();
    if (!Settings::GetAppPeaksFolder().empty()) EXPECT_EQ(paths.Size(), beforeFingerprint + 1);
    const std::size_t published = paths.Size();

    m.SetPathSet(nullptr);
    m.ClearAll();
    EXPECT_EQ(paths.Size(), published) << "a detached set is left alone";
}

// Tracks appended behind the published ones join the set alone; any other change of the list
// publishes it whole, so a path the mix let go of never stays behind an append.
TEST(MixPaths, AppendsJoinTheSetAndOtherChangesReplaceIt) {
    MixModel m;
    MixPathSet paths;
    MixBuilder(m).Track({.path = "/music/a.flac"});
    m.SetPathSet(&paths);
    MixBuilder(m).Track({.duration = 240, .start = 200, .path = "/music/b.flac"});
    m.NotifyChange(MixChangeKind::TrackAdded);
    for (const char* path : {"/music/a.flac", "/music/b.flac", "/music/a.qrtnpk", "/music/b.flac.qrtnpk"})
        EXPECT_TRUE(paths.Contains(path)) << path;

    // A relink of the head together with an append: longer, but no longer an append.
    m.doc.tracks[0].filepath = "/music/z.flac";
    MixBuilder(m).Track({.duration = 240, .start = 400, .path = "/music/c.flac"});
    m.NotifyChange(MixChangeKind::TrackAdded);
    EXPECT_FALSE(paths.Contains("/music/a.flac"));
    EXPECT_FALSE(paths.Contains("/music/a.qrtnpk"));
    for (const char* path : {"/music/z.flac", "/music/b.flac", "/music/c.flac", "/music/c.qrtnpk"})
        EXPECT_TRUE(paths.Contains(path)) << path;
    m.SetPathSet(nullptr);
}

}  // namespace
}  // namespace qrtn
