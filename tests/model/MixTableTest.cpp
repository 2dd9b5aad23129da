// A table of mixes whose stored modifiers, transitions and undo round trips are pinned as text:
// the figures were taken from the model before its data was split into the saved mix, the
// gesture state and the derived state, and must not move.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "model/MixModel.h"
#include "model/ModelTestNumbers.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using test::MixBuilder;

using test::kBar;

std::string Fixed(float v) {
    // Three decimals keep float noise far below a millisecond out of the pinned texts.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(v));
    return buf;
}

// A dash tells an offset that was not set from one that is 0.000.
std::string Optional(const std::optional<float>& v) { return v ? Fixed(*v) : "-"; }

// Stored modifiers (read through a snapshot, as undo sees them) and the listed transitions.
std::string Describe(MixModel& m) {
    std::string out = "T:";
    // The transitions must be read before the snapshot: listing them also stores their windows as
    // modifiers, which is why cases that set no modifier still show some under "M:".
    for (const MixTransition& t : m.GetTransitions()) {
        out += " " + std::to_string(t.fromIndex) + ">" + std::to_string(t.toIndex) + "[" + Fixed(t.startTime) + "," +
               Fixed(t.endTime) + "]" + std::to_string(t.startBar) + "/" + std::to_string(t.endBar) + "/" +
               std::to_string(t.lengthBars) + (t.isLocked ? "L" : "");
    }
    out += " M:";
    // Modifiers are keyed by track id and transitions by index, so "1-2" belongs to "0>1". The
    // offsets count from the start of the incoming track and the end of the outgoing one: in the
    // first case 253.793 - 250 = 3.793 and 297.931 - 300 = -2.069.
    for (const auto& [key, mod] : m.CreateSnapshot().Modifiers()) {
        out += " " + std::to_string(key.fromTrackId) + "-" + std::to_string(key.toTrackId) + "(" +
               Optional(mod.startTimeOffset) + "," + Optional(mod.endTimeOffset) + (mod.userEdited ? ",u" : "") +
               (mod.isLocked ? ",l" : "") + ")";
    }
    out += " B:" + std::to_string(m.ProbeBrokenJunctions().size());
    return out;
}

struct MixCase {
    const char* name;
    std::function<void(MixModel&)> build;
    std::function<void(MixModel&)> edit;  // an undoable edit, undone and redone
    const char* before;                   // after the first read
    const char* after;                    // after the edit
};

class MixTable : public test::TempHomeTest {
protected:
    test::LogCapture log{0};
};

TEST_F(MixTable, StoredModifiersTransitionsAndUndoRoundTrips) {
    const MixCase cases[] = {
        {"three plain junctions",
         [](MixModel& m) {
             MixBuilder(m).Track({.duration = 300}).Track({.duration = 240, .start = 250}).Track({.duration = 240, .start = 440});
         },
         [](MixModel& m) { m.MoveTransition(0, m.GetTransitionStart(0) + 4 * kBar, false, true); },
         "T: 0>1[253.793,297.931]184/216/32 1>2[441.379,485.517]320/352/32 M: 1-2(3.793,-2.069) 2-3(1.379,-4.483) B:0",
         ""},
        {"drops aligned",
         [](MixModel& m) {
             MixBuilder(m)
                 .Track({.duration = 240, .start = 0, .drops = {60, 180}})
                 .Track({.duration = 240, .start = 100 * kBar, .drops = {60, 180}})
                 .Track({.duration = 240, .start = 200 * kBar, .drops = {60, 180}});
         },
         [](MixModel& m) { m.SetMasterBPM(170.0f); },
         "T: 0>1[187.586,231.724]136/168/32 1>2[331.034,375.172]240/272/32 M: 1-2(49.655,-8.276) 2-3(55.172,-2.759) B:0",
         ""},
        {"stale unlocked window and a locked inverted one",
         [](MixModel& m) {
             MixBuilder(m).Track({.duration = 300}).Track({.duration = 240, .start = 250}).Track({.duration = 240, .start = 440});
             // The unlocked window would start at 250 + 60 = 310 and end at 300, so it is replaced
             // by the one the first case gets. The locked one has both edges at 460 (440 + 20 and
             // 490 - 30); its stored offsets stay as they are.
             TransitionModifier stale;
             stale.startTimeOffset = 60.0f;
             stale.endTimeOffset = 0.0f;
             m.SetTransitionModifier({1, 2}, stale);
             TransitionModifier locked;
             locked.startTimeOffset = 20.0f;
             locked.endTimeOffset = -30.0f;
             locked.isLocked = true;
             m.SetTransitionModifier({2, 3}, locked);
         },
         [](MixModel& m) { m.ToggleTransitionLock(1); },
         "T: 0>1[253.793,297.931]184/216/32 1>2[441.379,485.517]320/352/32L M: 1-2(3.793,-2.069) 2-3(20.000,-30.000,l) B:0",
         ""},
        {"unanalysed track between and a broken pair",
         [](MixModel& m) {
             // The track without a tempo is passed over, so the transition joins tracks 0 and 2.
             // The third track ends at 280 + 240 = 520 and the last starts at 600, which leaves
             // the one broken junction.
             MixBuilder(m)
                 .Track({.duration = 300})
                 .Track({.bpm = 0, .duration = 200, .start = 250})
                 .Track({.duration = 240, .start = 280})
                 .Track({.duration = 240, .start = 600});
         },
         [](MixModel& m) { m.SetTransitionStart(0, m.GetTransitionStart(0) - 2.0f); },
         "T: 0>2[280.000,297.931]184/216/13 M: 1-3(0.000,-2.069) B:1",
         ""},
    };
    for (const MixCase& c : cases) {
        SCOPED_TRACE(c.name);
        MixModel m;
        c.build(m);
        const std::string first = Describe(m);
        // The first read works out the windows and stores them. Rebuilding from the stored ones
        // gives the state that undo must restore.
        m.InvalidateTransitions();
        const std::string before = Describe(m);  // the second rebuild takes the stored windows
        // Gives Undo a state from before the edit to return to.
        m.ForceSaveState("Edit");
        c.edit(m);
        m.InvalidateTransitions();
        // The text is dropped on purpose: this read stores the windows of the edited mix, so that
        // the next one starts from them as "before" did.
        Describe(m);
        m.InvalidateTransitions();
        const std::string after = Describe(m);
        std::printf("CASE %s\n  FIRST  %s\n  BEFORE %s\n  AFTER  %s\n", c.name, first.c_str(), before.c_str(),
                    after.c_str());
        // An empty text skips the comparison; the printed lines still show the figures.
        if (*c.before != '\0') {
            EXPECT_EQ(first, c.before);
        }
        if (*c.after != '\0') {
            EXPECT_EQ(after, c.after);
        }

        ASSERT_TRUE(m.Undo());
        // Forces a rebuild from the restored data, so a transition list left from the edited state
        // cannot hide a difference.
        m.InvalidateTransitions();
        EXPECT_EQ(Describe(m), before) << "undo";
        ASSERT_TRUE(m.Redo());
        m.InvalidateTransitions();
        EXPECT_EQ(Describe(m), after) << "redo";
    }
}

}  // namespace
}  // namespace qrtn
