// Finalising a parsed project on a staging model: what each step repairs, that slicing the work
// into calls changes nothing but the number of calls, and that a failing step ends the job.
#include "project/LoadFinalizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Log.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/MixStateDiff.h"
#include "support/ProjectLoadRun.h"
#include "support/RandomMix.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using ProjectIO::ProjectData;

// A project, its staging model and its job, finalised with the given budget per call.
struct Load {
    ProjectData data;
    std::unique_ptr<MixModel> staging = std::make_unique<MixModel>();
    ProjectLoadJobHolder job = std::make_unique<ProjectLoadJob>();
    test::FinalizeRun run;

    explicit Load(ProjectData d, const test::CallBudget& call = {}) : data(std::move(d)) {
        test::StageProject(data, *staging);
        run = test::RunFinalize(job, *staging, data, call);
    }
    const MixTrack& Track(std::size_t i) const { return staging->doc.tracks[i]; }
};

// n tracks of 240 s at 120 BPM, each welded 32 bars (64 s) before the end of the one before:
// a train the finalisation leaves as it is.
void Train120(MixModel& m, int n) {
    test::MixBuilder b(m);
    b.MasterBpm(120.0f);
    for (int i = 0; i < n; ++i) b.Track(test::At120(176.0f * static_cast<float>(i)));
    m.GetTransitions();
}

// Moves a track and its clips to start.
void MoveTrack(MixModel& m, std::int32_t index, float start) {
    const float delta = start - m.doc.tracks[static_cast<std::size_t>(index)].startTime;
    m.doc.tracks[static_cast<std::size_t>(index)].startTime = start;
    for (TrackItem& item : m.doc.items) {
        if (item.trackIndex == index) item.startTime += delta;
    }
}

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

class LoadFinalizerTest : public test::TempHomeTest {
protected:
    test::LogCapture log{kLogInfo};
};

TEST_F(LoadFinalizerTest, EachStepRepairsWhatOlderFilesAndLeakedPreviewsLeave) {
    struct Case {
        std::string name;
        std::function<void(MixModel&, ProjectData&)> build;  // the project, from a train of 3 at 120 BPM
        std::function<void(const Load&, const std::string& log)> check;  // with what the case logged
    };
    const std::string leakedLine = " has startTime=0 while its left neighbour sits at ";
    // A leaked audition preview: the track at index k (and its clip) at 0, behind a track that
    // starts after 100 s.
    auto leakedAt = [](int tracks, std::int32_t k) {
        return [tracks, k](MixModel& m, ProjectData& d) {
            m.doc.tracks.clear();
            m.doc.items.clear();
            Train120(m, tracks);
            if (m.doc.tracks[static_cast<std::size_t>(k - 1)].startTime < 150.0f) MoveTrack(m, k - 1, 150.0f);
            MoveTrack(m, k, 0.0f);
            d = test::ProjectOfModel(m);
        };
    };
    auto leaked = [leakedLine](std::int32_t k, bool expected) {
        return [leakedLine, k, expected](const Load& l, const std::string& log) {
            EXPECT_EQ(l.job->leakedPreviews, expected ? 1 : 0);
            EXPECT_EQ(Has(log, "ProjectIO: Track " + std::to_string(k) + leakedLine), expected);
            EXPECT_EQ(Has(log, "ProjectIO: Load diagnostics — 1 leaked previews, 0 non-Camelot keys fixed"), expected);
            if (expected) {
                // Placed again by the positioning, behind its neighbour.
                EXPECT_TRUE(l.Track(static_cast<std::size_t>(k)).IsPlaced());
                EXPECT_GT(l.Track(static_cast<std::size_t>(k)).startTime, l.Track(static_cast<std::size_t>(k - 1)).startTime);
            }
        };
    };
    auto key = [](std::string stored) {
        return [stored](MixModel&, ProjectData& d) { d.tracks[1].key = stored; };
    };
    auto keyIs = [](std::string expected, int fixed) {
        return [expected, fixed](const Load& l, const std::string& log) {
            EXPECT_EQ(l.Track(1).key, expected);
            EXPECT_EQ(l.job->keysFixed, fixed);
            EXPECT_EQ(test::CountOf(log, "ProjectIO: Converted key '"), fixed);
        };
    };
    // The middle track's body edited with the given cuts, in a file of the given version and epoch.
    auto cuts = [](std::int32_t version, std::int32_t epoch, float in, float out) {
        return [=](MixModel&, ProjectData& d) {
            d.formatVersion = version;
            d.ccCanvasEpoch = epoch;
            d.tracks[1].bodyUserEdited = true;
            d.tracks[1].cutInTrackTime = in;
            d.tracks[1].cutOutTrackTime = out;
        };
    };
    auto cutsAre = [](float in, float out, std::string line) {
        return [=](const Load& l, const std::string& log) {
            EXPECT_FLOAT_EQ(l.Track(1).cutInTrackTime, in);
            EXPECT_FLOAT_EQ(l.Track(1).cutOutTrackTime, out);
            if (!line.empty()) {
                EXPECT_TRUE(Has(log, line)) << log;
            }
        };
    };
    // The middle track split: 50 s, then a 10 s gap on the timeline, then the rest of its source.
    auto split = [](MixModel& m, ProjectData& d) {
        std::erase_if(m.doc.items, [](const TrackItem& i) { return i.trackIndex == 1; });
        m.AppendItem({.id = 10, .trackIndex = 1, .startTime = 176.0f, .length = 50.0f, .offsetInTrack = 0.0f});
        m.AppendItem({.id = 11, .trackIndex = 1, .startTime = 236.0f, .length = 190.0f, .offsetInTrack = 50.0f});
        d.items = m.doc.items;
        d.maxItemId = 11;
    };

    const std::vector<Case> cases = {
        // The preview scan looks at the last three tracks only, and not at all below 3 tracks.
        {"2 tracks: no scan", leakedAt(2, 1), leaked(1, false)},
        {"3 tracks: track 2", leakedAt(3, 2), leaked(2, true)},
        {"3 tracks: track 1", leakedAt(3, 1), leaked(1, true)},
        {"10 tracks: track 9", leakedAt(10, 9), leaked(9, true)},
        {"10 tracks: track 7", leakedAt(10, 7), leaked(7, true)},
        {"10 tracks: track 6 is not scanned", leakedAt(10, 6), leaked(6, false)},
        // Keys: note names become Camelot, anything else stays.
        {"minor note name", key("Am"), keyIs("8A", 1)},
        {"major note name", key("C"), keyIs("8B", 1)},
        {"sharp minor", key("F#m"), keyIs("11A", 1)},
        {"Camelot already", key("8A"), keyIs("8A", 0)},
        {"re-analysing", key("..."), keyIs("...", 0)},
        {"not a key", key("xyz"), keyIs("xyz", 0)},
        // Version 1 stores cuts in track seconds (2 s bars here); 0 means unset and is seeded.
        {"v1 seconds to bars", cuts(1, 1, 64.0f, 192.0f), cutsAre(32.0f, 96.0f, "ApplyProjectFinalize: migrated 2 v1 СС cut(s)")},
        {"v1 zero cuts seeded from the junctions", cuts(1, 1, 0.0f, 0.0f), cutsAre(8.0f, 112.0f, "")},
        {"v2 kept", cuts(2, 1, 32.0f, 96.0f), cutsAre(32.0f, 96.0f, "")},
        // Canvas epoch 0 stores cuts as track bars from the audio start: the gap of the split track
        // moves both onto the timeline (80 s of audio sits 90 s after the start, 200 s at 210 s).
        {"canvas epoch 0",
         [&](MixModel& m, ProjectData& d) {
             split(m, d);
             cuts(2, 0, 40.0f, 100.0f)(m, d);
         },
         cutsAre(45.0f, 105.0f, "ApplyProjectFinalize: Ф-F canvas-anchor migrated 1 track(s)")},
        {"canvas epoch 1 kept",
         [&](MixModel& m, ProjectData& d) {
             split(m, d);
             cuts(2, 1, 40.0f, 100.0f)(m, d);
         },
         cutsAre(40.0f, 100.0f, "")},
        // The train heal: a healthy train takes two clean passes and no repair.
        {"healthy train", [](MixModel&, ProjectData&) {},
         [](const Load& l, const std::string& log) {
             EXPECT_EQ(l.job->heal.passes, 2);
             EXPECT_EQ(l.job->heal.totalHealed, 0);
             EXPECT_FALSE(Has(log, "broken train junction"));
         }},
        // A tail that slid 300 s away is welded back in one pass, then two clean ones.
        {"slid tail",
         [](MixModel& m, ProjectData& d) {
             MoveTrack(m, 2, 652.0f);
             d = test::ProjectOfModel(m);
         },
         [](const Load& l, const std::string& log) {
             EXPECT_EQ(l.job->heal.passes, 3);
             EXPECT_EQ(l.job->heal.totalHealed, 1);
             EXPECT_TRUE(Has(log, "ApplyProjectFinalize: repaired 1 broken train junction(s) (ЗП-1)"));
             EXPECT_EQ(test::TrackStarts(*l.staging), (std::vector<float>{0.0f, 176.0f, 352.0f}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t mark = log.Text().size();
        MixModel m;
        Train120(m, 3);
        ProjectData d = test::ProjectOfModel(m);
        c.build(m, d);
        const Load l(d);
        ASSERT_EQ(ProjectLoadJob::GetPhase(l.job), kLoadPhaseFinalized) << l.job->error;
        c.check(l, log.Text().substr(mark));
    }
}

TEST(TrainHealTest, StopsAfterTwoCleanPassesEightPassesOrWhenStuck) {
    // A pass as the heal saw it: broken junctions left after it, and what it healed or re-coincided.
    struct Pass {
        bool broken;
        std::int32_t healed;
        std::int32_t recoincided;
    };
    const Pass clean{false, 0, 0};
    const Pass healing{false, 1, 0};
    const Pass recoinciding{false, 0, 2};
    const Pass stuck{true, 0, 0};
    const Pass brokenButHealing{true, 1, 1};
    struct Case {
        const char* name;
        std::vector<Pass> passes;  // as many as the heal may run
        std::int32_t finishedAfter;
    };
    const std::vector<Case> cases = {
        {"two clean passes", {clean, clean, clean}, 2},
        {"a repair, then two clean", {healing, clean, clean, clean}, 3},
        {"a clean pass does not finish alone", {clean, recoinciding, clean, clean}, 4},
        {"eight passes at most", std::vector<Pass>(10, brokenButHealing), 8},
        {"clean and dirty in turn", {clean, healing, clean, healing, clean, healing, clean, healing, clean}, 8},
        {"stuck at once", {stuck, clean, clean}, 1},
        {"stuck after a repair", {healing, stuck, clean}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrainHealState h;
        std::int32_t finished = 0;
        for (std::size_t k = 0; k < c.passes.size() && finished == 0; ++k) {
            h.noBrokenJunctions = !c.passes[k].broken;
            h.healedThisPass = c.passes[k].healed;
            h.recoincidedThisPass = c.passes[k].recoincided;
            h.subStep = 4;
            if (FinishTrainHealPass(h)) {
                finished = static_cast<std::int32_t>(k) + 1;
            } else {
                EXPECT_EQ(h.subStep, 0);
                EXPECT_EQ(h.healedThisPass, 0);
            }
        }
        EXPECT_EQ(finished, c.finishedAfter);
        EXPECT_EQ(h.passes, c.finishedAfter);
    }
}

// Seeded random trains, plus the disorder the steps repair: a leaked preview, a slid tail, a
// note-name key and a version-1 cut.
ProjectData DisorderedProject(std::uint64_t seed) {
    MixModel m;
    test::Rng rng(seed);
    test::BuildRandomMix(m, rng);
    const std::int32_t last = static_cast<std::int32_t>(m.GetTrackCount()) - 1;
    if (last >= 3 && m.doc.tracks[static_cast<std::size_t>(last)].IsPlaced()) MoveTrack(m, last, 0.0f);
    if (last >= 2 && m.doc.tracks[1].IsPlaced()) {
        for (std::int32_t i = 1; i <= last; ++i) {
            if (m.doc.tracks[static_cast<std::size_t>(i)].startTime > 0.0f) MoveTrack(m, i, m.doc.tracks[static_cast<std::size_t>(i)].startTime + 200.0f);
        }
    }
    ProjectData d = test::ProjectOfModel(m);
    d.formatVersion = 1;
    d.ccCanvasEpoch = 0;
    d.tracks[0].key = "Am";
    d.tracks[0].bodyUserEdited = true;
    d.tracks[0].cutInTrackTime = 0.0f;
    d.tracks[0].cutOutTrackTime = 30.0f;
    return d;
}

TEST_F(LoadFinalizerTest, SlicedCallsGiveTheSameMixAsOneCall) {
    test::FakeClock clock;
    LoadSummary repaired;  // over all seeds: the disorder did reach the repairs
    std::int32_t healed = 0;
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        const ProjectData d = DisorderedProject(seed);
        const Load whole(d);
        ASSERT_EQ(ProjectLoadJob::GetPhase(whole.job), kLoadPhaseFinalized) << whole.job->error;
        EXPECT_LT(whole.run.progress.size(), 200u);
        repaired.leakedPreviews += whole.job->leakedPreviews;
        repaired.keysFixed += whole.job->keysFixed;
        healed += whole.job->heal.totalHealed;
        const test::UndoableMixState expected = test::CaptureUndoableState(*whole.staging);

        struct Slicing {
            const char* name;
            test::CallBudget call;
        };
        // A deadline that has already passed still runs one unit per call.
        for (const Slicing& s : {Slicing{"one unit per call", {.maxSteps = 1}},
                                 Slicing{"deadline passed", {.microseconds = 0, .clock = &clock}}}) {
            SCOPED_TRACE(s.name);
            Load sliced(d, s.call);
            ASSERT_EQ(ProjectLoadJob::GetPhase(sliced.job), kLoadPhaseFinalized) << sliced.job->error;
            EXPECT_GT(sliced.run.progress.size(), whole.run.progress.size());
            EXPECT_EQ(test::JoinLines(test::DiffUndoableState(expected, test::CaptureUndoableState(*sliced.staging))), "");
            EXPECT_EQ(sliced.job->published, whole.job->published);
            double fraction = 0.0;
            for (const FinalizeProgress& p : sliced.run.progress) {
                ASSERT_GE(p.fraction, fraction) << "phase " << p.phase << " count " << p.count << "/" << p.total;
                ASSERT_LE(p.fraction, 0.9);
                fraction = p.fraction;
            }
            EXPECT_EQ(sliced.run.last.fraction, 0.9);
        }
    }
    EXPECT_GT(repaired.leakedPreviews, 0);
    EXPECT_GE(repaired.keysFixed, 6);
    EXPECT_GT(healed, 0);
}

TEST_F(LoadFinalizerTest, EveryCallDoesAtLeastOneUnit) {
    test::FakeClock clock;
    MixModel m;
    Train120(m, 4);
    const ProjectData d = test::ProjectOfModel(m);
    MixModel staging;
    test::StageProject(d, staging);
    ProjectLoadJobHolder job = std::make_unique<ProjectLoadJob>();
    for (int calls = 0; ProjectLoadJob::GetPhase(job) < kLoadPhaseFinalized; ++calls) {
        ASSERT_LT(calls, 1000);
        FinalizeBudget budget = FinalizeBudget::Make(0, std::numeric_limits<std::uint64_t>::max(), &clock);
        clock.AdvanceMs(5);
        ApplyProjectFinalize(job, staging, d, budget);
        ASSERT_EQ(budget.stepsUsed, 1u) << "phase " << job->phase;
    }
    // Finished: later calls run nothing and report the end of the finalisation.
    FinalizeBudget budget = FinalizeBudget::Make(4000);
    const FinalizeProgress p = ApplyProjectFinalize(job, staging, d, budget);
    EXPECT_EQ(p, (FinalizeProgress{false, false, kLoadPhaseFinalized, 0, 0, 0.9}));
    EXPECT_EQ(budget.stepsUsed, 0u);
}

// What a damaged or crafted file may hold: the load still ends, and garbage does not survive it.
TEST_F(LoadFinalizerTest, HostileValuesEndInAFinishedJob) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::int32_t top = std::numeric_limits<std::int32_t>::max();
    struct Case {
        const char* name;
        std::function<void(ProjectData&)> damage;
    };
    const std::vector<Case> cases = {
        {"items",
         [&](ProjectData& d) {
             d.items[0].startTime = nan;
             d.items[1].length = inf;
             d.items[2].length = -5.0f;
             d.items.push_back({.id = 40, .trackIndex = 99, .startTime = 1.0f, .length = 1.0f});
             d.items.push_back({.id = 41, .trackIndex = -3, .startTime = -inf, .length = 1.0f});
         }},
        {"cuts in an old file",
         [&](ProjectData& d) {
             d.formatVersion = 1;
             d.ccCanvasEpoch = 0;
             for (MixTrack& t : d.tracks) t.bodyUserEdited = true;
             d.tracks[0].cutInTrackTime = nan;
             d.tracks[0].cutOutTrackTime = inf;
             d.tracks[1].cutInTrackTime = -inf;
             d.tracks[1].cutOutTrackTime = 3e38f;
         }},
        {"cuts in a current file",
         [&](ProjectData& d) {
             for (MixTrack& t : d.tracks) t.bodyUserEdited = true;
             d.tracks[0].cutInTrackTime = nan;
             d.tracks[0].cutOutTrackTime = 10.0f;
             d.tracks[2].cutOutTrackTime = inf;
         }},
        {"modifiers and chains",
         [&](ProjectData& d) {
             TransitionModifier bad;
             bad.startTimeOffset = nan;
             bad.endTimeOffset = inf;
             bad.isLocked = true;
             bad.lockedOverlap = -inf;
             d.transitionModifiers[{1, 2}] = bad;
             d.transitionModifiers[{7, 1}] = bad;
             d.chains = {{"u", "n", -5}, {"u", "n", 99}, {"u", "n", 1}};
         }},
        {"counters at the top",
         [&](ProjectData& d) {
             d.maxItemId = top;
             d.maxTrackId = top;
             d.masterBPM = nan;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixModel m;
        Train120(m, 3);
        ProjectData d = test::ProjectOfModel(m);
        c.damage(d);
        const Load l(d, {.maxSteps = 3});
        ASSERT_EQ(ProjectLoadJob::GetPhase(l.job), kLoadPhaseFinalized) << l.job->error;
        for (const MixTrack& t : l.staging->doc.tracks) {
            for (float cut : {t.cutInTrackTime, t.cutOutTrackTime}) EXPECT_TRUE(std::isfinite(cut)) << cut;
        }
        EXPECT_GE(l.staging->doc.nextItemId, 1);
        EXPECT_GE(l.job->nextTrackId, 1);
    }
}

// A track the staging mix refused would move every record that names a later track by index
// onto the wrong track: the load ends with the reason instead.
TEST_F(LoadFinalizerTest, AStagingMixMissingATrackEndsTheLoad) {
    MixModel m;
    Train120(m, 3);
    ProjectData d = test::ProjectOfModel(m);
    d.tracks[1].startTime = 1e30f;
    const Load l(d);
    EXPECT_EQ(l.staging->GetTrackCount(), 2u) << "refused by the staging mix";
    EXPECT_EQ(ProjectLoadJob::GetPhase(l.job), kLoadPhaseFailed);
    EXPECT_EQ(l.job->error, "the staging mix holds 2 tracks, the project 3");
}

TEST_F(LoadFinalizerTest, AFailingStepEndsTheJobAndNothingRunsAfterIt) {
    struct Case {
        const char* name;
        std::function<void(MixModel&, int&)> hook;  // makes the staging model throw; counts the calls
        std::int32_t phase;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"listener refuses the auto gains",
         [](MixModel& m, int& calls) {
             m.changeListeners.push_back([&calls] {
                 ++calls;
                 throw std::runtime_error("listener refused");
             });
         },
         0, "listener refused"},
        {"positioning callback throws something odd",
         [](MixModel& m, int& calls) {
             m.onPositionsRecalculated = [&calls] {
                 ++calls;
                 throw 42;
             };
         },
         8, "Unknown project finalize failure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t mark = log.Text().size();
        MixModel m;
        Train120(m, 3);
        const ProjectData d = test::ProjectOfModel(m);
        MixModel staging;
        test::StageProject(d, staging);
        int calls = 0;
        c.hook(staging, calls);
        ProjectLoadJobHolder job = std::make_unique<ProjectLoadJob>();
        const test::FinalizeRun run = test::RunFinalize(job, staging, d, {}, 100);
        EXPECT_EQ(run.last.phase, kLoadPhaseFailed);
        EXPECT_TRUE(run.last.failed);
        EXPECT_EQ(job->error, c.error);
        EXPECT_TRUE(Has(log.Text().substr(mark), "ApplyProjectFinalize: phase " + std::to_string(c.phase) + " ("));
        EXPECT_EQ(calls, 1);

        FinalizeBudget budget = FinalizeBudget::Make(4000);
        EXPECT_EQ(ApplyProjectFinalize(job, staging, d, budget), (FinalizeProgress{false, true, kLoadPhaseFailed, 0, 0, 0.9}));
        EXPECT_EQ(calls, 1);
    }
    // No job at all.
    MixModel staging;
    FinalizeBudget budget = FinalizeBudget::Make(4000);
    EXPECT_EQ(ApplyProjectFinalize(nullptr, staging, {}, budget), (FinalizeProgress{false, true, kLoadPhaseFailed, 0, 0, 0.0}));
}

}  // namespace
}  // namespace qrtn
